#pragma once

#include <cmath>

namespace amp
{

// Outside samples beyond +-10^6 (120 dB over full scale) are broken, like non-finite ones, and
// every stage that reads samples from outside the path (the host's input, a caller of a stage on
// its own) takes them as 0: the largest finite floats would overflow the oversampling filters,
// whose state would then stay not-a-number and silence the amp until the next preparation.
constexpr float largestInput = 1.0e6f;

// largestInput's bits. A float's bits without its sign are above them exactly when the sample is
// beyond +-largestInput, infinite or not a number; vector code compares those.
constexpr int largestInputBits = 0x49742400;
static_assert(__builtin_bit_cast(int, largestInput) == largestInputBits, "largestInputBits is largestInput's");

// True for a sample beyond +-largestInput, infinite or not a number.
inline bool isBrokenInput(float x) noexcept
{
    return !(std::fabs(x) <= largestInput);
}

// The sample as it is, or 0 when it is broken.
inline float admittedInput(float x) noexcept
{
    return std::fabs(x) <= largestInput ? x : 0.0f;
}

} // namespace amp
