// The live rig in the plug-in: input level, noise gate and tuner as a host and the editor use
// them. Saved states, factory programs, host values, the gate on a phrase with hum and hiss
// between its notes, muting while tuning and the tuner's reading through the analyser thread.
#include "../GuitarSignals.h"
#include "ORXProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{

using orx::Param;

struct Stereo
{
    std::vector<float> left, right;
};

Stereo run(ORXProcessor& p, const std::vector<float>& input, int block,
           const std::function<void(std::size_t)>& beforeBlock = {})
{
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    Stereo out;
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t>(block))
    {
        if (beforeBlock)
            beforeBlock(start);
        const int n = static_cast<int>(std::min(input.size() - start, static_cast<std::size_t>(block)));
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, input.data() + start, n);
        p.processBlock(buffer, midi);
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
    }
    return out;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, to - from)));
}

void setLiveRig(ORXProcessor& p)
{
    p.set("input", 7.5f);
    p.set("gate", -55.0f);
    p.set("tunerMute", 1.0f);
    p.set("tunerRef", 432.0f);
}

juce::RangedAudioParameter& parameter(ORXProcessor& p, const char* id)
{
    auto* parameter = p.parameterTree.getParameter(id);
    EXPECT_NE(parameter, nullptr) << id;
    return *parameter;
}

// The reading once everything processed so far has been analysed: waits (up to five seconds)
// until the analyser thread has run four more analyses than it had when called. One may already
// be running on part of the samples, and the reading averages the last three answers; after four,
// every answer it averages is from the whole.
amp::TunerReading readingOfEverythingPlayed(ORXProcessor& p)
{
    const long wanted = p.getTuner().getAnalysisCount() + 4;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (p.getTuner().getAnalysisCount() < wanted && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(p.getTuner().getAnalysisCount(), wanted) << "the analyser thread runs while watched";
    return p.getTunerReading();
}

//==============================================================================
TEST(LiveRig, ParametersFollowTheAmplifiersFourteen)
{
    struct Expected
    {
        Param param;
        const char* id;
        const char* name;
        float minimum, maximum, defaultValue;
        const char* defaultText;
    };
    // clang-format off
    const Expected expected[] = {
        { Param::input,     "input",     "Input level",       -24.0f,   24.0f,    0.0f, "0.00"   },
        { Param::gate,      "gate",      "Noise gate",       -100.0f,  -20.0f, -100.0f, "Off"    },
        { Param::tunerMute, "tunerMute", "Mute while tuning",   0.0f,    1.0f,    0.0f, "Off"    },
        { Param::tunerRef,  "tunerRef",  "Tuner reference",   430.0f,  450.0f,  440.0f, "440.00" },
    };
    // clang-format on
    ORXProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ(params.size(), orx::numParameters);
    for (const auto& e : expected)
    {
        EXPECT_GE(orx::index(e.param), orx::firstLiveRigParameter);
        const auto& info = orx::info(e.param);
        EXPECT_STREQ(info.id, e.id);
        EXPECT_STREQ(info.name, e.name);
        EXPECT_EQ(info.minimum, e.minimum);
        EXPECT_EQ(info.maximum, e.maximum);
        EXPECT_EQ(info.defaultValue, e.defaultValue);
        EXPECT_EQ(p.value(e.id), e.defaultValue);
        EXPECT_EQ(params[orx::index(e.param)]->getCurrentValueAsText(), e.defaultText) << e.id;
    }

    // The gate reads "Off" only at the bottom, and takes "Off" back from a host.
    auto& gate = parameter(p, "gate");
    EXPECT_EQ(gate.getText(gate.convertTo0to1(-60.0f), 100), "-60.00");
    EXPECT_EQ(gate.getText(0.0f, 100), "Off");
    EXPECT_EQ(gate.getValueForText("off"), 0.0f);
    EXPECT_FLOAT_EQ(gate.convertFrom0to1(gate.getValueForText("-45.5")), -45.5f);
    EXPECT_EQ(gate.getLabel(), "dBFS");
    EXPECT_EQ(parameter(p, "tunerRef").getLabel(), "Hz");
    EXPECT_EQ(parameter(p, "input").getLabel(), "dB");
}

TEST(LiveRig, FactoryProgramsLeaveItAlone)
{
    ORXProcessor p;
    setLiveRig(p);
    for (int program = 0; program < p.getNumPrograms(); ++program)
    {
        p.setCurrentProgram(program);
        EXPECT_FLOAT_EQ(p.value("input"), 7.5f);
        EXPECT_FLOAT_EQ(p.value("gate"), -55.0f);
        EXPECT_EQ(p.value("tunerMute"), 1.0f);
        EXPECT_FLOAT_EQ(p.value("tunerRef"), 432.0f);
    }
}

TEST(LiveRig, StatesKeepItAndOlderStatesLoadItAtItsDefaults)
{
    // Saved and restored with everything else.
    ORXProcessor source;
    setLiveRig(source);
    juce::MemoryBlock state;
    source.getStateInformation(state);
    ORXProcessor restored;
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    for (const char* id : { "input", "gate", "tunerMute", "tunerRef" })
        EXPECT_FLOAT_EQ(restored.value(id), source.value(id)) << id;

    // A state and a sound file written before the live rig existed, loaded into a plug-in whose
    // live rig is set: the live rig returns to its defaults, the rest is as the files say.
    const juce::File fixtures(ORX_FIXTURE_DIR);
    juce::MemoryBlock chunk;
    ASSERT_TRUE(fixtures.getChildFile("state-0.1.2.bin").loadFileAsData(chunk));
    ORXProcessor reference;
    reference.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));

    ORXProcessor fromChunk;
    setLiveRig(fromChunk);
    fromChunk.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    ORXProcessor fromFile;
    setLiveRig(fromFile);
    ASSERT_TRUE(fromFile.loadPreset(fixtures.getChildFile("Edge-0.1.2.orx640")));
    for (const auto& info : orx::parameterTable)
    {
        EXPECT_EQ(fromChunk.value(info.id), reference.value(info.id)) << info.id;
        EXPECT_EQ(fromFile.value(info.id), reference.value(info.id)) << info.id;
    }
    for (int i = orx::firstLiveRigParameter; i < orx::numParameters; ++i)
        EXPECT_EQ(fromChunk.value(orx::parameterTable[static_cast<std::size_t>(i)].id),
                  orx::parameterTable[static_cast<std::size_t>(i)].defaultValue);
}

TEST(LiveRig, BadHostValuesAreLimited)
{
    ORXProcessor p;
    p.prepareToPlay(48000.0, 128);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* id;
        float normalised;
        float lowest, highest; // where the plain value must land
    };
    const Case cases[] = {
        { "input", 1.5f, 24.0f, 24.0f },      { "input", -3.0f, -24.0f, -24.0f },
        { "input", nan, -24.0f, 24.0f },      { "gate", inf, -20.0f, -20.0f },
        { "gate", -inf, -100.0f, -100.0f },   { "gate", nan, -100.0f, -20.0f },
        { "tunerRef", 9.0f, 450.0f, 450.0f }, { "tunerRef", nan, 430.0f, 450.0f },
        { "tunerMute", nan, 0.0f, 1.0f },
    };
    const auto signal = guitar::humAndHiss(48000.0, 4800, -40.0, -50.0);
    for (const auto& c : cases)
    {
        parameter(p, c.id).setValueNotifyingHost(c.normalised);
        const float v = p.value(c.id);
        EXPECT_GE(v, c.lowest) << c.id << " " << c.normalised;
        EXPECT_LE(v, c.highest) << c.id << " " << c.normalised;
        const auto out = run(p, signal, 128);
        for (std::size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << c.id;
        const auto reading = p.getTunerReading();
        EXPECT_FALSE(reading.valid);
    }
}

//==============================================================================
TEST(LiveRig, GateSilencesTheAmplifiedNoiseBetweenPhrases)
{
    const double rate = 48000.0;
    // Notes at 0.5, 1.5 and 2.5 s, each 0.6 s, over hum at -66 dBFS and hiss at -72 dBFS: through
    // the amplifier's gain the noise between them is loud.
    const auto phrase =
        guitar::phrase(rate, 3.6, { 0.5, 1.5, 2.5 }, 0.6, { 82.41, 110.0, 146.83 }, 0.3, -66.0, -72.0);

    ORXProcessor open;
    open.prepareToPlay(rate, 256);
    const auto ungated = run(open, phrase.samples, 256);

    ORXProcessor gated;
    gated.set("gate", -50.0f);
    gated.prepareToPlay(rate, 256);
    float deepest = 0.0f;
    float whilePlaying = 100.0f;
    const auto out = run(gated, phrase.samples, 256,
                         [&](std::size_t start)
                         {
                             deepest = std::max(deepest, gated.gateReduction.load());
                             const double t = static_cast<double>(start) / rate;
                             if (t > 0.6 && t < 1.0)
                                 whilePlaying = std::min(whilePlaying, gated.gateReduction.load());
                         });
    EXPECT_EQ(deepest, 100.0f) << "the meter shows a shut gate";
    EXPECT_EQ(whilePlaying, 0.0f) << "and an open one while a note plays";

    // Between the notes, after hold, release and the amplifier's own tail: 30 dB or more down.
    for (std::size_t k = 0; k + 1 < phrase.onsets.size(); ++k)
    {
        const auto from = phrase.ends[k] + static_cast<std::size_t>(0.3 * rate);
        const auto to = phrase.onsets[k + 1];
        const double before = rms(ungated.left, from, to) + rms(ungated.right, from, to);
        const double after = rms(out.left, from, to) + rms(out.right, from, to);
        ASSERT_GT(before, 1.0e-4) << "the noise must be heard without the gate";
        EXPECT_LE(after, before * std::pow(10.0, -30.0 / 20.0)) << "after note " << k;
        // While a note plays, the gate changes nothing audible.
        const auto noteFrom = phrase.onsets[k] + static_cast<std::size_t>(0.05 * rate);
        const auto noteTo = phrase.ends[k] - static_cast<std::size_t>(0.05 * rate);
        EXPECT_NEAR(rms(out.left, noteFrom, noteTo), rms(ungated.left, noteFrom, noteTo),
                    0.05 * rms(ungated.left, noteFrom, noteTo));
    }
}

TEST(LiveRig, InputLevelScalesTheGuitarAndMovesSmoothly)
{
    const double rate = 44100.0;
    guitar::Pluck note;
    note.frequency = 110.0;
    note.peak = 0.1;
    const auto signal = guitar::pluck(note, rate, static_cast<std::size_t>(0.5 * rate));

    ORXProcessor plain;
    plain.prepareToPlay(rate, 128);
    run(plain, signal, 128);
    const float plainPeak = plain.inputPeak.load();
    ORXProcessor hotter;
    hotter.set("input", 12.0f);
    hotter.prepareToPlay(rate, 128);
    run(hotter, signal, 128);
    EXPECT_NEAR(hotter.inputPeak.load(), plainPeak * amp::decibelsToGain(12.0f), 1.0e-3f * plainPeak)
        << "the input meter reads the level the amplifier gets";

    // Automation jumping across the whole range every block: the gain applied glides; between
    // blocks it never moves by more than one block of glide. It starts once the processor plays: a
    // value written before the first block is where the level starts, not a move.
    ORXProcessor moving;
    moving.prepareToPlay(rate, 64);
    run(moving, std::vector<float>(64, 0.0f), 64);
    const double k = 1.0 - std::exp(-1.0 / (amp::InputLevel::glideSeconds * rate));
    const double largestMove = 1.0 - std::pow(1.0 - k, 64.0); // of the distance to the target, per block
    float previous = moving.getInputLevel().getGain();
    int block = 0;
    const auto out = run(moving, signal, 64,
                         [&](std::size_t)
                         {
                             const float gain = moving.getInputLevel().getGain();
                             const float range = amp::decibelsToGain(24.0f) - amp::decibelsToGain(-24.0f);
                             ASSERT_LE(std::fabs(gain - previous), largestMove * range * 1.001);
                             previous = gain;
                             moving.set("input", block++ % 2 == 0 ? 24.0f : -24.0f);
                         });
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]));
}

TEST(LiveRig, GateThresholdAutomationIsSmooth)
{
    // The threshold jumping every block through the range (and "Off") while notes and noise play:
    // the gate's gain never jumps, and the output holds no step larger than the same notes make
    // ungated.
    const double rate = 48000.0;
    const auto phrase = guitar::phrase(rate, 2.0, { 0.2, 1.0 }, 0.5, { 98.0, 196.0 }, 0.3, -60.0, -66.0);
    ORXProcessor reference;
    reference.prepareToPlay(rate, 128);
    const auto plain = run(reference, phrase.samples, 128);

    ORXProcessor p;
    p.prepareToPlay(rate, 128);
    const float thresholds[] = { -100.0f, -30.0f, -70.0f, -45.0f, -20.0f, -90.0f, -55.0f };
    int block = 0;
    const auto out =
        run(p, phrase.samples, 128, [&](std::size_t) { p.set("gate", thresholds[block++ % 7]); });
    float largestPlain = 0.0f, largest = 0.0f;
    for (std::size_t i = 1; i < out.left.size(); ++i)
    {
        largestPlain = std::max(largestPlain, std::fabs(plain.left[i] - plain.left[i - 1]));
        largest = std::max(largest, std::fabs(out.left[i] - out.left[i - 1]));
    }
    EXPECT_GT(largestPlain, 0.0f);
    EXPECT_LE(largest, largestPlain * 1.1f);
}

//==============================================================================
TEST(LiveRig, MuteWhileTuningFadesOutOnlyWhileTheTunerIsWatched)
{
    const double rate = 48000.0;
    guitar::Pluck note;
    note.frequency = guitar::noteFrequency(45, 10.0); // A2, 10 cents sharp
    const auto signal = guitar::pluck(note, rate, static_cast<std::size_t>(0.6 * rate));

    ORXProcessor plain;
    plain.prepareToPlay(rate, 128);
    const auto expected = run(plain, signal, 128);

    // The switch alone, with no one tuning, changes nothing.
    ORXProcessor switched;
    switched.set("tunerMute", 1.0f);
    switched.prepareToPlay(rate, 128);
    const auto same = run(switched, signal, 128);
    EXPECT_EQ(same.left, expected.left);
    EXPECT_EQ(same.right, expected.right);
    EXPECT_FALSE(switched.isMutedForTuning());

    // Tuning: the output fades out in 10 ms, linearly, and the tuner still hears the guitar.
    ORXProcessor tuning;
    tuning.set("tunerMute", 1.0f);
    tuning.prepareToPlay(rate, 128);
    const auto half = static_cast<std::size_t>(0.3 * rate) / 128 * 128;
    const auto out = run(tuning, signal, 128,
                         [&](std::size_t start)
                         {
                             if (start == half)
                                 tuning.getTuner().startWatching();
                         });
    const auto fade = static_cast<std::size_t>(0.01 * rate);
    for (std::size_t i = 0; i < half; ++i)
        ASSERT_EQ(out.left[i], expected.left[i]) << i;
    for (std::size_t i = half; i < half + fade; ++i)
    {
        const float gain = 1.0f - static_cast<float>(i - half + 1) / static_cast<float>(fade);
        ASSERT_NEAR(out.left[i], expected.left[i] * gain, 1.0e-4f * (1.0f + std::fabs(expected.left[i])))
            << i;
    }
    for (std::size_t i = half + fade; i < out.left.size(); ++i)
        ASSERT_EQ(out.left[i], 0.0f) << i;
    EXPECT_TRUE(tuning.isMutedForTuning());
    const auto reading = readingOfEverythingPlayed(tuning);
    ASSERT_TRUE(reading.valid) << "the tuner works while muted";
    EXPECT_STREQ(amp::noteName(reading.noteIndex), "A");
    EXPECT_EQ(reading.octave, 2);

    // Tuner hidden: the sound fades back in.
    tuning.getTuner().stopWatching();
    run(tuning, signal, 128);
    EXPECT_EQ(tuning.getMuteFade(), 1.0f);
    EXPECT_FALSE(tuning.isMutedForTuning());
}

TEST(LiveRig, TunerReadsTheGuitarOnlyWhileWatched)
{
    const double rate = 96000.0;
    guitar::Pluck note;
    note.frequency = guitar::noteFrequency(40, -14.0); // E2, 14 cents flat
    note.peak = 0.05;
    // Shorter than the ring, which these tests fill far faster than real time.
    const auto signal = guitar::pluck(note, rate, static_cast<std::size_t>(0.5 * rate));

    ORXProcessor p;
    p.set("input", 12.0f); // the tuner hears the level-adjusted guitar; the pitch does not change
    p.prepareToPlay(rate, 512);

    // Unwatched: no thread has run, no reading.
    run(p, signal, 512);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(p.getTuner().getAnalysisCount(), 0);
    EXPECT_FALSE(p.getTunerReading().valid);

    p.getTuner().startWatching();
    run(p, signal, 512);
    auto reading = readingOfEverythingPlayed(p);
    ASSERT_TRUE(reading.valid);
    EXPECT_STREQ(amp::noteName(reading.noteIndex), "E");
    EXPECT_EQ(reading.octave, 2);
    EXPECT_NEAR(reading.cents, -14.0f, 1.0f);

    // The reference pitch moves the reading: at 432 Hz the same string is 31.8 cents higher.
    p.set("tunerRef", 432.0f);
    reading = p.getTunerReading();
    ASSERT_TRUE(reading.valid);
    EXPECT_NEAR(reading.cents, -14.0f + 1200.0f * std::log2(440.0f / 432.0f), 1.0f);

    // Hidden again: no reading, and the analysis sleeps.
    p.getTuner().stopWatching();
    EXPECT_FALSE(p.getTunerReading().valid);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const long count = p.getTuner().getAnalysisCount();
    EXPECT_GT(count, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(p.getTuner().getAnalysisCount(), count);
}

TEST(LiveRig, DestroyingAProcessorWhileTheTunerIsWatchedIsSafe)
{
    for (int k = 0; k < 5; ++k)
    {
        ORXProcessor p;
        p.prepareToPlay(44100.0, 64);
        p.getTuner().startWatching();
        run(p, guitar::humAndHiss(44100.0, 4410, -30.0, -40.0), 64);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (p.getTuner().getAnalysisCount() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The analyser's thread is busy; no stopWatching: it must still end with the processor.
        EXPECT_GT(p.getTuner().getAnalysisCount(), 0);
    }
}

} // namespace
