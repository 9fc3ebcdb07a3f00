/*
 * Exercises amp::Engine end to end at a 384 kHz rate. The tests cover the constructed state, the
 * rate fallback, the input and output guards that reset it, parameter smoothing, voice crossfades,
 * the built-in filter fade, exact silence, the linear small-signal chain, and how the voice codes
 * colour a plucked string. Helpers build factory-like records, write them before prepare and make
 * the test signals. Many checks copy an engine and call reset on the copy, so the copy shows bit
 * for bit what the engine should do next.
 */
#include "amp/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;
constexpr double engineRate = 384000.0;
// Later tests show code 7 driving voice stage 0 while code 4 leaves it at rest; 8 and 9 have their
// own crossfade weights.
constexpr int voiceCodes[4] = { 4, 7, 8, 9 };

int samples(double seconds, double fs = engineRate)
{
    // Rounding, not truncation, so 5 ms is exactly 1920 samples at 384 kHz and 1764 at 352.8 kHz.
    return static_cast<int>(std::lround(seconds * fs));
}

// Writes a record and the six linear targets the way the processor does.
void write(amp::Engine& engine, const amp::Parameters& record)
{
    // The one-argument form leaves the engine to derive the linear targets from the record;
    // change() below uses the two-argument form.
    engine.setParameters(record);
}

// Changes the engine's record or targets in place, the rest kept, without going through a record
// (some targets here are ones no record reaches).
template <class Change>
void change(amp::Engine& engine, Change&& edit)
{
    amp::Parameters record = engine.getParameters();
    amp::EngineTargets targets = engine.getTargets();
    edit(record, targets);
    // Passing both writes targets back as edited, so a target no record in dB could give, such as
    // a master of the largest float, reaches the engine.
    engine.setParameters(record, targets);
}

// The settings of the factory voices "Lead", "Bite" and "Tight", with a cabinet in use.
amp::Parameters factoryLike(int voiceCode)
{
    amp::Parameters p;
    p.voice = voiceCode;
    p.gain = 24.0f;
    p.bass = 5.7f;
    p.mid = 5.8f;
    p.treble = 0.0f;
    p.master = -16.8f;
    p.asymmetry = 0.41f;
    p.memory = 0.49f;
    p.sustain = 0.75f;
    p.wall = 0.52f;
    p.builtInFilter = false;
    return p;
}

amp::Engine preparedEngine(const amp::Parameters& p, double fs = engineRate)
{
    amp::Engine engine;
    // The record is written before prepare; NoFadeInAfterPrepare depends on this order to find
    // every smoother already at its target.
    write(engine, p);
    engine.prepare(fs);
    return engine;
}

// A plucked low E: a band-limited sawtooth at 82.4 Hz whose upper harmonics die away faster,
// peaking at 0.3 like a passive pickup.
std::vector<float> pluckedString(double seconds, double fs = engineRate)
{
    const double f = 82.4;
    std::vector<double> raw(static_cast<std::size_t>(samples(seconds, fs)));
    double peak = 0.0;
    for (std::size_t n = 0; n < raw.size(); ++n)
    {
        const double t = n / fs;
        double v = 0.0;
        // Harmonic k has amplitude 1/k, as in a sawtooth series, and decays at 1.5 + 0.25 k per
        // second. The first decays at 1.75 per second, the fortieth (3296 Hz) at 11.5.
        for (int k = 1; k <= 40; ++k)
            v += std::exp(-t * (1.5 + 0.25 * k)) * std::sin(2.0 * pi * k * f * t) / k;
        raw[n] = v;
        peak = std::fmax(peak, std::fabs(v));
    }
    std::vector<float> out(raw.size());
    for (std::size_t n = 0; n < raw.size(); ++n)
        out[n] = static_cast<float>(0.3 * raw[n] / peak);
    return out;
}

float chord(long n, double fs = engineRate)
{
    const double t = n / fs;
    // Peak at most 0.35; chord(0) is 0, which is why some tests start at an offset.
    return static_cast<float>(0.2 * std::sin(2.0 * pi * 110.0 * t) + 0.1 * std::sin(2.0 * pi * 164.8 * t)
                              + 0.05 * std::sin(2.0 * pi * 1250.0 * t));
}

bool isInResetState(const amp::AdaaTanh& s)
{
    // The values a shaper holds straight after reset, with a3 at 0.5, used to tell whether a stage
    // has run since then.
    return s.previousInput == 0.0 && s.a1 == 0.0 && s.a2 == 0.0 && s.a3 == 0.5;
}

// ---------------------------------------------------------------------------------------------
// Construction, rate and guards

TEST(Engine, ConstructedStateBeforeThePrepare)
{
    const amp::Engine engine;
    // Before prepare the rate reads 192 kHz, master 0.126 as a linear factor, the other gains and
    // the filter amount 1, and every voice weight 0.
    EXPECT_EQ(engine.getRate(), 192000.0);
    EXPECT_EQ(engine.getMaster(), 0.126f);
    EXPECT_EQ(engine.getTargets().master, 0.126f);
    for (const float v : { engine.getGain(), engine.getTargets().gain, engine.getBass(), engine.getMid(), engine.getTreble(),
                           engine.getTargets().bass, engine.getTargets().mid, engine.getTargets().treble, engine.getFilterAmount() })
        EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(engine.getAsymmetry(), 0.0f);
    EXPECT_EQ(engine.getTargets().asymmetry, 0.0f);
    EXPECT_EQ(engine.getMemory(), 0.0f);
    for (const int code : voiceCodes)
        EXPECT_EQ(engine.getVoiceWeight(code), 0.0f) << code;
    const amp::Parameters defaults;
    EXPECT_EQ(engine.getParameters().gain, defaults.gain);
    EXPECT_EQ(engine.getParameters().voice, defaults.voice);
    EXPECT_EQ(engine.getParameters().builtInFilter, defaults.builtInFilter);
}

TEST(Engine, UnusableRatesFallBackTo384kHz)
{
    struct Case
    {
        double requested;
        double used;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Rates from 8000 to 6144000 Hz inclusive are kept. Anything outside that range, zero,
    // negative or non-finite becomes 384000.
    const Case cases[] = {
        { 352800.0, 352800.0 }, { 8000.0, 8000.0 },         { 6144000.0, 6144000.0 }, { 768000.0, 768000.0 },
        { 1000.0, 384000.0 },   { 7999.999, 384000.0 },     { 8000000.0, 384000.0 },  { 6144000.5, 384000.0 },
        { inf, 384000.0 },      { -inf, 384000.0 },         { std::nan(""), 384000.0 }, { 0.0, 384000.0 },
        { -352800.0, 384000.0 },
    };
    for (const Case& c : cases)
    {
        const amp::Engine engine = preparedEngine(factoryLike(9), c.requested);
        EXPECT_EQ(engine.getRate(), c.used) << c.requested;
        EXPECT_EQ(engine.getSustainStage().getRate(), c.used) << c.requested;
        // A 5 ms time constant: at 384 kHz this is 1 - exp(-1/1920), about 0.00052.
        EXPECT_EQ(engine.getSmoothingCoefficient(), static_cast<float>(1.0 - std::exp(-1.0 / (c.used * 0.005))));
    }

    // A fallen-back engine sounds exactly like one prepared at 384 kHz.
    amp::Engine fallback = preparedEngine(factoryLike(7), std::nan(""));
    amp::Engine regular = preparedEngine(factoryLike(7), 384000.0);
    for (long n = 0; n < samples(0.05); ++n)
    {
        const float x = chord(n);
        ASSERT_EQ(fallback.process(x), regular.process(x)) << n;
    }
}

TEST(Engine, InputGuardResetsOnNonFiniteOrAboveOneMillion)
{
    struct Case
    {
        float x;
        bool processed;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The bound is inclusive: exactly one million is still processed, while 1000001 and every
    // non-finite value trigger the guard.
    const Case cases[] = {
        { 1000000.0f, true },   { -1000000.0f, true },  { 1000001.0f, false }, { -1000001.0f, false },
        { inf, false },         { -inf, false },        { std::nanf(""), false }, { 3.0e38f, false },
    };
    for (const Case& c : cases)
    {
        for (const int code : voiceCodes)
        {
            amp::Parameters p = factoryLike(code);
            amp::Engine engine = preparedEngine(p);
            for (long n = 0; n < samples(0.03); ++n)
                engine.process(chord(n));
            // Mid-glide smoothers and a crossfade in progress, so that "as after reset" means something.
            change(engine, [&](amp::Parameters& r, amp::EngineTargets& t) {
                // Retargeting gain and master and switching the voice, then running 2 ms, leaves
                // smoothers and the crossfade mid-way. A reset is then visible.
                t.gain = amp::decibelsToGain(30.0f);
                t.master = amp::decibelsToGain(-6.0f);
                r.voice = code == 4 ? 9 : 4;
            });
            for (long n = 0; n < samples(0.002); ++n)
                engine.process(chord(n));

            // Both copies are taken before the tested sample, one reset and one not, as the two
            // possible continuations.
            amp::Engine afterReset = engine;
            afterReset.reset();
            amp::Engine untouched = engine;

            const float y = engine.process(c.x);
            if (c.processed)
            {
                EXPECT_TRUE(std::isfinite(y)) << c.x;
                EXPECT_NE(y, 0.0f) << c.x;
                EXPECT_EQ(y, untouched.process(c.x)) << c.x;
            }
            else
            {
                EXPECT_EQ(y, 0.0f) << c.x;
                // After the guard, smoothed gain sits on its target and the selected voice has
                // full weight, as after reset.
                EXPECT_EQ(engine.getGain(), engine.getTargets().gain);
                EXPECT_EQ(engine.getVoiceWeight(engine.getParameters().voice), 1.0f);
            }

            // The engine continues bit for bit like one that was reset (or not) at that point.
            amp::Engine& reference = c.processed ? untouched : afterReset;
            bool differsFromOther = false;
            amp::Engine& other = c.processed ? afterReset : untouched;
            for (long n = 0; n < samples(0.01); ++n)
            {
                const float x = chord(n + 5000);
                const float expected = reference.process(x);
                ASSERT_EQ(engine.process(x), expected) << c.x << " voice " << code << " n " << n;
                differsFromOther = differsFromOther || other.process(x) != expected;
            }
            // Checks that the two continuations really diverge, so matching one of them proves
            // something.
            EXPECT_TRUE(differsFromOther) << c.x;
        }
    }
}

TEST(Engine, NonFiniteOutputResetsTheEngine)
{
    // A master gain far beyond anything the processor writes overflows the output.
    amp::Engine engine = preparedEngine(factoryLike(8));
    // The largest float as master overflows the output on ordinary input.
    change(engine, [](amp::Parameters&, amp::EngineTargets& t) { t.master = std::numeric_limits<float>::max(); });
    // Reset puts the smoothed master straight onto its target, so overflow starts at once rather
    // than after a glide.
    engine.reset();
    int silenced = 0;
    for (long n = 0; n < samples(0.02); ++n)
    {
        // A reset copy of the state before each sample, to compare with what follows a silenced
        // sample.
        amp::Engine afterReset = engine;
        afterReset.reset();
        const float y = engine.process(chord(n));
        ASSERT_TRUE(std::isfinite(y)) << n;
        // A zero output for non-zero input counts as the output guard having reset the engine.
        if (y == 0.0f && chord(n) != 0.0f)
        {
            ++silenced;
            // What comes next is what a freshly reset engine gives.
            amp::Engine probe = engine;
            ASSERT_EQ(probe.process(0.25f), afterReset.process(0.25f)) << n;
        }
    }
    // Over 0.02 s, 7680 samples, the overflow must trip the guard again and again.
    EXPECT_GT(silenced, 100);
}

TEST(Engine, BadSamplesAnywhereInALongSignalLeaveEveryOutputFinite)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float bad[] = { std::nanf(""), inf, -inf, 2.0e6f, -1.0e30f, 3.4e38f, 1000001.0f };
    // A fixed seed, so the bad positions and values are the same on each run.
    std::mt19937 random(640);
    const std::vector<float> string = pluckedString(0.6);
    std::vector<float> in(string.size() * 2);
    for (std::size_t n = 0; n < in.size(); ++n)
        in[n] = string[n % string.size()];
    std::vector<std::size_t> positions;
    for (int i = 0; i < 60; ++i)
    {
        // Positions avoid the last 0.2 s of the 1.2 s signal, so a clean tail of at least 76800
        // samples follows the last bad sample.
        const std::size_t at = random() % (in.size() - static_cast<std::size_t>(samples(0.2)));
        in[at] = bad[random() % (sizeof(bad) / sizeof(bad[0]))];
        positions.push_back(at);
    }
    std::size_t lastBad = 0;
    // Positions may repeat. The largest one still holds a bad value, because every write stores
    // one.
    for (const std::size_t at : positions)
        lastBad = std::max(lastBad, at);

    for (const int code : voiceCodes)
    {
        amp::Engine engine = preparedEngine(factoryLike(code));
        amp::Engine reference;
        double tailEnergy = 0.0;
        for (std::size_t n = 0; n < in.size(); ++n)
        {
            if (n == lastBad)
            {
                // The copy is taken and reset just before the last bad sample, which resets the
                // engine itself. From then on both must agree exactly.
                reference = engine;
                reference.reset();
            }
            const float y = engine.process(in[n]);
            ASSERT_TRUE(std::isfinite(y)) << "voice " << code << " n " << n;
            if (!std::isfinite(in[n]) || std::fabs(in[n]) > 1000000.0f)
                ASSERT_EQ(y, 0.0f);
            if (n > lastBad)
            {
                ASSERT_EQ(y, reference.process(in[n])) << "voice " << code << " n " << n;
                tailEnergy += double(y) * y;
            }
        }
        // Still playing after the last bad sample.
        EXPECT_GT(std::sqrt(tailEnergy / double(in.size() - lastBad)), 1e-3) << code;
    }
}

// ---------------------------------------------------------------------------------------------
// Smoothing and voice changes

TEST(Engine, NoFadeInAfterPrepare)
{
    amp::Parameters p = factoryLike(7);
    // Treble at -7 dB and the filter on make the targets differ from the constructed values of 1,
    // so a fade-in from those values would show.
    p.treble = -7.0f;
    p.builtInFilter = true;
    amp::Engine engine = preparedEngine(p);
    for (long n = 0; n < 200; ++n)
    {
        engine.process(chord(n));
        ASSERT_EQ(engine.getGain(), engine.getTargets().gain) << n;
        ASSERT_EQ(engine.getAsymmetry(), engine.getTargets().asymmetry) << n;
        ASSERT_EQ(engine.getMaster(), engine.getTargets().master) << n;
        ASSERT_EQ(engine.getBass(), engine.getTargets().bass) << n;
        ASSERT_EQ(engine.getMid(), engine.getTargets().mid) << n;
        ASSERT_EQ(engine.getTreble(), engine.getTargets().treble) << n;
        ASSERT_EQ(engine.getMemory(), engine.getParameters().memory) << n;
        ASSERT_EQ(engine.getFilterAmount(), 1.0f) << n;
        ASSERT_EQ(engine.getVoiceWeight(7), 1.0f) << n;
    }

    // Master at 0 dB and at -6.02 dB (exactly half): the very first samples already differ by
    // exactly a factor of two.
    for (const int code : voiceCodes)
    {
        amp::Engine loud;
        amp::Engine half;
        write(loud, factoryLike(code));
        write(half, factoryLike(code));
        // The masters are set as linear targets before prepare, so both start exactly at their
        // targets.
        change(loud, [](amp::Parameters&, amp::EngineTargets& t) { t.master = 1.0f; });
        change(half, [](amp::Parameters&, amp::EngineTargets& t) { t.master = 0.5f; });
        loud.prepare(engineRate);
        half.prepare(engineRate);
        int nonZero = 0;
        for (long n = 0; n < 64; ++n)
        {
            // The chord is offset by 1000 samples so the input is non-zero from the first sample.
            const float a = loud.process(chord(n + 1000));
            const float b = half.process(chord(n + 1000));
            // Halving changes only a float's exponent, so any smoothing or extra rounding after
            // the master would break this exact comparison.
            ASSERT_EQ(b * 2.0f, a) << "voice " << code << " n " << n;
            nonZero += a != 0.0f;
        }
        // Most outputs must be non-zero, or the equality would hold trivially for 0 == 0.
        EXPECT_GT(nonZero, 60);
    }
}

TEST(Engine, VoiceChangeCrossfadesWithFiveMillisecondConstant)
{
    for (const double fs : { 384000.0, 352800.0 })
    {
        amp::Engine engine = preparedEngine(factoryLike(4), fs);
        const long switchAt = samples(0.02, fs);
        for (long n = 0; n < switchAt; ++n)
            engine.process(chord(n, fs));
        // Under code 4, voice stage 0 never leaves its reset state.
        EXPECT_TRUE(isInResetState(engine.getVoiceStage(0).getFirstShaper()));

        change(engine, [](amp::Parameters& r, amp::EngineTargets&) { r.voice = 7; });
        // The crossfade time constant in samples: 1920 at 384 kHz, 1764 at 352.8 kHz.
        const int tau = samples(0.005, fs);
        for (long n = 0; n < tau; ++n)
        {
            engine.process(chord(switchAt + n, fs));
            // "Lead" runs from the first sample of the change.
            ASSERT_FALSE(isInResetState(engine.getVoiceStage(0).getFirstShaper())) << n;
            ASSERT_NEAR(engine.getVoiceWeight(4) + engine.getVoiceWeight(7), 1.0f, 1e-5f) << n;
        }
        // After one time constant the old weight has fallen to e^-1, about 0.368, and the new one
        // has reached about 0.632.
        EXPECT_NEAR(engine.getVoiceWeight(4), std::exp(-1.0), 2e-3) << fs;
        EXPECT_NEAR(engine.getVoiceWeight(7), 1.0 - std::exp(-1.0), 2e-3) << fs;
        EXPECT_EQ(engine.getVoiceWeight(8), 0.0f);
        EXPECT_EQ(engine.getVoiceWeight(9), 0.0f);
        // Stages for voices that are not involved stay at rest during the crossfade.
        EXPECT_TRUE(isInResetState(engine.getVoiceStage(1).getFirstShaper()));
        EXPECT_TRUE(isInResetState(engine.getVoiceStage(2).getFirstShaper()));
    }
}

TEST(Engine, FadedOutVoiceStageRestartsFromSilence)
{
    amp::Engine engine = preparedEngine(factoryLike(7));
    long n = 0;
    for (; n < samples(0.05); ++n)
        engine.process(chord(n));
    change(engine, [](amp::Parameters& r, amp::EngineTargets&) { r.voice = 9; });

    // Feeds the same probe to a copy of the "Lead" stage and to a fresh one.
    const auto matchesFreshStage = [&](const amp::BaseVoice& stage) {
        // Copies the stage so the probe does not disturb the engine's own stage.
        amp::BaseVoice copy = stage;
        amp::BaseVoice fresh;
        // Kind 0 at the engine's rate, the stage that code 7 uses.
        fresh.prepare(engine.getRate(), 0);
        for (long i = 0; i < 2000; ++i)
            if (copy.process(chord(i), 15.8f, 0.41f) != fresh.process(chord(i), 15.8f, 0.41f))
                return false;
        return true;
    };

    long restedAt = -1;
    long switchedAt = n;
    for (; n < switchedAt + samples(0.2) && restedAt < 0; ++n)
    {
        const float before = engine.getVoiceWeight(7);
        const amp::BaseVoice stageBefore = engine.getVoiceStage(0);
        engine.process(chord(n));
        // The weight is read before the sample. Once it is at or below 1e-5, that sample must find
        // the stage reset and skipped.
        if (before <= 0.00001f)
        {
            restedAt = n;
            EXPECT_TRUE(matchesFreshStage(engine.getVoiceStage(0)));
            // One sample earlier the weight was still above the threshold and the stage ran.
            EXPECT_FALSE(matchesFreshStage(stageBefore));
        }
    }
    ASSERT_GE(restedAt, 0);
    // ln(10^5) time constants of 5 ms: about 57.6 ms.
    EXPECT_NEAR((restedAt - switchedAt) / engineRate, 0.005 * std::log(1e5), 0.0005);

    // Resting stays resting; selecting it again starts from silence and the crossfade is smooth.
    for (long i = 0; i < 1000; ++i, ++n)
        engine.process(chord(n));
    EXPECT_TRUE(matchesFreshStage(engine.getVoiceStage(0)));
    change(engine, [](amp::Parameters& r, amp::EngineTargets&) { r.voice = 7; });
    engine.process(chord(n++));
    // Reselecting the voice runs the stage from the first sample, starting from the silent state
    // it rested in.
    EXPECT_FALSE(isInResetState(engine.getVoiceStage(0).getFirstShaper()));
}

TEST(Engine, BuiltInFilterFadesInOverFiveMilliseconds)
{
    // Three engines see the same signal: filter off throughout, switched on after 50 ms, and on
    // throughout. The tone stack, the stages before it and both filter stages are identical in
    // all three, so the switched one moves from the first towards the third.
    amp::Parameters off = factoryLike(7);
    off.builtInFilter = false;
    amp::Parameters on = off;
    on.builtInFilter = true;
    amp::Engine alwaysOff = preparedEngine(off);
    amp::Engine switched = preparedEngine(off);
    amp::Engine alwaysOn = preparedEngine(on);
    // With the filter off in the record, the amount starts at 0 rather than gliding from it.
    EXPECT_EQ(switched.getFilterAmount(), 0.0f);

    const long switchAt = samples(0.05);
    const double k = switched.getSmoothingCoefficient();
    double offsetEarly = 0.0, spanEarly = 0.0, offsetTau = 0.0, spanTau = 0.0, offsetLate = 0.0, spanLate = 0.0;
    for (long n = 0; n < switchAt + samples(0.1); ++n)
    {
        if (n == switchAt)
            change(switched, [](amp::Parameters& r, amp::EngineTargets&) { r.builtInFilter = true; });
        const float x = chord(n);
        const double a = alwaysOff.process(x);
        const double b = switched.process(x);
        const double c = alwaysOn.process(x);
        if (n < switchAt)
        {
            // Before the switch, the switched engine must equal the always-off one exactly.
            ASSERT_EQ(a, b);
            continue;
        }
        const long since = n - switchAt + 1;
        // After n steps of y += (1 - y) k, the amount is 1 - (1 - k)^n. After 1920 samples that is
        // about 1 - e^-1.
        EXPECT_NEAR(switched.getFilterAmount(), 1.0 - std::pow(1.0 - k, double(since)), 1e-4) << since;
        if (since == 1)
        {
            // With both stages settled, one step of the amount moves the output by only k of the
            // way to the filtered one.
            EXPECT_NEAR(b - a, k * (c - a), 0.05 * std::fabs(k * (c - a)) + 1e-9);
        }
        const double t = since / engineRate;
        // Over the first 0.5 ms the amount climbs only to about 0.095, so the RMS offset stays
        // under 0.06 of the span.
        if (t < 0.0005)
            offsetEarly += (b - a) * (b - a), spanEarly += (c - a) * (c - a);
        else if (t > 0.0045 && t < 0.0055)
            offsetTau += (b - a) * (b - a), spanTau += (c - a) * (c - a);
        else if (t > 0.06)
            offsetLate += (b - c) * (b - c), spanLate += (c - a) * (c - a);
    }
    EXPECT_LT(std::sqrt(offsetEarly / spanEarly), 0.06);
    EXPECT_NEAR(std::sqrt(offsetTau / spanTau), 1.0 - std::exp(-1.0), 0.05);
    EXPECT_LT(std::sqrt(offsetLate / spanLate), 1e-3);
}

TEST(Engine, SilenceGivesExactZeroForEveryVoice)
{
    // Code 1 is tested here as well as the four usual codes.
    for (const int code : { 4, 7, 8, 9, 1 })
    {
        for (const bool filter : { false, true })
        {
            amp::Parameters p = factoryLike(code);
            p.builtInFilter = filter;
            // The highest drive and full asymmetry, the settings most likely to leak a non-zero
            // offset.
            p.gain = 36.0f;
            p.asymmetry = 1.0f;
            amp::Engine engine = preparedEngine(p);
            for (int pass = 0; pass < 2; ++pass)
            {
                for (long n = 0; n < samples(0.01); ++n)
                    ASSERT_EQ(engine.process(0.0f), 0.0f) << "voice " << code << " pass " << pass << " n " << n;
                for (long n = 0; n < samples(0.05); ++n)
                    engine.process(chord(n));
                engine.reset();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tone stack, built-in filter, DC blocker and master at small signal

// With the drive at 0 dB and a tiny input, "PD001" is half the input delayed by half a sample
// (the antialiased tanh in its linear range) and the energy stage adds only products of the
// input, so the engine is linear: the tone stack's three complementary bands, the built-in
// two-pole low-pass, the 15 Hz DC blocker and the master gain.
std::complex<double> expectedLinearGain(const amp::Parameters& p, double fs, double f)
{
    const std::complex<double> zInv = std::polar(1.0, -2.0 * pi * f / fs);
    const auto lowPass = [&](double corner) {
        // A one-pole low-pass y += (x - y) k has response k / (1 - (1 - k) z^-1), with k rounded
        // to float first.
        const double k = static_cast<float>(1.0 - std::exp(-2.0 * pi * corner / fs));
        return k / (1.0 - (1.0 - k) * zInv);
    };
    const auto gain = [](float db) { return std::pow(10.0, db / 20.0); };
    const std::complex<double> low = lowPass(250.0);
    const std::complex<double> high = lowPass(2500.0);
    // At 0 dB all round, the bands low, high - low and 1 - high sum to exactly 1.
    const std::complex<double> tone = gain(p.bass) * low + gain(p.mid) * (high - low) + gain(p.treble) * (1.0 - high);
    const std::complex<double> filter = p.builtInFilter ? lowPass(5000.0) * lowPass(5000.0) : 1.0;
    const double pole = std::exp(-2.0 * pi * 15.0 / fs);
    // A one-zero, one-pole high-pass with its zero at DC and its pole at exp(-2 pi 15 / fs).
    const std::complex<double> dc = (1.0 - zInv) / (1.0 - pole * zInv);
    return 0.5 * (1.0 + zInv) * 0.5 * tone * filter * dc * gain(p.master);
}

TEST(Engine, SmallSignalToneStackFilterAndMaster)
{
    struct Case
    {
        float bass, mid, treble, master;
        bool filter;
        double f;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0f, false, 300.0 },   // flat: the bands sum back to the input
        { 12.0f, 0.0f, 0.0f, 0.0f, false, 100.0 },  // bass boost
        { 12.0f, -12.0f, 0.0f, -6.0f, false, 700.0 },
        { 0.0f, -12.0f, 0.0f, 0.0f, false, 1000.0 },
        { -12.0f, 0.0f, 12.0f, 0.0f, false, 6000.0 }, // treble boost
        { 5.7f, 5.8f, 0.0f, -16.8f, false, 2500.0 },
        { 0.0f, 0.0f, 0.0f, 0.0f, true, 5000.0 },   // built-in filter: about -6 dB at 5 kHz
        { 3.0f, 0.0f, -4.0f, -20.0f, true, 12000.0 },
    };
    for (const Case& c : cases)
    {
        amp::Parameters p = factoryLike(4);
        // With no drive, no asymmetry, no sustain and no wall, nothing nonlinear acts on the tiny
        // input.
        p.gain = 0.0f;
        p.asymmetry = 0.0f;
        p.sustain = 0.0f;
        p.wall = 0.0f;
        p.bass = c.bass;
        p.mid = c.mid;
        p.treble = c.treble;
        p.master = c.master;
        p.builtInFilter = c.filter;
        amp::Engine engine = preparedEngine(p);

        const double w = 2.0 * pi * c.f / engineRate;
        // 0.3 s is about 28 time constants of the 15 Hz blocker (about 10.6 ms), so its start-up
        // transient has died out.
        const long settle = samples(0.3);
        const long window = samples(0.1); // a whole number of periods of every test frequency
        std::complex<double> in { 0.0, 0.0 };
        std::complex<double> out { 0.0, 0.0 };
        for (long n = 0; n < settle + window; ++n)
        {
            const float x = static_cast<float>(1e-4 * std::sin(w * n));
            const float y = engine.process(x);
            if (n >= settle)
            {
                // Correlating input and output with the same complex exponential gives one DFT bin
                // of each. Their ratio is the complex gain at f.
                const std::complex<double> e = std::polar(1.0, -w * n);
                in += double(x) * e;
                out += double(y) * e;
            }
        }
        const std::complex<double> ratio = (out / in) / expectedLinearGain(p, engineRate, c.f);
        EXPECT_NEAR(std::abs(ratio), 1.0, 2e-4) << c.f;
        EXPECT_NEAR(std::arg(ratio), 0.0, 2e-4) << c.f;
    }
}

// ---------------------------------------------------------------------------------------------
// Sound

// Level in dB of harmonic h of f relative to the fundamental, from a Hann-windowed DFT evaluated
// at the harmonic frequencies.
std::vector<double> harmonicProfile(const std::vector<float>& y, long from, long count, double f, double fs, int harmonics)
{
    std::vector<double> level(harmonics);
    for (int h = 1; h <= harmonics; ++h)
    {
        std::complex<double> sum { 0.0, 0.0 };
        const double w = 2.0 * pi * h * f / fs;
        for (long n = 0; n < count; ++n)
        {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * pi * n / count);
            // A Hann window keeps leakage from the fundamental out of the harmonic bins. The 0.4 s
            // span holds about 33 periods, not a whole number.
            sum += hann * double(y[from + n]) * std::polar(1.0, -w * n);
        }
        // The 1e-30 floor avoids log10(0) for a silent bin.
        level[h - 1] = 20.0 * std::log10(std::abs(sum) + 1e-30);
    }
    const double fundamental = level[0];
    // Relative to the fundamental, so the first entry is always 0 dB.
    for (double& l : level)
        l -= fundamental;
    return level;
}

TEST(Engine, PluckedStringSoundsDifferentThroughEachVoice)
{
    const std::vector<float> string = pluckedString(0.8);
    const int harmonics = 8;
    std::vector<std::vector<double>> profiles;
    for (const int code : voiceCodes)
    {
        amp::Engine engine = preparedEngine(factoryLike(code));
        std::vector<float> y(string.size());
        double energy = 0.0;
        for (std::size_t n = 0; n < string.size(); ++n)
        {
            y[n] = engine.process(string[n]);
            ASSERT_TRUE(std::isfinite(y[n])) << code << " " << n;
            energy += double(y[n]) * y[n];
        }
        const double rms = std::sqrt(energy / double(y.size()));
        EXPECT_GT(rms, 0.01) << "voice " << code;
        // The analysis skips the first 0.2 s, where the attack is strongest, and reads the next
        // 0.4 s.
        profiles.push_back(harmonicProfile(y, samples(0.2), samples(0.4), 82.4, engineRate, harmonics));

        // The profiles are printed so each voice's sound can be read from the test log.
        std::printf("voice %d rms %.4f harmonics (dB re fundamental):", code, rms);
        for (const double l : profiles.back())
            std::printf(" %6.1f", l);
        std::printf("\n");
    }

    // Every pair of voices differs clearly somewhere in the first eight harmonics.
    for (std::size_t i = 0; i < profiles.size(); ++i)
        for (std::size_t j = i + 1; j < profiles.size(); ++j)
        {
            double largest = 0.0;
            // Starts at index 1: the fundamental is 0 dB in every profile, so harmonics 2 to 8 are
            // compared.
            for (int h = 1; h < harmonics; ++h)
                largest = std::fmax(largest, std::fabs(profiles[i][h] - profiles[j][h]));
            EXPECT_GT(largest, 2.0) << "voices " << voiceCodes[i] << " and " << voiceCodes[j];
        }
}

} // namespace
