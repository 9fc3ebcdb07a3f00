#include "amp/HybridEnergy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using Features = amp::HybridEnergy::Features;
using Weights = amp::HybridEnergy::Weights;

constexpr double engineRate = 384000.0; // 8 x 48 kHz
constexpr double pi = 3.141592653589793;

struct Controls
{
    float drive = 4.0f;
    float gainDb = 12.0f;
    float balance = 0.3f;
    float memory = 0.25f;
};

float sineAt(double hz, double fs, long n, float amplitude)
{
    return amplitude * static_cast<float>(std::sin(2.0 * pi * hz * static_cast<double>(n) / fs));
}

float run(amp::HybridEnergy& e, float x, const Controls& c)
{
    return e.process(x, c.drive, c.gainDb, c.balance, c.memory);
}

// Runs a sine for the given number of calls and returns the last output.
float runSine(amp::HybridEnergy& e, double hz, float amplitude, long calls, const Controls& c,
              double fs = engineRate)
{
    float y = 0.0f;
    for (long n = 0; n < calls; ++n)
        y = run(e, sineAt(hz, fs, n, amplitude), c);
    return y;
}

// ---------------------------------------------------------------------------------------------
// The network

TEST(HybridEnergyInfer, MatchesKnownAnswersAtAllZeroAndAllOneFeatures)
{
    struct Case
    {
        float feature;
        Weights expected;
    };
    const Case cases[] = {
        { 0.0f, { 0.156638f, 0.11639f, 0.122577f, 0.191365f, 0.200942f, 0.236013f } },
        { 1.0f, { 0.0260031f, 0.0536612f, 0.0617327f, 0.028043f, 0.0437841f, 0.0515126f } },
    };
    for (const Case& c : cases)
    {
        Features f;
        f.fill(c.feature);
        const Weights w = amp::HybridEnergy::infer(f);
        for (std::size_t k = 0; k < w.size(); ++k)
            EXPECT_NEAR(w[k], c.expected[k], 1e-5) << "features all " << c.feature << ", output " << k;
    }
}

TEST(HybridEnergyInfer, OutputsStayStrictlyBetweenZeroAndOneOverTheWholeFeatureCube)
{
    // Every corner of the feature cube, plus its centre.
    for (unsigned corner = 0; corner <= 256; ++corner)
    {
        Features f;
        for (std::size_t i = 0; i < f.size(); ++i)
            f[i] = corner == 256 ? 0.5f : static_cast<float>((corner >> i) & 1u);
        const Weights w = amp::HybridEnergy::infer(f);
        for (std::size_t k = 0; k < w.size(); ++k)
        {
            EXPECT_GT(w[k], 0.0f) << corner << " " << k;
            EXPECT_LT(w[k], 1.0f) << corner << " " << k;
        }
    }
}

TEST(HybridEnergyInfer, EveryFeatureReachesTheOutputs)
{
    // A table with a dropped column or a truncated row would leave some feature without effect.
    Features base;
    base.fill(0.5f);
    const Weights atBase = amp::HybridEnergy::infer(base);
    for (std::size_t i = 0; i < base.size(); ++i)
    {
        Features moved = base;
        moved[i] = 1.0f;
        const Weights w = amp::HybridEnergy::infer(moved);
        bool changed = false;
        for (std::size_t k = 0; k < w.size(); ++k)
            changed = changed || std::fabs(w[k] - atBase[k]) > 1e-4f;
        EXPECT_TRUE(changed) << "feature " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Network schedule

TEST(HybridEnergySchedule, PeriodIsAboutSixThousandEvaluationsPerSecond)
{
    struct Case
    {
        double fs;
        std::int32_t period;
    };
    const Case cases[] = {
        { 384000.0, 64 }, { 352800.0, 58 }, { 768000.0, 128 }, { 44100.0, 7 },
        { 12000.0, 2 },   { 11999.0, 1 },   { 8000.0, 1 },     { 6000.0, 1 },
    };
    for (const Case& c : cases)
    {
        amp::HybridEnergy e;
        e.prepare(c.fs);
        EXPECT_EQ(e.getPeriod(), c.period) << c.fs;
        EXPECT_EQ(e.getCountdown(), 0) << c.fs;
        run(e, 0.1f, Controls{});
        e.reset();
        EXPECT_EQ(e.getPeriod(), c.period) << "reset keeps the period at " << c.fs;
        EXPECT_EQ(e.getCountdown(), 0) << c.fs;
    }
}

TEST(HybridEnergySchedule, FirstCallAfterResetEvaluatesAndThenEveryPeriodThCall)
{
    const Controls controls;
    for (const double fs : { 384000.0, 352800.0, 44100.0, 8000.0 })
    {
        amp::HybridEnergy e;
        e.prepare(fs);
        // Some playing first, so the reset below lands in the middle of a period.
        runSine(e, 220.0, 0.4f, 1000, controls, fs);
        e.reset();

        const std::int32_t period = e.getPeriod();
        std::vector<long> evaluations;
        Weights previous = e.getTargets();
        // Exactly six evaluations fit: calls 0, P, 2P, ... 5P of 6P calls.
        for (long n = 0; n < 6 * static_cast<long>(period); ++n)
        {
            // A chirp-like signal that changes the features on every call.
            const float x = sineAt(300.0 + 0.5 * static_cast<double>(n), fs, n, 0.5f) + 0.05f;
            run(e, x, controls);
            const Weights now = e.getTargets();
            if (now != previous)
            {
                evaluations.push_back(n);
                // A new answer is exactly the network's answer to the features of this call.
                EXPECT_EQ(now, amp::HybridEnergy::infer(
                                   e.currentFeatures(controls.gainDb, controls.balance, controls.memory)))
                    << fs << " call " << n;
                EXPECT_EQ(e.getCountdown(), period) << fs << " call " << n;
            }
            previous = now;
        }

        ASSERT_EQ(evaluations.size(), 6u) << fs;
        for (std::size_t i = 0; i < evaluations.size(); ++i)
            EXPECT_EQ(evaluations[i], static_cast<long>(i) * period) << fs << " evaluation " << i;
    }
}

TEST(HybridEnergySchedule, WeightsStartAtPointThirtyFiveAndGlideWithThreeMillisecondConstant)
{
    amp::HybridEnergy e;
    e.prepare(engineRate);
    for (const float w : e.getWeights())
        EXPECT_EQ(w, 0.35f);
    for (const float t : e.getTargets())
        EXPECT_EQ(t, 0.35f);

    // Silence keeps the features and so the targets constant after the first evaluation.
    const Controls controls;
    run(e, 0.0f, controls);
    const Weights targets = e.getTargets();
    const Weights afterOne = e.getWeights();
    for (std::size_t i = 0; i < 6; ++i)
    {
        ASSERT_NE(targets[i], 0.35f);
        // The new answer already moves the weights in the call that computed it.
        EXPECT_NE(afterOne[i], 0.35f) << i;
        EXPECT_LT(std::fabs(afterOne[i] - targets[i]), std::fabs(0.35f - targets[i])) << i;
    }

    // 3 ms later the remaining distance is 1/e of the initial one.
    const long threeMs = static_cast<long>(0.003 * engineRate);
    for (long n = 1; n < threeMs; ++n)
        run(e, 0.0f, controls);
    for (std::size_t i = 0; i < 6; ++i)
    {
        const double remaining = (e.getWeights()[i] - targets[i]) / (0.35 - targets[i]);
        EXPECT_NEAR(remaining, std::exp(-1.0), 1e-3) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Features and controls

TEST(HybridEnergyFeatures, SilenceAfterResetGivesExactZeroAndQuietFeatures)
{
    const Controls cases[] = {
        { 4.0f, 12.0f, 0.3f, 0.25f },
        { 63.0f, 36.0f, 1.0f, 1.0f },
        { 1.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const Controls& c : cases)
    {
        amp::HybridEnergy e;
        e.prepare(engineRate);
        runSine(e, 440.0, 0.8f, 5000, c);
        e.reset();

        for (long n = 0; n < 4000; ++n)
            ASSERT_EQ(run(e, 0.0f, c), 0.0f) << "gain " << c.gainDb << " call " << n;

        const Features expected = { 0.0f,      0.0f,    0.0f, 4.0f * 1e-08f, 0.0f, c.gainDb / 36.0f,
                                    c.balance, c.memory };
        EXPECT_EQ(e.currentFeatures(c.gainDb, c.balance, c.memory), expected) << c.gainDb;
        EXPECT_EQ(e.getTargets(), amp::HybridEnergy::infer(expected)) << c.gainDb;
    }
}

TEST(HybridEnergyFeatures, ControlFeaturesAreClampedToUnitRange)
{
    struct Case
    {
        float gainDb, balance, memory;
        float f5, f6, f7;
    };
    const Case cases[] = {
        { 36.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f },   { 48.0f, 0.2f, 0.7f, 1.0f, 0.2f, 0.7f },
        { 18.0f, -0.25f, 0.1f, 0.5f, 0.0f, 0.1f }, { 0.0f, 1.5f, -1.0f, 0.0f, 1.0f, 0.0f },
        { -6.0f, 0.0f, 3.0f, 0.0f, 0.0f, 1.0f },
    };
    for (const Case& c : cases)
    {
        // Silence right after a reset makes the signal features known, so the targets show exactly
        // which control features the network was given.
        amp::HybridEnergy e;
        e.prepare(engineRate);
        e.process(0.0f, 1.0f, c.gainDb, c.balance, c.memory);
        const Features expected = { 0.0f, 0.0f, 0.0f, 4.0f * 1e-08f, 0.0f, c.f5, c.f6, c.f7 };
        EXPECT_EQ(e.getTargets(), amp::HybridEnergy::infer(expected))
            << c.gainDb << " " << c.balance << " " << c.memory;
    }
}

TEST(HybridEnergyFeatures, ConstantInputSettlesToLowBandOnlyAndZeroOutput)
{
    const Controls controls{ 8.0f, 24.0f, 0.6f, 0.4f };
    for (const float level : { 0.5f, -0.3f })
    {
        amp::HybridEnergy e;
        e.prepare(engineRate);
        float y = 1.0f;
        for (long n = 0; n < static_cast<long>(2.0 * engineRate); ++n)
            y = run(e, level, controls);

        EXPECT_NEAR(y, 0.0f, 1e-6f) << level;
        const Features f = e.currentFeatures(controls.gainDb, controls.balance, controls.memory);
        EXPECT_NEAR(f[0], 1.0f, 1e-3f) << level;
        EXPECT_NEAR(f[1], 0.0f, 1e-3f) << level;
        EXPECT_NEAR(f[2], 0.0f, 1e-3f) << level;
        EXPECT_EQ(f[3], 1.0f) << level;
        // The slow follower creeps up to within a few thousandths of the fast one.
        EXPECT_NEAR(f[4], 0.0f, 5e-3f) << level;
    }
}

TEST(HybridEnergyFeatures, AttackFeatureIsFastMinusSlowMagnitudeRelativeToFast)
{
    amp::HybridEnergy e;
    e.prepare(engineRate);
    const Controls controls;

    // A step to a constant level: the fast (3 ms) follower leads the slow (180 ms) one.
    long n = 0;
    for (const double t : { 0.001, 0.003, 0.03, 0.3 })
    {
        for (; n < static_cast<long>(t * engineRate); ++n)
            run(e, 0.5f, controls);
        const double fast = 1.0 - std::exp(-t / 0.003);
        const double slow = 1.0 - std::exp(-t / 0.18);
        const float f4 = e.currentFeatures(controls.gainDb, controls.balance, controls.memory)[4];
        EXPECT_NEAR(f4, (fast - slow) / fast, 2e-3) << "t = " << t;
    }

    // When the playing gets quieter the fast follower drops below the slow one: clamped to 0.
    for (long k = 0; k < static_cast<long>(0.01 * engineRate); ++k)
        run(e, 0.05f, controls);
    EXPECT_EQ(e.currentFeatures(controls.gainDb, controls.balance, controls.memory)[4], 0.0f);
}

TEST(HybridEnergyFeatures, BandSharesFollowTheFrequencyOfThePlaying)
{
    struct Case
    {
        double hz;
        std::size_t dominantBand;
    };
    // 612 Hz is the geometric centre of the 250 Hz and 1.5 kHz splits.
    const Case cases[] = { { 50.0, 0 }, { 612.0, 1 }, { 12000.0, 2 } };
    const Controls controls;
    for (const Case& c : cases)
    {
        amp::HybridEnergy e;
        e.prepare(engineRate);
        runSine(e, c.hz, 0.5f, static_cast<long>(0.2 * engineRate), controls);
        const Features f = e.currentFeatures(controls.gainDb, controls.balance, controls.memory);
        EXPECT_NEAR(f[0] + f[1] + f[2], 1.0f, 1e-5f) << c.hz;
        for (std::size_t b = 0; b < 3; ++b)
        {
            if (b != c.dominantBand)
                EXPECT_GT(f[c.dominantBand], f[b] + 0.1f) << c.hz << " band " << b;
        }
    }
}

TEST(HybridEnergyFeatures, LevelFeatureIsProportionalToLevelUntilItClampsAtOne)
{
    const Controls controls;
    auto levelFeature = [&](float amplitude)
    {
        amp::HybridEnergy e;
        e.prepare(engineRate);
        runSine(e, 612.0, amplitude, static_cast<long>(0.1 * engineRate), controls);
        return e.currentFeatures(controls.gainDb, controls.balance, controls.memory)[3];
    };
    const float quiet = levelFeature(0.01f);
    EXPECT_GT(quiet, 0.01f);
    EXPECT_LT(quiet, 0.1f);
    EXPECT_NEAR(levelFeature(0.02f) / quiet, 2.0f, 1e-3f);
    EXPECT_EQ(levelFeature(0.8f), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Output

TEST(HybridEnergyOutput, CarriesBothEvenAndOddHarmonicsWithoutDcOffset)
{
    const Controls controls{ 6.0f, 18.0f, 0.5f, 0.5f };
    amp::HybridEnergy positive;
    amp::HybridEnergy negative;
    positive.prepare(engineRate);
    negative.prepare(engineRate);

    // 200 Hz: 1920 calls per cycle; measure over whole cycles after the DC blocker has settled.
    const long cycle = 1920;
    const long settle = 200 * cycle;
    double sum = 0.0, sumSquares = 0.0, evenEnergy = 0.0, oddEnergy = 0.0;
    for (long n = 0; n < settle + 20 * cycle; ++n)
    {
        const float x = sineAt(200.0, engineRate, n, 0.5f);
        const float a = run(positive, x, controls);
        const float b = run(negative, -x, controls);
        // The weights only see magnitudes, so both polarities get the same weights.
        ASSERT_EQ(positive.getWeights(), negative.getWeights()) << n;
        if (n >= settle)
        {
            sum += a;
            sumSquares += static_cast<double>(a) * a;
            evenEnergy += 0.25 * (static_cast<double>(a) + b) * (static_cast<double>(a) + b);
            oddEnergy += 0.25 * (static_cast<double>(a) - b) * (static_cast<double>(a) - b);
        }
        ASSERT_TRUE(std::isfinite(a)) << n;
    }
    const double count = 20.0 * cycle;
    const double rms = std::sqrt(sumSquares / count);
    EXPECT_GT(rms, 0.01);
    EXPECT_LT(rms, 2.25); // at most 3 per band times 3 bands times 0.25
    // Even terms are not odd-symmetric, odd terms are: both are present.
    EXPECT_GT(evenEnergy / count, 1e-4 * rms * rms);
    EXPECT_GT(oddEnergy / count, 1e-4 * rms * rms);
    // The DC blocker removes the offset of the even terms.
    EXPECT_LT(std::fabs(sum / count), 1e-3 * rms);
}

// A straight-line restatement of the stage, written from the signal-flow description: band
// split, envelopes, schedule, weight glide, mix and DC blocker. The stage must match it bit for
// bit, which pins down the coefficient pairing, the weight index of each band and component,
// the even factor of 2, the mix scale and the DC blocker.
struct ReferenceEnergy
{
    explicit ReferenceEnergy(double fs)
    {
        const double twoPi = 2.0 * pi;
        k250 = static_cast<float>(1.0 - std::exp(-twoPi * 250.0 / fs));
        k1500 = static_cast<float>(1.0 - std::exp(-twoPi * 1500.0 / fs));
        kFast = static_cast<float>(1.0 - std::exp(-1.0 / (0.003 * fs)));
        kSlow = static_cast<float>(1.0 - std::exp(-1.0 / (0.18 * fs)));
        kEnvelope = static_cast<float>(1.0 - std::exp(-1.0 / (0.02 * fs)));
        kWeight = kFast;
        pole = std::exp(-twoPi * 20.0 / fs);
        period = static_cast<int>(fs / 6000.0);
        if (period < 2)
            period = 1;
        w.fill(0.35f);
        t.fill(0.35f);
    }

    float process(float x, float g, float gainDb, float balance, float memory)
    {
        lp250 = (x - lp250) * k250 + lp250;
        lp1500 = (x - lp1500) * k1500 + lp1500;
        slow = (std::fabs(x) - slow) * kSlow + slow;
        fast = (std::fabs(x) - fast) * kFast + fast;
        const float low = lp250, mid = lp1500 - lp250, high = x - lp1500;
        eLow = (std::fabs(low) - eLow) * kEnvelope + eLow;
        eMid = (std::fabs(mid) - eMid) * kEnvelope + eMid;
        eHigh = (std::fabs(high) - eHigh) * kEnvelope + eHigh;

        if (--left < 0)
        {
            left = period - 1;
            const float sum = ((eLow + eMid) + eHigh) + 1e-08f;
            auto unit = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
            t = amp::HybridEnergy::infer({ eLow / sum, eMid / sum, eHigh / sum, unit(4.0f * sum),
                                           unit((fast - slow) / (fast + 1e-08f)), unit(gainDb / 36.0f),
                                           unit(balance), unit(memory) });
        }
        for (std::size_t i = 0; i < 6; ++i)
            w[i] = (t[i] - w[i]) * kWeight + w[i];

        const auto oLow = tanhLow.process(low * g);
        const auto oMid = tanhMid.process(mid * g);
        const auto oHigh = tanhHigh.process(high * g);
        const float termLow =
            (w[0] + w[0]) * static_cast<float>(oLow.o2) + w[3] * static_cast<float>(oLow.o3);
        const float termMid =
            (w[1] + w[1]) * static_cast<float>(oMid.o2) + w[4] * static_cast<float>(oMid.o3);
        const float termHigh =
            (w[2] + w[2]) * static_cast<float>(oHigh.o2) + w[5] * static_cast<float>(oHigh.o3);
        const double y = ((termLow + termMid) + termHigh) * 0.25f;
        const double out = (y - previousY) + pole * previousOut;
        previousY = y;
        previousOut = out;
        return static_cast<float>(out);
    }

    float k250, k1500, kFast, kSlow, kEnvelope, kWeight;
    double pole;
    int period;
    int left = 0;
    float lp250 = 0.0f, lp1500 = 0.0f, slow = 0.0f, fast = 0.0f, eLow = 0.0f, eMid = 0.0f, eHigh = 0.0f;
    Weights w{}, t{};
    amp::AdaaTanh tanhLow, tanhMid, tanhHigh;
    double previousY = 0.0, previousOut = 0.0;
};

TEST(HybridEnergyOutput, MatchesTheSignalFlowSampleForSample)
{
    for (const double fs : { 384000.0, 352800.0, 768000.0, 44100.0, 8000.0 })
    {
        amp::HybridEnergy e;
        e.prepare(fs);
        ReferenceEnergy r(fs);
        const long calls = static_cast<long>(0.25 * fs);
        for (long n = 0; n < calls; ++n)
        {
            // A swept, swelling note with a silent gap, while every control moves, so that all
            // three bands, the attack feature and the clamps take part.
            const double time = static_cast<double>(n) / fs;
            const float envelope = (time > 0.1 && time < 0.12)
                                       ? 0.0f
                                       : static_cast<float>(0.9 * (time * 8.0 - std::floor(time * 8.0)));
            const float x = envelope * static_cast<float>(std::sin(2.0 * pi * (80.0 + 6000.0 * time) * time));
            const float drive = 1.0f + 30.0f * static_cast<float>(time);
            const float gainDb = -4.0f + 180.0f * static_cast<float>(time);
            const float balance = -0.2f + 5.0f * static_cast<float>(time);
            const float memory = 1.1f - 5.0f * static_cast<float>(time);
            const float expected = r.process(x, drive, gainDb, balance, memory);
            const float actual = e.process(x, drive, gainDb, balance, memory);
            ASSERT_EQ(actual, expected) << "rate " << fs << " call " << n;
            ASSERT_EQ(e.getWeights(), r.w) << "rate " << fs << " call " << n;
        }
    }
}

TEST(HybridEnergyOutput, PrepareAtAnotherRateResetsAndChangesThePeriod)
{
    amp::HybridEnergy e;
    e.prepare(engineRate);
    runSine(e, 440.0, 0.5f, 3000, Controls{});
    e.prepare(352800.0);
    EXPECT_EQ(e.getPeriod(), 58);
    EXPECT_EQ(e.getCountdown(), 0);
    for (const float w : e.getWeights())
        EXPECT_EQ(w, 0.35f);
    EXPECT_EQ(run(e, 0.0f, Controls{}), 0.0f);
}

} // namespace
