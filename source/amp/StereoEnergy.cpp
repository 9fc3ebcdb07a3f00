#include "StereoEnergy.h"

#include <cmath>
#include <limits>
#include <math.h> // exp10f (GNU extension)

namespace amp
{

namespace
{
constexpr double twoPi = 6.283185307179586;

constexpr double smoothingSeconds = 0.01; // colour, drive and level glides; width ramp length
constexpr double highPassHz = 180.0;
constexpr double lowPassHz = 5000.0;
constexpr double delaySeconds = 0.0023; // the upper energy is heard 2.3 ms after the lower one

constexpr float balanceSpread = 0.2f; // each energy's balance sits this far from the colour
constexpr float largestInput = 1e6f;  // larger samples are treated as broken and replaced by 0

float clamp01(float v) noexcept
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}

float onePole(float state, float target, float k) noexcept
{
    return (target - state) * k + state;
}

float decibelsToLinear(float decibels) noexcept
{
    return exp10f(decibels / 20.0f);
}
} // namespace

void StereoEnergy::prepare(double sampleRate)
{
    const double fs = sampleRate;
    lowerEnergy.prepare(fs);
    upperEnergy.prepare(fs);

    // Whole samples of delay, at least one.
    const double delaySamples = delaySeconds * fs;
    std::int32_t length = 1;
    if (delaySamples >= 2.0)
        length = delaySamples >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                     ? std::numeric_limits<std::int32_t>::max()
                     : static_cast<std::int32_t>(delaySamples);
    delay.assign(static_cast<std::size_t>(length), 0.0f);
    writeIndex = 0;

    width = 0.0f;
    colour = 0.5f;
    highPass = 0.0f;
    lowPass1 = 0.0f;
    lowPass2 = 0.0f;
    // The last converted gain and master, the drive, the level and their targets are kept, so
    // that preparing again does not restart the gain glides.

    smoothingCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (smoothingSeconds * fs)));
    widthStep = static_cast<float>(1.0 / (smoothingSeconds * fs));
    highPassCoeff = static_cast<float>(1.0 - std::exp(-(twoPi * highPassHz) / fs));
    lowPassCoeff = static_cast<float>(1.0 - std::exp(-(twoPi * lowPassHz) / fs));
}

float StereoEnergy::process(float input, const Parameters& p) noexcept
{
    // Width moves at most one step per sample: a jump becomes a straight 10 ms ramp.
    float widthChange = p.width - width;
    if (widthChange < -widthStep)
        widthChange = -widthStep;
    if (widthChange > widthStep)
        widthChange = widthStep;
    width += widthChange;

    colour = onePole(colour, p.color, smoothingCoeff);

    float x = input;
    if (!std::isfinite(x) || std::fabs(x) > largestInput)
        x = 0.0f;

    // The exponentials run only when a control has moved (a NaN never compares equal).
    if (!(p.gain == lastGain))
    {
        lastGain = p.gain;
        driveTarget = decibelsToLinear(p.gain);
        ++decibelConversions;
    }
    if (!(p.master == lastMaster))
    {
        lastMaster = p.master;
        levelTarget = decibelsToLinear(p.master);
        ++decibelConversions;
    }
    drive = onePole(drive, driveTarget, smoothingCoeff);
    level = onePole(level, levelTarget, smoothingCoeff);

    const float lower = lowerEnergy.process(x, drive, p.gain, clamp01(colour - balanceSpread), p.memory);
    const float upper = upperEnergy.process(x, drive, p.gain, clamp01(colour + balanceSpread), p.memory);

    const float delayedUpper = delay[writeIndex];
    delay[writeIndex] = upper;
    writeIndex = (writeIndex + 1) % delay.size();

    const float difference = lower - delayedUpper;
    const float side = difference + difference;

    highPass = onePole(highPass, side, highPassCoeff);
    const float aboveLowCut = side - highPass;
    lowPass1 = onePole(lowPass1, aboveLowCut, lowPassCoeff);
    lowPass2 = onePole(lowPass2, lowPass1, lowPassCoeff);

    // Width 0 is exact silence on the side channel; the stage keeps running underneath so that
    // turning the width up starts from a settled state.
    if (width == 0.0f)
        return 0.0f;
    return (width * lowPass2) * level;
}

} // namespace amp
