/*
 * Gates samples by their own magnitude. For each sample, a detector with open and close levels and
 * a hold count decides open or shut. A phase ramps toward 1 or 0 by fixed steps, and the
 * smoothstep of that phase multiplies the sample. prepare must run first to turn the times into
 * sample counts and steps; setThreshold can change the levels between blocks.
 */
#include "NoiseGate.h"

#include "Parameters.h"

#include <cmath>

namespace amp
{

namespace
{
// 3p^2 - 2p^3: leaves 0 and 1 with zero slope; 0 and 1 map exactly to themselves.
float smoothstep(float p) noexcept
{
    return p * p * (3.0f - 2.0f * p);
}
} // namespace

void NoiseGate::prepare(double sampleRate) noexcept
{
    // At 48 kHz: a hold of 2400 samples, an attack step of 1/24 and a release step of 1/5760.
    holdSamples = static_cast<int>(std::lround(holdSeconds * sampleRate));
    attackStep = static_cast<float>(1.0 / (attackSeconds * sampleRate));
    releaseStep = static_cast<float>(1.0 / (releaseSeconds * sampleRate));
    // A rate low enough to give a step above 1, or one that makes it NaN or infinite, leaves a
    // single-sample jump.
    if (!(attackStep <= 1.0f))
        attackStep = 1.0f;
    if (!(releaseStep <= 1.0f))
        releaseStep = 1.0f;
    reset();
}

void NoiseGate::reset() noexcept
{
    open = true;
    holdLeft = holdSamples;
    phase = 1.0f;
}

void NoiseGate::setThreshold(float decibels) noexcept
{
    // Turning off keeps the last levels; they are ignored while off is set.
    if (!std::isfinite(decibels) || decibels <= offDecibels)
    {
        off = true;
        return;
    }
    const float d = decibels > maximumDecibels ? maximumDecibels : decibels;
    if (off)
    {
        // Switched on: start open and let the detector decide after the hold.
        open = true;
        holdLeft = holdSamples;
    }
    off = false;
    openLevel = decibelsToGain(d);
    // The close level sits 6 dB lower, about half the open level as a gain.
    closeLevel = decibelsToGain(d - hysteresisDecibels);
}

float NoiseGate::getGain() const noexcept
{
    return smoothstep(phase);
}

float NoiseGate::process(float* samples, int n) noexcept
{
    if (isIdentity())
        return 1.0f;
    float lowest = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        if (off)
        {
            open = true;
        }
        else
        {
            const float magnitude = std::fabs(x);
            if (magnitude > openLevel)
            {
                open = true;
                holdLeft = holdSamples;
            }
            else if (open && magnitude >= closeLevel)
            {
                holdLeft = holdSamples;
            }
            else if (open)
            {
                // The hold counts down only on samples below closeLevel, and the gate closes on
                // the sample after it reaches zero: holdSamples + 1 quiet samples in a row.
                if (holdLeft > 0)
                    --holdLeft;
                else
                    open = false;
            }
        }

        if (open)
            phase = phase + attackStep >= 1.0f ? 1.0f : phase + attackStep;
        else
            phase = phase - releaseStep <= 0.0f ? 0.0f : phase - releaseStep;

        const float gain = smoothstep(phase);
        samples[i] = x * gain;
        lowest = gain < lowest ? gain : lowest;
    }
    return lowest;
}

} // namespace amp
