#include "BaseVoice.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace amp
{

namespace
{
constexpr double twoPi = 2.0 * 3.141592653589793;

// Fixed for every kind.
constexpr float firstDrive = 2.2f;      // into the first stage, after sqrt g
constexpr float asymmetryFactor = 0.16f; // share of mean tanh^2 at full asymmetry
constexpr float thirdDrive = 1.35f;      // into the third stage
constexpr float outputFactor = 0.46f;    // brings the voice back to the level of the mix
constexpr double lowBandHz = 180.0;
constexpr double highBandHz = 1800.0;

// One-pole low-pass coefficient for a corner at hz, computed in double and stored as float.
float lowPassCoeff(double hz, double sampleRate) noexcept
{
    return static_cast<float>(1.0 - std::exp(-twoPi * hz / sampleRate));
}
} // namespace

void BaseVoice::prepare(double sampleRate, int newKind) noexcept
{
    kind = newKind;
    const KindConstants& c = kinds[newKind];
    inputCoeff = lowPassCoeff(c.inputHighPassHz, sampleRate);
    emphasisCoeff = lowPassCoeff(c.emphasisHz, sampleRate);
    bandHighPassCoeff = lowPassCoeff(c.bandHighPassHz, sampleRate);
    bandLowPassCoeff = lowPassCoeff(c.bandLowPassHz, sampleRate);
    lowBandCoeff = lowPassCoeff(lowBandHz, sampleRate);
    highBandCoeff = lowPassCoeff(highBandHz, sampleRate);
    reset();
}

void BaseVoice::reset() noexcept
{
    inputState = 0.0f;
    emphasisState = 0.0f;
    bandHighPassState = 0.0f;
    bandLowPassState = 0.0f;
    lowBandState = 0.0f;
    highBandState = 0.0f;
    firstShaper.reset();
    secondShaper.reset();
    thirdShaper.reset();
}

float BaseVoice::process(float x, float g, float b) noexcept
{
    const KindConstants& c = kinds[kind];

    // Input high-pass: the low-pass at f0 is subtracted from the input.
    inputState = (x - inputState) * inputCoeff + inputState;
    const float h = x - inputState;

    // Treble pre-emphasis: the band above f1 is raised by 1 + E.
    emphasisState = (h - emphasisState) * emphasisCoeff + emphasisState;
    const float p = (h - emphasisState) * c.emphasis + h;

    // Half of the engine's gain in decibels goes in before each of the first two stages.
    const float r = std::sqrt(g);

    // First stage; the mean of tanh^2 adds an even-order component that grows with asymmetry.
    const AdaaTanh::Outputs first = firstShaper.process((p * r) * firstDrive);
    const float t1 = static_cast<float>(first.o1);
    const float t2 = static_cast<float>(first.o2);
    const float s = t2 * (b * asymmetryFactor) + t1;

    // Band limit between the stages: high-pass at f2, then low-pass at f3.
    bandHighPassState = (s - bandHighPassState) * bandHighPassCoeff + bandHighPassState;
    bandLowPassState = ((s - bandHighPassState) - bandLowPassState) * bandLowPassCoeff + bandLowPassState;
    const float w = bandLowPassState;

    // Second stage.
    const float u = (r * w) * c.secondDrive;
    float z = static_cast<float>(secondShaper.process(u).o1);

    // Third stage, "Lead" and "Tight" only; "Bite" leaves its third shaper untouched.
    if (c.hasThirdStage)
        z = static_cast<float>(thirdShaper.process(z * thirdDrive).o1);

    // Output bands: body from below 180 Hz, presence from above 1.8 kHz.
    lowBandState = (z - lowBandState) * lowBandCoeff + lowBandState;
    highBandState = (z - highBandState) * highBandCoeff + highBandState;
    return ((lowBandState * c.lowBandWeight + z) + (z - highBandState) * c.highBandMix) * outputFactor;
}

void BaseVoice::processBlock(const float* x, const float* g, const float* b, float* out, int n) noexcept
{
    constexpr int blockLength = 256; // samples per pass; sizes the scratch arrays
    const KindConstants& c = kinds[kind];

    float root[blockLength];
    float shaped[blockLength];
    float evenPart[blockLength];
    float driven[blockLength];

    // The filter states live in locals during the loops, so that writes to the scratch arrays
    // cannot force them through memory.
    float inputNow = inputState;
    float emphasisNow = emphasisState;
    float bandHighPassNow = bandHighPassState;
    float bandLowPassNow = bandLowPassState;
    float lowBandNow = lowBandState;
    float highBandNow = highBandState;

    for (int start = 0; start < n; start += blockLength)
    {
        const int length = n - start < blockLength ? n - start : blockLength;

        // Input high-pass, pre-emphasis and the drive into the first stage. The root is taken
        // again only when g changes (bit for bit; a NaN is always taken again).
        float lastGain = std::numeric_limits<float>::quiet_NaN();
        float lastRoot = lastGain;
        for (int i = 0; i < length; ++i)
        {
            const float xi = x[start + i];
            inputNow = (xi - inputNow) * inputCoeff + inputNow;
            const float h = xi - inputNow;
            emphasisNow = (h - emphasisNow) * emphasisCoeff + emphasisNow;
            const float p = (h - emphasisNow) * c.emphasis + h;
            const float gi = g[start + i];
            if (std::memcmp(&gi, &lastGain, sizeof gi) != 0 || gi != gi)
            {
                lastGain = gi;
                lastRoot = std::sqrt(gi);
            }
            root[i] = lastRoot;
            driven[i] = (p * lastRoot) * firstDrive;
        }

        firstShaper.processBlock(driven, length, shaped, evenPart, nullptr);

        // Asymmetry, the band limit between the stages and the drive into the second stage.
        for (int i = 0; i < length; ++i)
        {
            const float s = evenPart[i] * (b[start + i] * asymmetryFactor) + shaped[i];
            bandHighPassNow = (s - bandHighPassNow) * bandHighPassCoeff + bandHighPassNow;
            bandLowPassNow = ((s - bandHighPassNow) - bandLowPassNow) * bandLowPassCoeff + bandLowPassNow;
            driven[i] = (root[i] * bandLowPassNow) * c.secondDrive;
        }

        secondShaper.processBlock(driven, length, shaped, nullptr, nullptr);

        if (c.hasThirdStage)
        {
            for (int i = 0; i < length; ++i)
                driven[i] = shaped[i] * thirdDrive;
            thirdShaper.processBlock(driven, length, shaped, nullptr, nullptr);
        }

        // Output bands.
        for (int i = 0; i < length; ++i)
        {
            const float z = shaped[i];
            lowBandNow = (z - lowBandNow) * lowBandCoeff + lowBandNow;
            highBandNow = (z - highBandNow) * highBandCoeff + highBandNow;
            out[start + i] = ((lowBandNow * c.lowBandWeight + z) + (z - highBandNow) * c.highBandMix) * outputFactor;
        }
    }

    inputState = inputNow;
    emphasisState = emphasisNow;
    bandHighPassState = bandHighPassNow;
    bandLowPassState = bandLowPassNow;
    lowBandState = lowBandNow;
    highBandState = highBandNow;
}

} // namespace amp
