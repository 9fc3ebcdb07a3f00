/*
 * Drives amp::StereoEnergy with a synthetic note and amp::Parameters, one sample per process call,
 * after prepare has set it up for a sample rate. The tests check the observable state through its
 * getters: the delay length, the width ramp, the colour glide and the two amp::HybridEnergy stages
 * it feeds, the gain and master glides, and the guard on broken input. The last test holds the
 * whole per-sample path against ReferenceStereo, which rebuilds it from two HybridEnergy
 * instances, and requires bit-identical output, including after a second prepare partway through.
 */
#include "amp/StereoEnergy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace
{

constexpr double engineRate = 384000.0; // 8 x 48 kHz
constexpr double pi = 3.141592653589793;

// The swell runs from 0 to 0.6 and the partials sum to at most 1.5 in magnitude, so the note stays
// within ±0.9, far below the input guard's limit.
float note(long n, double fs = engineRate)
{
    // A plucked-sounding test signal: two partials with a slow swell.
    const double t = static_cast<double>(n) / fs;
    const double swell = 0.3 + 0.3 * std::sin(2.0 * pi * 3.0 * t);
    return static_cast<float>(swell *
                              (std::sin(2.0 * pi * 196.0 * t) + 0.5 * std::sin(2.0 * pi * 1570.0 * t)));
}

// A gain of 24 dB gives a drive target of 15.85 and a master of 0 dB gives a level of 1. Colour
// 0.5 splits into balances of 0.3 and 0.7.
amp::Parameters loudWide()
{
    amp::Parameters p;
    p.gain = 24.0f;
    p.master = 0.0f;
    p.width = 1.0f;
    p.color = 0.5f;
    p.memory = 0.4f;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Preparation

TEST(StereoEnergyPrepare, DelayIsTwoPointThreeMillisecondsInWholeSamples)
{
    struct Case
    {
        double fs;
        std::size_t length;
    };
    // The length is the whole part of 0.0023 x fs, with 1 when that is below 2: 883.2 gives 883,
    // 44100 gives 101.43 and so 101, 800 gives 1.84 and so 1, and 100 gives 0.23, raised to 1.
    const Case cases[] = {
        { 384000.0, 883 }, { 352800.0, 811 }, { 768000.0, 1766 }, { 44100.0, 101 },
        { 1000.0, 2 },     { 800.0, 1 },      { 100.0, 1 },
    };
    for (const Case& c : cases)
    {
        amp::StereoEnergy s;
        s.prepare(c.fs);
        EXPECT_EQ(s.getDelayLength(), c.length) << c.fs;
    }
}

TEST(StereoEnergyPrepare, SilenceGivesExactZeroAlsoAfterPreparingAgain)
{
    for (const float color : { 0.0f, 0.5f, 1.0f })
    {
        amp::Parameters p = loudWide();
        p.gain = 36.0f;
        p.color = color;
        amp::StereoEnergy s;
        s.prepare(engineRate);
        for (long n = 0; n < 20000; ++n)
            ASSERT_EQ(s.process(0.0f, p), 0.0f) << color << " call " << n;

        // Loud playing, then a new preparation: the delay line and all filters start clean.
        for (long n = 0; n < 20000; ++n)
            s.process(note(n), p);
        // Run right after loud playing, this shows that prepare clears the delay line and the
        // filters; any leftover state would show up as a non-zero output.
        s.prepare(engineRate);
        for (long n = 0; n < 20000; ++n)
            ASSERT_EQ(s.process(0.0f, p), 0.0f) << color << " after prepare, call " << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Width

TEST(StereoEnergyWidth, ZeroWidthIsExactSilenceWhileTheStageKeepsRunning)
{
    amp::Parameters closed = loudWide();
    closed.width = 0.0f;
    const amp::Parameters open = loudWide();

    amp::StereoEnergy muted;
    amp::StereoEnergy reference;
    muted.prepare(engineRate);
    reference.prepare(engineRate);

    const long closedCalls = 20000;
    bool referenceSounded = false;
    long n = 0;
    for (; n < closedCalls; ++n)
    {
        const float x = note(n);
        // Exactly +0, not a zero-scaled side sample that could be -0.
        const float mutedSide = muted.process(x, closed);
        ASSERT_EQ(mutedSide, 0.0f) << n;
        ASSERT_FALSE(std::signbit(mutedSide)) << n;
        const float side = reference.process(x, open);
        referenceSounded = referenceSounded || side != 0.0f;
    }
    EXPECT_TRUE(referenceSounded);
    // The energy stages of the muted instance must match those of the open one exactly, which
    // proves they went on receiving the same input while the output was held at zero.
    EXPECT_EQ(muted.getLowerEnergy().getTargets(), reference.getLowerEnergy().getTargets());
    EXPECT_EQ(muted.getUpperEnergy().getWeights(), reference.getUpperEnergy().getWeights());

    // Once the muted stage has ramped its width up too, both stages are the same sample for
    // sample: nothing underneath stood still while the width was 0.
    const long rampCalls = 3840 + 10;
    for (; n < closedCalls + rampCalls; ++n)
    {
        muted.process(note(n), open);
        reference.process(note(n), open);
    }
    for (; n < closedCalls + rampCalls + 5000; ++n)
    {
        const float x = note(n);
        ASSERT_EQ(muted.process(x, open), reference.process(x, open)) << n;
    }
}

TEST(StereoEnergyWidth, AJumpBecomesATenMillisecondLinearRamp)
{
    for (const double fs : { 384000.0, 352800.0 })
    {
        // One step is 1 / rampCalls per call: 3840 calls at 384 kHz, 3528 at 352.8 kHz.
        const double rampCalls = 0.01 * fs;
        amp::StereoEnergy s;
        s.prepare(fs);
        amp::Parameters p = loudWide();

        // Up from 0 to 1: one equal step per call.
        float previous = s.getWidth();
        long n = 0;
        for (; s.getWidth() < 1.0f && n < 2 * static_cast<long>(rampCalls); ++n)
        {
            s.process(note(n, fs), p);
            const double change = s.getWidth() - previous;
            EXPECT_LE(change, 1.0 / rampCalls + 1e-6) << fs << " call " << n;
            // The last call of the ramp may be a shorter step capped at 1, so only the calls
            // before it must be full steps.
            if (s.getWidth() < 1.0f)
                EXPECT_NEAR(change, 1.0 / rampCalls, 1e-6) << fs << " call " << n;
            EXPECT_NEAR(s.getWidth(), std::fmin(1.0, static_cast<double>(n + 1) / rampCalls), 1e-4)
                << fs << " call " << n;
            previous = s.getWidth();
        }
        EXPECT_EQ(s.getWidth(), 1.0f) << fs;
        EXPECT_NEAR(static_cast<double>(n), rampCalls, 2.0) << fs;

        // Down from 1 to 0: the same ramp, ending exactly at 0 and so at exact silence.
        p.width = 0.0f;
        long down = 0;
        for (; s.getWidth() > 0.0f && down < 2 * static_cast<long>(rampCalls); ++down, ++n)
            s.process(note(n, fs), p);
        EXPECT_NEAR(static_cast<double>(down), rampCalls, 2.0) << fs;
        EXPECT_EQ(s.getWidth(), 0.0f) << fs;
        for (long k = 0; k < 100; ++k, ++n)
            ASSERT_EQ(s.process(note(n, fs), p), 0.0f) << fs;

        // A small change is followed in one call.
        p.width = 0.5f * static_cast<float>(1.0 / rampCalls);
        s.process(note(n, fs), p);
        EXPECT_EQ(s.getWidth(), p.width) << fs;
    }
}

// ---------------------------------------------------------------------------------------------
// Colour

TEST(StereoEnergyColour, GivesTheTwoEnergiesBalancesPointTwoBelowAndAboveClamped)
{
    struct Case
    {
        float color;
        float lowerBalance;
        float upperBalance;
    };
    // Balances are colour - 0.2 and colour + 0.2, each clamped to 0..1; colour 0 gives 0 and 0.2,
    // colour 1 gives 0.8 and 1.
    const Case cases[] = { { 0.5f, 0.3f, 0.7f }, { 0.0f, 0.0f, 0.2f }, { 1.0f, 0.8f, 1.0f } };
    for (const Case& c : cases)
    {
        amp::Parameters p = loudWide();
        p.color = c.color;
        amp::StereoEnergy s;
        s.prepare(engineRate);

        // Let the 10 ms colour glide settle, then stop right after a network evaluation so the
        // targets are the answer to the current features.
        long n = 0;
        // 0.3 s is 115200 calls, about 30 time constants of the 10 ms glide, so the colour has
        // settled.
        for (; n < static_cast<long>(0.3 * engineRate); ++n)
            s.process(note(n), p);
        while (s.getLowerEnergy().getCountdown() != s.getLowerEnergy().getPeriod())
            s.process(note(n++), p);
        EXPECT_NEAR(s.getColour(), c.color, 2e-4f) << c.color;

        struct Side
        {
            const amp::HybridEnergy& energy;
            float balance;
            float otherBalance;
        };
        for (const Side side : { Side{ s.getLowerEnergy(), c.lowerBalance, c.upperBalance },
                                 Side{ s.getUpperEnergy(), c.upperBalance, c.lowerBalance } })
        {
            const auto targets = side.energy.getTargets();
            // Recomputes the network's answer from this side's current features with the balance
            // it should have, and expects the stored targets to match within 1e-4.
            const auto expected =
                amp::HybridEnergy::infer(side.energy.currentFeatures(p.gain, side.balance, p.memory));
            const auto swapped =
                amp::HybridEnergy::infer(side.energy.currentFeatures(p.gain, side.otherBalance, p.memory));
            float swappedDistance = 0.0f;
            for (std::size_t k = 0; k < targets.size(); ++k)
            {
                EXPECT_NEAR(targets[k], expected[k], 1e-4f)
                    << "colour " << c.color << ", balance " << side.balance;
                swappedDistance = std::fmax(swappedDistance, std::fabs(targets[k] - swapped[k]));
            }
            // The two balances are never equal, and the network tells them apart.
            EXPECT_GT(swappedDistance, 1e-3f) << "colour " << c.color;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Drive and level

TEST(StereoEnergyGain, DriveGlidesFromTwelveToTwentyFourDecibelsOverTenMilliseconds)
{
    amp::StereoEnergy s;
    s.prepare(engineRate);
    amp::Parameters p = loudWide();
    p.gain = 12.0f;

    long n = 0;
    s.process(note(n++), p);
    EXPECT_EQ(s.getDecibelConversions(), 2u); // first call converts gain and master
    // 10^(12/20) = 3.9810717.
    EXPECT_FLOAT_EQ(s.getDriveTarget(), 3.9810717f);
    for (; n < static_cast<long>(0.3 * engineRate); ++n)
        s.process(note(n), p);
    EXPECT_NEAR(s.getDrive(), 3.981f, 2e-3f);
    EXPECT_EQ(s.getDecibelConversions(), 2u) << "an unchanged gain is never converted again";

    p.gain = 24.0f;
    const float start = s.getDrive();
    // With k = 1 - e^(-1/3840), after 3840 calls the distance left to the target is (1 - k)^3840 =
    // e^-1 of the starting distance, which the ratio below checks.
    const long tenMs = static_cast<long>(0.01 * engineRate);
    for (long k = 0; k < tenMs; ++k)
        s.process(note(n++), p);
    // 10^(24/20) = 15.848932.
    EXPECT_FLOAT_EQ(s.getDriveTarget(), 15.848932f);
    EXPECT_EQ(s.getDecibelConversions(), 3u);
    EXPECT_NEAR((s.getDriveTarget() - s.getDrive()) / (s.getDriveTarget() - start), std::exp(-1.0), 1e-3);

    // Preparing again keeps the glide where it is and converts nothing.
    const float beforePrepare = s.getDrive();
    // prepare keeps the current drive and the remembered gain, so the glide goes on from where it
    // was and no new conversion takes place.
    s.prepare(engineRate);
    EXPECT_EQ(s.getDrive(), beforePrepare);
    s.process(note(n++), p);
    EXPECT_GT(s.getDrive(), beforePrepare);
    EXPECT_EQ(s.getDecibelConversions(), 3u);

    for (long k = 0; k < static_cast<long>(0.3 * engineRate); ++k)
        s.process(note(n++), p);
    EXPECT_NEAR(s.getDrive(), 15.85f, 1e-2f);
    EXPECT_EQ(s.getDecibelConversions(), 3u);
}

TEST(StereoEnergyGain, MasterAtMinusSixtyDecibelsScalesTheSideByOneThousandth)
{
    amp::Parameters full = loudWide();
    amp::Parameters quiet = loudWide();
    quiet.master = -60.0f;
    amp::StereoEnergy a;
    amp::StereoEnergy b;
    a.prepare(engineRate);
    b.prepare(engineRate);

    long n = 0;
    for (; n < static_cast<long>(0.3 * engineRate); ++n)
    {
        a.process(note(n), full);
        b.process(note(n), quiet);
    }
    EXPECT_EQ(a.getLevel(), 1.0f);
    // 10^(-60/20) = 0.001; after 0.3 s the glide is within 5e-7 of it.
    EXPECT_NEAR(b.getLevel(), 0.001f, 5e-7f);

    long compared = 0;
    for (; n < static_cast<long>(0.35 * engineRate); ++n)
    {
        const float loud = a.process(note(n), full);
        const float soft = b.process(note(n), quiet);
        // Samples near zero are skipped to avoid dividing by almost nothing. The two stages get
        // the same input and parameters apart from master, so their outputs differ only by the
        // final scaling.
        if (std::fabs(loud) > 1e-4f)
        {
            EXPECT_NEAR(soft / loud, 0.001f, 1e-6f) << n;
            ++compared;
        }
    }
    // The window holds 19200 calls, 0.05 s at 384 kHz.
    EXPECT_GT(compared, 1000);
}

// ---------------------------------------------------------------------------------------------
// Input guard

TEST(StereoEnergyInput, OversizedAndNonFiniteSamplesAreProcessedAsZero)
{
    const float broken[] = { 2e6f, -2e6f, std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN() };
    const amp::Parameters p = loudWide();
    for (const float bad : broken)
    {
        amp::StereoEnergy withBad;
        amp::StereoEnergy withZero;
        withBad.prepare(engineRate);
        withZero.prepare(engineRate);
        for (long n = 0; n < 20000; ++n)
        {
            // Broken samples arrive on every 97th call from call 5 and in a burst of 99 calls
            // after 8000, and each must leave the output identical to a plain zero.
            const bool hit = n % 97 == 5 || (n > 8000 && n < 8100);
            const float x = note(n);
            const float a = withBad.process(hit ? bad : x, p);
            const float b = withZero.process(hit ? 0.0f : x, p);
            ASSERT_EQ(a, b) << bad << " call " << n;
        }
    }

    // The limit itself is still a valid sample.
    amp::StereoEnergy atLimit;
    amp::StereoEnergy withZero;
    atLimit.prepare(engineRate);
    withZero.prepare(engineRate);
    bool differs = false;
    for (long n = 0; n < 2000; ++n)
    {
        // 1e6 passes the guard, which accepts magnitudes up to and including 1e6, so it must
        // change the output.
        const float a = atLimit.process(n == 10 ? 1e6f : 0.0f, p);
        const float b = withZero.process(0.0f, p);
        ASSERT_TRUE(std::isfinite(a));
        differs = differs || a != b;
    }
    EXPECT_TRUE(differs);
}

// ---------------------------------------------------------------------------------------------
// The whole signal flow

// A straight-line restatement of the stage, built from two energy stages: width ramp, colour and
// gain glides, input guard, the 2.3 ms delay of the upper energy, the doubled difference, the
// 180 Hz high-pass, the two 5 kHz low-passes and the scaling. The stage must match it bit for bit.
struct ReferenceStereo
{
    void prepare(double fs)
    {
        lower.prepare(fs);
        upper.prepare(fs);
        int n = static_cast<int>(0.0023 * fs);
        // Same length rule as in the delay test: fewer than 2 samples becomes 1.
        line.assign(static_cast<std::size_t>(n < 2 ? 1 : n), 0.0f);
        pos = 0;
        // Width, colour, filters and the delay line are reset here, but drive, level, their
        // targets and the remembered gain and master are kept, as the gain test expects of the
        // stage.
        w = 0.0f;
        c = 0.5f;
        hp = lp1 = lp2 = 0.0f;
        // k is the one-pole coefficient with a 10 ms time constant, used for the colour, drive and
        // level glides; step is the width change per call that finishes a full 0 to 1 ramp in 10
        // ms.
        k = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * fs)));
        step = static_cast<float>(1.0 / (0.01 * fs));
        // One-pole coefficients for corner frequencies of 180 Hz and 5 kHz.
        kHp = static_cast<float>(1.0 - std::exp(-2.0 * pi * 180.0 / fs));
        kLp = static_cast<float>(1.0 - std::exp(-2.0 * pi * 5000.0 / fs));
    }

    float process(float x, const amp::Parameters& p)
    {
        const float dw = p.width - w;
        // The change is clamped to ±step, so a jump becomes a linear ramp while a change of less
        // than one step is taken whole.
        w += dw < -step ? -step : (dw > step ? step : dw);
        c = (p.color - c) * k + c;
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // also replaced by zero.
        if (!(std::fabs(x) <= 1e6f))
            x = 0.0f;
        // The conversion runs only when the value changes; the -999 start forces one for gain and
        // one for master on the first call.
        if (p.gain != lastGain)
            driveTarget = exp10f((lastGain = p.gain) / 20.0f);
        if (p.master != lastMaster)
            levelTarget = exp10f((lastMaster = p.master) / 20.0f);
        drive = (driveTarget - drive) * k + drive;
        level = (levelTarget - level) * k + level;
        auto unit = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
        const float y1 = lower.process(x, drive, p.gain, unit(c - 0.2f), p.memory);
        const float y2 = upper.process(x, drive, p.gain, unit(c + 0.2f), p.memory);
        // The oldest sample is read before the new one is written, so the delay is exactly
        // line.size() samples; with one slot, the value written comes out on the next call.
        const float d = line[pos];
        line[pos] = y2;
        pos = (pos + 1) % line.size();
        const float v = y1 - d;
        const float side = v + v;
        // hp follows the low part of the signal, so side - hp is the 180 Hz high-passed signal fed
        // to the two cascaded 5 kHz low-passes.
        hp = (side - hp) * kHp + hp;
        lp1 = ((side - hp) - lp1) * kLp + lp1;
        lp2 = (lp1 - lp2) * kLp + lp2;
        // Returns exactly +0 at zero width. Bit-exact agreement also depends on multiplying (w *
        // lp2) first and then by level.
        return w == 0.0f ? 0.0f : (w * lp2) * level;
    }

    amp::HybridEnergy lower, upper;
    std::vector<float> line;
    std::size_t pos = 0;
    float w = 0.0f, c = 0.5f, hp = 0.0f, lp1 = 0.0f, lp2 = 0.0f;
    float lastGain = -999.0f, lastMaster = -999.0f;
    float drive = 1.0f, level = 1.0f, driveTarget = 1.0f, levelTarget = 1.0f;
    float k = 0.0f, step = 0.0f, kHp = 0.0f, kLp = 0.0f;
};

// The three rates include 44100, where the delay is 101 samples, as well as the engine rates.
TEST(StereoEnergyFlow, MatchesTheSignalFlowSampleForSample)
{
    for (const double fs : { 384000.0, 352800.0, 44100.0 })
    {
        amp::StereoEnergy s;
        ReferenceStereo r;
        s.prepare(fs);
        r.prepare(fs);
        const long calls = static_cast<long>(0.2 * fs);
        for (long n = 0; n < calls; ++n)
        {
            // Every control moves through its range, with jumps, while a note plays; a few
            // broken samples and a second preparation half way through.
            const double t = static_cast<double>(n) / fs;
            amp::Parameters p;
            // Gain rises by 4 dB every 25 ms, and master falls by 10 dB every 33 ms.
            p.gain = static_cast<float>(std::floor(t * 40.0) * 4.0);
            p.master = -static_cast<float>(std::floor(t * 30.0) * 10.0);
            // Width is 0 for the first 30 ms and 1 until 100 ms, then follows |sin(40 t)|, so
            // ramps occur in both directions.
            p.width = t < 0.03 ? 0.0f : (t < 0.1 ? 1.0f : static_cast<float>(std::fabs(std::sin(40.0 * t))));
            p.color = static_cast<float>(0.5 + 0.5 * std::sin(25.0 * t));
            // Memory rises from 0 to 1 over the 0.2 s run.
            p.memory = static_cast<float>(t * 5.0);
            float x = note(n, fs);
            if (n % 1001 == 7)
                x = std::numeric_limits<float>::quiet_NaN();
            if (n % 1301 == 9)
                x = 3e6f;
            // Both are prepared again together, so the check also covers what prepare keeps and
            // what it resets.
            if (n == calls / 2)
            {
                s.prepare(fs);
                r.prepare(fs);
            }
            // An exact float comparison; a NaN output would also fail, since NaN never compares
            // equal.
            ASSERT_EQ(s.process(x, p), r.process(x, p)) << "rate " << fs << " call " << n;
        }
    }
}

} // namespace
