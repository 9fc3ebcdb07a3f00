// Loads the built ORX640.vst3 bundle through JUCE's VST3 hosting, the way a host does, and talks
// to it only through the module: identity, buses and layouts, parameters and programs, state,
// preparation at every rate and block size, threads, the editor, and loading over and over.
//
// What the module cannot be protected from: a host that sends a block longer than the maximum
// it announced overruns the framework's VST3 wrapper, which copies every block into buffers of
// the announced size before the plug-in sees it. ORX640's own block driver takes any length (the
// processor tests and the LV2 host test cover that); through VST3 the hosts must keep the rule.
#include "ParameterTable.h"
#include "CompareSides.h"
#include "MidiRigState.h"
#include "UserCabinetState.h"
#include "../processor/TestScale.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

void pump(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

std::unique_ptr<juce::PluginDescription> describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, ORX_VST3_PATH);
    if (found.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription>(*found[0]);
}

std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int block = 512)
{
    auto description = describe();
    if (description == nullptr)
        return nullptr;
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*description, rate, block, error);
    pump();
    return instance;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(100) == name)
            return param;
    return nullptr;
}

// The latency ORX640 should report: both oversamplers' latencies plus the limiter's 1 ms look-ahead.
int expectedLatency(double rate, int block)
{
    using OS = juce::dsp::Oversampling<float>;
    OS engineSide(2, 3, OS::filterHalfBandPolyphaseIIR, true, true);
    OS outputSide(2, 2, OS::filterHalfBandPolyphaseIIR, true, true);
    engineSide.initProcessing(static_cast<size_t>(block));
    outputSide.initProcessing(static_cast<size_t>(block));
    const double lookAhead = std::ceil(0.001 * rate);
    return static_cast<int>(std::ceil(engineSide.getLatencyInSamples() + outputSide.getLatencyInSamples() + lookAhead));
}

float pluck(double rate, std::int64_t i)
{
    const double t = static_cast<double>(i) / rate;
    const double tn = std::fmod(t, 0.5);
    double v = 0.0;
    for (int h = 1; h <= 10; ++h)
        v += std::sin(6.283185307179586 * 110.0 * h * t) / h * std::exp(-tn * (2.0 + 0.5 * h));
    return static_cast<float>(0.2 * v);
}

TEST(Vst3Host, ModuleDescribesItself)
{
    auto d = describe();
    ASSERT_NE(d, nullptr) << "no plug-in found in " << ORX_VST3_PATH;
    EXPECT_EQ(d->name, "ORX640");
    EXPECT_EQ(d->manufacturerName, "Maltrec Labs");
    EXPECT_EQ(d->version, ORX_VERSION);
    EXPECT_EQ(d->category, "Fx");
    EXPECT_EQ(d->pluginFormatName, "VST3");
    EXPECT_FALSE(d->isInstrument);
    EXPECT_EQ(d->numInputChannels, 1);
    EXPECT_EQ(d->numOutputChannels, 2);
}

TEST(Vst3Host, BusesParametersAndPrograms)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "ORX640");
    ASSERT_EQ(p->getBusCount(true), 1);
    ASSERT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getBus(true, 0)->getName(), "Guitar");
    EXPECT_EQ(p->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::mono());
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p->acceptsMidi()); // program changes and controllers from the guitarist's MIDI gear
    EXPECT_FALSE(p->producesMidi());
    EXPECT_TRUE(p->hasEditor());
    EXPECT_NEAR(p->getTailLengthSeconds(), 1.0, 1e-9);

    // The table's parameters in order (the amplifier's fourteen, then the live rig), then the
    // host's bypass and program parameters.
    const auto& params = p->getParameters();
    ASSERT_GE(params.size(), orx::numParameters + 2);
    for (int i = 0; i < orx::numParameters; ++i)
    {
        const auto& info = orx::parameterTable[static_cast<size_t>(i)];
        auto* param = params[i];
        EXPECT_EQ(param->getName(100), info.name) << i;
        const float normalisedDefault = (info.defaultValue - info.minimum) / (info.maximum - info.minimum);
        EXPECT_NEAR(param->getDefaultValue(), normalisedDefault, 1e-5f) << info.id;
        EXPECT_NEAR(param->getValue(), normalisedDefault, 1e-5f) << info.id;
        // All but the quality, whose switch fades the output and changes the latency.
        EXPECT_EQ(param->isAutomatable(), orx::isAutomatable(static_cast<orx::Param>(i))) << info.id;
        // The range's ends as the plug-in prints them.
        const auto low = param->getText(0.0f, 100);
        const auto high = param->getText(1.0f, 100);
        if (info.kind == orx::ParamKind::floating)
        {
            if (info.offAtMinimum)
                EXPECT_EQ(low, "Off") << info.id;
            else
                EXPECT_NEAR(low.getFloatValue(), info.minimum, 1e-3f) << info.id;
            EXPECT_NEAR(high.getFloatValue(), info.maximum, 1e-3f) << info.id;
        }
    }
    EXPECT_EQ(params[orx::index(orx::Param::voice)]->getText(1.0f, 100), "Tight");
    EXPECT_EQ(params[orx::index(orx::Param::cab)]->getText(0.0f, 100), "Original filter");
    EXPECT_EQ(params[orx::index(orx::Param::cab)]->getText(1.0f, 100), "Cabinet off");
    EXPECT_EQ(params[orx::index(orx::Param::voice)]->getNumSteps(), 4);
    EXPECT_EQ(params[orx::index(orx::Param::cab)]->getNumSteps(), 6);
    EXPECT_NE(p->getBypassParameter(), nullptr);
    EXPECT_NE(findParameter(*p, "Program"), nullptr);

    ASSERT_EQ(p->getNumPrograms(), 4);
    const char* names[] = { "PD001", "Lead", "Bite", "Tight" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p->getProgramName(i), names[i]);
}

// The quality chosen through the host's parameter, while the plug-in plays on another thread: the
// host learns each choice's latency (the plug-in tells it from the message thread), High's the
// longest, and the sound goes on.
TEST(Vst3Host, QualityChangesTheLatencyTheHostReads)
{
    auto p = load(48000.0, 256);
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 256);
    pump();
    auto* quality = findParameter(*p, "Quality");
    ASSERT_NE(quality, nullptr);
    EXPECT_FALSE(quality->isAutomatable());
    const int standard = p->getLatencySamples();
    EXPECT_GT(standard, 0);

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (std::int64_t i = 0; !stop.load(); i += 256)
        {
            for (int k = 0; k < 256; ++k)
                buffer.setSample(0, k, 0.3f * std::sin(0.02f * static_cast<float>((i + k) % 100000)));
            buffer.clear(1, 0, 256);
            p->processBlock(buffer, midi);
        }
    });
    std::map<int, int> latencies;
    for (const int choice : { 2, 0, 1 })
    {
        quality->setValueNotifyingHost(static_cast<float>(choice) / 2.0f);
        pump();
        latencies[choice] = p->getLatencySamples();
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(latencies[2], standard);
    EXPECT_LE(latencies[0], standard);
    EXPECT_EQ(latencies[1], standard);
}

TEST(Vst3Host, ProcessesAtEveryRateAndBlockSize)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const int block : { 1, 64, 480, 4096, 0 }) // 0: varying sizes up to 1024
        {
            const int maxBlock = block == 0 ? 1024 : block;
            auto p = load(rate, maxBlock);
            ASSERT_NE(p, nullptr);
            p->prepareToPlay(rate, maxBlock);
            pump(20);
            EXPECT_EQ(p->getLatencySamples(), expectedLatency(rate, maxBlock)) << rate << " / " << maxBlock;

            juce::AudioBuffer<float> buffer(2, maxBlock);
            juce::MidiBuffer midi;
            const auto total = static_cast<std::int64_t>(rate * 0.5);
            std::int64_t done = 0;
            float peak = 0.0f;
            bool finite = true;
            juce::Random sizes(42);
            while (done < total)
            {
                const int n = block == 0 ? 1 + sizes.nextInt(maxBlock) : maxBlock;
                buffer.setSize(2, n, false, false, true);
                for (int i = 0; i < n; ++i)
                {
                    buffer.setSample(0, i, pluck(rate, done + i));
                    buffer.setSample(1, i, 0.0f);
                }
                p->processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        const float v = buffer.getSample(c, i);
                        finite = finite && std::isfinite(v);
                        peak = std::max(peak, std::fabs(v));
                    }
                done += n;
            }
            p->releaseResources();
            EXPECT_TRUE(finite) << rate << " / " << block;
            EXPECT_LE(peak, 0.98f) << rate << " / " << block;
            EXPECT_GT(peak, 0.01f) << rate << " / " << block;
        }
    }
}

TEST(Vst3Host, StateRoundTripAndProgramChange)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    auto* gain = p->getParameters()[orx::index(orx::Param::gain)];
    auto* cab = p->getParameters()[orx::index(orx::Param::cab)];
    gain->setValueNotifyingHost(30.0f / 36.0f);
    cab->setValueNotifyingHost(1.0f);
    pump();

    juce::MemoryBlock state;
    p->getStateInformation(state);
    ASSERT_GT(state.getSize(), 9u);

    gain->setValueNotifyingHost(0.0f);
    cab->setValueNotifyingHost(0.0f);
    pump();
    EXPECT_NEAR(gain->getValue(), 0.0f, 1e-6f);

    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pump(200);
    EXPECT_NEAR(gain->getValue(), 30.0f / 36.0f, 1e-4f);
    EXPECT_NEAR(cab->getValue(), 1.0f, 1e-6f);

    // Selecting "PD001" as a program rewrites the knobs and the cabinet; the host sees them.
    // Hosts deliver a program change like any parameter change: with the next processing call.
    p->prepareToPlay(48000.0, 512);
    p->setCurrentProgram(0);
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    pump(300);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    auto* master = p->getParameters()[orx::index(orx::Param::master)];
    auto* voice = p->getParameters()[orx::index(orx::Param::voice)];
    EXPECT_NEAR(master->getValue(), (-11.7f + 60.0f) / 60.0f, 1e-4f);
    EXPECT_NEAR(voice->getValue(), 0.0f, 1e-6f);
    EXPECT_NEAR(cab->getValue(), 1.0f / 5.0f, 1e-6f);
}

// ORX640's own state chunk inside the state JUCE's VST3 hosting saves (the component's state,
// in the framework's base-64 form), as the normalised values a host reads, by parameter index.
std::vector<float> normalisedValuesIn(const juce::MemoryBlock& hostState)
{
    std::vector<float> values;
    const auto outer = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    const auto* component = outer != nullptr ? outer->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock chunk;
    if (component == nullptr || !chunk.fromBase64Encoding(component->getAllSubText()))
        return values;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
    if (xml == nullptr)
        return values;
    for (const auto& p : orx::parameterTable)
    {
        const auto* child = xml->getChildByAttribute("id", p.id);
        if (child == nullptr)
            return {};
        const auto plain = static_cast<float>(child->getDoubleAttribute("value"));
        values.push_back((plain - p.minimum) / (p.maximum - p.minimum));
    }
    return values;
}

// Hosts write any normalised value to any parameter, fractions of a switch's or a choice's step
// included (automation lanes interpolate, validators write random values), then save and restore.
// Whatever was written before the restore, every parameter reads back exactly what the state
// holds, and the state saved again is the state restored, byte for byte.
TEST(Vst3Host, RestoredStateReadsBackExactlyWhateverTheHostWroteBefore)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    const auto& params = p->getParameters();
    ASSERT_GE(params.size(), orx::numParameters);
    for (int seed = 1; seed <= 12; ++seed)
    {
        juce::Random random(seed);
        for (int i = 0; i < orx::numParameters; ++i)
            params[i]->setValue(random.nextFloat());
        pump();
        juce::MemoryBlock saved;
        p->getStateInformation(saved);
        const auto expected = normalisedValuesIn(saved);
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(orx::numParameters));

        for (int i = 0; i < orx::numParameters; ++i)
            params[i]->setValue(random.nextFloat());
        pump();
        p->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        pump();
        for (int i = 0; i < orx::numParameters; ++i)
            EXPECT_EQ(params[i]->getValue(), expected[static_cast<std::size_t>(i)])
                << orx::parameterTable[static_cast<std::size_t>(i)].id << ", seed " << seed;

        juce::MemoryBlock again;
        p->getStateInformation(again);
        EXPECT_TRUE(again == saved) << "seed " << seed;
    }
}

// The state JUCE's VST3 hosting saves, with ORX640's own chunk in it replaced, and that chunk.
juce::MemoryBlock withComponentChunk(const juce::MemoryBlock& hostState, const juce::MemoryBlock& chunk)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MemoryBlock result;
    if (outer == nullptr || outer->getChildByName("IComponent") == nullptr)
        return result;
    auto* component = outer->getChildByName("IComponent");
    component->deleteAllTextElements();
    component->addTextElement(chunk.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary(*outer, result);
    return result;
}

juce::MemoryBlock componentChunkOf(const juce::MemoryBlock& hostState)
{
    const auto outer = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    const auto* component = outer != nullptr ? outer->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock chunk;
    if (component != nullptr)
        chunk.fromBase64Encoding(component->getAllSubText());
    return chunk;
}

//==============================================================================
// MIDI: program changes step through the sound list (factory voices, then the sound files in the
// sound folder), controllers bound in the state move their parameters, on the chosen channel.

// Plays 10 ms blocks in real time with `midi` in the first until `done` says the plug-in's saved
// state shows the change; the milliseconds it took, or -1 after two seconds.
int playUntilStateShows(juce::AudioPluginInstance& p, juce::MidiBuffer midi, const std::function<bool(const juce::XmlElement&)>& done)
{
    juce::AudioBuffer<float> buffer(2, 480);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int n = 0; n < 200; ++n)
    {
        for (int i = 0; i < 480; ++i)
            buffer.setSample(0, i, pluck(48000.0, n * 480 + i));
        p.processBlock(buffer, midi);
        midi.clear();
        juce::MemoryBlock state;
        p.getStateInformation(state);
        const auto chunk = componentChunkOf(state);
        const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
        if (xml != nullptr && done(*xml))
            return static_cast<int>(juce::Time::getMillisecondCounterHiRes() - start);
        juce::Thread::sleep(10);
    }
    return -1;
}

float plainIn(const juce::XmlElement& state, const char* id)
{
    const auto* child = state.getChildByAttribute("id", id);
    return child != nullptr ? static_cast<float>(child->getDoubleAttribute("value")) : -1000.0f;
}

juce::MidiBuffer midiOf(std::initializer_list<juce::MidiMessage> list)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& m : list)
        midi.addEvent(m, position++);
    return midi;
}

TEST(Vst3Host, ProgramChangesPlayTheSoundListAndBoundControllersMoveTheirParameters)
{
    orxtest::SoundHome home;
    const auto sound = orxtest::stateWithUserCabinet(true);
    ASSERT_TRUE(home.folder.getChildFile("Room.orx640").replaceWithData(sound.getData(), sound.getSize()));

    auto p = load(48000.0, 480);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->acceptsMidi());
    p->prepareToPlay(48000.0, 480);

    // A factory voice, then the user sound (entry 4) with its own cabinet; each within 100 ms.
    const int toBite = playUntilStateShows(*p, midiOf({ juce::MidiMessage::programChange(1, 2) }),
                                           [](const auto& s) { return plainIn(s, "voice") == 2.0f; });
    EXPECT_GE(toBite, 0);
    EXPECT_LE(toBite, orxtest::responseLimitMs(100));
    const int toRoom = playUntilStateShows(*p, midiOf({ juce::MidiMessage::programChange(1, 4) }), [](const auto& s) {
        const auto* cab = s.getChildByName("USERCAB");
        return plainIn(s, "usercab") == 1.0f && cab != nullptr && cab->getStringAttribute("name") == "Room Mic.wav";
    });
    EXPECT_GE(toRoom, 0);
    EXPECT_LE(toRoom, orxtest::responseLimitMs(150));

    // Controller 7 bound to Gain and 30 to Voice, on channel 3, through the state.
    juce::MemoryBlock base;
    p->getStateInformation(base);
    const auto rig = withComponentChunk(base, orxtest::withMidiRig(componentChunkOf(base), 3, { { 7, "gain" }, { 30, "voice" } }));
    p->setStateInformation(rig.getData(), static_cast<int>(rig.getSize()));
    pump();
    EXPECT_GE(playUntilStateShows(*p, midiOf({ juce::MidiMessage::controllerEvent(3, 7, 127) }),
                                  [](const auto& s) { return plainIn(s, "gain") == 36.0f; }), 0);
    EXPECT_GE(playUntilStateShows(*p, midiOf({ juce::MidiMessage::controllerEvent(3, 7, 0), juce::MidiMessage::controllerEvent(3, 30, 40) }),
                                  [](const auto& s) { return plainIn(s, "gain") == 0.0f && plainIn(s, "voice") == 1.0f; }), 0);

    // Other channels are not listened to.
    EXPECT_EQ(playUntilStateShows(*p, midiOf({ juce::MidiMessage::controllerEvent(1, 7, 127), juce::MidiMessage::programChange(2, 0) }),
                                  [](const auto& s) { return plainIn(s, "gain") != 0.0f || plainIn(s, "voice") != 1.0f; }), -1);

    // Streams a host may pass on (system exclusive, notes, pitch bend, aftertouch, a flood of
    // controllers) leave the plug-in playing, with the last controller value applied.
    juce::MidiBuffer stream;
    const juce::uint8 sysex[] = { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    stream.addEvent(sysex, sizeof sysex, 0);
    stream.addEvent(juce::MidiMessage::noteOn(3, 60, 1.0f), 1);
    stream.addEvent(juce::MidiMessage::pitchWheel(3, 1000), 2);
    stream.addEvent(juce::MidiMessage::channelPressureChange(3, 50), 3);
    for (int i = 0; i < 1500; ++i)
        stream.addEvent(juce::MidiMessage::controllerEvent(3, 7, i % 128), 4 + i % 400);
    stream.addEvent(juce::MidiMessage::controllerEvent(3, 7, 64), 470);
    EXPECT_GE(playUntilStateShows(*p, stream, [](const auto& s) { return std::fabs(plainIn(s, "gain") - 18.14f) < 0.006f; }), 0);

    // The bindings belong to the rig: a program change keeps them, and so does the host's state.
    EXPECT_GE(playUntilStateShows(*p, midiOf({ juce::MidiMessage::programChange(3, 3) }),
                                  [](const auto& s) { return plainIn(s, "voice") == 3.0f; }), 0);
    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    p.reset();
    auto again = load(48000.0, 480);
    ASSERT_NE(again, nullptr);
    again->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    pump();
    again->prepareToPlay(48000.0, 480);
    EXPECT_GE(playUntilStateShows(*again, midiOf({ juce::MidiMessage::controllerEvent(3, 7, 127) }),
                                  [](const auto& s) { return plainIn(s, "gain") == 36.0f; }), 0);
}

//==============================================================================
// What strict validators check: layouts, preparation, threads, the editor, reloading.

// Runs `seconds` of the pluck through an instance in blocks of `block` samples and reports the
// peak of every channel the host receives (infinity for a non-finite sample).
struct Played
{
    float peak = 0.0f;
    std::vector<float> left, right;
};

Played play(juce::AudioPluginInstance& p, double rate, int block, double seconds, int channels = 2,
            float rightInput = 0.0f, bool keep = false)
{
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;
    Played out;
    const auto total = static_cast<std::int64_t>(rate * seconds);
    for (std::int64_t done = 0; done < total; done += block)
    {
        for (int i = 0; i < block; ++i)
        {
            buffer.setSample(0, i, pluck(rate, done + i));
            for (int c = 1; c < channels; ++c)
                buffer.setSample(c, i, rightInput * std::sin(0.37f * static_cast<float>(i)));
        }
        p.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
            {
                const float v = buffer.getSample(c, i);
                out.peak = std::isfinite(v) ? std::max(out.peak, std::fabs(v)) : std::numeric_limits<float>::infinity();
            }
        if (keep)
            for (int i = 0; i < block; ++i)
            {
                out.left.push_back(buffer.getSample(0, i));
                out.right.push_back(buffer.getSample(channels > 1 ? 1 : 0, i));
            }
    }
    return out;
}

juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

// A host that selects a factory voice through its program parameter while processing (automation,
// a validator) hears the voice and the knobs the program set, as it does when it selects it while
// stopped.
TEST(Vst3Host, ProgramChosenWhileProcessingIsHeardByTheHost)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    auto* program = findParameter(*p, "Program");
    ASSERT_NE(program, nullptr);
    auto* voice = p->getParameters()[orx::index(orx::Param::voice)];
    auto* master = p->getParameters()[orx::index(orx::Param::master)];
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (const int k : { 0, 2, 1 })
    {
        program->setValue(static_cast<float>(k) / 3.0f);
        buffer.clear();
        p->processBlock(buffer, midi); // the program change arrives with processing
        pump(200);
        EXPECT_EQ(voice->getValue(), static_cast<float>(k) / 3.0f) << "program " << k;
        const float factoryMaster = k == 0 ? -11.7f : -16.8f;
        EXPECT_NEAR(master->getValue(), (factoryMaster + 60.0f) / 60.0f, 1.0e-4f) << "program " << k;
    }
}

// Whether an X display is there for editors (starting Xvfb if needed).
bool haveDisplay();

// Runs the host's message loop until `done` holds, for `timeoutMs` at most; whether it holds.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump(5);
    }
    return true;
}

// A host writes a fraction of a step to a choice or a switch (its generic controls, a validator's
// random values), or chooses a factory voice through its program parameter, while nothing plays:
// the plug-in was prepared and played, then the host stopped calling it to process, so no block
// carries the plug-in's answer. The host's own copy of the values must come to hold what the
// plug-in took and what the program set, and agree with the state it saves next.
//
// The plug-in's editor is open, as a host shows it: on Linux the framework's message thread is
// then the host's own (the plug-in joins the host's run loop), which is what it is on every
// platform with or without an editor. A host's user-interface thread returns to its message loop
// between the user's actions, so the test runs the host's loop after each write, then reads the
// host's copy, then makes the host's next call (saving the state).
TEST(Vst3Host, WhatThePluginTookWhileNothingPlaysReachesTheHost)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display and no Xvfb to start one";
    auto p = load();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    play(*p, 48000.0, 512, 0.1);
    std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->setVisible(true);
    editor->addToDesktop(0);
    pump(300);
    const auto& params = p->getParameters();
    ASSERT_GE(params.size(), orx::numParameters);
    auto* program = findParameter(*p, "Program");
    ASSERT_NE(program, nullptr);
    auto* voice = params[orx::index(orx::Param::voice)];

    // The nearest step, as the host counts the parameter's steps.
    const auto nearestStep = [](const juce::AudioProcessorParameter& param, float value) {
        const auto last = static_cast<float>(param.getNumSteps() - 1);
        return std::round(value * last) / last;
    };
    const auto savedValues = [&] {
        juce::MemoryBlock saved;
        p->getStateInformation(saved);
        return normalisedValuesIn(saved);
    };

    struct Write
    {
        orx::Param param;
        float written;
    };
    const Write writes[] = { { orx::Param::voice, 0.46f }, { orx::Param::voice, 0.842515f },
                             { orx::Param::power, 0.3f }, { orx::Param::power, 0.51f } };
    for (const auto& w : writes)
    {
        auto* param = params[orx::index(w.param)];
        const float step = nearestStep(*param, w.written);
        param->setValue(w.written);
        EXPECT_TRUE(pumpUntil([&] { return param->getValue() == step; })) << orx::info(w.param).id << " written " << w.written;
        const auto saved = savedValues();
        ASSERT_EQ(saved.size(), static_cast<std::size_t>(orx::numParameters));
        EXPECT_EQ(param->getValue(), step) << orx::info(w.param).id << " written " << w.written;
        EXPECT_EQ(saved[static_cast<std::size_t>(orx::index(w.param))], step) << orx::info(w.param).id << " written " << w.written;
    }

    for (const int k : { 0, 2 })
    {
        ASSERT_NE(p->getCurrentProgram(), k);
        program->setValue(static_cast<float>(k) / 3.0f);
        pump();
        const auto saved = savedValues();
        ASSERT_EQ(saved.size(), static_cast<std::size_t>(orx::numParameters));
        EXPECT_EQ(voice->getValue(), static_cast<float>(k) / 3.0f) << "program " << k;
        for (int i = 0; i < orx::numParameters; ++i)
            EXPECT_NEAR(params[i]->getValue(), saved[static_cast<std::size_t>(i)], 1.0e-6f)
                << orx::parameterTable[static_cast<std::size_t>(i)].id << ", program " << k;
    }
    p->editorBeingDeleted(editor.get());
    editor.reset();
}

// A host writes values that are not numbers (a broken automation lane, a bad message), through
// the message thread and through processing. Not-a-number leaves every parameter as it was; an
// infinity is a value out of range like any other and takes the range's end. A new instance
// restored from the state saved afterwards plays the same samples, bit for bit.
TEST(Vst3Host, ValuesThatAreNotNumbersPlayAsTheStateSavesThem)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto p = load(rate, block);
    ASSERT_NE(p, nullptr);
    const auto& params = p->getParameters();
    ASSERT_GE(params.size(), orx::numParameters);
    const auto writeAll = [&](float v) {
        for (int i = 0; i < orx::numParameters; ++i)
            params[i]->setValue(v);
    };
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();

    juce::Random random(23);
    for (int i = 0; i < orx::numParameters; ++i)
        params[i]->setValue(random.nextFloat());
    pump(200);
    juce::MemoryBlock before, state;
    p->getStateInformation(before);
    writeAll(notANumber);
    pump(200);
    p->getStateInformation(state);
    EXPECT_TRUE(componentChunkOf(state) == componentChunkOf(before)) << "not-a-number changed a value";

    for (const float end : { -infinity, infinity })
    {
        writeAll(end);
        pump(200);
        p->getStateInformation(state);
        const auto held = normalisedValuesIn(state);
        ASSERT_EQ(held.size(), static_cast<std::size_t>(orx::numParameters));
        for (int i = 0; i < orx::numParameters; ++i)
            EXPECT_EQ(held[static_cast<std::size_t>(i)], end > 0.0f ? 1.0f : 0.0f)
                << orx::parameterTable[static_cast<std::size_t>(i)].id;
    }

    // The host hands its last values to the first processing call too: not numbers, again.
    writeAll(notANumber);
    p->prepareToPlay(rate, block);
    const auto played = play(*p, rate, block, 1.0, 2, 0.0f, true);
    pump(200);
    juce::MemoryBlock afterPlaying;
    p->getStateInformation(afterPlaying);
    EXPECT_TRUE(componentChunkOf(afterPlaying) == componentChunkOf(state)) << "not-a-number changed a value";

    auto restored = load(rate, block);
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(afterPlaying.getData(), static_cast<int>(afterPlaying.getSize()));
    pump(200);
    restored->prepareToPlay(rate, block);
    const auto replayed = play(*restored, rate, block, 1.0, 2, 0.0f, true);
    EXPECT_GT(played.peak, 0.01f);
    EXPECT_EQ(replayed.left, played.left);
    EXPECT_EQ(replayed.right, played.right);
}

// A user cabinet travels inside the state: restored into a plug-in that never saw its file, it
// plays (the sound differs from the same state without it), and the state saved again restores
// into another instance byte for byte and sample for sample.
TEST(Vst3Host, UserCabinetTravelsInsideTheState)
{
    const auto restoredAndPlayed = [](const juce::MemoryBlock& hostState, juce::MemoryBlock* savedAgain) {
        auto p = load();
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return Played {};
        p->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
        pump(500); // the response is made ready in the background
        p->prepareToPlay(48000.0, 512);
        auto played = play(*p, 48000.0, 512, 1.0, 2, 0.0f, true);
        if (savedAgain != nullptr)
            p->getStateInformation(*savedAgain);
        return played;
    };
    juce::MemoryBlock base;
    {
        auto p = load();
        ASSERT_NE(p, nullptr);
        p->getStateInformation(base);
    }
    juce::MemoryBlock saved;
    const auto withCabinet = restoredAndPlayed(withComponentChunk(base, orxtest::stateWithUserCabinet(true)), &saved);
    const auto without = restoredAndPlayed(withComponentChunk(base, orxtest::stateWithUserCabinet(false)), nullptr);
    ASSERT_EQ(withCabinet.left.size(), without.left.size());
    double difference = 0.0, level = 0.0;
    for (std::size_t i = 0; i < without.left.size(); ++i)
    {
        difference += std::pow(static_cast<double>(withCabinet.left[i]) - without.left[i], 2.0);
        level += std::pow(static_cast<double>(without.left[i]), 2.0);
    }
    EXPECT_GT(difference, 0.1 * level) << "the user cabinet plays, not the built-in one";
    const auto chunk = componentChunkOf(saved);
    EXPECT_NE(std::string(static_cast<const char*>(chunk.getData()), chunk.getSize()).find("name=\"Room Mic.wav\""),
              std::string::npos);

    juce::MemoryBlock savedThirdTime;
    const auto again = restoredAndPlayed(saved, &savedThirdTime);
    EXPECT_TRUE(componentChunkOf(savedThirdTime) == componentChunkOf(saved));
    EXPECT_EQ(again.left, withCabinet.left);
    EXPECT_EQ(again.right, withCabinet.right);
}

// A/B travels in the host's state: a project saved with B playing and A aside comes back so, and
// is saved again the same; a state from before A/B brings none.
TEST(Vst3Host, ABTravelsInsideTheState)
{
    juce::MemoryBlock base;
    {
        auto p = load();
        ASSERT_NE(p, nullptr);
        p->getStateInformation(base);
    }
    ASSERT_EQ(orxtest::compareIn(componentChunkOf(base)), "");
    const auto withAB = withComponentChunk(base, orxtest::withCompare(componentChunkOf(base), -31.5));
    const auto expected = orxtest::compareIn(componentChunkOf(withAB));
    ASSERT_TRUE(expected.contains("active=\"B\""));

    juce::MemoryBlock saved, savedFromOld;
    {
        auto p = load();
        ASSERT_NE(p, nullptr);
        p->setStateInformation(withAB.getData(), static_cast<int>(withAB.getSize()));
        p->getStateInformation(saved);
        p->setStateInformation(base.getData(), static_cast<int>(base.getSize()));
        p->getStateInformation(savedFromOld);
    }
    const auto again = orxtest::compareIn(componentChunkOf(saved));
    EXPECT_TRUE(again.contains("active=\"B\""));
    EXPECT_TRUE(again.contains("value=\"-31.5\""));
    EXPECT_EQ(orxtest::compareIn(componentChunkOf(savedFromOld)), "");
}

TEST(Vst3Host, MonoAndStereoLayoutsProcessAsTheDefaultDoes)
{
    using Set = juce::AudioChannelSet;
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    auto reference = load(rate, block);
    ASSERT_NE(reference, nullptr);
    reference->prepareToPlay(rate, block);
    const auto expected = play(*reference, rate, block, 0.3, 2, 0.0f, true);
    ASSERT_GT(expected.peak, 0.01f);
    ASSERT_LE(expected.peak, 0.98f);

    // Mono out: the host receives (L + R) / 2 of the default layout. Stereo in: whatever arrives
    // on the right is never heard.
    const struct
    {
        Set in, out;
        float rightInput;
    } cases[] = { { Set::mono(), Set::mono(), 0.0f }, { Set::stereo(), Set::stereo(), 0.5f }, { Set::stereo(), Set::mono(), 0.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in.getDescription() + " in, " + c.out.getDescription() + " out");
        auto p = load(rate, block);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->setBusesLayout(layoutOf(c.in, c.out)));
        p->prepareToPlay(rate, block);
        EXPECT_EQ(p->getTotalNumInputChannels(), c.in.size());
        EXPECT_EQ(p->getTotalNumOutputChannels(), c.out.size());
        const int channels = std::max(c.in.size(), c.out.size());
        const auto got = play(*p, rate, block, 0.3, channels, c.rightInput, true);
        ASSERT_EQ(got.left.size(), expected.left.size());
        for (std::size_t i = 0; i < got.left.size(); ++i)
        {
            if (c.out == Set::mono())
                ASSERT_EQ(got.left[i], (expected.left[i] + expected.right[i]) * 0.5f) << i;
            else
            {
                ASSERT_EQ(got.left[i], expected.left[i]) << i;
                ASSERT_EQ(got.right[i], expected.right[i]) << i;
            }
        }
    }
}

juce::String describe(const juce::AudioProcessor::BusesLayout& layout)
{
    return layout.getMainInputChannelSet().getDescription() + " in, " + layout.getMainOutputChannelSet().getDescription() + " out";
}

TEST(Vst3Host, BusesDisabledAndEnabledAgain)
{
    // A VST3 host may switch any bus off (the plug-in then hears silence, or its output is not
    // used), must be refused a layout the plug-in cannot take, and gets the default layout back
    // when it switches everything on again; the plug-in plays as before every time. Buses change
    // only while the plug-in is inactive, as the VST3 protocol requires.
    using Set = juce::AudioChannelSet;
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    auto p = load(rate, block);
    ASSERT_NE(p, nullptr);
    const auto defaultLayout = p->getBusesLayout();
    ASSERT_EQ(describe(defaultLayout), describe(layoutOf(Set::mono(), Set::stereo())));

    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::disabled(), Set::stereo(), true },   { Set::mono(), Set::disabled(), true },
        { Set::disabled(), Set::disabled(), true }, { Set::create5point1(), Set::stereo(), false },
        { Set::mono(), Set::quadraphonic(), false }, { Set::mono(), Set::mono(), true },
    };
    for (const auto& c : cases)
    {
        const auto wanted = layoutOf(c.in, c.out);
        SCOPED_TRACE(describe(wanted));
        const auto before = p->getBusesLayout();
        ASSERT_EQ(p->setBusesLayout(wanted), c.accepted);
        EXPECT_EQ(describe(p->getBusesLayout()), describe(c.accepted ? wanted : before));

        p->prepareToPlay(rate, block);
        const auto played = play(*p, rate, block, 0.1);
        EXPECT_LE(played.peak, 0.98f);
        if (c.in == Set::disabled())
            EXPECT_EQ(played.peak, 0.0f) << "with its input switched off the plug-in hears silence";
        p->releaseResources();

        p->enableAllBuses();
        EXPECT_TRUE(p->setBusesLayout(defaultLayout));
        EXPECT_EQ(describe(p->getBusesLayout()), describe(defaultLayout));
        p->prepareToPlay(rate, block);
        const auto restored = play(*p, rate, block, 0.2);
        EXPECT_LE(restored.peak, 0.98f);
        EXPECT_GT(restored.peak, 0.01f);
        p->releaseResources();
    }
}

TEST(Vst3Host, PreparedAgainWithoutReleaseAtChangingRatesAndSizes)
{
    // One instance, prepared again and again without releaseResources in between, at rates from
    // 22.05 to 192 kHz and block sizes from 1 to 4096; each time the reported latency follows
    // and the sound is right. Blocks shorter than the prepared size are mixed in.
    const struct
    {
        double rate;
        int block;
    } steps[] = { { 22050.0, 64 },  { 192000.0, 2048 }, { 44100.0, 1 },    { 96000.0, 480 },   { 48000.0, 4096 },
                  { 88200.0, 100 }, { 22050.0, 4096 },  { 176400.0, 32 },  { 48000.0, 512 } };
    auto p = load();
    ASSERT_NE(p, nullptr);
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << step.rate << " Hz, " << step.block << " samples");
        p->prepareToPlay(step.rate, step.block);
        pump(20);
        EXPECT_EQ(p->getLatencySamples(), expectedLatency(step.rate, step.block));
        const auto full = play(*p, step.rate, step.block, 0.15);
        const auto part = play(*p, step.rate, std::max(1, step.block / 3), 0.05);
        EXPECT_LE(std::max(full.peak, part.peak), 0.98f);
        EXPECT_GT(full.peak, 0.01f);
    }
    p->releaseResources();
}

// An audio thread that plays the pluck through an instance until told to stop, counting blocks
// and remembering the worst sample.
struct AudioThread
{
    AudioThread(juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
        : p(instance), rate(sampleRate), block(blockSize), thread([this] { run(); })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        std::int64_t done = 0;
        while (running)
        {
            for (int i = 0; i < block; ++i)
            {
                buffer.setSample(0, i, pluck(rate, done + i));
                buffer.setSample(1, i, 0.0f);
            }
            p.processBlock(buffer, midi);
            float worst = peak.load();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const float v = buffer.getSample(c, i);
                    worst = std::isfinite(v) ? std::max(worst, std::fabs(v)) : std::numeric_limits<float>::infinity();
                }
            peak.store(worst);
            done += block;
            blocks.fetch_add(1);
        }
    }

    // Waits, pumping the message loop, until `count` more blocks have been processed.
    bool waitForBlocks(long count, int timeoutMs = 60000)
    {
        const long target = blocks.load() + count;
        const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
        while (blocks.load() < target && juce::Time::getMillisecondCounter() < end)
            pump(5);
        return blocks.load() >= target;
    }

    juce::AudioPluginInstance& p;
    double rate;
    int block;
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<float> peak { 0.0f };
    std::thread thread;
};

// The plug-in's values, as the state it saves holds them.
std::vector<float> pluginValues(juce::AudioPluginInstance& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    return normalisedValuesIn(saved);
}

// A transport that says it plays, or that it stands still.
struct Transport final : juce::AudioPlayHead
{
    explicit Transport(bool isPlaying) : playing(isPlaying) {}
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        return info;
    }
    bool playing;
};

// With no editor open the framework's message thread on Linux is the plug-in's own, and every call
// of the host arrives on another thread. A host that chooses a program and then writes other
// values before the next block keeps what it wrote, in its own view and in the plug-in: while
// nothing is processed, while blocks run with the transport stopped, and while it plays (then the
// values reach the plug-in with the block).
TEST(Vst3Host, ValuesWrittenAfterAProgramChangeAreKept)
{
    enum class Running { nothing, stopped, playing };
    for (const auto running : { Running::nothing, Running::stopped, Running::playing })
    {
        const auto name = running == Running::nothing ? "nothing processed"
                          : running == Running::stopped ? "transport stopped"
                                                        : "transport playing";
        auto p = load(48000.0, 256);
        ASSERT_NE(p, nullptr);
        Transport transport(running == Running::playing);
        p->setPlayHead(&transport);
        p->prepareToPlay(48000.0, 256);
        play(*p, 48000.0, 256, 0.05);
        const auto& params = p->getParameters();
        auto* program = findParameter(*p, "Program");
        ASSERT_NE(program, nullptr);
        auto* voice = params[orx::index(orx::Param::voice)];
        auto* master = params[orx::index(orx::Param::master)];
        const float masterWritten = 0.5f; // -30 dB
        {
            std::unique_ptr<AudioThread> audio;
            if (running != Running::nothing)
                audio = std::make_unique<AudioThread>(*p, 48000.0, 256);
            for (const int k : { 1, 2 })
            {
                program->setValueNotifyingHost(static_cast<float>(k) / 3.0f); // Lead, then Bite
                voice->setValueNotifyingHost(1.0f);                            // Tight
                master->setValueNotifyingHost(masterWritten);
                if (audio != nullptr)
                    ASSERT_TRUE(audio->waitForBlocks(20)) << name;
                else
                    play(*p, 48000.0, 256, 256.0 / 48000.0);
                pump(100);
                EXPECT_EQ(voice->getValue(), 1.0f) << name << ", program " << k;
                EXPECT_EQ(master->getValue(), masterWritten) << name << ", program " << k;
                const auto plugin = pluginValues(*p);
                ASSERT_EQ(plugin.size(), static_cast<std::size_t>(orx::numParameters));
                EXPECT_EQ(plugin[static_cast<std::size_t>(orx::index(orx::Param::voice))], 1.0f) << name << ", program " << k;
                EXPECT_NEAR(plugin[static_cast<std::size_t>(orx::index(orx::Param::master))], masterWritten, 1.0e-6f)
                    << name << ", program " << k;
                for (int i = 0; i < orx::numParameters; ++i)
                    EXPECT_NEAR(params[i]->getValue(), plugin[static_cast<std::size_t>(i)], 1.0e-6f)
                        << orx::parameterTable[static_cast<std::size_t>(i)].id << ", " << name << ", program " << k;
            }
        }
        p->releaseResources();
        p->setPlayHead(nullptr);
    }
}

// The host's view equals the plug-in's the moment its call returns, before any block: after a
// program change, and after a fraction of a step (or not a number) written to every choice and
// switch, released and prepared (by the thread that writes, as a host's own thread does). Nothing
// of it waits for a block that may never come.
TEST(Vst3Host, HostViewEqualsThePluginsBeforeAnyBlock)
{
    for (const bool prepared : { false, true })
    {
        const std::string state = prepared ? "prepared" : "released";
        auto p = load(48000.0, 256);
        ASSERT_NE(p, nullptr) << state;
        if (prepared)
            p->prepareToPlay(48000.0, 256);
        const auto& params = p->getParameters();
        auto* program = findParameter(*p, "Program");
        ASSERT_NE(program, nullptr);
        const auto agree = [&](const std::string& after) {
            const auto plugin = pluginValues(*p);
            ASSERT_EQ(plugin.size(), static_cast<std::size_t>(orx::numParameters)) << after;
            for (int i = 0; i < orx::numParameters; ++i)
                EXPECT_NEAR(params[i]->getValue(), plugin[static_cast<std::size_t>(i)], 1.0e-6f)
                    << orx::parameterTable[static_cast<std::size_t>(i)].id << " after " << after << ", " << state;
        };

        for (const int k : { 0, 2, 1, 3 })
        {
            program->setValueNotifyingHost(static_cast<float>(k) / 3.0f);
            agree("program " + std::to_string(k));
        }
        for (int i = 0; i < orx::numParameters; ++i)
        {
            const auto& info = orx::parameterTable[static_cast<std::size_t>(i)];
            if (info.kind == orx::ParamKind::floating)
                continue;
            for (const float written : { 0.834628f, 0.3f, std::numeric_limits<float>::quiet_NaN() })
            {
                params[i]->setValueNotifyingHost(written);
                agree(std::string(info.id) + " written " + std::to_string(written));
            }
        }
        if (prepared)
            p->releaseResources();
    }
}

TEST(Vst3Host, ParameterChangesFromAnotherThreadWhileProcessing)
{
    auto p = load(48000.0, 256);
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 256);
    auto& params = p->getParameters();
    std::vector<float> last(static_cast<std::size_t>(orx::numParameters), -1.0f);
    {
        AudioThread audio(*p, 48000.0, 256);
        std::thread automation([&] {
            juce::Random random(7);
            for (int k = 0; k < 3000; ++k)
            {
                const int index = random.nextInt(orx::numParameters);
                const float value = random.nextFloat();
                params[index]->beginChangeGesture();
                params[index]->setValueNotifyingHost(value);
                params[index]->endChangeGesture();
                last[static_cast<std::size_t>(index)] = value;
                if (k % 50 == 0)
                    juce::Thread::sleep(1);
            }
        });
        while (automation.joinable())
        {
            pump(10);
            if (audio.blocks.load() > 200)
            {
                automation.join();
                break;
            }
        }
        if (automation.joinable())
            automation.join();
        ASSERT_TRUE(audio.waitForBlocks(100));
        audio.stop();
        EXPECT_LE(audio.peak.load(), 0.98f);
        EXPECT_GT(audio.peak.load(), 0.01f);
    }
    pump(200);
    // The host and the plug-in agree on the last value written to each parameter.
    for (int i = 0; i < orx::numParameters; ++i)
    {
        const float written = last[static_cast<std::size_t>(i)];
        if (written < 0.0f)
            continue;
        auto* ranged = params[i];
        const int steps = ranged->getNumSteps();
        const float tolerance = steps > 1 && steps < 100 ? 0.5f / static_cast<float>(steps - 1) : 0.01f;
        EXPECT_NEAR(ranged->getValue(), written, tolerance) << orx::parameterTable[static_cast<std::size_t>(i)].id;
    }
}

TEST(Vst3Host, StateSavedWhileAnotherThreadProcesses)
{
    auto p = load(48000.0, 128);
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 128);
    auto check = load(48000.0, 128);
    ASSERT_NE(check, nullptr);
    auto* gain = p->getParameters()[orx::index(orx::Param::gain)];
    auto* checkGain = check->getParameters()[orx::index(orx::Param::gain)];

    AudioThread audio(*p, 48000.0, 128);
    ASSERT_TRUE(audio.waitForBlocks(50));
    for (int k = 0; k < 40; ++k)
    {
        // The message thread saves the project while the audio thread keeps playing; every saved
        // state restores the value that was set before it was saved.
        const float value = static_cast<float>(k % 37) / 36.0f;
        gain->setValueNotifyingHost(value);
        pump(5);
        juce::MemoryBlock state;
        p->getStateInformation(state);
        ASSERT_GT(state.getSize(), 9u);
        check->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        pump(5);
        EXPECT_NEAR(checkGain->getValue(), value, 0.5f / 3600.0f) << k;
    }
    ASSERT_TRUE(audio.waitForBlocks(50));
    audio.stop();
    EXPECT_LE(audio.peak.load(), 0.98f);
    EXPECT_GT(audio.peak.load(), 0.01f);
}

TEST(Vst3Host, EditorOpenedAndClosedWhileProcessing)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no X display and no Xvfb to start one";
    auto p = load(48000.0, 256);
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 256);
    AudioThread audio(*p, 48000.0, 256);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        editor->setVisible(true);
        editor->addToDesktop(0);
        // The editor stays up while the audio thread plays through its meters and scope.
        ASSERT_TRUE(audio.waitForBlocks(60));
        pump(300);
        EXPECT_GE(editor->getWidth(), 400);
        EXPECT_GE(editor->getHeight(), 240);
        p->editorBeingDeleted(editor.get());
        editor.reset();
        ASSERT_TRUE(audio.waitForBlocks(20));
    }
    audio.stop();
    EXPECT_LE(audio.peak.load(), 0.98f);
    EXPECT_GT(audio.peak.load(), 0.01f);
}

TEST(Vst3Host, LoadedUsedAndUnloadedManyTimes)
{
    // Eight times in a row, and then two instances side by side on their own audio threads, as
    // two slots of one project.
    for (int round = 0; round < 8; ++round)
    {
        auto p = load(48000.0, 512);
        ASSERT_NE(p, nullptr) << round;
        p->prepareToPlay(48000.0, 512);
        const auto played = play(*p, 48000.0, 512, 0.1);
        EXPECT_LE(played.peak, 0.98f) << round;
        EXPECT_GT(played.peak, 0.01f) << round;
        p->releaseResources();
    }
    auto a = load(48000.0, 128);
    auto b = load(96000.0, 300);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->prepareToPlay(48000.0, 128);
    b->prepareToPlay(96000.0, 300);
    AudioThread first(*a, 48000.0, 128);
    AudioThread second(*b, 96000.0, 300);
    ASSERT_TRUE(first.waitForBlocks(200));
    ASSERT_TRUE(second.waitForBlocks(50));
    first.stop();
    second.stop();
    for (auto* thread : { &first, &second })
    {
        EXPECT_LE(thread->peak.load(), 0.98f);
        EXPECT_GT(thread->peak.load(), 0.01f);
    }
}

// The module the way a host that unloads it sees it: dlopen, ModuleEntry, the factory, one
// component played through the raw VST3 interfaces, ModuleExit and dlclose, four times over. The
// framework's own hosting keeps every module it opened loaded, so this does without it.
TEST(Vst3Module, EnteredPlayedExitedAndClosedRepeatedly)
{
    using namespace Steinberg;
    const auto path = juce::String(ORX_VST3_PATH) + "/Contents/" ORX_VST3_ARCHITECTURE_FOLDER "/ORX640.so";
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        void* module = dlopen(path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
        auto exit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
        ASSERT_TRUE(entry != nullptr && exit != nullptr && getFactory != nullptr);
        ASSERT_TRUE(entry(module));
        {
            IPluginFactory* factory = getFactory();
            ASSERT_NE(factory, nullptr);
            TUID componentClass {};
            bool found = false;
            for (int32 i = 0; i < factory->countClasses(); ++i)
            {
                PClassInfo info;
                if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                {
                    std::memcpy(componentClass, info.cid, sizeof(TUID));
                    EXPECT_STREQ(info.name, "ORX640");
                    found = true;
                }
            }
            ASSERT_TRUE(found);

            Vst::IComponent* component = nullptr;
            ASSERT_EQ(factory->createInstance(componentClass, Vst::IComponent::iid, reinterpret_cast<void**>(&component)), kResultOk);
            ASSERT_NE(component, nullptr);
            ASSERT_EQ(component->initialize(nullptr), kResultOk);
            Vst::IAudioProcessor* processor = nullptr;
            ASSERT_EQ(component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)), kResultOk);

            constexpr int block = 256;
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, 48000.0 };
            EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
            // Both main buses start inactive until the host switches them on.
            EXPECT_EQ(component->activateBus(Vst::kAudio, Vst::kInput, 0, true), kResultOk);
            EXPECT_EQ(component->activateBus(Vst::kAudio, Vst::kOutput, 0, true), kResultOk);
            EXPECT_EQ(component->setActive(true), kResultOk);
            processor->setProcessing(true);

            std::vector<float> in(block), left(block), right(block);
            float* inputs[] = { in.data() };
            float* outputs[] = { left.data(), right.data() };
            Vst::AudioBusBuffers inputBus;
            inputBus.numChannels = 1;
            inputBus.channelBuffers32 = inputs;
            Vst::AudioBusBuffers outputBus;
            outputBus.numChannels = 2;
            outputBus.channelBuffers32 = outputs;
            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = block;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inputBus;
            data.outputs = &outputBus;
            float peak = 0.0f;
            for (std::int64_t done = 0; done < 24000; done += block)
            {
                for (int i = 0; i < block; ++i)
                    in[static_cast<std::size_t>(i)] = pluck(48000.0, done + i);
                ASSERT_EQ(processor->process(data), kResultOk);
                for (int i = 0; i < block; ++i)
                    for (const float v : { left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)] })
                        peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : std::numeric_limits<float>::infinity();
            }
            EXPECT_LE(peak, 0.98f);
            EXPECT_GT(peak, 0.01f);

            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
            component->terminate();
            component->release();
            factory->release();
        }
        EXPECT_TRUE(exit());
        EXPECT_EQ(dlclose(module), 0);
    }
}

//==============================================================================
// A display for the editor test. Xlib is loaded at run time, so the program needs no X headers.
// A console program gets no X error handler from JUCE, and Xlib's default one ends the process
// on the first error (which a bare Xvfb without a window manager produces), so a non-fatal
// handler is installed before anything opens the display. Without a DISPLAY, an Xvfb of the
// program's own is started on a free display number and stopped at exit.
struct Display
{
    pid_t xvfb = -1;
    bool available = false;

    Display()
    {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;
        using InitThreads = int (*)();
        using ErrorHandler = int (*)(void*, void*);
        using SetErrorHandler = ErrorHandler (*)(ErrorHandler);
        using OpenDisplay = void* (*)(const char*);
        using CloseDisplay = int (*)(void*);
        auto initThreads = reinterpret_cast<InitThreads>(dlsym(x11, "XInitThreads"));
        auto setErrorHandler = reinterpret_cast<SetErrorHandler>(dlsym(x11, "XSetErrorHandler"));
        auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        auto closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
        if (initThreads == nullptr || setErrorHandler == nullptr || openDisplay == nullptr || closeDisplay == nullptr)
            return;
        initThreads();
        setErrorHandler([](void*, void*) { return 0; });

        const auto canOpen = [&] {
            if (void* d = openDisplay(nullptr))
            {
                closeDisplay(d);
                return true;
            }
            return false;
        };
        if (std::getenv("DISPLAY") != nullptr && canOpen())
        {
            available = true;
            return;
        }
        startXvfb();
        available = xvfb > 0 && canOpen();
    }

    ~Display()
    {
        if (xvfb > 0)
        {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
    }

    void startXvfb()
    {
        for (int number = 90; number < 190; ++number)
        {
            const auto lock = "/tmp/.X" + std::to_string(number) + "-lock";
            const auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0)
                continue;
            const auto name = ":" + std::to_string(number);
            const pid_t pid = fork();
            if (pid < 0)
                return;
            if (pid == 0)
            {
                const int devNull = open("/dev/null", O_WRONLY);
                if (devNull >= 0)
                {
                    dup2(devNull, 1);
                    dup2(devNull, 2);
                }
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr);
                _exit(127);
            }
            // Ready when its socket appears; gone if it lost the race for the number.
            for (int wait = 0; wait < 100; ++wait)
            {
                if (waitpid(pid, nullptr, WNOHANG) == pid)
                    break;
                if (access(socket.c_str(), F_OK) == 0)
                {
                    xvfb = pid;
                    setenv("DISPLAY", name.c_str(), 1);
                    return;
                }
                usleep(50000);
            }
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

Display* display = nullptr;

bool haveDisplay()
{
    return display != nullptr && display->available;
}

} // namespace

// For the LV2 host test in this program: the same plug-in as VST3, and the same guitar.
std::unique_ptr<juce::AudioPluginInstance> loadVst3ForComparison(double rate, int block)
{
    return load(rate, block);
}

float guitarPluck(double rate, std::int64_t i)
{
    return pluck(rate, i);
}

bool hostTestHasDisplay()
{
    return haveDisplay();
}

void pumpHostMessages(int milliseconds)
{
    pump(milliseconds);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Before JUCE, here and in the plug-in, looks for a display.
    Display x;
    display = &x;
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    display = nullptr;
    return result;
}
