// MIDI control: program changes step through the sound list, learnt controllers move their
// parameters, the channel filter, and the bindings belonging to the rig rather than the sound.
#include "ORXProcessor.h"
#include "TestScale.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

namespace
{

using orx::Param;

// Each message gets its own sample position, 0, 1, 2 and so on in list order, so the processor
// meets them in that order within one block; two program changes, for example, land at positions 0
// and 1.
juce::MidiBuffer messages(std::initializer_list<juce::MidiMessage> list)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (const auto& m : list)
        midi.addEvent(m, position++);
    return midi;
}

// A processor played in real time, 10 ms blocks at 48 kHz, as a host plays it.
struct Rig
{
    ORXProcessor p;
    // 480 samples at 48 kHz is 10 ms, the block length that block() always hands to processBlock.
    juce::AudioBuffer<float> buffer { 2, 480 };
    // The test string, read over and over by block() so that there is always a signal playing.
    std::vector<float> guitar = orxtest::pluckedString(48000.0, 1.0);
    // The running sample count; block() takes it modulo the string's length, so the string repeats
    // without a gap however long a test plays.
    std::int64_t played = 0;

    Rig() { p.prepareToPlay(48000.0, 480); }

    void block(juce::MidiBuffer midi = {})
    {
        // Only channel 0 is refilled; channel 1 still holds the previous block's output when
        // processBlock runs on the buffer in place.
        for (int i = 0; i < 480; ++i)
            buffer.setSample(0, i, guitar[static_cast<std::size_t>((played + i) % static_cast<std::int64_t>(guitar.size()))]);
        played += 480;
        // The buffer is processed in place, so afterwards it holds the output that callers such as
        // the fade test read.
        p.processBlock(buffer, midi);
    }

    // Plays blocks in real time until `done` holds; the milliseconds it took, or -1 after a second.
    template <typename Done>
    int playUntil(Done done)
    {
        // Wall-clock time, because the result is a response time as a player would hear it, not
        // CPU time.
        const auto start = std::chrono::steady_clock::now();
        // At most 100 rounds of a 10 ms sleep plus one block, about one second, before giving up
        // with -1.
        for (int n = 0; n < 100; ++n)
        {
            // The condition is checked before each block, so a condition that already holds
            // returns 0 without playing anything.
            if (done())
                return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start).count());
            // The sleep paces the blocks in real time, so work done off the audio thread gets the
            // time it would have in a host.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            block();
        }
        return -1;
    }

    float value(Param param) const { return p.value(orx::info(param).id); }
};

// createTempFile gives an unused name; the constructor turns it into a directory and the
// destructor removes it with everything written inside, so each test starts from an empty sound
// folder.
struct TempFolder
{
    juce::File folder = juce::File::createTempFile("orx640-sounds");
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};

orx::UserImpulse testImpulse()
{
    // 4800 samples, 0.1 s at 48 kHz: a sine at 0.2 radians per sample under an envelope
    // exp(-i/300), which has fallen to exp(-16), about 1e-7, by the last sample.
    juce::AudioBuffer<float> h(1, 4800);
    for (int i = 0; i < h.getNumSamples(); ++i)
        h.setSample(0, i, static_cast<float>(std::exp(-i / 300.0) * std::sin(0.2 * i)));
    juce::String error;
    // This file name is what getUserCabinetName is later expected to report for a sound saved with
    // this cabinet.
    return *orx::UserImpulse::make("Room.wav", 48000.0, h, error);
}

// Writes a sound file: Bite with the gain at `gain`, with a user cabinet when asked.
void writeSound(const juce::File& file, float gain, bool withUserCabinet)
{
    // A separate processor writes the file, so the rig under test meets it only as a file in its
    // folder.
    ORXProcessor author;
    // Program 2 is Bite, the third factory voice in the list order checked by the sound-list test.
    author.setCurrentProgram(2);
    author.set("gain", gain);
    if (withUserCabinet)
    {
        author.loadUserCabinet(testImpulse());
        // Waits until the loaded cabinet is in place, so the saved sound carries it.
        ASSERT_TRUE(author.waitForUserCabinet());
    }
    // An ASSERT inside a void helper only returns from the helper; the calling test goes on after
    // a failure here.
    ASSERT_TRUE(author.savePreset(file));
}

TEST(MidiControl, ControllerValuesMapOntoEachKindOfParameter)
{
    struct Case
    {
        orx::ParamKind kind;
        int steps;
        int controller;
        float expected;
    };
    // clang-format off
    const Case cases[] = {
        { orx::ParamKind::floating, 0,   0, 0.0f }, { orx::ParamKind::floating, 0, 127, 1.0f },
        { orx::ParamKind::floating, 0,  64, 64.0f / 127.0f },
        { orx::ParamKind::toggle,   2,  63, 0.0f }, { orx::ParamKind::toggle,   2,  64, 1.0f },
        { orx::ParamKind::choice,   4,  31, 0.0f }, { orx::ParamKind::choice,   4,  32, 1.0f / 3.0f },
        { orx::ParamKind::choice,   4,  96, 1.0f }, { orx::ParamKind::choice,   4, 127, 1.0f },
        { orx::ParamKind::choice,   6,  21, 0.0f }, { orx::ParamKind::choice,   6,  22, 0.2f },
        { orx::ParamKind::choice,   6, 106, 0.8f }, { orx::ParamKind::choice,   6, 107, 1.0f },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(MidiControl::normalisedValue(c.kind, c.steps, c.controller), c.expected)
            << "kind " << static_cast<int>(c.kind) << " steps " << c.steps << " value " << c.controller;
}

// What a host may hand over is read safely: only whole program changes and controllers on the
// chosen channel count.
TEST(MidiControl, AnyByteStreamIsReadSafely)
{
    struct Case
    {
        const char* what;
        std::vector<juce::uint8> bytes;
        int program;    // expected program afterwards, or nothing
        int controller; // expected value of the bound controller 7, or nothing
    };
    // A long system exclusive message, framed by 0xF0 and 0xF7 with 2998 data bytes between.
    std::vector<juce::uint8> sysex(3000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    // Starts a system exclusive message that never ends with 0xF7.
    std::vector<juce::uint8> unterminated(300, 0x22);
    unterminated.front() = 0xF0;
    const Case cases[] = {
        { "program change", { 0xC0, 5 }, 5, MidiControl::nothing },
        { "controller", { 0xB0, 7, 99 }, MidiControl::nothing, 99 },
        { "system exclusive", sysex, MidiControl::nothing, MidiControl::nothing },
        { "unterminated system exclusive", unterminated, MidiControl::nothing, MidiControl::nothing },
        { "running status (data bytes only)", { 7, 99 }, MidiControl::nothing, MidiControl::nothing },
        { "program change cut short", { 0xC0 }, MidiControl::nothing, MidiControl::nothing },
        { "controller cut short", { 0xB0, 7 }, MidiControl::nothing, MidiControl::nothing },
        { "controller with a status byte as value", { 0xB0, 7, 0x90 }, MidiControl::nothing, MidiControl::nothing },
        { "undefined system messages", { 0xF4, 0xF5, 0xFD }, MidiControl::nothing, MidiControl::nothing },
        { "clock", { 0xF8 }, MidiControl::nothing, MidiControl::nothing },
        { "note on", { 0x90, 60, 100 }, MidiControl::nothing, MidiControl::nothing },
        { "pitch bend", { 0xE0, 0, 64 }, MidiControl::nothing, MidiControl::nothing },
        { "all notes off", { 0xB0, 123, 0 }, MidiControl::nothing, MidiControl::nothing },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh control with gain bound to controller 7 by learning;
        // taking the waiting values then drains the value 0 that the binding message left, so
        // afterwards only the case's own bytes can produce a value.
        MidiControl control;
        control.learn(orx::index(Param::gain));
        juce::MidiBuffer bind;
        bind.addEvent(juce::MidiMessage::controllerEvent(1, 7, 0), 0);
        control.readBlock(bind);
        control.takeValuesWaiting();
        control.takeValue(orx::index(Param::gain));

        juce::MidiBuffer midi;
        // The raw bytes go in as one event at position 0, so the buffer can hold a malformed or
        // cut-short message.
        midi.addEvent(c.bytes.data(), static_cast<int>(c.bytes.size()), 0);
        control.readBlock(midi);
        EXPECT_EQ(control.takeProgram(), c.program) << c.what;
        EXPECT_EQ(control.takeValue(orx::index(Param::gain)), c.controller) << c.what;
        // The binding must survive every kind of input.
        EXPECT_EQ(control.controllerFor(orx::index(Param::gain)), 7) << c.what;
    }

    // Thousands of controller messages in one block: the last value of each counts.
    MidiControl control;
    control.learn(orx::index(Param::bass));
    juce::MidiBuffer flood;
    for (int i = 0; i < 5000; ++i)
        flood.addEvent(juce::MidiMessage::controllerEvent(1 + i % 16, 20, i % 128), i % 512);
    flood.addEvent(juce::MidiMessage::controllerEvent(1, 20, 42), 600);
    control.readBlock(flood);
    EXPECT_TRUE(control.takeValuesWaiting());
    EXPECT_EQ(control.takeValue(orx::index(Param::bass)), 42);
    // Taking the value clears the waiting flag, so a second look finds nothing.
    EXPECT_FALSE(control.takeValuesWaiting());
}

TEST(MidiControl, LearningBindsOneControllerToOneParameter)
{
    MidiControl control;
    // Sends one controller message with the value 10 on the given channel, channel 1 unless told
    // otherwise.
    const auto move = [&](int controller, int channel = 1) {
        control.readBlock(messages({ juce::MidiMessage::controllerEvent(channel, controller, 10) }));
    };
    // The channel mode messages a host sends when it stops are never learnt.
    control.learn(orx::index(Param::gain));
    // Controller 121 is in the channel mode range; it must not bind, and learning stays pending
    // until controller 7 arrives.
    move(121);
    EXPECT_EQ(control.controllerFor(orx::index(Param::gain)), MidiControl::noController);
    move(7);
    EXPECT_EQ(control.controllerFor(orx::index(Param::gain)), 7);
    EXPECT_EQ(control.learningParameter(), MidiControl::nothing);

    // The controller moves on to another parameter; the parameter takes another controller.
    control.learn(orx::index(Param::bass));
    // Controller 7 is already bound to gain; binding it to bass takes it away from gain, so one
    // controller never drives two parameters.
    move(7);
    EXPECT_EQ(control.controllerFor(orx::index(Param::gain)), MidiControl::noController);
    EXPECT_EQ(control.controllerFor(orx::index(Param::bass)), 7);
    control.learn(orx::index(Param::bass));
    // Learning again for bass replaces its controller 7 with 8 rather than adding a second one.
    move(8);
    EXPECT_EQ(control.controllerFor(orx::index(Param::bass)), 8);
    control.forget(orx::index(Param::bass));
    EXPECT_EQ(control.controllerFor(orx::index(Param::bass)), MidiControl::noController);

    // The channel filter: learning too listens only to the chosen channel.
    control.setChannel(5);
    control.learn(orx::index(Param::mid));
    // With the filter on channel 5, a message on channel 4 neither binds the learning parameter
    // nor changes the program.
    move(9, 4);
    EXPECT_EQ(control.controllerFor(orx::index(Param::mid)), MidiControl::noController);
    control.readBlock(messages({ juce::MidiMessage::programChange(4, 3) }));
    EXPECT_EQ(control.takeProgram(), MidiControl::nothing);
    move(9, 5);
    EXPECT_EQ(control.controllerFor(orx::index(Param::mid)), 9);
    control.readBlock(messages({ juce::MidiMessage::programChange(5, 3) }));
    EXPECT_EQ(control.takeProgram(), 3);
    for (const int outside : { -1, 17, 1000 })
    {
        // Any value outside 1 to 16 is expected to fall back to omni.
        control.setChannel(outside);
        EXPECT_EQ(control.getChannel(), MidiControl::omni);
    }
}

TEST(MidiControl, StateElementRoundTripsAndDamagedEntriesAreLeftOut)
{
    MidiControl control;
    control.setChannel(12);
    control.learn(orx::index(Param::voice));
    control.readBlock(messages({ juce::MidiMessage::controllerEvent(12, 80, 0) }));
    control.learn(orx::index(Param::wall));
    control.readBlock(messages({ juce::MidiMessage::controllerEvent(12, 1, 0) }));
    // The element holds channel 12 and the two bindings, voice on 80 and wall on 1.
    const auto xml = control.toXml();

    MidiControl copy;
    copy.restore(xml.get());
    EXPECT_EQ(copy.getChannel(), 12);
    EXPECT_EQ(copy.controllerFor(orx::index(Param::voice)), 80);
    EXPECT_EQ(copy.controllerFor(orx::index(Param::wall)), 1);

    // Channel out of range gives omni; controller 7 and parameter gain each appear twice and only
    // the first entry (gain on 7) stays; 128, -1, 123 and 1e9 are all refused for mid; an unknown
    // parameter is skipped; treble on 10 is kept.
    const auto damaged = juce::parseXML(R"(<MIDI channel="99999999999999">
        <BIND controller="7" parameter="gain"/>  <BIND controller="7" parameter="bass"/>
        <BIND controller="8" parameter="gain"/>  <BIND controller="128" parameter="mid"/>
        <BIND controller="-1" parameter="mid"/>  <BIND controller="123" parameter="mid"/>
        <BIND controller="1e9" parameter="mid"/> <BIND controller="9" parameter="nonsense"/>
        <BIND controller="10" parameter="treble"/></MIDI>)");
    ASSERT_NE(damaged, nullptr);
    copy.restore(damaged.get());
    EXPECT_EQ(copy.getChannel(), MidiControl::omni);
    EXPECT_EQ(copy.controllerFor(orx::index(Param::gain)), 7);
    EXPECT_EQ(copy.controllerFor(orx::index(Param::bass)), MidiControl::noController);
    EXPECT_EQ(copy.controllerFor(orx::index(Param::mid)), MidiControl::noController);
    EXPECT_EQ(copy.controllerFor(orx::index(Param::treble)), 10);
    // Restoring replaces the earlier bindings, so voice loses the controller 80 it had from the
    // round trip.
    EXPECT_EQ(copy.controllerFor(orx::index(Param::voice)), MidiControl::noController);

    // A null element clears every binding.
    copy.restore(nullptr);
    EXPECT_EQ(copy.controllerFor(orx::index(Param::gain)), MidiControl::noController);
}

TEST(SoundList, FactoryVoicesThenSoundFilesInNameOrderDamagedOnesSkipped)
{
    TempFolder temp;
    writeSound(temp.folder.getChildFile("b clean.orx640"), 10.0f, false);
    writeSound(temp.folder.getChildFile("A crunch.orx640"), 20.0f, false);
    writeSound(temp.folder.getChildFile("Sound 10.orx640"), 20.0f, false);
    writeSound(temp.folder.getChildFile("Sound 9.orx640"), 20.0f, false);
    // A cut-off XML file with the sound extension; it is the only one expected among the problems,
    // since notes.txt has another extension and is not even reported.
    temp.folder.getChildFile("broken.orx640").replaceWithText("<ORX640 a=");
    temp.folder.getChildFile("notes.txt").replaceWithText("not a sound");

    SoundList list(temp.folder);
    // Four entries before the first refresh, the factory voices alone.
    EXPECT_EQ(list.size(), 4); // nothing read before the first refresh
    // refresh reports true when the list changed; the second call below finds nothing new and
    // reports false.
    EXPECT_TRUE(list.refresh());
    std::vector<std::string> names;
    for (const auto& e : list.entries())
        names.push_back(e.name.toStdString());
    // Factory voices first, then files by name without regard to case and with numbers compared as
    // numbers: "A crunch" before "b clean", "Sound 9" before "Sound 10".
    EXPECT_EQ(names, (std::vector<std::string> { "PD001", "Lead", "Bite", "Tight", "A crunch", "b clean", "Sound 9",
                                                 "Sound 10" }));
    ASSERT_EQ(list.problems().size(), 1);
    EXPECT_TRUE(list.problems()[0].startsWith("Skipped \"broken.orx640\": "));
    EXPECT_FALSE(list.refresh());

    // The list follows the folder.
    temp.folder.getChildFile("A crunch.orx640").deleteFile();
    writeSound(temp.folder.getChildFile("Z lead.orx640"), 30.0f, false);
    EXPECT_TRUE(list.refresh());
    // 4 factory voices plus b clean, Sound 9, Sound 10 and Z lead; the new file sorts last, at
    // index 7.
    EXPECT_EQ(list.size(), 8);
    SoundList::Entry last;
    ASSERT_TRUE(list.entry(7, last));
    EXPECT_EQ(last.name, "Z lead");
    EXPECT_EQ(list.indexOf(temp.folder.getChildFile("Z lead.orx640")), 7);

    // A folder that does not exist leaves only the factory voices and no problems.
    list.setFolder(temp.folder.getChildFile("missing"));
    EXPECT_EQ(list.size(), 4);
    EXPECT_TRUE(list.problems().isEmpty());
}

TEST(Midi, ProgramChangePlaysTheListEntrySoonAndPastTheEndNothing)
{
    TempFolder temp;
    writeSound(temp.folder.getChildFile("My room.orx640"), 12.0f, true);
    Rig rig;
    rig.p.getSoundList().setFolder(temp.folder);
    rig.block();

    // A factory voice.
    rig.block(messages({ juce::MidiMessage::programChange(1, 1) }));
    // Done only when the voice parameter has changed and the sound fade has come all the way back
    // to 1.
    const int toLead = rig.playUntil([&] { return rig.value(Param::voice) == 1.0f && rig.p.getSoundFade() == 1.0f; });
    EXPECT_GE(toLead, 0);
    EXPECT_LE(toLead, orxtest::responseLimitMs(100));
    RecordProperty("millisecondsToFactoryVoice", toLead);
    EXPECT_EQ(rig.p.getCurrentSound(), 1);
    EXPECT_EQ(rig.p.getCurrentSoundName(), "Lead");

    // A user sound with its own cabinet: the sound before plays on until the cabinet is ready, then
    // both switch together.
    rig.block(messages({ juce::MidiMessage::programChange(1, 4) }));
    const int toRoom = rig.playUntil([&] {
        return rig.p.getActiveCab() == CabinetStage::userCabinet && rig.p.getSoundFade() == 1.0f &&
               rig.p.getCabFade() == 1.0f;
    });
    EXPECT_GE(toRoom, 0);
    EXPECT_LE(toRoom, orxtest::responseLimitMs(100));
    RecordProperty("millisecondsToSoundWithCabinet", toRoom);
    EXPECT_EQ(rig.value(Param::gain), 12.0f);
    // Voice 2 because writeSound saves from program 2.
    EXPECT_EQ(rig.value(Param::voice), 2.0f);
    EXPECT_EQ(rig.p.getUserCabinetName(), "Room.wav");
    EXPECT_EQ(rig.p.getCurrentSoundName(), "My room");

    // Past the end of the list nothing changes.
    rig.block(messages({ juce::MidiMessage::programChange(1, 5), juce::MidiMessage::programChange(1, 127) }));
    // A condition that never holds makes playUntil play its whole second.
    rig.playUntil([] { return false; }); // a second of playing
    EXPECT_EQ(rig.value(Param::gain), 12.0f);
    EXPECT_EQ(rig.p.getCurrentSound(), 4);
    EXPECT_EQ(rig.p.getActiveCab(), CabinetStage::userCabinet);
}

TEST(Midi, SoundSwitchFadesOutAndBackInWithoutAJump)
{
    Rig rig;
    rig.block();
    rig.p.selectSound(0);
    float largestStep = 0.0f;
    float previous = 0.0f;
    bool wentSilent = false;
    rig.playUntil([&] {
        // The largest difference between neighbouring left samples over every block of the switch;
        // previous carries over block boundaries, so a jump between blocks counts too.
        for (int i = 0; i < 480; ++i)
        {
            const float x = rig.buffer.getSample(0, i);
            largestStep = std::max(largestStep, std::fabs(x - previous));
            previous = x;
        }
        // The switch must pass through full silence before fading back in.
        wentSilent = wentSilent || rig.p.getSoundFade() == 0.0f;
        return rig.p.getCurrentSound() == 0 && rig.p.getSoundFade() == 1.0f;
    });
    EXPECT_TRUE(wentSilent);
    EXPECT_EQ(rig.value(Param::voice), 0.0f);
    // A step under 0.5 between neighbouring samples means no click at either end of the fade.
    EXPECT_LT(largestStep, 0.5f);
}

TEST(Midi, LearntControllerMovesItsParameterAndTheHostHearsIt)
{
    struct Listener : juce::AudioProcessorListener
    {
        std::atomic<int> changes { 0 };
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
        {
            if (index == orx::index(Param::gain))
                ++changes;
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;
    Rig rig;
    rig.p.addListener(&host);
    rig.p.getMidiControl().learn(orx::index(Param::gain));
    // The first message on controller 74 binds it and also moves gain; 0 gives 0 dB, 127 the top
    // at 36, and 64 gives 64 / 127 * 36, about 18.14.
    for (const auto& move : std::vector<std::pair<int, float>> { { 0, 0.0f }, { 127, 36.0f }, { 64, 18.14f } })
    {
        const float expected = move.second;
        rig.block(messages({ juce::MidiMessage::controllerEvent(3, 74, move.first) }));
        // The parameter follows within 0.006 of the mapped value; the listener counts how often
        // the host was told.
        EXPECT_GE(rig.playUntil([&] { return std::fabs(rig.value(Param::gain) - expected) < 0.006f; }), 0) << move.first;
    }
    EXPECT_GE(host.changes.load(), 3);
    EXPECT_EQ(rig.p.getMidiControl().controllerFor(orx::index(Param::gain)), 74);

    // An on/off switch and a choice.
    for (const auto& move :
         std::vector<std::tuple<Param, int, float>> { { Param::power, 63, 0.0f }, { Param::power, 64, 1.0f },
                                                      { Param::cab, 0, 0.0f }, { Param::cab, 127, 5.0f },
                                                      { Param::cab, 50, 2.0f } })
    {
        const Param param = std::get<0>(move);
        const int controller = std::get<1>(move);
        const float expected = std::get<2>(move);
        rig.p.getMidiControl().learn(orx::index(param));
        // Each parameter learns its own controller, 20 plus its index; the cabinet choice has 6
        // steps, so 50 falls in band floor(50 * 6 / 128) = 2.
        rig.block(messages({ juce::MidiMessage::controllerEvent(1, 20 + orx::index(param), controller) }));
        EXPECT_GE(rig.playUntil([&] { return rig.value(param) == expected; }), 0) << controller;
    }

    // After forgetting, controller 74 moves nothing: gain stays at the 18.14 set above.
    rig.p.getMidiControl().forget(orx::index(Param::gain));
    rig.block(messages({ juce::MidiMessage::controllerEvent(3, 74, 0) }));
    rig.playUntil([] { return false; });
    EXPECT_NEAR(rig.value(Param::gain), 18.14f, 0.006f);
    rig.p.removeListener(&host);
}

TEST(Midi, BindingsAndChannelBelongToTheRig)
{
    TempFolder temp;
    const auto sound = temp.folder.getChildFile("Edge.orx640");
    writeSound(sound, 30.0f, false);

    Rig rig;
    rig.p.getSoundList().setFolder(temp.folder);
    // Channel 9 and controller 11 bound to master, both belonging to the rig rather than to any
    // sound.
    rig.p.getMidiControl().setChannel(9);
    rig.p.getMidiControl().learn(orx::index(Param::master));
    rig.block(messages({ juce::MidiMessage::controllerEvent(9, 11, 100) }));
    ASSERT_EQ(rig.p.getMidiControl().controllerFor(orx::index(Param::master)), 11);

    // Loading a sound, by LOAD or from the list, keeps them.
    ASSERT_TRUE(rig.p.loadPreset(sound));
    EXPECT_EQ(rig.value(Param::gain), 30.0f);
    // Entry 4 is the file Edge, after the four factory voices.
    rig.p.selectSound(4);
    ASSERT_TRUE(rig.p.waitForSound());
    rig.block(messages({ juce::MidiMessage::programChange(9, 0) }));
    EXPECT_GE(rig.playUntil([&] { return rig.p.getCurrentSound() == 0; }), 0);
    EXPECT_EQ(rig.p.getMidiControl().getChannel(), 9);
    EXPECT_EQ(rig.p.getMidiControl().controllerFor(orx::index(Param::master)), 11);

    // The host's state carries them.
    juce::MemoryBlock state;
    rig.p.getStateInformation(state);
    ORXProcessor restored;
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(restored.getMidiControl().getChannel(), 9);
    EXPECT_EQ(restored.getMidiControl().controllerFor(orx::index(Param::master)), 11);

    // A state saved before MIDI control: no bindings, every channel.
    juce::MemoryBlock old;
    // A saved state with no MIDI element: restoring it is expected to give omni and no bindings.
    ASSERT_TRUE(juce::File(ORX_FIXTURE_DIR).getChildFile("state-0.1.2.bin").loadFileAsData(old));
    restored.setStateInformation(old.getData(), static_cast<int>(old.getSize()));
    EXPECT_EQ(restored.getMidiControl().getChannel(), MidiControl::omni);
    EXPECT_EQ(restored.getMidiControl().controllerFor(orx::index(Param::master)), MidiControl::noController);
}

// Learning a controller or choosing a channel changes the host's project, so the host is told
// (it then offers to save); restoring a project is not a change.
TEST(Midi, HostHearsThatTheProjectChangedWhenTheMidiRigDoes)
{
    struct Host : juce::AudioProcessorListener
    {
        std::atomic<int> changes { 0 };
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        // Counts only reports of a change outside the parameters, the kind that makes a host offer
        // to save.
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++changes;
        }
    } host;
    Rig rig;
    juce::MemoryBlock withBinding;
    {
        // A state holding channel 4, restored into the rig further down.
        ORXProcessor other;
        other.getMidiControl().setChannel(4);
        other.getStateInformation(withBinding);
    }
    rig.p.addListener(&host);
    // Far longer than a woken control thread takes to answer, far shorter than its rest between
    // looks of its own (a second).
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    // Setting up and adding the listener must not by themselves count as a change.
    settle();
    EXPECT_EQ(host.changes.load(), 0);

    rig.p.getMidiControl().learn(orx::index(Param::gain));
    rig.block(messages({ juce::MidiMessage::controllerEvent(1, 7, 10) }));
    settle();
    EXPECT_EQ(host.changes.load(), 1);
    rig.p.getMidiControl().setChannel(2);
    settle();
    EXPECT_EQ(host.changes.load(), 2);

    // Restoring changes the channel to 4, yet the count must stay at 2.
    rig.p.setStateInformation(withBinding.getData(), static_cast<int>(withBinding.getSize()));
    settle();
    EXPECT_EQ(host.changes.load(), 2);
    EXPECT_EQ(rig.p.getMidiControl().getChannel(), 4);
    rig.p.removeListener(&host);
}

// The control thread sleeps until there is work: a block wakes it once when it brought some (a
// program, a bound controller, a binding, a quality whose latency the host has not heard of) and
// never otherwise, and so does every change made elsewhere that the thread acts on.
TEST(Midi, ControlThreadIsWokenOnceForEachPieceOfWorkAndOnlyThen)
{
    Rig rig;
    auto& midi = rig.p.getMidiControl();
    midi.learn(orx::index(Param::master));
    // Binds master to controller 11 so that later floods on 11 are bound controllers.
    rig.block(messages({ juce::MidiMessage::controllerEvent(1, 11, 64) }));
    ASSERT_EQ(midi.controllerFor(orx::index(Param::master)), 11);
    ASSERT_TRUE(rig.p.waitForSound());

    const auto flood = [] {
        juce::MidiBuffer m;
        for (int i = 0; i < 200; ++i)
            m.addEvent(juce::MidiMessage::controllerEvent(1, 11, i % 128), i % 480);
        return m;
    };
    const struct
    {
        const char* what;
        std::function<void()> action;
        int wakes;
    } cases[] = {
        { "an empty block", [&] { rig.block(); }, 0 },
        { "notes, bends and an unbound controller",
          [&] {
              rig.block(messages({ juce::MidiMessage::noteOn(1, 40, 0.5f), juce::MidiMessage::pitchWheel(1, 9000),
                                   juce::MidiMessage::controllerEvent(1, 20, 3), juce::MidiMessage::noteOff(1, 40) }));
          },
          0 },
        { "a program change", [&] { rig.block(messages({ juce::MidiMessage::programChange(1, 2) })); }, 1 },
        { "a bound controller, 200 times in the block", [&] { rig.block(flood()); }, 1 },
        { "learning: the parameter waits", [&] { midi.learn(orx::index(Param::gain)); }, 0 },
        { "learning: a controller binds", [&] { rig.block(messages({ juce::MidiMessage::controllerEvent(1, 7, 1) })); }, 1 },
        { "a binding forgotten", [&] { midi.forget(orx::index(Param::gain)); }, 1 },
        { "another channel", [&] { midi.setChannel(3); }, 1 },
        { "the same channel again", [&] { midi.setChannel(3); }, 0 },
        { "a program change on a channel not listened to",
          [&] { rig.block(messages({ juce::MidiMessage::programChange(1, 0) })); },
          0 },
        { "a sound chosen", [&] { rig.p.selectSound(0); }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The control thread never wakes itself: between the counts only the action can.
        const auto before = rig.p.getControlWakeCount();
        c.action();
        EXPECT_EQ(rig.p.getControlWakeCount() - before, static_cast<std::uint64_t>(c.wakes));
        // Lets any switch the action started finish before the next case is counted.
        ASSERT_TRUE(rig.p.waitForSound());
    }
    // The last case chose sound 0 and that choice must have taken effect.
    EXPECT_EQ(rig.p.getCurrentSound(), 0);

    // A quality chosen on the audio thread (the thread that plays the blocks): the next block
    // wakes the control thread once, the blocks after it not again, and the host's latency
    // follows from the message thread.
    for (const auto quality : { amp::Quality::high, amp::Quality::eco })
    {
        SCOPED_TRACE(static_cast<int>(quality));
        // The quality is set as a parameter; the next block is the first to notice it, and only
        // that block should wake the control thread.
        rig.p.set("quality", static_cast<float>(quality));
        auto before = rig.p.getControlWakeCount();
        rig.block();
        EXPECT_EQ(rig.p.getControlWakeCount() - before, 1u);
        before = rig.p.getControlWakeCount();
        rig.block();
        rig.block();
        EXPECT_EQ(rig.p.getControlWakeCount() - before, 0u);
        ASSERT_TRUE(rig.p.waitForSound());
        // The latency reaches the host from the message thread, so its queue is run for 50 ms
        // before the latency is compared.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(rig.p.getLatencySamples(), rig.p.computeLatency(quality));
        before = rig.p.getControlWakeCount();
        rig.block();
        EXPECT_EQ(rig.p.getControlWakeCount() - before, 0u);
    }
}

TEST(Midi, DamagedSoundInTheListIsSkippedAndSaysWhy)
{
    TempFolder temp;
    writeSound(temp.folder.getChildFile("Good.orx640"), 5.0f, false);
    Rig rig;
    rig.p.getSoundList().setFolder(temp.folder);
    // Four factory voices plus the one file.
    ASSERT_EQ(rig.p.getSoundList().size(), 5);
    // Damaged after the list was read: the program change leaves the sound as it was. The
    // damage keeps the file's size and time, so the list's own look at the folder (once a
    // second) cannot drop it before the program change arrives.
    const auto good = temp.folder.getChildFile("Good.orx640");
    const auto modified = good.getLastModificationTime();
    // Garbage of exactly the file's size, with the modification time put back afterwards, so the
    // folder looks unchanged.
    juce::MemoryBlock garbage(static_cast<std::size_t>(good.getSize()));
    garbage.fillWith('g');
    ASSERT_TRUE(good.replaceWithData(garbage.getData(), garbage.getSize()));
    ASSERT_TRUE(good.setLastModificationTime(modified));
    const float gainBefore = rig.value(Param::gain);
    rig.p.selectSound(4);
    ASSERT_TRUE(rig.p.waitForSound());
    EXPECT_EQ(rig.value(Param::gain), gainBefore);
    EXPECT_TRUE(rig.p.getSoundProblem().startsWith("Skipped \"Good.orx640\""));
    // The failed load leaves the sound playing at full level, not stuck silent in a fade.
    EXPECT_EQ(rig.p.getSoundFade(), 1.0f);
}

} // namespace
