#pragma once

#include <cmath>
#include <cstring>

// The one-pole conventions every stage of the amp shares: a smoother or filter state moves as
// (target - state) * k + state in single precision, with k computed in double precision from a
// corner frequency or a time constant and stored as float.
namespace amp::onepole
{

inline constexpr double twoPi = 6.283185307179586;

// k = 1 - exp(-2 pi f / fs): one-pole low-pass with its corner at hz.
inline float cornerCoefficient(double hz, double fs) noexcept
{
    return static_cast<float>(1.0 - std::exp(-(twoPi * hz) / fs));
}

// k = 1 - exp(-1 / (tau fs)): one-pole glide with the time constant `seconds`.
inline float timeCoefficient(double seconds, double fs) noexcept
{
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * fs)));
}

inline float onePole(float state, float target, float k) noexcept
{
    return (target - state) * k + state;
}

// Moves value toward target by at most step: a linear ramp (the upper limit is applied first).
inline float rampToward(float value, float target, float step) noexcept
{
    float d = target - value;
    if (d > step)
        d = step;
    if (d < -step)
        d = -step;
    return value + d;
}

inline float clamp01(float v) noexcept
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}

inline bool sameBits(float a, float b) noexcept
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Writes the next n values of a sequence that steps toward a fixed point (`step` maps a value to
// the next) into out and leaves the value at the last. Once a step no longer changes the value,
// no later step will, so the rest is filled without stepping.
template <class Step>
inline void fillSettling(float& value, float* out, int n, Step step) noexcept
{
    float v = value;
    for (int i = 0; i < n; ++i)
    {
        const float next = step(v);
        out[i] = next;
        const bool settled = sameBits(next, v);
        v = next;
        if (settled)
        {
            for (++i; i < n; ++i)
                out[i] = v;
            break;
        }
    }
    value = v;
}

// The next n values of a glide toward a fixed target (onePole).
inline void fillGlide(float& value, float target, float k, float* out, int n) noexcept
{
    fillSettling(value, out, n, [target, k](float v) noexcept { return onePole(v, target, k); });
}

// The next n values of a ramp toward a fixed target by at most step a sample (rampToward).
inline void fillRamp(float& value, float target, float step, float* out, int n) noexcept
{
    fillSettling(value, out, n, [target, step](float v) noexcept { return rampToward(v, target, step); });
}

} // namespace amp::onepole
