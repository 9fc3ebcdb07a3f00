#include "amp/SustainWall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;
constexpr double engineRate = 384000.0;

int samples(double seconds, double fs = engineRate)
{
    return static_cast<int>(std::lround(seconds * fs));
}

float guitarLike(int n, double fs = engineRate)
{
    const double t = n / fs;
    const double decay = std::exp(-3.0 * std::fmod(t, 0.5));
    return static_cast<float>(0.4 * decay * (std::sin(2.0 * pi * 110.0 * t) + 0.5 * std::sin(2.0 * pi * 331.0 * t)));
}

TEST(SustainWall, DelayLineHoldsSixtyMillisecondsPlusFour)
{
    struct Case
    {
        double fs;
        std::size_t size;
    };
    for (const Case c : { Case { 384000.0, 23044 }, Case { 352800.0, 21172 }, Case { 48000.0, 2884 },
                          Case { 8000.0, 484 }, Case { 3072000.0, 184324 }, Case { 100001.0, 6005 } })
    {
        amp::SustainWall stage;
        stage.prepare(c.fs);
        EXPECT_EQ(stage.getDelayLineSize(), c.size) << c.fs;
        EXPECT_EQ(stage.getRate(), c.fs);
    }
}

TEST(SustainWall, BothControlsAtZeroPassTheInputBitForBit)
{
    amp::SustainWall stage;
    stage.prepare(engineRate);
    std::vector<float> in;
    for (int n = 0; n < samples(0.2); ++n)
        in.push_back(guitarLike(n) * (n % 997 == 0 ? 1000.0f : 1.0f));
    in.push_back(-0.0f);
    in.push_back(3.0e38f);
    in.push_back(1e-40f);
    for (float x : in)
    {
        const float y = stage.process(x, 0.0f, 0.0f);
        ASSERT_EQ(std::signbit(y), std::signbit(x));
        ASSERT_EQ(y, x);
    }

    // After both controls have been up and ramped back down, the stage is transparent again.
    for (int n = 0; n < samples(0.05); ++n)
        stage.process(guitarLike(n), 1.0f, 1.0f);
    for (int n = 0; n < samples(0.0101); ++n)
        stage.process(guitarLike(n), 0.0f, 0.0f);
    for (int n = 0; n < samples(0.1); ++n)
    {
        const float x = guitarLike(n);
        ASSERT_EQ(stage.process(x, 0.0f, 0.0f), x) << n;
    }
}

TEST(SustainWall, ControlsRampLinearlyOverTenMilliseconds)
{
    // Each row: start and target of both ramps; the ramp moves 1/(fs * 0.01) per sample.
    struct Case
    {
        float from;
        float to;
    };
    for (const Case c : { Case { 0.0f, 1.0f }, Case { 1.0f, 0.0f }, Case { 0.0f, 0.3f }, Case { 0.8f, 0.2f } })
    {
        amp::SustainWall stage;
        stage.prepare(engineRate);
        for (int n = 0; n < samples(0.02); ++n)
            stage.process(guitarLike(n), c.from, c.from);
        ASSERT_EQ(stage.getSustainRamp(), c.from);
        ASSERT_EQ(stage.getWallRamp(), c.from);

        const double perSample = 1.0 / (engineRate * 0.01);
        const int steps = static_cast<int>(std::ceil(std::fabs(c.to - c.from) / perSample));
        for (int n = 1; n <= steps + 10; ++n)
        {
            stage.process(guitarLike(n), c.to, c.to);
            const double linear = c.from + (c.to > c.from ? 1.0 : -1.0) * n * perSample;
            const double expected = n >= steps ? c.to : linear;
            // 3840 single-precision additions drift by a few parts in 10^5.
            ASSERT_NEAR(stage.getSustainRamp(), expected, 5e-5) << n;
            ASSERT_NEAR(stage.getWallRamp(), expected, 5e-5) << n;
        }
        EXPECT_EQ(stage.getSustainRamp(), c.to);
        EXPECT_EQ(stage.getWallRamp(), c.to);
    }
    // A full swing takes 10 ms: 3840 steps at 384 kHz.
    EXPECT_EQ(static_cast<int>(std::ceil(1.0 / (1.0 / (engineRate * 0.01)))), samples(0.01));
}

TEST(SustainWall, SteadyInputGetsNoBoost)
{
    for (const float level : { 0.5f, -0.02f, 0.003f })
    {
        amp::SustainWall stage;
        stage.prepare(engineRate);
        for (int n = 0; n < samples(0.5); ++n)
            ASSERT_EQ(stage.process(level, 1.0f, 0.0f), level) << level << " " << n;
        EXPECT_GT(stage.getSustainRamp(), 0.99f);
    }
}

// A loud note followed by a quiet steady tail: the envelope falls to the tail level while the
// hold still remembers the note.
struct NoteThenTail
{
    amp::SustainWall stage;
    float gain = 0.0f;

    NoteThenTail(float tail, float sustain, double tailSeconds)
    {
        stage.prepare(engineRate);
        for (int n = 0; n < samples(0.05); ++n)
            stage.process(0.8f, sustain, 0.0f);
        for (int n = 0; n < samples(tailSeconds); ++n)
            gain = stage.process(tail, sustain, 0.0f) / tail;
    }
};

TEST(SustainWall, BoostIsCappedAtTwoAndGatedBelowMinus80dB)
{
    // Gain = 1 + beta * gate; beta is at its cap of 2 for a tail this far below the held note.
    struct Case
    {
        float tail;
        float sustain;
        float gain;
    };
    const Case cases[] = {
        { 0.005f, 1.0f, 3.0f },    // gate open, boost capped: three times
        { 0.0011f, 1.0f, 2.0f },   // gate half open
        { 0.00005f, 1.0f, 1.0f },  // below the gate: never lifted
        { 0.005f, 0.5f, 2.0f },    // half sustain
        { 0.005f, 0.0f, 1.0f },    // no sustain
    };
    for (const Case& c : cases)
    {
        // 600 ms: twenty release time constants, so the envelope sits on the tail level.
        NoteThenTail run(c.tail, c.sustain, 0.6);
        EXPECT_GT(run.stage.getHold(), 9.0f * run.stage.getEnvelope()) << c.tail;
        EXPECT_NEAR(run.gain, c.gain, 2e-3) << c.tail << " " << c.sustain;
    }
}

TEST(SustainWall, BoostNeverExceedsTwoAndNeverLiftsBelowTheGate)
{
    amp::SustainWall stage;
    stage.prepare(engineRate);
    int gatedSamples = 0;
    float largest = 0.0f;
    // Notes of very different levels, decaying into silence, then starting again.
    for (int n = 0; n < samples(3.0); ++n)
    {
        const double t = n / engineRate;
        const double level = (n / samples(0.7)) % 2 == 0 ? 0.9 : 0.002;
        const float x = static_cast<float>(level * std::exp(-9.0 * std::fmod(t, 0.7)) * std::sin(2.0 * pi * 196.0 * t));
        const float y = stage.process(x, 1.0f, 0.0f);
        if (x == 0.0f)
            continue;
        const float gain = y / x;
        largest = std::fmax(largest, gain);
        ASSERT_LE(gain, 3.0f + 1e-6f) << n;
        ASSERT_GE(gain, 1.0f) << n;
        if (stage.getEnvelope() <= 0.0001f)
        {
            ASSERT_EQ(y, x) << n;
            ++gatedSamples;
        }
    }
    EXPECT_GT(largest, 2.9f);
    EXPECT_GT(gatedSamples, 1000);
}

TEST(SustainWall, EnvelopeAtAQuarterOfTheHoldDoublesTheSample)
{
    // The note at 0.8 leaves a hold that decays with 650 ms; the tail at 0.15 keeps the envelope
    // steady, so hold / envelope falls through 4 after about 190 ms.
    amp::SustainWall stage;
    stage.prepare(engineRate);
    for (int n = 0; n < samples(0.05); ++n)
        stage.process(0.8f, 1.0f, 0.0f);
    const float tail = 0.15f;
    bool crossed = false;
    for (int n = 0; n < samples(1.0) && !crossed; ++n)
    {
        const float before = stage.getHold() / stage.getEnvelope();
        const float gain = stage.process(tail, 1.0f, 0.0f) / tail;
        const float after = stage.getHold() / stage.getEnvelope();
        if (before >= 4.0f && after < 4.0f)
        {
            crossed = true;
            EXPECT_NEAR(gain, 2.0f, 1e-4f);
            EXPECT_NEAR(n / engineRate, 0.19, 0.02);
        }
    }
    EXPECT_TRUE(crossed);
}

TEST(SustainWall, RaisingAndLoweringSustainTakesTenMilliseconds)
{
    // With the boost at its cap of 2, the gain follows the ramp: 1 + 2 * ramp.
    NoteThenTail run(0.005f, 0.0f, 0.2);
    ASSERT_EQ(run.gain, 1.0f);
    const int ramp = samples(0.01);
    for (int n = 1; n <= ramp + 100; ++n)
    {
        const float gain = run.stage.process(0.005f, 1.0f, 0.0f) / 0.005f;
        const double expected = 1.0 + 2.0 * std::fmin(1.0, double(n) / ramp);
        ASSERT_NEAR(gain, expected, 2e-3) << n;
    }
    for (int n = 1; n <= ramp + 100; ++n)
    {
        const float gain = run.stage.process(0.005f, 0.0f, 0.0f) / 0.005f;
        const double expected = 3.0 - 2.0 * std::fmin(1.0, double(n) / ramp);
        ASSERT_NEAR(gain, expected, 2e-3) << n;
    }
    EXPECT_EQ(run.stage.process(0.005f, 0.0f, 0.0f), 0.005f);
}

// The wall's four echoes as the sound design gives them: base delay, wobble rate, wobble phase
// after reset, level (0.18 times the tap's weight).
struct Echo
{
    double delay;
    double wobbleHz;
    double startPhase;
    double area;
};
const Echo echoes[4] = {
    { 0.011, 0.19, 0.0, 0.18 },
    { 0.017, 0.27, 0.21, 0.153 },
    { 0.023, 0.33, 0.53, 0.18 },
    { 0.031, 0.41, 0.78, 0.153 },
};

// Delay of an echo at call j after a reset: a triangle of +-0.18 ms around its base delay.
double echoDelay(const Echo& e, long j, double fs)
{
    const double phase = std::fmod(e.startPhase + (j + 1) * (e.wobbleHz / fs), 1.0);
    return (std::fabs(phase - 0.5) * 4.0 - 1.0) * 0.00018 + e.delay;
}

TEST(SustainWall, ImpulseThroughFullWallGivesFourDarkEchoes)
{
    // Impulse times, in samples after reset: early, on the line's last slot (its echoes read
    // across the end of the line), on a later pass of the last slot, and seconds in, where the
    // wobbles have moved on.
    const double fs = engineRate;
    amp::SustainWall probe;
    probe.prepare(fs);
    const long last = static_cast<long>(probe.getDelayLineSize()) - 1;
    const double tapCoeff = static_cast<float>(1.0 - std::exp(-2.0 * pi * 3500.0 / fs));
    const double smear = (1.0 - tapCoeff) / tapCoeff; // centroid delay of the 3.5 kHz one-pole

    for (const long at : { long(samples(0.02)), last, 2 * last + 1, long(samples(2.2)) })
    {
        amp::SustainWall stage;
        stage.prepare(fs);
        std::vector<float> out;
        const long total = at + samples(0.04);
        for (long n = 0; n < total; ++n)
            out.push_back(stage.process(n == at ? 1.0f : 0.0f, 0.0f, 1.0f));
        ASSERT_EQ(out[at], 1.0f);

        std::vector<bool> inEcho(out.size(), false);
        for (int tap = 0; tap < 4; ++tap)
        {
            const Echo& e = echoes[tap];
            // Expected centroid: where the tap's read position passes the impulse, plus the smear.
            const double expectedCentre = at + echoDelay(e, at + samples(e.delay), fs) * fs + smear;

            const long from = at + samples(e.delay - 0.0005);
            const long to = at + samples(e.delay + 0.0008);
            double sum = 0.0;
            double moment = 0.0;
            for (long n = from; n < to; ++n)
            {
                sum += out[n];
                moment += double(out[n]) * n;
                inEcho[n] = true;
            }
            EXPECT_NEAR(sum, e.area, 1e-3 * e.area) << "tap " << tap << " impulse at " << at;
            EXPECT_NEAR(moment / sum, expectedCentre, 0.5) << "tap " << tap << " impulse at " << at;
        }
        // Nothing but the impulse and its four echoes.
        for (long n = at + 1; n < total; ++n)
            if (!inEcho[n])
                ASSERT_LT(std::fabs(out[n]), 1e-6f) << n - at;
    }
}

TEST(SustainWall, ResetMatchesAFreshlyPreparedStage)
{
    amp::SustainWall used;
    used.prepare(engineRate);
    for (int n = 0; n < samples(0.7); ++n)
        used.process(guitarLike(n), 0.9f, 0.7f);
    used.reset();
    EXPECT_EQ(used.getDelayLineSize(), 23044u);

    amp::SustainWall fresh;
    fresh.prepare(engineRate);
    for (int n = 0; n < samples(0.5); ++n)
    {
        const float x = guitarLike(n + 12345);
        ASSERT_EQ(used.process(x, 0.9f, 0.7f), fresh.process(x, 0.9f, 0.7f)) << n;
    }
}

} // namespace
