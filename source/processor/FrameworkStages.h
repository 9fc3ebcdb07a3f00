#pragma once

// The oversamplers and the built-in cabinets' convolution run on the plug-in's own code, and the
// energy stages' network on the vector kernels. Release 0.1.2 ran the first on the framework's
// code (its oversampler, with its filter state snapped to zero at the end of every call, and its
// convolution), the network on the C library's single-precision functions and the shapers on the
// exponential and logarithm for every input; that path is kept for comparison only: a processor
// constructed while it is chosen plays exactly as release 0.1.2 did, which the tests and
// measurements use as the reference for today's arithmetic. (The network's and the shapers'
// choices apply to every processor while chosen.)
namespace orx
{

// From any thread; affects processors constructed afterwards.
void useFrameworkStages(bool shouldUse) noexcept;
bool frameworkStagesChosen() noexcept;

// Chooses the framework's stages for processors constructed during its lifetime.
struct ScopedFrameworkStages
{
    ScopedFrameworkStages() noexcept { useFrameworkStages(true); }
    ~ScopedFrameworkStages() { useFrameworkStages(false); }
    ScopedFrameworkStages(const ScopedFrameworkStages&) = delete;
    ScopedFrameworkStages& operator=(const ScopedFrameworkStages&) = delete;
};

} // namespace orx
