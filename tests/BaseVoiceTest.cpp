#include "amp/BaseVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;
constexpr double engineRate = 384000.0;

// A loud test signal that drives every stage well into saturation and moves fast enough for the
// shapers to take their quotient branch.
float chord(int n, double fs)
{
    const double t = n / fs;
    return static_cast<float>(0.35 * std::sin(2.0 * pi * 110.0 * t) + 0.2 * std::sin(2.0 * pi * 247.0 * t)
                              + 0.1 * std::sin(2.0 * pi * 1330.0 * t));
}

bool isInResetState(const amp::AdaaTanh& s)
{
    return s.previousInput == 0.0 && s.a1 == 0.0 && s.a2 == 0.0 && s.a3 == 0.5;
}

TEST(BaseVoice, SilenceGivesExactZeroForEveryKindGainAndAsymmetry)
{
    struct Case
    {
        int kind;
        float g;
        float b;
    };
    const Case cases[] = { { 0, 1.0f, 0.0f }, { 0, 63.1f, 1.0f }, { 1, 1.0f, 1.0f },
                           { 1, 15.85f, 0.41f }, { 2, 63.1f, 0.0f }, { 2, 3.0f, 0.7f } };
    for (const Case& c : cases)
    {
        amp::BaseVoice voice;
        voice.prepare(engineRate, c.kind);
        // Once straight after prepare, once after a loud passage and a reset.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int n = 0; n < 2000; ++n)
                ASSERT_EQ(voice.process(0.0f, c.g, c.b), 0.0f) << "kind " << c.kind << " pass " << pass << " n " << n;
            for (int n = 0; n < 5000; ++n)
                voice.process(chord(n, engineRate), c.g, c.b);
            voice.reset();
        }
    }
}

TEST(BaseVoice, ResetKeepsKindAndCoefficientsAndClearsAllState)
{
    for (int kind = 0; kind < amp::BaseVoice::numKinds; ++kind)
    {
        amp::BaseVoice used;
        used.prepare(engineRate, kind);
        for (int n = 0; n < 20000; ++n)
            used.process(chord(n, engineRate), 20.0f, 0.6f);
        used.reset();
        EXPECT_EQ(used.getKind(), kind);

        amp::BaseVoice fresh;
        fresh.prepare(engineRate, kind);
        for (int n = 0; n < 20000; ++n)
        {
            const float x = chord(n + 777, engineRate);
            ASSERT_EQ(used.process(x, 20.0f, 0.6f), fresh.process(x, 20.0f, 0.6f)) << "kind " << kind << " n " << n;
        }
    }
}

TEST(BaseVoice, OnlyBiteSkipsItsThirdStage)
{
    for (int kind = 0; kind < amp::BaseVoice::numKinds; ++kind)
    {
        amp::BaseVoice voice;
        voice.prepare(engineRate, kind);
        for (int n = 0; n < 40000; ++n)
            voice.process(chord(n, engineRate), 31.6f, 0.41f);

        EXPECT_FALSE(isInResetState(voice.getFirstShaper())) << kind;
        EXPECT_FALSE(isInResetState(voice.getSecondShaper())) << kind;
        if (kind == 1)
            EXPECT_TRUE(isInResetState(voice.getThirdShaper()));
        else
            EXPECT_FALSE(isInResetState(voice.getThirdShaper())) << kind;
    }
}

TEST(BaseVoice, ConstantInputIsRemovedByTheInputHighPass)
{
    for (int kind = 0; kind < amp::BaseVoice::numKinds; ++kind)
    {
        for (const float level : { 0.5f, -0.8f })
        {
            amp::BaseVoice voice;
            voice.prepare(engineRate, kind);
            float early = 0.0f;
            float late = 0.0f;
            const int total = static_cast<int>(engineRate); // one second
            for (int n = 0; n < total; ++n)
            {
                const float y = voice.process(level, 16.0f, 0.5f);
                ASSERT_TRUE(std::isfinite(y));
                if (n < static_cast<int>(engineRate * 0.002))
                    early = std::fmax(early, std::fabs(y));
                if (n >= total - static_cast<int>(engineRate * 0.01))
                    late = std::fmax(late, std::fabs(y));
            }
            // The step comes through at first, then the output settles to (almost) nothing.
            EXPECT_GT(early, 0.1f) << kind << " " << level;
            EXPECT_LT(late, 1e-5f) << kind << " " << level;
        }
    }
}

TEST(BaseVoice, WithoutAsymmetryTheVoiceIsOddSymmetric)
{
    // Mirrored input from mirrored (reset) histories gives the mirrored output when b = 0; with
    // asymmetry the mean of tanh^2 adds an even part that does not cancel.
    struct Case
    {
        float b;
        bool symmetric;
    };
    for (int kind = 0; kind < amp::BaseVoice::numKinds; ++kind)
    {
        for (const Case c : { Case { 0.0f, true }, Case { 1.0f, false } })
        {
            amp::BaseVoice up;
            amp::BaseVoice down;
            up.prepare(engineRate, kind);
            down.prepare(engineRate, kind);
            float evenPart = 0.0f;
            float peak = 0.0f;
            for (int n = 0; n < 40000; ++n)
            {
                const float x = chord(n, engineRate);
                const float a = up.process(x, 25.0f, c.b);
                const float b = down.process(-x, 25.0f, c.b);
                if (c.symmetric)
                    ASSERT_EQ(b, -a) << "kind " << kind << " n " << n;
                evenPart = std::fmax(evenPart, std::fabs(a + b));
                peak = std::fmax(peak, std::fabs(a));
            }
            EXPECT_GT(peak, 0.3f) << kind;
            if (!c.symmetric)
                EXPECT_GT(evenPart, 0.01f * peak) << kind;
        }
    }
}

// The voicing of the three kinds as the sound design gives it, written out independently of the
// voice's own table: input high-pass, emphasis corner, band high-pass, band low-pass, emphasis,
// second-stage drive, third stage, high-band mix, low-band weight.
struct Voicing
{
    double f0, f1, f2, f3;
    double emphasis, secondDrive;
    bool thirdStage;
    double highBandMix, lowBandWeight;
};
const Voicing voicings[] = {
    { 65.0, 650.0, 85.0, 4200.0, 0.55, 1.9, true, 0.16, 0.38 },   // "Lead"
    { 85.0, 650.0, 120.0, 6200.0, 0.55, 1.5, false, 0.38, 0.38 }, // "Bite"
    { 115.0, 850.0, 180.0, 5200.0, 1.0, 1.9, true, 0.16, 0.18 },  // "Tight"
};

// Small-signal response of one voice, from its structure alone: every shaper works in its linear
// range, where the antialiased tanh reduces to the mean of the last two inputs, and every filter
// is the one-pole low-pass y += (x - y) * k with k = 1 - exp(-2 pi f / fs).
std::complex<double> expectedSmallSignalGain(int kind, double fs, double f, double g)
{
    const std::complex<double> zInv = std::polar(1.0, -2.0 * pi * f / fs);
    const auto lowPass = [&](double corner) {
        const double k = static_cast<float>(1.0 - std::exp(-2.0 * pi * corner / fs));
        return k / (1.0 - (1.0 - k) * zInv);
    };
    const std::complex<double> shaper = (1.0 + zInv) * 0.5;
    const Voicing& c = voicings[kind];

    const std::complex<double> inputHighPass = 1.0 - lowPass(c.f0);
    const std::complex<double> emphasis = 1.0 + c.emphasis * (1.0 - lowPass(c.f1));
    const std::complex<double> band = (1.0 - lowPass(c.f2)) * lowPass(c.f3);
    std::complex<double> h = inputHighPass * emphasis * (std::sqrt(g) * 2.2) * shaper * band
                             * (std::sqrt(g) * c.secondDrive) * shaper;
    if (c.thirdStage)
        h *= 1.35 * shaper;
    const std::complex<double> bands = c.lowBandWeight * lowPass(180.0) + 1.0 + c.highBandMix * (1.0 - lowPass(1800.0));
    return h * bands * 0.46;
}

TEST(BaseVoice, SmallSignalResponseFollowsEachKindsCornersAndConstants)
{
    struct Case
    {
        int kind;
        double fs;
        double f;
        float g;
    };
    const Case cases[] = {
        { 0, 384000.0, 100.0, 4.0f }, { 0, 384000.0, 1000.0, 4.0f }, { 0, 384000.0, 4000.0, 1.0f },
        { 1, 384000.0, 100.0, 4.0f }, { 1, 384000.0, 1000.0, 1.0f }, { 1, 384000.0, 4000.0, 4.0f },
        { 2, 384000.0, 100.0, 1.0f }, { 2, 384000.0, 1000.0, 4.0f }, { 2, 384000.0, 4000.0, 4.0f },
        { 2, 352800.0, 210.0, 2.0f }, { 0, 352800.0, 2100.0, 2.0f },
    };
    const double amplitude = 2e-5;
    for (const Case& c : cases)
    {
        amp::BaseVoice voice;
        voice.prepare(c.fs, c.kind);
        const double w = 2.0 * pi * c.f / c.fs;
        const int settle = static_cast<int>(c.fs * 0.3);
        // A whole number of periods: 100 ms holds 10, 100, 400 and 21 or 210 of them.
        const int window = static_cast<int>(c.fs * 0.1);
        std::complex<double> in { 0.0, 0.0 };
        std::complex<double> out { 0.0, 0.0 };
        for (int n = 0; n < settle + window; ++n)
        {
            const float x = static_cast<float>(amplitude * std::sin(w * n));
            const float y = voice.process(x, c.g, 0.0f);
            if (n >= settle)
            {
                const std::complex<double> e = std::polar(1.0, -w * n);
                in += double(x) * e;
                out += double(y) * e;
            }
        }
        const std::complex<double> measured = out / in;
        const std::complex<double> expected = expectedSmallSignalGain(c.kind, c.fs, c.f, c.g);
        EXPECT_NEAR(std::abs(measured) / std::abs(expected), 1.0, 2e-4) << "kind " << c.kind << " f " << c.f;
        EXPECT_NEAR(std::arg(measured / expected), 0.0, 2e-4) << "kind " << c.kind << " f " << c.f;
    }
}

} // namespace
