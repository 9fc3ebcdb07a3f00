#include "SustainWall.h"

#include <cmath>

namespace amp
{

namespace
{
constexpr double twoPi = 2.0 * 3.141592653589793;

constexpr double lineSeconds = 0.06;      // longest echo plus its wobble, with room to spare
constexpr std::size_t lineGuard = 4;       // extra samples beyond the 60 ms
constexpr double attackSeconds = 0.003;
constexpr double releaseSeconds = 0.03;
constexpr double holdSeconds = 0.65;       // how long a held peak is remembered
constexpr double rampSeconds = 0.01;
constexpr double tapLowPassHz = 3500.0;    // the echoes are darker than the dry note
constexpr double wobbleSeconds = 0.00018;  // depth of the delay modulation

constexpr float maxBoost = 2.0f;           // a gain of at most 3, about 9.5 dB
constexpr float envelopeFloor = 1e-8f;     // keeps the boost finite in silence
constexpr float gateStart = 0.0001f;       // about -80 dBFS: below it nothing is lifted
constexpr float gateWidth = 0.002f;        // fully open at 0.0021
constexpr float wallLevel = 0.18f;         // level of the wall sum at full wall
} // namespace

void SustainWall::prepare(double sampleRate)
{
    rate = sampleRate;
    delayLine.assign(static_cast<std::size_t>(std::ceil(sampleRate * lineSeconds)) + lineGuard, 0.0f);
    envelopeAttack = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * attackSeconds)));
    envelopeRelease = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * releaseSeconds)));
    holdDecay = static_cast<float>(std::exp(-1.0 / (sampleRate * holdSeconds)));
    rampStep = static_cast<float>(1.0 / (sampleRate * rampSeconds));
    tapCoeff = static_cast<float>(1.0 - std::exp(-twoPi * tapLowPassHz / sampleRate));
    reset();
}

void SustainWall::reset() noexcept
{
    for (float& sample : delayLine)
        sample = 0.0f;
    writePosition = 0;
    envelope = 0.0f;
    hold = 0.0f;
    sustainRamp = 0.0f;
    wallRamp = 0.0f;
    for (int n = 0; n < numTaps; ++n)
    {
        tap[n] = 0.0f;
        phase[n] = taps[n].startPhase;
    }
}

namespace
{
// Moves ramp toward target by at most step per sample; the upper limit is applied first.
float rampToward(float ramp, float target, float step) noexcept
{
    float d = target - ramp;
    if (d > step)
        d = step;
    if (d < -step)
        d = -step;
    return ramp + d;
}
} // namespace

float SustainWall::process(float x, float sustain, float wall) noexcept
{
    sustainRamp = rampToward(sustainRamp, sustain, rampStep);
    wallRamp = rampToward(wallRamp, wall, rampStep);

    // Envelope: fast attack, slower release.
    const float a = std::fabs(x);
    const float q = a > envelope ? envelopeAttack : envelopeRelease;
    envelope = (a - envelope) * q + envelope;

    // Hold: the envelope's peak, decaying slowly.
    const float decayed = hold * holdDecay;
    hold = decayed > envelope ? decayed : envelope;

    // Boost: how far the note has fallen below its held peak, as an amplitude ratio minus 1.
    float beta = std::sqrt(hold / (envelope + envelopeFloor)) - 1.0f;
    if (beta < 0.0f)
        beta = 0.0f;
    else if (beta > maxBoost)
        beta = maxBoost;

    // Gate: opens linearly as the envelope rises from 0.0001 to 0.0021.
    float gate = (envelope - gateStart) / gateWidth;
    if (gate < 0.0f)
        gate = 0.0f;
    else if (gate > 1.0f)
        gate = 1.0f;

    const float y = ((beta * sustainRamp) * gate + 1.0f) * x;

    const std::size_t size = delayLine.size();
    delayLine[writePosition] = y;

    // Four echoes, each wobbling with its own triangle, low-passed at 3.5 kHz so the wall sits
    // behind the note instead of doubling its attack.
    for (int n = 0; n < numTaps; ++n)
    {
        phase[n] = phase[n] + taps[n].modulationHz / rate;
        if (phase[n] >= 1.0)
            phase[n] = phase[n] - 1.0;
        const double triangle = std::fabs(phase[n] - 0.5) * 4.0 - 1.0;

        const double delaySeconds = triangle * wobbleSeconds + taps[n].baseDelaySeconds;
        double position = static_cast<double>(writePosition) - delaySeconds * rate;
        if (position < 0.0)
            position = position + static_cast<double>(size);
        std::size_t i = static_cast<std::size_t>(position);
        const float f = static_cast<float>(position - static_cast<double>(i));
        // A position a hair below 0 can round up to the line's end when wrapped; that is index 0.
        if (i >= size)
            i = i - size;
        const float current = delayLine[i];
        const float next = delayLine[(i + 1) % size];
        const float raw = f * (next - current) + current;
        tap[n] = (raw - tap[n]) * tapCoeff + tap[n];
    }

    writePosition = (writePosition + 1) % size;

    if (sustainRamp == 0.0f && wallRamp == 0.0f)
        return x;
    if (wallRamp == 0.0f)
        return y;

    float wallSum = 0.0f;
    for (int n = 0; n < numTaps; ++n)
        wallSum = wallSum + tap[n] * taps[n].weight;
    return (wallLevel * wallRamp) * wallSum + y;
}

} // namespace amp
