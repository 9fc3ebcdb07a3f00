// The noise gate on guitar-like phrases: plucked notes with hum and hiss between them. With a
// sensible threshold the noise between phrases falls by far more than 30 dB, every attack passes
// within 1 ms, a note's decay is not cut short while it is above the threshold, the edges fade
// without a click, threshold changes are smooth and bad values are limited.
#include "amp/NoiseGate.h"
#include "GuitarSignals.h"
#include "amp/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

constexpr float threshold = -50.0f; // dBFS; the phrase's noise peaks near -61 dBFS

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, to - from)));
}

// Gates a signal one sample at a time and keeps the gain of every sample.
struct Gated
{
    std::vector<float> out;
    std::vector<float> gain;
};

Gated gate(amp::NoiseGate& g, const std::vector<float>& in)
{
    Gated r;
    r.out = in;
    r.gain.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        g.process(&r.out[i], 1);
        r.gain[i] = g.getGain();
    }
    return r;
}

// Three short notes, then one left ringing for 3.5 s until it decays below the threshold, over
// hum at -66 dBFS and hiss at -72 dBFS.
guitar::Phrase playing(double rate)
{
    return guitar::phrase(rate, 8.0, { 0.5, 1.5, 2.5, 4.0 }, 0.6, { 82.41, 110.0, 146.83, 61.74 }, 0.3, -66.0,
                          -72.0);
}

TEST(NoiseGate, SilencesTheNoiseBetweenPhrasesAndKeepsEveryNoteWhole)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto phrase = playing(rate);
        // The long last note: let it ring.
        {
            guitar::Pluck p;
            p.frequency = 61.74;
            p.peak = 0.3;
            const auto ringing = guitar::pluck(p, rate, phrase.samples.size() - phrase.onsets[3]);
            const auto noise = guitar::humAndHiss(rate, phrase.samples.size(), -66.0, -72.0);
            for (std::size_t i = phrase.onsets[3]; i < phrase.samples.size(); ++i)
            {
                phrase.clean[i] = ringing[i - phrase.onsets[3]];
                phrase.samples[i] = noise[i] + phrase.clean[i];
            }
            phrase.ends[3] = phrase.samples.size();
        }

        amp::NoiseGate g;
        g.prepare(rate);
        g.setThreshold(threshold);
        const auto gated = gate(g, phrase.samples);
        const float openLevel = amp::decibelsToGain(threshold);
        const float closeLevel = amp::decibelsToGain(threshold - amp::NoiseGate::hysteresisDecibels);
        const auto millisecond = static_cast<std::size_t>(0.001 * rate);
        const auto settle = static_cast<std::size_t>(
            (amp::NoiseGate::holdSeconds + amp::NoiseGate::releaseSeconds + 0.02) * rate);

        for (std::size_t k = 0; k < phrase.onsets.size(); ++k)
        {
            // Attack: open within 1 ms of the first sample above the threshold.
            std::size_t crossing = phrase.onsets[k];
            while (std::fabs(phrase.samples[crossing]) <= openLevel)
                ++crossing;
            ASSERT_LT(crossing - phrase.onsets[k], millisecond) << "note " << k;
            // Decay: untouched from then until the note is last above the threshold.
            std::size_t lastAbove = crossing;
            for (std::size_t i = crossing; i < phrase.ends[k]; ++i)
                if (std::fabs(phrase.clean[i]) > openLevel)
                    lastAbove = i;
            for (std::size_t i = crossing + millisecond; i <= lastAbove; ++i)
                ASSERT_EQ(gated.out[i], phrase.samples[i])
                    << "note " << k << " cut at " << i << " at " << rate;
            if (k == 3)
                EXPECT_GT(static_cast<double>(lastAbove - crossing) / rate, 2.0) << "the ringing note lasts";

            // Noise between this note and the next, once the gate has had its hold and release
            // after the last sample above its closing level: at least 30 dB down. After a stopped
            // note the noise alone never reaches the closing level.
            const std::size_t gapEnd =
                k + 1 < phrase.onsets.size() ? phrase.onsets[k + 1] : phrase.samples.size();
            std::size_t lastAboveClose = crossing;
            for (std::size_t i = crossing; i < gapEnd; ++i)
                if (std::fabs(phrase.samples[i]) >= closeLevel)
                    lastAboveClose = i;
            if (k < 3)
                EXPECT_LT(lastAboveClose, phrase.ends[k]) << "note " << k;
            const std::size_t from = lastAboveClose + settle;
            ASSERT_LT(from + millisecond * 100, gapEnd) << "note " << k;
            const double before = rms(phrase.samples, from, gapEnd);
            const double after = rms(gated.out, from, gapEnd);
            EXPECT_GT(before, 0.0);
            EXPECT_LE(after, before * std::pow(10.0, -30.0 / 20.0))
                << "gap after note " << k << " at " << rate;
        }
        // The noise before the first note is gated too, once the hold and release have passed.
        EXPECT_EQ(rms(gated.out, settle, phrase.onsets[0]), 0.0);
    }
}

TEST(NoiseGate, EdgesFadeWithoutAClick)
{
    const double rate = 48000.0;
    const auto phrase = playing(rate);
    amp::NoiseGate g;
    g.prepare(rate);
    g.setThreshold(threshold);
    const auto gated = gate(g, phrase.samples);

    const float attackStep = static_cast<float>(1.5 / (amp::NoiseGate::attackSeconds * rate));
    const float releaseStep = static_cast<float>(1.5 / (amp::NoiseGate::releaseSeconds * rate));
    int releases = 0;
    std::size_t releaseStart = 0;
    for (std::size_t i = 1; i < gated.gain.size(); ++i)
    {
        const float step = gated.gain[i] - gated.gain[i - 1];
        ASSERT_LE(step, attackStep * 1.001f) << i;
        ASSERT_GE(step, -releaseStep * 1.001f) << i;
        // Any output step beyond the input's own is the gain's doing, and small against the signal.
        const float extra =
            std::fabs(gated.out[i] - gated.out[i - 1]) - std::fabs(phrase.samples[i] - phrase.samples[i - 1]);
        ASSERT_LE(extra, attackStep * std::fabs(phrase.samples[i]) + 1e-9f) << i;
        if (gated.gain[i - 1] == 1.0f && gated.gain[i] < 1.0f)
            releaseStart = i;
        if (gated.gain[i - 1] > 0.0f && gated.gain[i] == 0.0f)
        {
            ++releases;
            EXPECT_GE(static_cast<double>(i - releaseStart) / rate, 0.1) << "a fade, not a chop";
        }
    }
    EXPECT_GE(releases, 3);
}

TEST(NoiseGate, OpensAboveTheThresholdAndClosesAFewDecibelsBelowIt)
{
    const double rate = 48000.0;
    struct Case
    {
        float levelBelowThreshold; // dB, peak of a steady 200 Hz tone against the threshold
        bool startOpen;            // after a loud note
        bool open;                 // after one second of the tone
    };
    // clang-format off
    const Case cases[] = {
        { +3.0f, false, true  },
        { -3.0f, false, false },  // inside the hysteresis: does not open...
        { -3.0f, true,  true  },  // ...but keeps open
        { -9.0f, true,  false },
        { -9.0f, false, false },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        amp::NoiseGate g;
        g.prepare(rate);
        g.setThreshold(threshold);
        // A second of silence shuts the gate, a loud pluck opens it.
        std::vector<float> silence(static_cast<std::size_t>(rate), 0.0f);
        gate(g, silence);
        ASSERT_FALSE(g.isOpen());
        if (c.startOpen)
        {
            std::vector<float> loud(100, 0.5f);
            gate(g, loud);
            ASSERT_TRUE(g.isOpen());
        }
        const float peak = amp::decibelsToGain(threshold + c.levelBelowThreshold);
        std::vector<float> tone(static_cast<std::size_t>(rate));
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] =
                peak * static_cast<float>(std::sin(guitar::twoPi * 200.0 * static_cast<double>(i) / rate));
        gate(g, tone);
        EXPECT_EQ(g.isOpen(), c.open) << c.levelBelowThreshold << (c.startOpen ? " from open" : " from shut");
    }
}

TEST(NoiseGate, ThresholdAutomationIsSmoothAndBadValuesAreLimited)
{
    const double rate = 48000.0;
    const auto phrase = playing(rate);
    amp::NoiseGate g;
    g.prepare(rate);
    std::vector<float> gains;
    guitar::Phrase moving = phrase;
    // A new threshold every 64 samples, jumping across the whole range and beyond.
    const float values[] = { -90.0f,
                             -25.0f,
                             -60.0f,
                             -100.0f,
                             -40.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             -20.0f,
                             30.0f,
                             -1.0e30f,
                             -55.0f,
                             std::numeric_limits<float>::infinity() };
    std::size_t v = 0;
    for (std::size_t i = 0; i < moving.samples.size(); ++i)
    {
        if (i % 64 == 0)
            g.setThreshold(values[v++ % std::size(values)]);
        g.process(&moving.samples[i], 1);
        gains.push_back(g.getGain());
    }
    const float attackStep = static_cast<float>(1.5 / (amp::NoiseGate::attackSeconds * rate));
    const float releaseStep = static_cast<float>(1.5 / (amp::NoiseGate::releaseSeconds * rate));
    for (std::size_t i = 1; i < gains.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(moving.samples[i]));
        ASSERT_LE(gains[i] - gains[i - 1], attackStep * 1.001f);
        ASSERT_GE(gains[i] - gains[i - 1], -releaseStep * 1.001f);
    }

    // Above the top of the range the threshold is the top; a non-finite one is "Off".
    amp::NoiseGate high;
    high.prepare(rate);
    high.setThreshold(1000.0f);
    std::vector<float> justAbove(1000, amp::decibelsToGain(-19.0f));
    gate(high, justAbove);
    EXPECT_TRUE(high.isOpen());
    std::vector<float> justBelow(static_cast<std::size_t>(rate / 2), amp::decibelsToGain(-27.0f));
    gate(high, justBelow);
    EXPECT_FALSE(high.isOpen());
    high.setThreshold(std::numeric_limits<float>::quiet_NaN());
    gate(high, justBelow);
    EXPECT_TRUE(high.isIdentity());
}

TEST(NoiseGate, OffLeavesSamplesUntouchedAndReturnsThereSmoothly)
{
    const double rate = 44100.0;
    const auto phrase = playing(rate);
    amp::NoiseGate g;
    g.prepare(rate);
    ASSERT_TRUE(g.isIdentity()) << "off by default";
    auto x = phrase.samples;
    EXPECT_EQ(g.process(x.data(), static_cast<int>(x.size())), 1.0f);
    EXPECT_EQ(std::memcmp(x.data(), phrase.samples.data(), x.size() * sizeof(float)), 0);

    // Shut by silence, then switched off: the gain climbs back along the attack ramp.
    g.setThreshold(-40.0f);
    std::vector<float> silence(static_cast<std::size_t>(rate), 0.0f);
    EXPECT_EQ(g.process(silence.data(), static_cast<int>(silence.size())), 0.0f) << "the lowest gain: shut";
    g.setThreshold(amp::NoiseGate::offDecibels);
    EXPECT_FALSE(g.isIdentity());
    std::vector<float> tail(static_cast<std::size_t>(0.001 * rate), 0.1f);
    g.process(tail.data(), static_cast<int>(tail.size()));
    EXPECT_TRUE(g.isIdentity());
    EXPECT_GT(tail.front(), 0.0f);
    EXPECT_LT(tail.front(), 0.01f);
    EXPECT_EQ(tail.back(), 0.1f);
}

} // namespace
