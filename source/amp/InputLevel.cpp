/*
 * Applies a gain set in decibels, gliding toward it by a one-pole step in double precision on
 * every sample; prepare derives the step from the rate and snaps the gain onto the target.
 */
#include "InputLevel.h"

#include "Parameters.h"

#include <cmath>

namespace amp
{

namespace
{
// Closer than this to the target (relative, far below single precision's resolution), the glide
// lands on it.
constexpr double landingTolerance = 1.0e-9;
} // namespace

void InputLevel::prepare(double sampleRate) noexcept
{
    // At 48 kHz this is 1 - exp(-1 / 960), about 0.00104 per sample.
    coefficient = 1.0 - std::exp(-1.0 / (glideSeconds * sampleRate));
    reset();
}

void InputLevel::reset() noexcept
{
    gain = target;
}

void InputLevel::setDecibels(float decibels) noexcept
{
    float d = std::isfinite(decibels) ? decibels : 0.0f;
    d = d < minimumDecibels ? minimumDecibels : (d > maximumDecibels ? maximumDecibels : d);
    target = static_cast<double>(decibelsToGain(d));
}

void InputLevel::process(float* samples, int n) noexcept
{
    if (isIdentity())
        return;
    double g = gain;
    for (int i = 0; i < n; ++i)
    {
        if (g != target)
        {
            g += (target - g) * coefficient;
            // The landing test is relative; the target is at least the gain of -24 dB, so it is
            // always positive.
            if (std::fabs(target - g) <= landingTolerance * target)
                g = target;
        }
        samples[i] *= static_cast<float>(g);
    }
    gain = g;
}

} // namespace amp
