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

// Writes the next n values of a glide toward a fixed target into out and leaves the glide at the
// last. A glide does not depend on the signal; once a step no longer changes it, no later step will.
inline void fillGlide(float& value, float target, float k, float* out, int n) noexcept
{
    float v = value;
    for (int i = 0; i < n; ++i)
    {
        const float next = onePole(v, target, k);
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

// Writes the next n values of a ramp toward a fixed target by at most step a sample (rampToward)
// into out and leaves the ramp at the last; like a glide, once a step no longer changes it, no
// later step will.
inline void fillRamp(float& value, float target, float step, float* out, int n) noexcept
{
    float v = value;
    for (int i = 0; i < n; ++i)
    {
        const float next = rampToward(v, target, step);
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

} // namespace amp::onepole
