// The block paths of the engine and the stereo stage against their per-sample paths: long
// guitar-like signals with parameter, voice, filter, sustain and wall changes and broken samples.
//
// With the hand-written kernels the block paths must stay within -120 dB of the per-sample
// output's peak on every sample. With the C library's arithmetic selected
// (vectormath::Level::reference) the block paths differ from the per-sample paths in nothing but
// the order in which they visit the work, so they must give the same bits: that pins down every
// smoother, crossfade, guard and state hand-over exactly.
#include "amp/BaseVoice.h"
#include "amp/Engine.h"
#include "amp/HybridEnergy.h"
#include "amp/StereoEnergy.h"
#include "amp/SustainWall.h"
#include "amp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

using amp::vectormath::Level;

constexpr double engineRate = 384000.0;
constexpr double twoPi = 6.283185307179586;
constexpr double allowedDeviation = 1e-6; // of the reference's peak: -120 dB

// Deterministic pseudo-random numbers.
struct Random
{
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 1) {}
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    double uniform() { return static_cast<double>(next()) / 2147483648.0; } // [0, 1)
    float between(float low, float high) { return low + static_cast<float>(uniform()) * (high - low); }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// Notes of a guitar at the engine rate: plucked strings between E2 and E5, struck at random
// times with random strength, ringing over each other, some muted short, with pick noise, peaking
// near 0.5.
std::vector<float> guitarLike(double seconds, std::uint64_t seed)
{
    Random random(seed);
    const auto n = static_cast<std::size_t>(seconds * engineRate);
    std::vector<double> signal(n, 0.0);
    double t = 0.0;
    while (t < seconds)
    {
        const double frequency = 82.41 * std::pow(2.0, random.below(37) / 12.0);
        const double strength = 0.05 + 0.25 * random.uniform();
        const double decay = random.below(4) == 0 ? 25.0 : 1.5 + 3.0 * random.uniform(); // palm-muted or ringing
        const auto begin = static_cast<std::size_t>(t * engineRate);
        const auto end = std::min(n, begin + static_cast<std::size_t>(engineRate * 2.5));
        for (std::size_t i = begin; i < end; ++i)
        {
            const double s = static_cast<double>(i - begin) / engineRate;
            double v = 0.0;
            for (int h = 1; h <= 10; ++h)
                v += std::sin(twoPi * frequency * h * s) / h * std::exp(-s * (decay + 0.7 * h));
            signal[i] += strength * v;
        }
        for (std::size_t i = begin; i < std::min(end, begin + 300); ++i)
            signal[i] += strength * 0.2 * (random.uniform() - 0.5); // pick noise
        t += 0.05 + 0.3 * random.uniform();
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(signal[i]);
    return out;
}

// Broken samples at random places, single and in a row.
void breakSamples(std::vector<float>& signal, std::uint64_t seed)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 2e6f, -2e6f };
    Random random(seed);
    for (int k = 0; k < 30; ++k)
        signal[static_cast<std::size_t>(random.below(static_cast<int>(signal.size())))] = bad[k % 5];
    const auto row = static_cast<std::size_t>(random.below(static_cast<int>(signal.size()) - 10));
    for (std::size_t i = row; i < row + 7; ++i)
        signal[i] = bad[i % 5];
}

// A processing chunk: its length and the record in force.
struct Chunk
{
    int length;
    amp::Parameters record;
};

// Chunks of 1 to 3000 samples; the controls move now and then, the voice runs through
// 4 -> 7 -> 8 -> 9 -> 4 and sometimes changes twice within a few milliseconds so that three voices
// sound at once, the built-in filter toggles, sustain and wall move on and off (also to exactly 0).
std::vector<Chunk> schedule(std::size_t total, std::uint64_t seed)
{
    const int voiceOrder[] = { 4, 7, 8, 9, 4 };
    Random random(seed);
    std::vector<Chunk> chunks;
    amp::Parameters p;
    p.voice = 4;
    p.gain = 24.0f;
    p.asymmetry = 0.41f;
    p.memory = 0.49f;
    p.bass = 5.7f;
    p.mid = 5.8f;
    p.master = -16.8f;
    p.sustain = 0.75f;
    p.wall = 0.52f;
    p.width = 0.5f;
    p.color = 0.8f;
    std::size_t position = 0;
    int voiceStep = 0;
    while (position < total)
    {
        const int length = std::min<int>(1 + random.below(random.below(8) == 0 ? 30 : 3000),
                                         static_cast<int>(total - position));
        // The voice walks through the order over the signal.
        const int due = static_cast<int>(5 * position / total);
        if (due > voiceStep)
            voiceStep = due;
        p.voice = voiceOrder[voiceStep];
        if (random.below(40) == 0)
            p.voice = voiceOrder[random.below(5)];
        if (random.below(6) == 0)
            p.gain = random.between(0.0f, 36.0f);
        if (random.below(6) == 0)
            p.asymmetry = random.between(0.0f, 1.0f);
        if (random.below(6) == 0)
            p.memory = random.between(0.0f, 1.0f);
        if (random.below(8) == 0)
        {
            p.bass = random.between(-12.0f, 12.0f);
            p.mid = random.between(-12.0f, 12.0f);
            p.treble = random.between(-12.0f, 12.0f);
        }
        if (random.below(8) == 0)
            p.master = random.between(-60.0f, 0.0f);
        if (random.below(10) == 0)
            p.sustain = random.below(3) == 0 ? 0.0f : random.between(0.0f, 1.0f);
        if (random.below(10) == 0)
            p.wall = random.below(3) == 0 ? 0.0f : random.between(0.0f, 1.0f);
        if (random.below(12) == 0)
            p.builtInFilter = !p.builtInFilter;
        if (random.below(8) == 0)
            p.width = random.below(3) == 0 ? 0.0f : random.between(0.0f, 1.0f);
        if (random.below(8) == 0)
            p.color = random.between(0.0f, 1.0f);
        chunks.push_back({ length, p });
        position += static_cast<std::size_t>(length);
    }
    return chunks;
}

// Writes a record and the six linear targets the way the processor does.
void write(amp::Engine& engine, const amp::Parameters& record)
{
    engine.setParameters(record);
}

enum class Path
{
    perSample, // process for every sample
    block,     // processBlock for every chunk
    mixed,     // processBlock and process by turns, chunk by chunk
};

// Runs the engine over the signal in the schedule's chunks. `owner` may change the targets after
// the record is written (for owner errors).
template <class Owner>
std::vector<float> runEngine(const std::vector<float>& in, const std::vector<Chunk>& chunks, Path path, Owner owner)
{
    amp::Engine engine;
    write(engine, chunks.front().record);
    owner(engine);
    engine.prepare(engineRate);
    std::vector<float> out(in.size());
    std::size_t position = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c)
    {
        write(engine, chunks[c].record);
        owner(engine);
        const int n = chunks[c].length;
        if (path == Path::perSample || (path == Path::mixed && c % 2 == 1))
            for (int i = 0; i < n; ++i)
                out[position + static_cast<std::size_t>(i)] = engine.process(in[position + static_cast<std::size_t>(i)]);
        else
            engine.processBlock(in.data() + position, out.data() + position, n);
        position += static_cast<std::size_t>(n);
    }
    return out;
}

std::vector<float> runEngine(const std::vector<float>& in, const std::vector<Chunk>& chunks, Path path)
{
    return runEngine(in, chunks, path, [](amp::Engine&) {});
}

std::vector<float> runStereo(const std::vector<float>& in, const std::vector<Chunk>& chunks, Path path)
{
    amp::StereoEnergy stage;
    stage.prepare(engineRate);
    std::vector<float> out(in.size());
    std::size_t position = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c)
    {
        const amp::Parameters p = amp::sanitize(chunks[c].record);
        const int n = chunks[c].length;
        if (path == Path::perSample || (path == Path::mixed && c % 2 == 1))
            for (int i = 0; i < n; ++i)
                out[position + static_cast<std::size_t>(i)] = stage.process(in[position + static_cast<std::size_t>(i)], p);
        else
            stage.processBlock(in.data() + position, out.data() + position, n, p);
        position += static_cast<std::size_t>(n);
    }
    return out;
}

struct Deviation
{
    double peak = 0.0;     // of the reference
    double largest = 0.0;  // largest |difference|
    std::size_t at = 0;
    std::size_t differingBits = 0;
    std::size_t nonFiniteMismatches = 0;
};

Deviation compare(const std::vector<float>& reference, const std::vector<float>& other)
{
    Deviation d;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        d.peak = std::max(d.peak, std::fabs(static_cast<double>(reference[i])));
        if (std::isfinite(reference[i]) != std::isfinite(other[i]))
            ++d.nonFiniteMismatches;
        const double diff = std::fabs(static_cast<double>(reference[i]) - static_cast<double>(other[i]));
        if (diff > d.largest)
        {
            d.largest = diff;
            d.at = i;
        }
        if (std::memcmp(&reference[i], &other[i], sizeof(float)) != 0)
            ++d.differingBits;
    }
    return d;
}

// Restores the level the tests found.
class OptimisedPath : public ::testing::Test
{
protected:
    void TearDown() override { amp::vectormath::useLevel(saved); }
    Level saved = amp::vectormath::currentLevel();
};

struct Scenario
{
    const char* name;
    double seconds;
    std::uint64_t seed;
    bool broken; // with NaN, infinite and oversized samples
};

const Scenario scenarios[] = {
    { "clean playing", 3.0, 1, false },
    { "playing with broken samples", 3.0, 2, true },
};

void report(const char* stage, const Scenario& s, Path path, const Deviation& d)
{
    const char* how = path == Path::block ? "blocks" : "blocks and samples by turns";
    if (d.largest == 0.0)
        std::printf("[          ] %s, %s, %s: identical on every sample\n", stage, s.name, how);
    else
        std::printf("[          ] %s, %s, %s: largest deviation %.3g of the peak (%.1f dB)\n", stage, s.name, how,
                    d.largest / d.peak, 20.0 * std::log10(d.largest / d.peak));
}

std::vector<float> scenarioSignal(const Scenario& s)
{
    std::vector<float> in = guitarLike(s.seconds, s.seed);
    if (s.broken)
        breakSamples(in, s.seed + 100);
    return in;
}

TEST_F(OptimisedPath, EngineStaysWithinMinus120DecibelsOfThePerSampleEngine)
{
    amp::vectormath::useLevel(amp::vectormath::bestLevel());
    for (const Scenario& s : scenarios)
    {
        const std::vector<float> in = scenarioSignal(s);
        const std::vector<Chunk> chunks = schedule(in.size(), s.seed);
        const std::vector<float> reference = runEngine(in, chunks, Path::perSample);
        for (const Path path : { Path::block, Path::mixed })
        {
            const Deviation d = compare(reference, runEngine(in, chunks, path));
            ASSERT_GT(d.peak, 0.1) << "the signal must drive the engine";
            EXPECT_EQ(d.nonFiniteMismatches, 0u) << s.name;
            EXPECT_LE(d.largest, allowedDeviation * d.peak) << s.name << ", sample " << d.at;
            report("engine", s, path, d);
        }
    }
}

TEST_F(OptimisedPath, StereoStageStaysWithinMinus120DecibelsOfThePerSampleStage)
{
    amp::vectormath::useLevel(amp::vectormath::bestLevel());
    for (const Scenario& s : scenarios)
    {
        const std::vector<float> in = scenarioSignal(s);
        const std::vector<Chunk> chunks = schedule(in.size(), s.seed);
        const std::vector<float> reference = runStereo(in, chunks, Path::perSample);
        for (const Path path : { Path::block, Path::mixed })
        {
            const Deviation d = compare(reference, runStereo(in, chunks, path));
            ASSERT_GT(d.peak, 0.01) << "the signal must reach the side channel";
            EXPECT_EQ(d.nonFiniteMismatches, 0u) << s.name;
            EXPECT_LE(d.largest, allowedDeviation * d.peak) << s.name << ", sample " << d.at;
            report("stereo stage", s, path, d);
        }
    }
}

TEST_F(OptimisedPath, WithTheCLibrarysArithmeticTheBlockPathsAreThePerSamplePathsBitForBit)
{
    ASSERT_TRUE(amp::vectormath::useLevel(Level::reference));
    for (const Scenario& s : scenarios)
    {
        const std::vector<float> in = scenarioSignal(s);
        const std::vector<Chunk> chunks = schedule(in.size(), s.seed);
        const std::vector<float> engineReference = runEngine(in, chunks, Path::perSample);
        const std::vector<float> stereoReference = runStereo(in, chunks, Path::perSample);
        for (const Path path : { Path::block, Path::mixed })
        {
            EXPECT_EQ(compare(engineReference, runEngine(in, chunks, path)).differingBits, 0u) << s.name;
            EXPECT_EQ(compare(stereoReference, runStereo(in, chunks, path)).differingBits, 0u) << s.name;
        }
    }
}

// A non-finite output resets the engine and gives 0 for that sample, then processing continues
// from the reset state. An owner that writes a master gain near the largest float makes the
// output overflow on loud samples only, so the engine resets again and again in mid-block.
TEST_F(OptimisedPath, OutputGuardResetsOnTheSameSamplesAsThePerSampleEngine)
{
    ASSERT_TRUE(amp::vectormath::useLevel(Level::reference));
    const std::vector<float> in = guitarLike(1.0, 3);
    const std::vector<Chunk> chunks = schedule(in.size(), 3);
    const auto hugeMaster = [](amp::Engine& engine) {
        amp::EngineTargets targets = engine.getTargets();
        targets.master = 3.0e38f;
        engine.setParameters(engine.getParameters(), targets);
    };
    const std::vector<float> reference = runEngine(in, chunks, Path::perSample, hugeMaster);

    std::size_t guarded = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        guarded += reference[i] == 0.0f && in[i] != 0.0f;
    ASSERT_GT(guarded, 100u) << "the guard must act often for this to test anything";

    for (const Path path : { Path::block, Path::mixed })
        EXPECT_EQ(compare(reference, runEngine(in, chunks, path, hugeMaster)).differingBits, 0u);
}

// The kernels give the same bits on every instruction set, so the whole amplifier does too: the
// plug-in sounds the same on every machine.
TEST_F(OptimisedPath, EveryInstructionSetGivesTheSameAmplifier)
{
    const std::vector<float> in = scenarioSignal(scenarios[1]);
    const std::vector<Chunk> chunks = schedule(in.size(), 7);
    ASSERT_TRUE(amp::vectormath::useLevel(Level::scalar));
    const std::vector<float> engine = runEngine(in, chunks, Path::block);
    const std::vector<float> stereo = runStereo(in, chunks, Path::block);
    for (const Level level : amp::vectormath::allLevels)
    {
        if (level == Level::reference || level == Level::scalar || !amp::vectormath::isAvailable(level))
            continue;
        amp::vectormath::useLevel(level);
        EXPECT_EQ(compare(engine, runEngine(in, chunks, Path::block)).differingBits, 0u)
            << amp::vectormath::levelName(level);
        EXPECT_EQ(compare(stereo, runStereo(in, chunks, Path::block)).differingBits, 0u)
            << amp::vectormath::levelName(level);
    }
}

// The stereo stage's two energy stages see the same input and drive, so they share their signal
// state and the pair runs as one; a pair that has been fed differently is recognised.
TEST_F(OptimisedPath, EnergyPairMatchesTwoSeparateStagesAndIsRecognisedOnlyWhenItShares)
{
    const std::vector<float> in = guitarLike(0.25, 9);
    const auto n = static_cast<int>(in.size());
    std::vector<float> drive(in.size()), lowBalance(in.size()), highBalance(in.size()), memory(in.size(), 0.4f);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        drive[i] = 4.0f + 3.0f * static_cast<float>(i) / static_cast<float>(n);
        lowBalance[i] = 0.3f;
        highBalance[i] = 0.7f;
    }

    for (const Level level : { Level::reference, amp::vectormath::bestLevel() })
    {
        amp::vectormath::useLevel(level);
        amp::HybridEnergy first, second, firstAlone, secondAlone;
        for (amp::HybridEnergy* e : { &first, &second, &firstAlone, &secondAlone })
            e->prepare(engineRate);
        ASSERT_TRUE(first.sharesSignalStateWith(second));

        std::vector<float> pairFirst(in.size()), pairSecond(in.size()), aloneFirst(in.size()), aloneSecond(in.size());
        for (int start = 0; start < n; start += 1000)
        {
            const int length = std::min(1000, n - start);
            // As the stereo stage runs the pair: one pass of both up to their shapers, then each
            // stage's mix and DC blocker sample by sample.
            for (int at = start; at < start + length; at += amp::HybridEnergy::maxPassLength)
            {
                const int passLength = std::min(amp::HybridEnergy::maxPassLength, start + length - at);
                amp::HybridEnergy* const pair[2] = { &first, &second };
                const float* const balances[2] = { lowBalance.data() + at, highBalance.data() + at };
                amp::HybridEnergy::Pass pass;
                amp::HybridEnergy::beginPass(pass, pair, 2, in.data() + at, drive.data() + at, 24.0f, balances,
                                             memory.data() + at, passLength);
                float* const outputs[2] = { pairFirst.data() + at, pairSecond.data() + at };
                for (int s = 0; s < 2; ++s)
                {
                    auto dc = pass.blocker(s);
                    for (int i = 0; i < passLength; ++i)
                        outputs[s][i] = pass.output(s, i, dc);
                    pass.keep(s, dc);
                }
                amp::HybridEnergy::endPass(pass);
            }
            firstAlone.processBlock(in.data() + start, drive.data() + start, 24.0f, lowBalance.data() + start,
                                    memory.data() + start, aloneFirst.data() + start, length);
            secondAlone.processBlock(in.data() + start, drive.data() + start, 24.0f, highBalance.data() + start,
                                     memory.data() + start, aloneSecond.data() + start, length);
        }
        EXPECT_EQ(compare(aloneFirst, pairFirst).differingBits, 0u) << amp::vectormath::levelName(level);
        EXPECT_EQ(compare(aloneSecond, pairSecond).differingBits, 0u) << amp::vectormath::levelName(level);
        EXPECT_GT(compare(pairFirst, pairSecond).largest, 0.0) << "the balances differ, so must the outputs";
        EXPECT_TRUE(first.sharesSignalStateWith(second));
        EXPECT_TRUE(first.getWeights() != second.getWeights());

        second.process(0.1f, 4.0f, 24.0f, 0.7f, 0.4f);
        EXPECT_FALSE(first.sharesSignalStateWith(second));
    }
}

// Each stage's block entry point on its own, with the C library's arithmetic: bit for bit what
// its process gives, in blocks of any length, with the per-sample path taking over in between.
TEST_F(OptimisedPath, StageBlocksAreTheirPerSampleStagesBitForBit)
{
    ASSERT_TRUE(amp::vectormath::useLevel(Level::reference));
    const std::vector<float> in = guitarLike(0.5, 11);
    const auto n = static_cast<int>(in.size());
    Random random(12);
    std::vector<float> g(in.size()), b(in.size()), balance(in.size()), memory(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        g[i] = 1.0f + 60.0f * t;
        b[i] = t;
        balance[i] = 1.0f - t;
        memory[i] = 0.5f * t;
    }
    std::vector<int> lengths;
    for (int total = 0; total < n;)
    {
        lengths.push_back(std::min(1 + random.below(400), n - total));
        total += lengths.back();
    }

    // Voice stages of the three kinds.
    for (int kind = 0; kind < 3; ++kind)
    {
        amp::BaseVoice a, c;
        a.prepare(engineRate, kind);
        c.prepare(engineRate, kind);
        std::vector<float> expected(in.size()), got(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            expected[i] = a.process(in[i], g[i], b[i]);
        std::size_t position = 0;
        for (std::size_t k = 0; k < lengths.size(); ++k)
        {
            const int length = lengths[k];
            if (k % 3 == 2)
                for (int i = 0; i < length; ++i)
                    got[position + i] = c.process(in[position + i], g[position + i], b[position + i]);
            else
                c.processBlock(in.data() + position, g.data() + position, b.data() + position, got.data() + position,
                               length);
            position += static_cast<std::size_t>(length);
        }
        EXPECT_EQ(compare(expected, got).differingBits, 0u) << "voice stage of kind " << kind;
    }

    // The energy stage.
    {
        amp::HybridEnergy a, c;
        a.prepare(engineRate);
        c.prepare(engineRate);
        std::vector<float> expected(in.size()), got(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            expected[i] = a.process(in[i], g[i], 20.0f, balance[i], memory[i]);
        std::size_t position = 0;
        for (std::size_t k = 0; k < lengths.size(); ++k)
        {
            const int length = lengths[k];
            if (k % 3 == 2)
                for (int i = 0; i < length; ++i)
                    got[position + i] = c.process(in[position + i], g[position + i], 20.0f, balance[position + i],
                                                  memory[position + i]);
            else
                c.processBlock(in.data() + position, g.data() + position, 20.0f, balance.data() + position,
                               memory.data() + position, got.data() + position, length);
            position += static_cast<std::size_t>(length);
        }
        EXPECT_EQ(compare(expected, got).differingBits, 0u) << "energy stage";
    }

    // Sustain and wall, with the controls at and away from 0. Their block path has no shaper, so
    // it is the per-sample path bit for bit on every instruction set, not only with the C
    // library's arithmetic.
    for (const Level level : amp::vectormath::allLevels)
        for (const float sustain : { 0.0f, 0.8f })
            for (const float wall : { 0.0f, 0.6f })
            {
                if (!amp::vectormath::useLevel(level))
                    continue;
                amp::SustainWall a, c;
                a.prepare(engineRate);
                c.prepare(engineRate);
                std::vector<float> expected(in.size()), got(in.size());
                for (std::size_t i = 0; i < in.size(); ++i)
                    expected[i] = a.process(in[i], sustain, wall);
                std::size_t position = 0;
                for (const int length : lengths)
                {
                    c.processBlock(in.data() + position, sustain, wall, got.data() + position, length);
                    position += static_cast<std::size_t>(length);
                }
                EXPECT_EQ(compare(expected, got).differingBits, 0u)
                    << "sustain " << sustain << ", wall " << wall << ", " << amp::vectormath::levelName(level);
            }
}

} // namespace
