/*
 * Tests the plug-in's processor through the calls a host makes: the parameter layout against
 * orx::parameterTable, how stored values are read back and clamped, programs, buses, preparation
 * and latency, chunking of long blocks, bad input, the power and width fades, the scope ring,
 * answers to host writes, and what happens to values written before the first block. Most tests
 * build a processor, call prepareToPlay, and then feed a mono signal through `run`, which calls
 * processBlock block by block and gathers both output channels. State carries over between `run`
 * calls on the same processor, and some tests rely on that. The FirstBlock tests compare two
 * processors that reach the same values by different call orders, and they expect bit-identical
 * output.
 */
#include "ORXProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using orx::Param;

// Used both as input samples and as a value stored straight into a parameter, to show that neither
// reaches the output or the parameter record as NaN.
const float nan = std::numeric_limits<float>::quiet_NaN();

// Takes values in the parameter's own units, as the tests show: 30 for gain, a choice index such
// as 5 for the cabinet, 0 or 1 for power. It does not take a 0..1 fraction.
void setPlain(ORXProcessor& p, const char* id, float plain)
{
    p.set(id, plain);
}

// Runs `input` through the processor in host blocks of `blockSize` and returns both output
// channels. The buffer has as many channels as the processor's larger bus.
struct Output
{
    // Both vectors hold one entry per input sample. The right one holds zeros when the processor
    // has only one channel.
    std::vector<float> left, right;
};

// Fills channel 0 from `input` and channel 1 from `rightIn`, or with zeros when it is null.
// Channels above 1 are cleared and never read. The final block may be shorter: 24000 samples in
// blocks of 300 make 80 full blocks, and 4800 in blocks of 128 make 37 blocks of 128 plus one of
// 64. The processor is not reset, so calling this again continues from where the last call ended.
Output run(ORXProcessor& p, const std::vector<float>& input, int blockSize, const std::vector<float>* rightIn = nullptr)
{
    // The larger bus sets the buffer width. A mono-in, stereo-out processor therefore gets two
    // channels, and a mono-out one gets as many as its input.
    const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    Output out;
    out.left.reserve(input.size());
    out.right.reserve(input.size());
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min(input.size() - start, static_cast<std::size_t>(blockSize)));
        // The fourth argument keeps the cleared space alone, and the fifth avoids reallocating.
        // The buffer keeps its first allocation and only its visible length changes, so
        // processBlock sees exactly `n` samples.
        buffer.setSize(channels, n, false, false, true);
        buffer.clear();
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample(0, i, input[start + static_cast<std::size_t>(i)]);
            if (channels > 1)
                buffer.setSample(1, i, rightIn != nullptr ? (*rightIn)[start + static_cast<std::size_t>(i)] : 0.0f);
        }
        p.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back(buffer.getSample(0, i));
            out.right.push_back(channels > 1 ? buffer.getSample(1, i) : 0.0f);
        }
    }
    return out;
}

// The default arguments match the rate and block size most tests assume, so scope counts and fade
// steps below are worked at 48 kHz.
std::unique_ptr<ORXProcessor> prepared(double rate = 48000.0, int block = 128)
{
    auto p = std::make_unique<ORXProcessor>();
    p->prepareToPlay(rate, block);
    return p;
}

//==============================================================================
// Parameters and voices

TEST(Parameters, LayoutMatchesTheTable)
{
    // Walks every parameter in host order. Each one must carry the table's ID, name, version hint
    // 1, automatable flag, default and range. Floating parameters must also have a linear range in
    // steps of 0.01.
    ORXProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), orx::numParameters);
    for (int i = 0; i < orx::numParameters; ++i)
    {
        const auto& info = orx::parameterTable[static_cast<std::size_t>(i)];
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->getParameterID(), juce::String(info.id));
        EXPECT_EQ(withId->getName(100), juce::String(info.name));
        EXPECT_EQ(withId->getVersionHint(), 1);
        EXPECT_EQ(withId->isAutomatable(), orx::isAutomatable(static_cast<Param>(i))) << info.id;
        // Before anything is written, value() must return the table's default.
        EXPECT_FLOAT_EQ(p.value(info.id), info.defaultValue) << info.id;
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getNormalisableRange().start, info.minimum) << info.id;
        EXPECT_EQ(ranged->getNormalisableRange().end, info.maximum) << info.id;
        if (info.kind == orx::ParamKind::floating)
        {
            EXPECT_EQ(ranged->getNormalisableRange().interval, 0.01f);
            EXPECT_EQ(ranged->getNormalisableRange().skew, 1.0f);
        }
    }
    // The cabinet has six choices. Index 0 is the built-in filter and index 5 turns the cabinet
    // off, and later tests use those indices.
    auto* cab = dynamic_cast<juce::AudioParameterChoice*>(params[orx::index(Param::cab)]);
    ASSERT_NE(cab, nullptr);
    EXPECT_EQ(cab->choices, juce::StringArray({ "Original filter", "V30 / SM57", "DV-77 / SM57",
                                                 "Greenback / SM57", "Greenback / e606", "Cabinet off" }));
    auto* voice = dynamic_cast<juce::AudioParameterChoice*>(params[orx::index(Param::voice)]);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->choices, juce::StringArray({ "PD001", "Lead", "Bite", "Tight" }));
    EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(params[orx::index(Param::power)]), nullptr);
}

TEST(Parameters, ValueReplacesUnknownAndNonFinite)
{
    ORXProcessor p;
    // Unknown IDs, the empty ID and IDs that differ only in case all read as 0.
    EXPECT_EQ(p.value("volume"), 0.0f);
    EXPECT_EQ(p.value(""), 0.0f);
    EXPECT_EQ(p.value("Gain"), 0.0f); // IDs match exactly

    // Writing through the raw atomic skips the parameter's own range handling. This way value()
    // and parameters() see a NaN that only they can replace.
    p.parameterTree.getRawParameterValue("master")->store(nan);
    p.parameterTree.getRawParameterValue("gain")->store(nan);
    // A NaN does not read back as the same value for every parameter: master gives -18 and gain
    // gives 0.
    EXPECT_EQ(p.value("master"), -18.0f);
    EXPECT_EQ(p.value("gain"), 0.0f);
    const auto record = p.parameters();
    EXPECT_EQ(record.gain, 0.0f); // value() already replaced it, so not the record's 12
    EXPECT_EQ(record.master, -18.0f);

    p.parameterTree.getRawParameterValue("bass")->store(std::numeric_limits<float>::infinity());
    p.parameterTree.getRawParameterValue("width")->store(7.0f);
    // The out-of-range values are clamped. Width 7 becomes 1, and voice -5 becomes index 0, whose
    // record code is 4 (see the voice table in the next test).
    p.parameterTree.getRawParameterValue("voice")->store(-5.0f);
    const auto r2 = p.parameters();
    EXPECT_EQ(r2.bass, 0.0f);
    EXPECT_EQ(r2.width, 1.0f);
    EXPECT_EQ(r2.voice, 4);
}

// The record holds a code for each voice that is not its index (0→4, 1→7, 2→8, 3→9). Writing the
// voice parameter also changes the current program. Of the cabinet choices, only index 0 sets
// builtInFilter.
TEST(Parameters, RecordFollowsVoiceAndCabinet)
{
    ORXProcessor p;
    const struct
    {
        float voice;
        int code;
    } voices[] = { { 0, 4 }, { 1, 7 }, { 2, 8 }, { 3, 9 } };
    for (const auto& v : voices)
    {
        setPlain(p, "voice", v.voice);
        EXPECT_EQ(p.getCurrentProgram(), static_cast<int>(v.voice));
        EXPECT_EQ(p.parameters().voice, v.code);
    }
    for (int cab = 0; cab <= 5; ++cab)
    {
        setPlain(p, "cab", static_cast<float>(cab));
        EXPECT_EQ(p.parameters().builtInFilter, cab == 0) << cab;
    }
    setPlain(p, "gain", 30.0f);
    setPlain(p, "sustain", 0.333f); // snaps to hundredths like any host write
    const auto r = p.parameters();
    EXPECT_EQ(r.gain, 30.0f);
    // 0.333 is snapped to 0.33, so the check uses float equality within rounding rather than exact
    // equality.
    EXPECT_FLOAT_EQ(r.sustain, 0.33f);
}

TEST(Programs, VoiceNamesAndFactoryVoices)
{
    ORXProcessor p;
    // voiceName clamps its index at both ends: -1 gives the first voice and 7 gives the last.
    // getProgramName does the same for 99.
    EXPECT_STREQ(ORXProcessor::voiceName(-1), "PD001");
    EXPECT_STREQ(ORXProcessor::voiceName(2), "Bite");
    EXPECT_STREQ(ORXProcessor::voiceName(7), "Tight");
    EXPECT_EQ(p.getNumPrograms(), 4);
    EXPECT_EQ(p.getProgramName(1), "Lead");
    EXPECT_EQ(p.getProgramName(99), "Tight");

    // These are set before the program is loaded. They show that loading a program rewrites the
    // cabinet (5 becomes 1) but leaves power off.
    setPlain(p, "power", 0.0f);
    setPlain(p, "cab", 5.0f);
    p.setCurrentProgram(0);
    EXPECT_EQ(p.value("power"), 0.0f);
    EXPECT_EQ(p.value("cab"), 1.0f);
    EXPECT_EQ(p.value("voice"), 0.0f);
    EXPECT_FLOAT_EQ(p.value("master"), -11.7f);
    EXPECT_FLOAT_EQ(p.value("asymmetry"), 1.0f);
    EXPECT_FLOAT_EQ(p.value("width"), 0.58f);
    EXPECT_FLOAT_EQ(p.value("bass"), 5.7f);

    // Program 9 is clamped to the last program, 3. Power, set to 0 earlier, is still 0 after this
    // second program change.
    p.setCurrentProgram(9);
    EXPECT_EQ(p.getCurrentProgram(), 3);
    EXPECT_FLOAT_EQ(p.value("master"), -16.8f);
    EXPECT_FLOAT_EQ(p.value("sustain"), 0.75f);
    EXPECT_FLOAT_EQ(p.value("width"), 0.08f);
    EXPECT_FLOAT_EQ(p.value("color"), 0.8f);
    EXPECT_EQ(p.value("power"), 0.0f);

    // A negative program number is clamped to program 0.
    p.setCurrentProgram(-4);
    EXPECT_EQ(p.getCurrentProgram(), 0);
}

TEST(Parameters, SetIgnoresUnknownIds)
{
    ORXProcessor p;
    p.set("volume", 3.0f);
    p.set(nullptr, 3.0f);
    // Neither the unknown ID nor the null ID touched anything, so gain still has its default of
    // 24.
    EXPECT_FLOAT_EQ(p.value("gain"), 24.0f);
}

//==============================================================================
// Frame and block driver

TEST(Processor, IdentityAndBuses)
{
    ORXProcessor p;
    EXPECT_EQ(p.getName(), "ORX640");
    // The tail the processor reports to the host is one second.
    EXPECT_EQ(p.getTailLengthSeconds(), 1.0);
    EXPECT_TRUE(p.acceptsMidi()); // MIDI in, for program changes and learnt controllers; none out
    EXPECT_FALSE(p.producesMidi());
    EXPECT_TRUE(p.hasEditor());
    ASSERT_EQ(p.getBusCount(true), 1);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(true, 0)->getName(), "Guitar");
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p.getTotalNumInputChannels(), 1);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    // Each bus may be mono or stereo in any pairing. A disabled bus, 5.1 or quadraphonic is
    // refused.
    const struct
    {
        Set in, out;
        bool ok;
    } layouts[] = {
        { Set::mono(), Set::stereo(), true },    { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },  { Set::stereo(), Set::mono(), true },
        { Set::disabled(), Set::stereo(), false }, { Set::mono(), Set::disabled(), false },
        { Set::create5point1(), Set::stereo(), false }, { Set::mono(), Set::quadraphonic(), false },
    };
    for (const auto& l : layouts)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(l.in);
        layout.outputBuses.add(l.out);
        EXPECT_EQ(p.checkBusesLayoutSupported(layout), l.ok) << l.in.getDescription() << " " << l.out.getDescription();
    }
}

// Preparing is called again on the same processor for each rate. Every call must set the chunk
// size to the block size, with 0 becoming 1, and put the cabinet, power and width fades at the
// values checked below. The look-ahead column is the rate in kHz rounded up (44.1 kHz gives 45).
// The latency must lie between it plus 2 and it plus 20 samples.
TEST(Processor, PrepareSetsChunkFadesAndLatency)
{
    ORXProcessor p;
    // The latency is read before any preparation. At 48 kHz, preparing must give the same number,
    // so the value a host sees first already matches the usual setup.
    const int defaultLatency = p.getLatencySamples();
    EXPECT_GT(defaultLatency, 48);
    const struct
    {
        double rate;
        int block;
        int lookAhead;
    } cases[] = { { 44100.0, 64, 45 }, { 48000.0, 128, 48 }, { 96000.0, 0, 96 }, { 192000.0, 4096, 192 } };
    for (const auto& c : cases)
    {
        p.prepareToPlay(c.rate, c.block);
        EXPECT_EQ(p.getChunkSize(), std::max(1, c.block));
        EXPECT_EQ(p.getActiveCab(), 3);
        EXPECT_EQ(p.getCabFade(), 1.0f);
        EXPECT_EQ(p.getPowerFade(), 1.0f);
        EXPECT_EQ(p.getWidthFade(), 0.0f);
        // Look-ahead plus the latencies of both oversamplers, which are whole samples here.
        EXPECT_EQ(p.getLatencySamples(), p.computeLatency());
        EXPECT_GE(p.getLatencySamples(), c.lookAhead + 2);
        EXPECT_LE(p.getLatencySamples(), c.lookAhead + 20);
        if (c.rate == 48000.0)
            EXPECT_EQ(p.getLatencySamples(), defaultLatency);
    }
}

// An empty block must still publish its peaks, as zero. Otherwise the meters would keep showing
// the last real block. It must not advance the scope either.
TEST(Processor, EmptyBlockPublishesZeroPeaks)
{
    auto p = prepared();
    run(*p, orxtest::pluckedString(48000.0, 0.05), 128);
    EXPECT_GT(p->inputPeak.load(), 0.0f);
    EXPECT_GT(p->outputPeak.load(), 0.0f);
    const int scopeCount = p->getScopeWriteCount();
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    p->processBlock(empty, midi);
    EXPECT_EQ(p->inputPeak.load(), 0.0f);
    EXPECT_EQ(p->outputPeak.load(), 0.0f);
    EXPECT_EQ(p->getScopeWriteCount(), scopeCount);
}

TEST(Processor, LongBlocksAreCutIntoChunks)
{
    // A 300-sample host block with a prepared size of 128 is processed as 128 + 128 + 44: the
    // same as three host blocks of those sizes.
    const auto input = orxtest::pluckedString(48000.0, 0.5);
    auto a = prepared(48000.0, 128);
    auto b = prepared(48000.0, 128);
    const auto whole = run(*a, input, 300);
    Output pieces;
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start + 300 <= input.size(); start += 300)
    {
        std::size_t offset = start;
        for (const int n : { 128, 128, 44 })
        {
            buffer.setSize(2, n, false, false, true);
            buffer.clear();
            for (int i = 0; i < n; ++i)
                buffer.setSample(0, i, input[offset + static_cast<std::size_t>(i)]);
            offset += static_cast<std::size_t>(n);
            b->processBlock(buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                pieces.left.push_back(buffer.getSample(0, i));
                pieces.right.push_back(buffer.getSample(1, i));
            }
        }
    }
    // Only whole 300-sample host blocks were fed to `b`, so both runs are compared over that many
    // samples.
    ASSERT_EQ(pieces.left.size(), (input.size() / 300) * 300);
    for (std::size_t i = 0; i < pieces.left.size(); ++i)
    {
        ASSERT_EQ(whole.left[i], pieces.left[i]) << i;
        ASSERT_EQ(whole.right[i], pieces.right[i]) << i;
    }
}

// A run of all-NaN input must give exactly the output of silence and an input peak of 0, which
// shows bad samples are zeroed before any stage sees them.
TEST(Processor, NanInputBehavesLikeSilence)
{
    auto a = prepared();
    auto b = prepared();
    const auto quiet = run(*a, std::vector<float>(4800, 0.0f), 128);
    const auto bad = run(*b, std::vector<float>(4800, nan), 128);
    EXPECT_EQ(b->inputPeak.load(), 0.0f);
    EXPECT_EQ(quiet.left, bad.left);
    EXPECT_EQ(quiet.right, bad.right);

    // Bursts of bad samples in real signal: the output stays finite and in range.
    auto input = orxtest::pluckedString(48000.0, 1.0);
    // A bad sample every 1733 samples, starting at 100, cycling NaN, infinity, 3e9: i = 100 gives
    // 100/1733 = 0 (NaN), 1833 gives 1 (infinity), 3566 gives 2 (3e9).
    for (std::size_t i = 100; i < input.size(); i += 1733)
        input[i] = (i / 1733) % 3 == 0 ? nan : ((i / 1733) % 3 == 1 ? std::numeric_limits<float>::infinity() : 3.0e9f);
    // `b` is reused after its silent run, and the odd block size of 96 adds chunking to the check.
    const auto out = run(*b, input, 96);
    for (std::size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        ASSERT_LE(std::fabs(out.left[i]), 0.98f);
        ASSERT_LE(std::fabs(out.right[i]), 0.98f);
    }
}

// With power off at preparation, the fade starts at 0 and every output sample is exactly zero. The
// fade moves 1/480 per sample, which is 10 ms at 48 kHz: 240 samples give 0.5 and 480 give 1.
// Switching off again moves it back down at the same rate.
TEST(Processor, PowerFadesOverTenMilliseconds)
{
    ORXProcessor p;
    p.set("power", 0.0f);
    p.prepareToPlay(48000.0, 480);
    EXPECT_EQ(p.getPowerFade(), 0.0f);
    const auto input = orxtest::pluckedString(48000.0, 0.2);
    const auto off = run(p, input, 480);
    for (std::size_t i = 0; i < off.left.size(); ++i)
        ASSERT_TRUE(off.left[i] == 0.0f && off.right[i] == 0.0f) << i;

    // Switched on: the fade climbs by 1/480 per sample and is complete after 480 samples.
    p.set("power", 1.0f);
    juce::AudioBuffer<float> buffer(2, 240);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock(buffer, midi);
    EXPECT_NEAR(p.getPowerFade(), 0.5f, 1e-4f);
    p.processBlock(buffer, midi);
    EXPECT_EQ(p.getPowerFade(), 1.0f);

    // The engine ran all along: power only fades the output.
    p.set("power", 0.0f);
    p.processBlock(buffer, midi);
    EXPECT_NEAR(p.getPowerFade(), 0.5f, 1e-4f);
}

// At width 0 the fade stays at 0 and both outputs are identical. A width of 0.01 already drives
// the fade to 1 within half a second, and the channels then differ.
TEST(Processor, WidthZeroGivesIdenticalChannels)
{
    ORXProcessor p;
    p.set("width", 0.0f);
    p.prepareToPlay(48000.0, 128);
    const auto out = run(p, orxtest::pluckedString(48000.0, 0.5), 128);
    EXPECT_EQ(p.getWidthFade(), 0.0f);
    EXPECT_EQ(out.left, out.right);

    // Any width above zero ramps the side channel in fully.
    p.set("width", 0.01f);
    const auto wide = run(p, orxtest::pluckedString(48000.0, 0.5), 128);
    EXPECT_EQ(p.getWidthFade(), 1.0f);
    EXPECT_NE(wide.left, wide.right);
}

// A mono output must carry the stereo result mixed exactly as (L + R) * 0.5 in float. A stereo
// input must ignore its right channel: random noise fed there leaves both outputs equal to the
// mono-input reference.
TEST(Processor, MonoOutputMixesAndRightInputIsIgnored)
{
    const auto input = orxtest::pluckedString(48000.0, 0.3);
    auto stereo = prepared();
    const auto ref = run(*stereo, input, 128);

    // Mono output bus: the host receives (L + R) / 2.
    ORXProcessor mono;
    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add(juce::AudioChannelSet::mono());
    monoLayout.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(mono.setBusesLayout(monoLayout));
    mono.prepareToPlay(48000.0, 128);
    const auto monoOut = run(mono, input, 128);
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(monoOut.left[i], (ref.left[i] + ref.right[i]) * 0.5f) << i;

    // Stereo input bus: whatever arrives on the right is never read.
    ORXProcessor twoIn;
    juce::AudioProcessor::BusesLayout stereoLayout;
    stereoLayout.inputBuses.add(juce::AudioChannelSet::stereo());
    stereoLayout.outputBuses.add(juce::AudioChannelSet::stereo());
    ASSERT_TRUE(twoIn.setBusesLayout(stereoLayout));
    twoIn.prepareToPlay(48000.0, 128);
    std::vector<float> noise(input.size());
    orxtest::Lcg rng;
    for (auto& v : noise)
        v = rng.uniform() - 0.5f;
    const auto twoOut = run(twoIn, input, 128, &noise);
    EXPECT_EQ(twoOut.left, ref.left);
    EXPECT_EQ(twoOut.right, ref.right);
}

// One scope value is stored per 16 input samples: 4800 samples give 300 values, and the position
// matches the count. The ring and the decimation phase both survive a new preparation. After 8
// more samples the total is 4808, and 4808/16 leaves 300 full values; 8 more make 4816, giving
// 301.
TEST(Processor, ScopeRingDecimatesAndSurvivesPreparation)
{
    auto p = prepared(48000.0, 128);
    run(*p, orxtest::pluckedString(48000.0, 0.1), 100); // 4800 samples, 300 scope values
    EXPECT_EQ(p->getScopeWriteCount(), 300);
    EXPECT_EQ(p->scopePosition.load(), 300);
    float stored = 0.0f;
    for (const auto& s : p->scope)
        stored = std::max(stored, std::fabs(s.load()));
    EXPECT_GT(stored, 0.0f);

    // A new preparation neither clears the ring nor restarts the decimation count.
    p->prepareToPlay(44100.0, 64);
    float kept = 0.0f;
    for (const auto& s : p->scope)
        kept = std::max(kept, std::fabs(s.load()));
    EXPECT_EQ(kept, stored);
    run(*p, std::vector<float>(8, 0.0f), 8); // 4800 + 8 samples: 300 full, then 8 more
    EXPECT_EQ(p->getScopeWriteCount(), 300);
    run(*p, std::vector<float>(8, 0.0f), 8);
    EXPECT_EQ(p->getScopeWriteCount(), 301);
}

TEST(Processor, ScopeCountNeverOverflows)
{
    // Weeks of processing, compressed: start the count just before its wrap point.
    auto p = prepared(48000.0, 128);
    // The count is started 3 below its wrap point, so 300 writes wrap it once and end at 297.
    const int start = ORXProcessor::scopeCountWrap - 3;
    p->setScopeWriteCountForTesting(start);
    run(*p, orxtest::pluckedString(48000.0, 0.1), 128); // 300 scope values
    const int count = p->getScopeWriteCount();
    EXPECT_EQ(count, 297);
    EXPECT_EQ(p->scopePosition.load(), 297);
    // The slot sequence is unbroken: modulo 512 the count advanced by 300.
    EXPECT_EQ((start + 300) % ORXProcessor::scopeSize, count % ORXProcessor::scopeSize);
    EXPECT_EQ(ORXProcessor::scopeCountWrap % ORXProcessor::scopeSize, 0);
}

// Every voice at four rates, alternating the built-in filter (cab 0) and cabinet off (cab 5). The
// output must stay finite, at most 0.98 in magnitude, and above 0.001 so it cannot pass by being
// silent.
TEST(Processor, EveryVoiceAndCabinetAtEveryRateStaysFiniteAndInRange)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto input = orxtest::pluckedString(rate, 0.25);
        for (int voice = 0; voice < 4; ++voice)
        {
            ORXProcessor p;
            p.setCurrentProgram(voice);
            p.set("cab", static_cast<float>(voice % 2 == 0 ? 0 : 5));
            p.prepareToPlay(rate, 512);
            const auto out = run(p, input, 512);
            float peak = 0.0f;
            for (std::size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]));
                peak = std::max({ peak, std::fabs(out.left[i]), std::fabs(out.right[i]) });
            }
            EXPECT_LE(peak, 0.98f) << rate << " voice " << voice;
            EXPECT_GT(peak, 0.001f) << rate << " voice " << voice;
        }
    }
}

// processBlock without prepareToPlay must clear the buffer rather than pass the 0.5 input through.
TEST(Processor, UnpreparedProcessorAnswersWithSilence)
{
    ORXProcessor p;
    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample(0, i, 0.5f);
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
}

} // namespace

// A host that writes a fraction of a step to a choice or a switch, or a value that is not a number
// to any parameter, hears the value the parameter took with the next block (the framework passes
// what listeners hear on the audio thread to the host: VST3 output parameter changes, LV2
// patch:Set). Exact steps and continuous values between hundredths are not answered.
TEST(Processor, HostWritesThatReadBackOtherwiseAreAnsweredWithTheNextBlock)
{
    // Records the index and normalised value of every change the parameters report, in the order
    // they arrive.
    struct Heard : juce::AudioProcessorParameter::Listener
    {
        std::vector<std::pair<int, float>> values;
        void parameterValueChanged(int index, float value) override { values.emplace_back(index, value); }
        void parameterGestureChanged(int, bool) override {}
    };
    ORXProcessor p;
    p.prepareToPlay(48000.0, 64);
    const auto& params = p.getParameters();
    Heard heard;
    for (auto* parameter : params)
        parameter->addListener(&heard);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    // setValueNotifyingHost itself reports to the listener. The list is cleared after the write,
    // so only what processBlock reports is returned.
    const auto writeThenPlay = [&](orx::Param param, float written) {
        auto* parameter = params[orx::index(param)];
        parameter->setValueNotifyingHost(written); // as the framework passes a host's write on
        heard.values.clear();
        buffer.clear();
        p.processBlock(buffer, midi);
        return heard.values;
    };
    using Answer = std::vector<std::pair<int, float>>;
    // The worked steps: voice 0.46 over four choices snaps to index 1, which is 1/3; power 0.849
    // becomes 1; cab 0.33 over six choices is 0.33 × 5 = 1.65, which rounds to index 2, or 2/5 =
    // 0.4. A NaN written to gain is answered with the gain held before the write.
    EXPECT_EQ(writeThenPlay(orx::Param::voice, 0.46f), (Answer { { orx::index(orx::Param::voice), 1.0f / 3.0f } }));
    EXPECT_EQ(writeThenPlay(orx::Param::power, 0.849f), (Answer { { orx::index(orx::Param::power), 1.0f } }));
    EXPECT_EQ(writeThenPlay(orx::Param::cab, 0.33f), (Answer { { orx::index(orx::Param::cab), 0.4f } }));
    const float gain = params[orx::index(orx::Param::gain)]->getValue();
    EXPECT_EQ(writeThenPlay(orx::Param::gain, std::numeric_limits<float>::quiet_NaN()),
              (Answer { { orx::index(orx::Param::gain), gain } }));
    EXPECT_TRUE(writeThenPlay(orx::Param::voice, 2.0f / 3.0f).empty()) << "an exact step needs no answer";
    EXPECT_TRUE(writeThenPlay(orx::Param::gain, 0.123456f).empty()) << "a continuous value is not answered";
    // Answered once: the block after is quiet.
    params[orx::index(orx::Param::voice)]->setValueNotifyingHost(0.1f);
    writeThenPlay(orx::Param::power, 1.0f);
    heard.values.clear();
    p.processBlock(buffer, midi);
    EXPECT_TRUE(heard.values.empty());
    for (auto* parameter : params)
        parameter->removeListener(&heard);
}

//==============================================================================
// Values that arrive once the processor is prepared and before its first block (a host's
// controls, a restored state, a program, a user cabinet): they play from the first sample, as if
// they had been in place for long, with no glide from the values the preparation found and no
// fade of a switch.
namespace
{

// `name` labels the case in failure messages. `write` applies the case's values to a processor.
struct Written
{
    const char* name;
    std::function<void(ORXProcessor&)> write;
};

// Two channels of 4800 samples at 48 kHz, 0.1 s each: a sine decaying as exp(-i/400), with the
// channel number added to its phase so left and right differ. The result of make is dereferenced
// directly.
orx::UserImpulse stereoResponse()
{
    juce::AudioBuffer<float> h(2, 4800);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < h.getNumSamples(); ++i)
            h.setSample(c, i, static_cast<float>(std::exp(-i / 400.0) * std::sin(0.3 * i + c)));
    juce::String error;
    return *orx::UserImpulse::make("room.wav", 48000.0, h, error);
}

// Builds a second processor with the wanted values and waits until its user cabinet is loaded, so
// the saved state includes it. The state is then loaded into `p`, which is how a host restores a
// session.
void restoreStateOf(ORXProcessor& p, const std::function<void(ORXProcessor&)>& shape)
{
    ORXProcessor other;
    shape(other);
    other.waitForUserCabinet();
    juce::MemoryBlock state;
    other.getStateInformation(state);
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

// clang-format off
const Written writtenBeforeTheFirstBlock[] = {
    { "master -60",          [](ORXProcessor& p) { p.set("master", -60.0f); } },
    { "master 0",            [](ORXProcessor& p) { p.set("master", 0.0f); } },
    { "gain 0",              [](ORXProcessor& p) { p.set("gain", 0.0f); } },
    { "gain 36, width 1",    [](ORXProcessor& p) { p.set("gain", 36.0f); p.set("width", 1.0f); } },
    { "colour 0, treble +9", [](ORXProcessor& p) { p.set("color", 0.0f); p.set("treble", 9.0f); } },
    { "power off",           [](ORXProcessor& p) { p.set("power", 0.0f); } },
    { "input +12 dB",        [](ORXProcessor& p) { p.set("input", 12.0f); } },
    { "cabinet V30 / SM57",  [](ORXProcessor& p) { p.set("cab", 1.0f); } },
    { "original filter",     [](ORXProcessor& p) { p.set("cab", 0.0f); } },
    { "quality High",        [](ORXProcessor& p) { p.set("quality", 2.0f); } },
    { "program PD001",       [](ORXProcessor& p) { p.setCurrentProgram(0); } },
    { "user cabinet",        [](ORXProcessor& p) { p.loadUserCabinet(stereoResponse()); } },
    { "muted for tuning",    [](ORXProcessor& p) { p.getTuner().startWatching(); p.set("tunerMute", 1.0f); } },
    { "a restored state",    [](ORXProcessor& p) {
          restoreStateOf(p, [](ORXProcessor& o) {
              o.setCurrentProgram(1);
              o.set("master", -45.0f);
              o.set("width", 0.9f);
              o.set("color", 0.2f);
              o.set("cab", 4.0f);
              o.set("input", -6.0f);
          });
      } },
    { "a restored state with its cabinet", [](ORXProcessor& p) {
          restoreStateOf(p, [](ORXProcessor& o) {
              o.loadUserCabinet(stereoResponse());
              o.set("master", -30.0f);
          });
      } },
};
// clang-format on

constexpr double firstBlocksRate = 48000.0;
// Every FirstBlock comparison uses this rate and block size, both for preparing and for the host
// blocks.
constexpr int firstBlocksSize = 128;

// `input` through a processor prepared with its defaults and then given the values.
Output writtenAfterPreparing(const std::function<void(ORXProcessor&)>& write, const std::vector<float>& input)
{
    // The values arrive after prepareToPlay. A user cabinet is loaded asynchronously, so the wait
    // must report completion before any audio runs.
    ORXProcessor p;
    p.prepareToPlay(firstBlocksRate, firstBlocksSize);
    write(p);
    EXPECT_TRUE(p.waitForUserCabinet());
    return run(p, input, firstBlocksSize);
}

// `input` through a processor that had the values when it was prepared.
Output preparedWith(const std::function<void(ORXProcessor&)>& write, const std::vector<float>& input)
{
    // The same values written before prepareToPlay. This is the output that
    // `writtenAfterPreparing` must match bit for bit.
    ORXProcessor p;
    write(p);
    EXPECT_TRUE(p.waitForUserCabinet());
    p.prepareToPlay(firstBlocksRate, firstBlocksSize);
    return run(p, input, firstBlocksSize);
}

// The width at 0 after the values: the stereo stage is silent. (A preparation starts the stereo
// stage's drive, level and colour gliding from where they were, as release 0.1.2 did and the
// reference renders keep; the stage is checked on its own below.)
std::function<void(ORXProcessor&)> narrowed(const std::function<void(ORXProcessor&)>& write)
{
    // Width is written last, so it overrides a case's own width, such as "gain 36, width 1", and
    // the stereo stage drops out of both outputs being compared.
    return [write](ORXProcessor& p) {
        write(p);
        p.set("width", 0.0f);
    };
}

// The largest magnitude over both channels within the first `samples`, capped at each channel's
// length so short outputs are safe to pass.
float peakOfFirst(const Output& out, std::size_t samples)
{
    float highest = 0.0f;
    for (const auto* channel : { &out.left, &out.right })
        for (std::size_t i = 0; i < std::min(samples, channel->size()); ++i)
            highest = std::max(highest, std::fabs((*channel)[i]));
    return highest;
}

// What the preparation found glides or fades nowhere: the output is, sample for sample, that of a
// processor prepared with the values already in place, the attack included.
TEST(FirstBlock, ValuesWrittenAfterPreparingPlayAsIfTheyHadBeenThereWhenPreparing)
{
    const auto input = orxtest::pluckedString(firstBlocksRate, 0.15);
    // 0.03 × 48000 = 1440 samples. The attack falls in this window, and any glide from the
    // prepared values would show there first.
    const auto first30ms = static_cast<std::size_t>(0.03 * firstBlocksRate);
    for (const auto& c : writtenBeforeTheFirstBlock)
    {
        SCOPED_TRACE(c.name);
        const auto written = writtenAfterPreparing(narrowed(c.write), input);
        const auto prepared = preparedWith(narrowed(c.write), input);
        ASSERT_EQ(written.left.size(), prepared.left.size());
        const float peak = peakOfFirst(written, first30ms);
        const float preparedPeak = peakOfFirst(prepared, first30ms);
        // The peaks are compared first, so a failure reports how loud the attack came out against
        // the reference before the sample-by-sample checks.
        EXPECT_EQ(peak, preparedPeak) << "first 30 ms peak at " << juce::Decibels::gainToDecibels(peak, -400.0f)
                                      << " dBFS instead of " << juce::Decibels::gainToDecibels(preparedPeak, -400.0f);
        EXPECT_EQ(written.left, prepared.left);
        EXPECT_EQ(written.right, prepared.right);
    }
}

// The stereo stage and the side channel's fade sit on the values from the first sample: after a
// first block far shorter than any of their glides, each is exactly where the values put it.
TEST(FirstBlock, TheStereoStageStartsOnTheValuesWrittenAfterPreparing)
{
    // A single 64-sample block, which is shorter than any glide or fade. These cases are not
    // narrowed, so each must leave a positive width for the stereo checks to mean anything.
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    const auto input = orxtest::pluckedString(firstBlocksRate, 0.01);
    for (const auto& c : writtenBeforeTheFirstBlock)
    {
        SCOPED_TRACE(c.name);
        ORXProcessor p;
        p.prepareToPlay(firstBlocksRate, firstBlocksSize);
        c.write(p);
        ASSERT_TRUE(p.waitForUserCabinet());
        buffer.clear();
        for (int i = 0; i < 64; ++i)
            buffer.setSample(0, i, input[static_cast<std::size_t>(i)]);
        p.processBlock(buffer, midi);
        const auto record = p.parameters();
        const auto& stereo = p.getStereoEnergy();
        ASSERT_GT(record.width, 0.0f);
        EXPECT_EQ(p.getWidthFade(), 1.0f);
        EXPECT_EQ(stereo.getWidth(), record.width);
        EXPECT_EQ(stereo.getColour(), record.color);
        // The level and drive targets are the master and gain in decibels converted to gain. The
        // next two checks show the current values already equal those targets after one block.
        EXPECT_FLOAT_EQ(stereo.getLevelTarget(), amp::decibelsToGain(record.master));
        EXPECT_FLOAT_EQ(stereo.getDriveTarget(), amp::decibelsToGain(record.gain));
        EXPECT_EQ(stereo.getLevel(), stereo.getLevelTarget());
        EXPECT_EQ(stereo.getDrive(), stereo.getDriveTarget());
    }
}

// Nothing written since the preparation, or only what was already there: the output is the
// untouched processor's, bit for bit.
TEST(FirstBlock, NothingNewSincePreparingChangesNoSample)
{
    struct Case
    {
        const char* name;
        std::function<void(ORXProcessor&)> before; // before preparing
        std::function<void(ORXProcessor&)> after;  // between preparing and the first block
    };
    const auto nothing = [](ORXProcessor&) {};
    // Each case ends on exactly the values the untouched processor has: master written with its
    // own value, master and power moved and put back, its own state reloaded, or the same program
    // chosen before and after preparing. None of these may alter a sample.
    const Case cases[] = {
        { "nothing", nothing, nothing },
        { "master written with its own value", nothing, [](ORXProcessor& p) { p.set("master", p.value("master")); } },
        { "master moved and moved back", nothing,
          [](ORXProcessor& p) {
              const float was = p.value("master");
              p.set("master", -60.0f);
              p.set("power", 0.0f);
              p.set("master", was);
              p.set("power", 1.0f);
          } },
        { "its own state restored", nothing,
          [](ORXProcessor& p) {
              juce::MemoryBlock state;
              p.getStateInformation(state);
              p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
          } },
        { "the same program again", [](ORXProcessor& p) { p.setCurrentProgram(0); },
          [](ORXProcessor& p) { p.setCurrentProgram(0); } },
    };
    const auto input = orxtest::pluckedString(firstBlocksRate, 0.3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both processors get the same `before`, so only what follows preparation differs between
        // them.
        ORXProcessor untouched, written;
        c.before(untouched);
        c.before(written);
        untouched.prepareToPlay(firstBlocksRate, firstBlocksSize);
        written.prepareToPlay(firstBlocksRate, firstBlocksSize);
        c.after(written);
        const auto expected = run(untouched, input, firstBlocksSize);
        const auto out = run(written, input, firstBlocksSize);
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
    }
}

// Prepared again after playing, with values written after that preparation: they too play from
// the new first sample.
TEST(FirstBlock, APreparationAfterPlayingStartsOverFromTheValuesWrittenThen)
{
    const auto input = orxtest::pluckedString(firstBlocksRate, 0.15);
    for (const auto& c : writtenBeforeTheFirstBlock)
    {
        SCOPED_TRACE(c.name);
        ORXProcessor p;
        p.prepareToPlay(firstBlocksRate, firstBlocksSize);
        // Half a second of playing leaves glides, fades and filter memory in motion. The release
        // and second preparation must start over from the values written after it, exactly as a
        // fresh processor prepared with them would.
        run(p, orxtest::pluckedString(firstBlocksRate, 0.5), firstBlocksSize);
        p.releaseResources();
        p.prepareToPlay(firstBlocksRate, firstBlocksSize);
        narrowed(c.write)(p);
        ASSERT_TRUE(p.waitForUserCabinet());
        const auto written = run(p, input, firstBlocksSize);
        const auto prepared = preparedWith(narrowed(c.write), input);
        EXPECT_EQ(written.left, prepared.left);
        EXPECT_EQ(written.right, prepared.right);
    }
}

} // namespace
