/*
 * Clamps each field of a parameter record to its range, replacing a non-finite value with the
 * default record's value, and converts decibels to a linear gain.
 */
#include "Parameters.h"

#include <cmath>

namespace amp
{

namespace
{
float clampField(float value, float low, float high, float replacement) noexcept
{
    // A NaN or infinite field takes the default, not one of the bounds.
    if (!std::isfinite(value))
        return replacement;
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}
} // namespace

Parameters sanitize(Parameters p) noexcept
{
    const Parameters defaults;
    p.gain = clampField(p.gain, 0.0f, 36.0f, defaults.gain);
    p.asymmetry = clampField(p.asymmetry, 0.0f, 1.0f, defaults.asymmetry);
    p.memory = clampField(p.memory, 0.0f, 1.0f, defaults.memory);
    p.bass = clampField(p.bass, -12.0f, 12.0f, defaults.bass);
    p.mid = clampField(p.mid, -12.0f, 12.0f, defaults.mid);
    p.treble = clampField(p.treble, -12.0f, 12.0f, defaults.treble);
    p.master = clampField(p.master, -60.0f, 0.0f, defaults.master);
    p.sustain = clampField(p.sustain, 0.0f, 1.0f, defaults.sustain);
    p.wall = clampField(p.wall, 0.0f, 1.0f, defaults.wall);
    p.width = clampField(p.width, 0.0f, 1.0f, defaults.width);
    p.color = clampField(p.color, 0.0f, 1.0f, defaults.color);
    // voice is only limited to 0 .. 9; it has no finiteness test and no default substitution.
    if (p.voice < 0)
        p.voice = 0;
    else if (p.voice > 9)
        p.voice = 9;
    return p;
}

float decibelsToGain(float decibels) noexcept
{
    // 10^(dB / 20): -6 dB gives about 0.501, and +24 dB about 15.85.
    return std::pow(10.0f, decibels / 20.0f);
}

} // namespace amp
