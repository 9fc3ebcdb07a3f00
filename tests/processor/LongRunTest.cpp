// A rig left running: hours of silence after loud playing, minutes of the same phrase over and
// over, and the running counts that weeks of processing push to their limits.
//
// Silence must decay to exact zeros and cost no more CPU than playing (denormal numbers would
// make it cost many times more); a phrase played again and again must come out the same every
// time; and the scope's running count must wrap without a break in the ring the editor reads.
//
// The counts inside the amp stages cannot be started near a limit from outside. They are wrapped
// by construction: the sustain-and-wall stage's write position and the limiters' indices wrap at
// their line lengths, the stereo stage's 64-bit write index is taken modulo its line at every
// step, the energy stage's countdown restarts from its period, and the wall's wobble phases are
// doubles kept in [0, 1). The steady-phrase test below runs them through many wraps.
#include "HardeningSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <numeric>
#include <vector>

namespace
{

using orxtest::Guitar;

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double threadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Everything that keeps sound alive turned up: full gain, sustain, wall and width, master at 0 dB.
void loudest(ORXProcessor& p, int voice, int cab)
{
    p.setCurrentProgram(voice);
    p.set("gain", 36.0f);
    p.set("sustain", 1.0f);
    p.set("wall", 1.0f);
    p.set("width", 1.0f);
    p.set("master", 0.0f);
    p.set("cab", static_cast<float>(cab));
}

//==============================================================================
struct SilenceCase
{
    int voice;
    int cab;
    float width;
    // Exact zeros, or only below -600 dBFS.
    bool exact;
};

TEST(Denormals, SilenceAfterLoudPlayingDecaysToExactZero)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const SilenceCase cases[] = {
        { 0, orx::originalFilterChoice, 0.0f, true }, { 1, 1, 0.0f, true },  { 2, orx::cabinetOffChoice, 0.0f, true },
        { 3, 4, 0.0f, true },                         { 0, 1, 1.0f, true },  { 3, orx::cabinetOffChoice, 1.0f, true },
    };
    constexpr float inaudible = 1.0e-30f; // -600 dBFS
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "voice " << c.voice << ", cabinet " << c.cab << ", width " << c.width);
        ORXProcessor p;
        loudest(p, c.voice, c.cab);
        p.set("width", c.width);
        p.prepareToPlay(rate, block);

        Guitar guitar(rate, 5);
        std::vector<float> input(block);
        juce::AudioBuffer<float> buffer(2, block);
        float loudPeak = 0.0f;
        for (int b = 0; b < static_cast<int>(3.0 * rate / block); ++b)
        {
            guitar.fill(input.data(), block);
            orxtest::processInto(p, buffer, input.data(), block);
            loudPeak = std::max(loudPeak, orxtest::peakOrInfinity(buffer));
        }
        ASSERT_GT(loudPeak, 0.3f);
        ASSERT_LE(loudPeak, 0.98f);

        // Silence: find the last block that still carried anything. It takes about a second.
        std::fill(input.begin(), input.end(), 0.0f);
        const int silentBlocks = static_cast<int>(6.0 * rate / block);
        int lastNonZero = -1;
        float lastPeak = 0.0f;
        for (int b = 0; b < silentBlocks; ++b)
        {
            orxtest::processInto(p, buffer, input.data(), block);
            const float peak = orxtest::peakOrInfinity(buffer);
            if (c.exact ? peak != 0.0f : !(peak < inaudible))
                lastNonZero = b;
            lastPeak = peak;
        }
        const double decaySeconds = (lastNonZero + 1) * block / rate;
        EXPECT_LE(decaySeconds, 3.0) << "after " << decaySeconds << " s of silence the output still peaks at " << lastPeak;
        if (c.exact)
        {
            EXPECT_EQ(p.outputPeak.load(), 0.0f);
            for (const auto& slot : p.scope)
                EXPECT_EQ(slot.load(), 0.0f);
        }
    }
}

TEST(Denormals, SilenceCostsNoMoreThanSignal)
{
    // CPU time of this thread per second of audio: guitar, then three minutes of silence after
    // it (standing in for the hour a player leaves the rig on; once everything has decayed to
    // exact zeros, later silence is the same), then guitar again.
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    ORXProcessor p;
    loudest(p, 1, 1);
    p.prepareToPlay(rate, block);
    Guitar guitar(rate, 9);
    std::vector<float> input(block);
    juce::AudioBuffer<float> buffer(2, block);

    const auto costPerSecond = [&](double seconds, bool playing) {
        const int blocks = static_cast<int>(seconds * rate / block);
        const double start = threadSeconds();
        for (int b = 0; b < blocks; ++b)
        {
            if (playing)
                guitar.fill(input.data(), block);
            else
                std::fill(input.begin(), input.end(), 0.0f);
            orxtest::processInto(p, buffer, input.data(), block);
        }
        return (threadSeconds() - start) / (blocks * block / rate);
    };

    costPerSecond(2.0, true); // warm-up
    const double signalBefore = costPerSecond(20.0, true);
    std::vector<double> silence;
    for (int minute = 0; minute < 6; ++minute)
        silence.push_back(costPerSecond(30.0, false));
    const double signalAfter = costPerSecond(20.0, true);
    const double signal = 0.5 * (signalBefore + signalAfter);
    ASSERT_GT(signal, 0.0);

    double total = 0.0;
    for (std::size_t k = 0; k < silence.size(); ++k)
    {
        total += silence[k];
        EXPECT_LE(silence[k], 1.5 * signal) << "silence from " << 30 * k << " s costs " << silence[k] / signal
                                            << " times as much as playing";
    }
    EXPECT_LE(total / static_cast<double>(silence.size()), 1.5 * signal);
}

//==============================================================================
TEST(LongRun, ScopeRingStaysInOrderAcrossTheCountWrap)
{
    // Weeks of processing compressed: the count starts just before its wrap point, blocks of
    // every length carry it across, and at every step the ring read the editor's way, oldest
    // first from the position, holds the last 512 scope values in order. A scope value is the
    // mid signal (L + R) / 2 of every sixteenth output sample.
    constexpr double rate = 48000.0;
    ORXProcessor p;
    p.prepareToPlay(rate, 256);
    p.setScopeWriteCountForTesting(ORXProcessor::scopeCountWrap - 700);

    Guitar guitar(rate, 3);
    orxtest::Lcg random;
    std::vector<float> input(600);
    juce::AudioBuffer<float> buffer(2, 600);
    std::vector<float> expected;
    long samples = 0;
    int checks = 0;
    while (expected.size() < 2000)
    {
        const int n = 1 + static_cast<int>(random.uniform() * 599.0f);
        guitar.fill(input.data(), n);
        orxtest::processInto(p, buffer, input.data(), n);
        for (int i = 0; i < n; ++i)
            if ((samples + i + 1) % ORXProcessor::scopeDecimationFactor == 0)
                expected.push_back((buffer.getSample(0, i) + buffer.getSample(1, i)) * 0.5f);
        samples += n;

        const long written = ORXProcessor::scopeCountWrap - 700 + static_cast<long>(expected.size());
        const int position = p.scopePosition.load();
        ASSERT_EQ(position, static_cast<int>(written % ORXProcessor::scopeCountWrap));
        ASSERT_EQ(p.getScopeWriteCount(), position);
        ASSERT_GE(position, 0);
        if (expected.size() < static_cast<std::size_t>(ORXProcessor::scopeSize))
            continue;
        for (int k = 0; k < ORXProcessor::scopeSize; ++k)
        {
            const auto slot = static_cast<std::size_t>((position + k) & (ORXProcessor::scopeSize - 1));
            ASSERT_EQ(p.scope[slot].load(), expected[expected.size() - ORXProcessor::scopeSize + static_cast<std::size_t>(k)])
                << "slot " << slot << " with the count at " << position;
        }
        ++checks;
    }
    // The count went across the wrap and on.
    EXPECT_LT(p.scopePosition.load(), 2000);
    EXPECT_GT(checks, 10);
}

TEST(LongRun, SamePhraseOverAndOverComesOutTheSame)
{
    // A two-second phrase played for two minutes, every 48 kHz sample through the 384 kHz
    // engine: the wall's delay line and wobbles, the stereo stage's delay and the limiters'
    // look-ahead lines wrap hundreds of thousands of times. No repetition is bit-identical to
    // another (the wobbles and the energy network's update instants run on their own clocks and
    // the sustain remembers the last phrase), but nothing drifts: every repetition's level stays
    // within 1 dB of the average, the last third of them sounds as loud as the first third
    // within 0.25 dB, and there is never a bad sample.
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    const int repetitions = std::max(7, static_cast<int>(60.0 * orxtest::longRunScale()));
    ORXProcessor p;
    p.setCurrentProgram(0);
    p.set("wall", 1.0f);
    p.set("sustain", 1.0f);
    p.prepareToPlay(rate, block);

    std::vector<float> phrase(static_cast<std::size_t>(2.0 * rate));
    Guitar guitar(rate, 17);
    guitar.fill(phrase.data(), static_cast<int>(phrase.size()));

    juce::AudioBuffer<float> buffer(2, block);
    std::vector<double> levels; // dB, from the second repetition on (the first starts from silence)
    std::vector<float> current;
    for (int r = 0; r < repetitions; ++r)
    {
        current.clear();
        for (std::size_t start = 0; start < phrase.size(); start += block)
        {
            orxtest::processInto(p, buffer, phrase.data() + start, block);
            ASSERT_LE(orxtest::peakOrInfinity(buffer), 0.98f) << "repetition " << r;
            for (int i = 0; i < block; ++i)
                current.push_back(buffer.getSample(0, i) + buffer.getSample(1, i));
        }
        if (r > 0)
            levels.push_back(20.0 * std::log10(rms(current, 0, current.size())));
    }

    const auto mean = [](auto first, auto last) {
        return std::accumulate(first, last, 0.0) / static_cast<double>(std::distance(first, last));
    };
    const double average = mean(levels.begin(), levels.end());
    EXPECT_GT(average, -40.0);
    for (std::size_t r = 0; r < levels.size(); ++r)
        EXPECT_NEAR(levels[r], average, 1.0) << "repetition " << r + 1;
    const auto third = static_cast<std::ptrdiff_t>(levels.size() / 3);
    EXPECT_NEAR(mean(levels.end() - third, levels.end()), mean(levels.begin(), levels.begin() + third), 0.25);
}

} // namespace
