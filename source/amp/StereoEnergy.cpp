#include "StereoEnergy.h"

#include "InputLimit.h"
#include "OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <math.h> // exp10f (GNU extension)

namespace amp
{

namespace
{
using onepole::clamp01;
using onepole::fillGlide;
using onepole::onePole;
using onepole::twoPi;

constexpr double smoothingSeconds = 0.01; // colour, drive and level glides; width ramp length
constexpr double highPassHz = 180.0;
constexpr double lowPassHz = 5000.0;
constexpr double delaySeconds = 0.0023; // the upper energy is heard 2.3 ms after the lower one

constexpr float balanceSpread = 0.2f; // each energy's balance sits this far from the colour

// In silence a one-pole state stops where each step underflows (about 4e-36) instead of reaching
// 0, and that constant would reach the output for ever. Far below anything audible (-600 dBFS),
// a state is let go to exactly 0, so silence decays to exact zeros.
float flushTiny(float v) noexcept
{
    return std::fabs(v) < 1.0e-30f ? 0.0f : v;
}

float decibelsToLinear(float decibels) noexcept
{
    return exp10f(decibels / 20.0f);
}

constexpr int blockLength = 256; // samples per pass of processBlock; sizes its scratch arrays

} // namespace

void StereoEnergy::prepare(double sampleRate, double networkRate)
{
    const double fs = sampleRate;
    lowerEnergy.prepare(fs, networkRate);
    upperEnergy.prepare(fs, networkRate);

    // Whole samples of delay, at least one.
    const double delaySamples = delaySeconds * fs;
    std::int32_t length = 1;
    if (delaySamples >= 2.0)
        length = delaySamples >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                     ? std::numeric_limits<std::int32_t>::max()
                     : static_cast<std::int32_t>(delaySamples);
    delay.assign(static_cast<std::size_t>(length), 0.0f);
    reset();
    // The last converted gain and master, the drive, the level and their targets are kept, so
    // that preparing again does not restart the gain glides.

    smoothingCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (smoothingSeconds * fs)));
    widthStep = static_cast<float>(1.0 / (smoothingSeconds * fs));
    highPassCoeff = static_cast<float>(1.0 - std::exp(-(twoPi * highPassHz) / fs));
    lowPassCoeff = static_cast<float>(1.0 - std::exp(-(twoPi * lowPassHz) / fs));
}

void StereoEnergy::reset() noexcept
{
    lowerEnergy.reset();
    upperEnergy.reset();
    std::fill(delay.begin(), delay.end(), 0.0f);
    writeIndex = 0;
    width = 0.0f;
    colour = 0.5f;
    highPass = 0.0f;
    lowPass1 = 0.0f;
    lowPass2 = 0.0f;
}

// The drive and level targets follow the gain and master; the exponentials run only when a
// control has moved (a NaN never compares equal, and counts once for each of `samples`).
void StereoEnergy::followControls(const Parameters& p, std::uint64_t samples) noexcept
{
    if (!(p.gain == lastGain))
    {
        lastGain = p.gain;
        driveTarget = decibelsToLinear(p.gain);
        decibelConversions += !(p.gain == p.gain) ? samples : 1u;
    }
    if (!(p.master == lastMaster))
    {
        lastMaster = p.master;
        levelTarget = decibelsToLinear(p.master);
        decibelConversions += !(p.master == p.master) ? samples : 1u;
    }
}

void StereoEnergy::settleOn(const Parameters& p) noexcept
{
    followControls(p, 1);
    drive = driveTarget;
    level = levelTarget;
    colour = p.color;
    width = p.width;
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
    x = admittedInput(x);

    followControls(p, 1);
    drive = onePole(drive, driveTarget, smoothingCoeff);
    level = onePole(level, levelTarget, smoothingCoeff);

    const float lower = lowerEnergy.process(x, drive, p.gain, clamp01(colour - balanceSpread), p.memory);
    const float upper = upperEnergy.process(x, drive, p.gain, clamp01(colour + balanceSpread), p.memory);

    const float delayedUpper = delay[writeIndex];
    delay[writeIndex] = upper;
    writeIndex = (writeIndex + 1) % delay.size();

    const float difference = lower - delayedUpper;
    const float side = difference + difference;

    highPass = flushTiny(onePole(highPass, side, highPassCoeff));
    const float aboveLowCut = side - highPass;
    lowPass1 = flushTiny(onePole(lowPass1, aboveLowCut, lowPassCoeff));
    lowPass2 = flushTiny(onePole(lowPass2, lowPass1, lowPassCoeff));

    // Width 0 is exact silence on the side channel; the stage keeps running underneath so that
    // turning the width up starts from a settled state.
    if (width == 0.0f)
        return 0.0f;
    return (width * lowPass2) * level;
}

void StereoEnergy::processBlock(const float* in, float* out, int n, const Parameters& p) noexcept
{
    if (n <= 0)
        return;

    // The record is the same for every sample: the conversions happen on the first sample if a
    // control moved, and on every sample for a NaN control.
    followControls(p, static_cast<std::uint64_t>(n));

    const std::size_t delaySize = delay.size();
    for (int start = 0; start < n; start += blockLength)
    {
        const int length = n - start < blockLength ? n - start : blockLength;

        // What does not depend on the signal first: the width ramp and the colour, drive and level
        // glides (which stop costing anything once settled), the balances.
        float widthAt[blockLength];
        float colourAt[blockLength];
        float driveAt[blockLength];
        float levelAt[blockLength];
        onepole::fillRamp(width, p.width, widthStep, widthAt, length);
        fillGlide(colour, p.color, smoothingCoeff, colourAt, length);
        fillGlide(drive, driveTarget, smoothingCoeff, driveAt, length);
        fillGlide(level, levelTarget, smoothingCoeff, levelAt, length);

        float x[blockLength];
        float lowerBalance[blockLength];
        float upperBalance[blockLength];
        float memory[blockLength];
        for (int i = 0; i < length; ++i)
        {
            lowerBalance[i] = clamp01(colourAt[i] - balanceSpread);
            upperBalance[i] = clamp01(colourAt[i] + balanceSpread);
            memory[i] = p.memory;
            const float v = in[start + i];
            x[i] = admittedInput(v);
        }

        // The two energy stages up to their shapers, then their mixes and DC blockers sample by
        // sample together with the delay and the band limit.
        HybridEnergy::Pass shared;
        HybridEnergy::Pass upperAlone;
        HybridEnergy* const pair[2] = { &lowerEnergy, &upperEnergy };
        const float* const balances[2] = { lowerBalance, upperBalance };
        const bool sharing = lowerEnergy.sharesSignalStateWith(upperEnergy);
        if (sharing)
            HybridEnergy::beginPass(shared, pair, 2, x, driveAt, p.gain, balances, memory, length);
        else
        {
            HybridEnergy::beginPass(shared, pair, 1, x, driveAt, p.gain, balances, memory, length);
            HybridEnergy::beginPass(upperAlone, pair + 1, 1, x, driveAt, p.gain, balances + 1, memory, length);
        }
        HybridEnergy::Pass& upperPass = sharing ? shared : upperAlone;
        const int upperIndex = sharing ? 1 : 0;

        float* const line = delay.data();
        std::uint64_t index = writeIndex;
        float highPassNow = highPass;
        float lowPass1Now = lowPass1;
        float lowPass2Now = lowPass2;
        auto lowerBlocker = shared.blocker(0);
        auto upperBlocker = upperPass.blocker(upperIndex);
        for (int i = 0; i < length; ++i)
        {
            const float lower = shared.output(0, i, lowerBlocker);
            const float upper = upperPass.output(upperIndex, i, upperBlocker);
            const float delayedUpper = line[index];
            line[index] = upper;
            index = index + 1 == delaySize ? 0 : index + 1;

            const float difference = lower - delayedUpper;
            const float side = difference + difference;

            highPassNow = flushTiny(onePole(highPassNow, side, highPassCoeff));
            const float aboveLowCut = side - highPassNow;
            lowPass1Now = flushTiny(onePole(lowPass1Now, aboveLowCut, lowPassCoeff));
            lowPass2Now = flushTiny(onePole(lowPass2Now, lowPass1Now, lowPassCoeff));

            out[start + i] = widthAt[i] == 0.0f ? 0.0f : (widthAt[i] * lowPass2Now) * levelAt[i];
        }
        shared.keep(0, lowerBlocker);
        upperPass.keep(upperIndex, upperBlocker);
        HybridEnergy::endPass(shared);
        if (!sharing)
            HybridEnergy::endPass(upperAlone);
        writeIndex = index;
        highPass = highPassNow;
        lowPass1 = lowPass1Now;
        lowPass2 = lowPass2Now;
    }
}

} // namespace amp
