#pragma once

// The oversamplers and the built-in cabinets' convolution run on the plug-in's own code. Release
// 0.1.2 ran them on the framework's (its oversampler, with its filter state snapped to zero at the
// end of every call, and its convolution); that path is kept for comparison only: a processor
// constructed while it is chosen plays through it, exactly as release 0.1.2 did, which the tests
// and measurements use as the reference for the own stages.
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
