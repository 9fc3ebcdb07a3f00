#include "SustainWall.h"

#include "OnePole.h"

#include "VectorMath.h"

#include <cmath>
#include <cstdint>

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
typedef float Quad __attribute__((vector_size(16))); // the four taps' single-precision values
using onepole::rampToward;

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

// The same operations as process in the same order, rearranged. Where the four echoes read the
// line does not depend on the signal, so for each pass the read positions of all its samples are
// worked out first; the phase increments are divided out once instead of once per sample, and the
// line wraps with compares instead of integer divisions. The signal part then runs sample by sample: write, then read, as in process.
// The state lives in locals during the loops, so writes to the line cannot force it through memory.
void SustainWall::processBlock(const float* x, float sustain, float wall, float* out, int n) noexcept
{
    constexpr int blockLength = 256; // samples per pass; sizes the scratch arrays
    const std::size_t size = delayLine.size();
    // The line holds at most a few hundred thousand samples, so positions fit 32-bit integers.
    const auto lineLength = static_cast<std::int32_t>(size);
    float* const line = delayLine.data();
    double increment[numTaps];
    for (int t = 0; t < numTaps; ++t)
        increment[t] = taps[t].modulationHz / rate;

    float sustainNow = sustainRamp;
    float wallNow = wallRamp;
    float envelopeNow = envelope;
    float holdNow = hold;
    // The four taps' low-passes side by side, lane by lane the one-pole of process.
    Quad tapNow = { tap[0], tap[1], tap[2], tap[3] };
    const Quad tapK = { tapCoeff, tapCoeff, tapCoeff, tapCoeff };

    for (int start = 0; start < n; start += blockLength)
    {
        const int length = n - start < blockLength ? n - start : blockLength;

        std::int32_t writeAt[blockLength];
        std::int32_t w = static_cast<std::int32_t>(writePosition);
        for (int i = 0; i < length; ++i)
        {
            writeAt[i] = w;
            w = w + 1 == lineLength ? 0 : w + 1;
        }

        // The four wobbles side by side (their additions form four independent chains); the
        // wrap of a phase happens about once a second, so it stays a well-predicted branch.
        double phaseAt[numTaps][blockLength];
        double p[numTaps];
        for (int t = 0; t < numTaps; ++t)
            p[t] = phase[t];
        for (int i = 0; i < length; ++i)
            for (int t = 0; t < numTaps; ++t)
            {
                p[t] = p[t] + increment[t];
                if (p[t] >= 1.0)
                    p[t] = p[t] - 1.0;
                phaseAt[t][i] = p[t];
            }
        for (int t = 0; t < numTaps; ++t)
            phase[t] = p[t];

        // The read positions of the whole pass at once, in vector code, with the operations of
        // process.
        std::int32_t readAt[numTaps][blockLength];
        std::int32_t readNext[numTaps][blockLength];
        float fraction[numTaps][blockLength];
        for (int t = 0; t < numTaps; ++t)
            vectormath::tapPositions(phaseAt[t], writeAt, length, taps[t].baseDelaySeconds, wobbleSeconds, rate,
                                     lineLength, readAt[t], readNext[t], fraction[t]);

        for (int i = 0; i < length; ++i)
        {
            const float xi = x[start + i];
            sustainNow = rampToward(sustainNow, sustain, rampStep);
            wallNow = rampToward(wallNow, wall, rampStep);

            const float a = std::fabs(xi);
            const float q = a > envelopeNow ? envelopeAttack : envelopeRelease;
            envelopeNow = (a - envelopeNow) * q + envelopeNow;

            const float decayed = holdNow * holdDecay;
            holdNow = decayed > envelopeNow ? decayed : envelopeNow;

            float beta = std::sqrt(holdNow / (envelopeNow + envelopeFloor)) - 1.0f;
            if (beta < 0.0f)
                beta = 0.0f;
            else if (beta > maxBoost)
                beta = maxBoost;

            float gate = (envelopeNow - gateStart) / gateWidth;
            if (gate < 0.0f)
                gate = 0.0f;
            else if (gate > 1.0f)
                gate = 1.0f;

            const float y = ((beta * sustainNow) * gate + 1.0f) * xi;
            line[writeAt[i]] = y;

            const Quad current = { line[readAt[0][i]], line[readAt[1][i]], line[readAt[2][i]], line[readAt[3][i]] };
            const Quad next = { line[readNext[0][i]], line[readNext[1][i]], line[readNext[2][i]],
                                line[readNext[3][i]] };
            const Quad f = { fraction[0][i], fraction[1][i], fraction[2][i], fraction[3][i] };
            const Quad raw = f * (next - current) + current;
            tapNow = (raw - tapNow) * tapK + tapNow;

            if (sustainNow == 0.0f && wallNow == 0.0f)
                out[start + i] = xi;
            else if (wallNow == 0.0f)
                out[start + i] = y;
            else
            {
                float wallSum = 0.0f;
                for (int t = 0; t < numTaps; ++t)
                    wallSum = wallSum + tapNow[t] * taps[t].weight;
                out[start + i] = (wallLevel * wallNow) * wallSum + y;
            }
        }
        writePosition = static_cast<std::size_t>(w);
    }

    sustainRamp = sustainNow;
    wallRamp = wallNow;
    envelope = envelopeNow;
    hold = holdNow;
    for (int t = 0; t < numTaps; ++t)
        tap[t] = tapNow[t];
}

} // namespace amp
