// A host automating everything at once: random values for all the parameters at random
// places in blocks of random length, over minutes of guitar with bursts of broken samples
// (NaN, infinities, absurdly large values) mixed in, and now and then a program change or a new
// preparation. Every sample the host receives must be finite and within +-0.98; when the
// automation stops, the sound must be the one the last values ask for; and after broken input
// the amp must be heard again within a few milliseconds.
#include "HardeningSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using orxtest::Guitar;
using orxtest::Lcg;

constexpr float outputLimit = 0.98f;
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Samples a broken driver, a crashed upstream plug-in or a corrupt file can deliver.
constexpr std::array<float, 7> brokenSamples { std::numeric_limits<float>::quiet_NaN(),
                                               inf,
                                               -inf,
                                               1.0e7f,
                                               -3.0e38f,
                                               3.4e38f,
                                               std::numeric_limits<float>::denorm_min() };

// Normalised values a careless host can send: the ends, outside the range, not a number.
constexpr std::array<float, 5> illegalNormalised { -0.5f, 1.5f, inf, -inf,
                                                   std::numeric_limits<float>::quiet_NaN() };

std::string describeParameters(ORXProcessor& p)
{
    std::ostringstream text;
    for (const auto& info : orx::parameterTable)
        text << info.id << "=" << p.value(info.id) << " ";
    return text.str();
}

struct FuzzRun
{
    double rate;
    int preparedBlock;
    double seconds;
    std::uint64_t seed;
};

// Runs one stretch of random automation; returns the number of host blocks processed and fails
// the test at the first bad sample.
long fuzz(ORXProcessor& p, const FuzzRun& run)
{
    Lcg random;
    random.state ^= run.seed;
    Guitar guitar(run.rate, run.seed);
    int prepared = run.preparedBlock;
    p.prepareToPlay(run.rate, prepared);

    const auto total = static_cast<std::int64_t>(run.seconds * run.rate);
    std::vector<float> input(static_cast<std::size_t>(4 * run.preparedBlock + 64));
    juce::AudioBuffer<float> buffer(2, static_cast<int>(input.size()));
    long blocks = 0;
    std::int64_t done = 0;
    int brokenLeft = 0;
    float brokenValue = 0.0f;

    while (done < total)
    {
        // Host block length: mostly up to the prepared size, sometimes tiny, sometimes larger
        // than announced.
        const float shape = random.uniform();
        int n = shape < 0.1f   ? 1 + static_cast<int>(random.uniform() * 8.0f)
                : shape < 0.9f ? 1 + static_cast<int>(random.uniform() * static_cast<float>(prepared))
                               : prepared + 1 + static_cast<int>(random.uniform() * 3.0f * static_cast<float>(prepared));
        n = std::min(n, static_cast<int>(input.size()));

        guitar.fill(input.data(), n);
        // Broken samples come in bursts of 1 to 300 samples, about twice a second.
        for (int i = 0; i < n; ++i)
        {
            if (brokenLeft == 0 && random.uniform() < 2.0f / static_cast<float>(run.rate))
            {
                brokenLeft = 1 + static_cast<int>(random.uniform() * 300.0f);
                brokenValue = brokenSamples[random.next() % brokenSamples.size()];
            }
            if (brokenLeft > 0)
            {
                input[static_cast<std::size_t>(i)] = brokenValue;
                --brokenLeft;
            }
        }

        // Automation points at random places in the block: the host splits the block there.
        int start = 0;
        while (start < n)
        {
            const int remaining = n - start;
            const int piece = random.uniform() < 0.5f ? remaining : 1 + static_cast<int>(random.uniform() * static_cast<float>(remaining));
            orxtest::processInto(p, buffer, input.data() + start, piece);
            const float peak = orxtest::peakOrInfinity(buffer);
            if (!(peak <= outputLimit))
            {
                ADD_FAILURE() << "output peak " << peak << " at " << (done + start) / run.rate << " s ("
                              << run.rate << " Hz, prepared " << prepared << ", block " << piece
                              << "), parameters: " << describeParameters(p);
                return blocks;
            }
            start += piece;

            const int changes = static_cast<int>(random.uniform() * 4.0f);
            for (int c = 0; c < changes; ++c)
            {
                const int index = static_cast<int>(random.next() % orx::numParameters);
                const float value = random.uniform() < 0.03f ? illegalNormalised[random.next() % illegalNormalised.size()]
                                                              : random.uniform() * 1.0001f;
                orxtest::automate(p, index, value);
            }
        }

        // Rarely: a program change from the host, or a new preparation without release.
        const float event = random.uniform();
        if (event < 0.002f)
            p.setCurrentProgram(static_cast<int>(random.next() % 4));
        else if (event < 0.0025f)
        {
            prepared = 1 + static_cast<int>(random.uniform() * static_cast<float>(run.preparedBlock));
            p.prepareToPlay(run.rate, prepared);
        }

        done += n;
        ++blocks;
    }
    return blocks;
}

// The same sound twice: the processor that went through the automation and a fresh one set to
// the same values (copied as the host would, through the saved state), fed the same silence and
// then the same new guitar part.
struct Comparison
{
    std::unique_ptr<ORXProcessor> freshProcessor;
    std::vector<float> fuzzed, fresh;
};

// The fuzzed processor is not prepared again: that would reset the very state under test.
Comparison playBoth(ORXProcessor& fuzzed, std::uint64_t seed)
{
    const double rate = fuzzed.getHostRate();
    const int block = fuzzed.getChunkSize();
    juce::MemoryBlock state;
    fuzzed.getStateInformation(state);
    Comparison out;
    out.freshProcessor = std::make_unique<ORXProcessor>();
    auto& fresh = *out.freshProcessor;
    fresh.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    fresh.prepareToPlay(rate, block);

    // Three seconds of silence first: long enough for the sustain's held peak (650 ms) to have
    // forgotten whatever the fuzzing fed it.
    Guitar guitar(rate, seed);
    const auto silence = static_cast<std::int64_t>(3.0 * rate);
    const auto total = silence + static_cast<std::int64_t>(3.0 * rate);
    std::vector<float> input(static_cast<std::size_t>(block));
    juce::AudioBuffer<float> a(2, block), b(2, block);
    for (std::int64_t done = 0; done < total; done += block)
    {
        for (int i = 0; i < block; ++i)
            input[static_cast<std::size_t>(i)] = done + i < silence ? 0.0f : guitar.next();
        orxtest::processInto(fuzzed, a, input.data(), block);
        orxtest::processInto(fresh, b, input.data(), block);
        for (int i = 0; i < block; ++i)
        {
            out.fuzzed.push_back(a.getSample(0, i) + a.getSample(1, i));
            out.fresh.push_back(b.getSample(0, i) + b.getSample(1, i));
        }
    }
    return out;
}

int failureCount()
{
    const auto* result = testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        failures += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failures;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(AutomationFuzz, MinutesOfRandomAutomationStayFiniteInRangeAndLeaveNoVoiceStuck)
{
    const double scale = orxtest::longRunScale();
    const FuzzRun runs[] = {
        { 48000.0, 256, 80.0 * scale, 11 },
        { 44100.0, 64, 60.0 * scale, 23 },
        { 96000.0, 1024, 40.0 * scale, 37 },
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(testing::Message() << run.rate << " Hz, prepared block " << run.preparedBlock);
        ORXProcessor p;
        const int failuresBefore = failureCount();
        const long blocks = fuzz(p, run);
        ASSERT_EQ(failureCount(), failuresBefore) << "the fuzzing stopped at a bad sample";
        EXPECT_GT(blocks, static_cast<long>(run.seconds * run.rate / (2 * run.preparedBlock)));

        // The automation stops on each voice in turn (on one of them in shortened runs), with
        // the power on, an audible master and the guitar let through whole (input level at 0 dB,
        // gate off); everything else stays where the fuzzing left it.
        const int voices = scale < 1.0 ? 1 : 4;
        for (int k = 0; k < voices; ++k)
        {
            const int voice = (k + static_cast<int>(run.seed)) % 4;
            SCOPED_TRACE(testing::Message() << "voice " << orx::voiceNames[static_cast<std::size_t>(voice)]);
            p.set("voice", static_cast<float>(voice));
            p.set("power", 1.0f);
            p.set("master", std::max(p.value("master"), -30.0f));
            p.set("gain", std::max(p.value("gain"), 12.0f));
            p.set("input", 0.0f);
            p.set("gate", orx::info(orx::Param::gate).minimum);
            const auto both = playBoth(p, run.seed + static_cast<std::uint64_t>(voice));

            // The engine's whole weight sits on the selected voice. (The single-precision glide
            // comes to rest a little short of 1, where its steps fall below the float resolution:
            // 1.2e-4 at 96 kHz, 2.3e-4 at 192 kHz, 0.002 dB.)
            const int code = orx::voiceCodes[static_cast<std::size_t>(voice)];
            for (const int other : orx::voiceCodes)
                EXPECT_NEAR(p.getEngine().getVoiceWeight(other), other == code ? 1.0f : 0.0f, 1e-3f) << other;

            // Every glide, ramp and fade has arrived where the fresh processor's has.
            const auto& fresh = *both.freshProcessor;
            EXPECT_EQ(p.getActiveCab(), fresh.getActiveCab());
            EXPECT_EQ(p.getCabFade(), fresh.getCabFade());
            EXPECT_EQ(p.getPowerFade(), fresh.getPowerFade());
            EXPECT_EQ(p.getWidthFade(), fresh.getWidthFade());
            const auto& e = p.getEngine();
            const auto& f = fresh.getEngine();
            const struct
            {
                const char* name;
                float fuzzed, fresh;
            } glides[] = {
                { "gain", e.getGain(), f.getGain() },       { "asymmetry", e.getAsymmetry(), f.getAsymmetry() },
                { "master", e.getMaster(), f.getMaster() }, { "bass", e.getBass(), f.getBass() },
                { "mid", e.getMid(), f.getMid() },          { "treble", e.getTreble(), f.getTreble() },
                { "memory", e.getMemory(), f.getMemory() }, { "filter", e.getFilterAmount(), f.getFilterAmount() },
                { "sustain ramp", e.getSustainStage().getSustainRamp(), f.getSustainStage().getSustainRamp() },
                { "wall ramp", e.getSustainStage().getWallRamp(), f.getSustainStage().getWallRamp() },
            };
            for (const auto& g : glides)
                EXPECT_NEAR(g.fuzzed, g.fresh, 1e-3f * std::max(1.0f, std::fabs(g.fresh))) << g.name;

            // Over the last two seconds the two sound alike. The wall's wobbling echoes and the
            // energy network's update instants run on their own clocks, which the fuzzing has
            // shifted; that alone moves 100 ms windows by up to 1.5 dB and the whole two
            // seconds by up to 0.6 dB. A stuck voice, fade or limiter is off by more.
            const auto window = static_cast<std::size_t>(0.25 * run.rate);
            const auto first = both.fresh.size() - 8 * window;
            for (std::size_t w = first; w + window <= both.fresh.size(); w += window)
            {
                const double reference = rms(both.fresh, w, w + window);
                const double measured = rms(both.fuzzed, w, w + window);
                ASSERT_GT(reference, 1e-4) << "the reference is silent at " << w / run.rate << " s";
                EXPECT_NEAR(20.0 * std::log10(measured / reference), 0.0, 2.0)
                    << "window at " << w / run.rate << " s; " << describeParameters(p);
            }
            const double overall = 20.0 * std::log10(rms(both.fuzzed, first, both.fuzzed.size()) / rms(both.fresh, first, both.fresh.size()));
            EXPECT_NEAR(overall, 0.0, 0.75) << describeParameters(p);
        }
    }
}

// A running note, then a burst of broken samples, then the note again.
struct BurstCase
{
    float value;
    int length;
};

TEST(AutomationFuzz, AmpIsHeardAgainWithinFiveMillisecondsOfBrokenInput)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const BurstCase cases[] = {
        { nan, 1 },      { nan, 64 },     { nan, 4800 },   { inf, 1 },      { -inf, 480 },
        { 1.0e7f, 1 },   { 1.0e7f, 480 }, { -3.0e38f, 1 }, { 3.4e38f, 64 }, { 3.4e38f, 4800 },
    };
    // A held chord, strummed hard: loud, steady, running through the burst.
    const auto note = [](std::int64_t i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (const double f : { 82.41, 123.47, 164.81 })
            for (int h = 1; h <= 6; ++h)
                v += std::sin(6.283185307179586 * f * h * t) / h;
        return static_cast<float>(0.12 * v);
    };

    // Every voice; two of them in shortened runs.
    const int voiceStep = orxtest::longRunScale() < 1.0 ? 2 : 1;
    for (int voice = 0; voice < 4; voice += voiceStep)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "voice " << voice << ", " << c.length << " samples of " << c.value);
            ORXProcessor p;
            p.setCurrentProgram(voice);
            p.prepareToPlay(rate, block);

            const auto burstStart = static_cast<std::int64_t>(0.5 * rate);
            const auto burstEnd = burstStart + c.length;
            const auto total = burstEnd + static_cast<std::int64_t>(0.2 * rate);
            std::vector<float> input(static_cast<std::size_t>(block));
            juce::AudioBuffer<float> buffer(2, block);
            std::vector<float> out;
            for (std::int64_t done = 0; done < total; done += block)
            {
                for (int i = 0; i < block; ++i)
                {
                    const auto k = done + i;
                    input[static_cast<std::size_t>(i)] = k >= burstStart && k < burstEnd ? c.value : note(k);
                }
                orxtest::processInto(p, buffer, input.data(), block);
                ASSERT_LE(orxtest::peakOrInfinity(buffer), outputLimit) << "at sample " << done;
                for (int i = 0; i < block; ++i)
                    out.push_back(buffer.getSample(0, i));
            }

            // Level of the running note before the burst, in 1 ms windows.
            const auto ms = static_cast<std::size_t>(rate / 1000.0);
            const double before = rms(out, static_cast<std::size_t>(burstStart) - 50 * ms, static_cast<std::size_t>(burstStart));
            ASSERT_GT(before, 0.01);

            // The first 1 ms window at a tenth of that level or more starts within 5 ms of the
            // burst's end, latency included.
            std::size_t back = out.size();
            for (std::size_t w = static_cast<std::size_t>(burstEnd); w + ms <= out.size(); w += ms / 4)
                if (rms(out, w, w + ms) >= 0.1 * before)
                {
                    back = w;
                    break;
                }
            ASSERT_LT(back, out.size()) << "never heard again";
            EXPECT_LE(static_cast<double>(back - static_cast<std::size_t>(burstEnd)) / rate, 0.005);

            // And the note is back at full level within 100 ms.
            const auto settled = static_cast<std::size_t>(burstEnd) + 100 * ms;
            EXPECT_NEAR(rms(out, settled, settled + 50 * ms) / before, 1.0, 0.25);
        }
    }
}

} // namespace
