#pragma once

#include <cstdint>

namespace amp
{

// Double-precision exp, log1p and tanh for whole arrays, and the antialiased tanh shaper run over
// a block of samples, in vector code chosen at run time for the machine: on x86-64 AVX-512 (eight
// lanes), AVX2 (four) or SSE2 (two, every x86-64 machine); on aarch64 NEON (two, every 64-bit ARM
// machine); or one lane at a time.
//
// The kernels use only +, -, *, / and integer bit operations, never fused multiply-adds, in the
// same order in every variant, so every lane of every variant rounds exactly alike: the plug-in
// computes the same samples on every machine whichever variant runs. They agree with the C
// library's functions to within a few units in the last place.
//
// Nothing here allocates, locks or throws.
namespace vectormath
{

enum class Level
{
    reference, // the C library's tanh, exp and log1p, computed exactly as AdaaTanh::process does
    scalar,    // the kernels one lane at a time
    sse2,      // two lanes: the baseline of x86-64 (SSE2), and of aarch64 (NEON)
    avx2,      // four lanes, x86-64 only
    avx512,    // eight lanes, x86-64 only
    // The two-lane level's name on aarch64, where the same kernels are NEON code.
    neon = sse2,
};

// The levels of the architecture this is compiled for, narrowest first.
#if defined(__x86_64__)
constexpr Level allLevels[] = { Level::reference, Level::scalar, Level::sse2, Level::avx2, Level::avx512 };
#elif defined(__aarch64__)
constexpr Level allLevels[] = { Level::reference, Level::scalar, Level::neon };
#else
// Two lanes of whatever vector code the compiler makes of them.
constexpr Level allLevels[] = { Level::reference, Level::scalar, Level::sse2 };
#endif

// Whether this machine (processor and operating system) can run a level.
bool isAvailable(Level level) noexcept;
// The widest level this machine runs; what is used unless useLevel chose another.
Level bestLevel() noexcept;
// The level in use.
Level currentLevel() noexcept;
// Chooses the level for every later call, from any thread; an unavailable level is ignored and
// false returned. For tests and measurements: switching while audio runs changes nothing audible
// but makes comparisons meaningless.
bool useLevel(Level level) noexcept;
const char* levelName(Level level) noexcept;

// y[i] = exp(x[i]), log1p(x[i]) or tanh(x[i]) for 0 <= i < n. x and y may be the same array.
void exp(const double* x, double* y, int n) noexcept;
void log1p(const double* x, double* y, int n) noexcept;
void tanh(const double* x, double* y, int n) noexcept;

// Steps the antiderivative tanh shaper (AdaaTanh) over n inputs exactly as n calls of its
// process would, writing the means of tanh, tanh^2 and tanh^3 narrowed to single precision into
// o1, o2 and o3. `state` is the shaper's: the input before, then ln cosh, u - tanh u and
// (1 - tanh^2 u) / 2 + ln cosh u there. Any output may be null when the caller does not use it;
// the state advances with all four values either way. Only the arithmetic of tanh, exp and log1p
// differs from AdaaTanh::process (except at Level::reference, where it is the same).
void processShaper(double state[4], const float* in, int n, float* o1, float* o2, float* o3) noexcept;

// Where a delay tap wobbling around baseSeconds by +-depthSeconds reads a line of lineLength
// samples at `rate`, for n samples (SustainWall's echoes): phase[i] is the wobble's phase (0..1)
// and write[i] the line's write position at sample i; index[i] and next[i] receive the two
// samples the tap interpolates between (next wraps at the line's end) and fraction[i] the
// position between them. Exactly the arithmetic of SustainWall::process at every level; the line
// must be shorter than 2^31 samples.
void tapPositions(const double* phase, const std::int32_t* write, int n, double baseSeconds, double depthSeconds,
                  double rate, std::int32_t lineLength, std::int32_t* index, std::int32_t* next, float* fraction) noexcept;

} // namespace vectormath
} // namespace amp
