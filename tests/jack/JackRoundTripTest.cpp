// ORX640 on JACK: the standalone app's device code opens a JACK server, a tone played into its
// input comes out of its outputs amplified, exactly as loud as the same processor makes it
// offline. A program change sent to the app's own JACK MIDI port picks the voice it names. The
// server runs the dummy driver (no sound card) under a name of its own and is started and stopped
// by this test.

#include "JackMidiInput.h"
#include "ORXProcessor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

constexpr double serverRate = 48000.0;
constexpr const char* serverPeriod = "256";
constexpr double toneHz = 220.0;
constexpr float toneAmplitude = 0.3f;
constexpr double twoPi = 6.283185307179586;

// A JACK server with the dummy driver, for this test only; without real-time scheduling, which a
// test machine need not grant.
class DummyJackServer
{
public:
    DummyJackServer()
    {
        name = "orx640-test-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1); // no sound card to reserve through D-Bus
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        const auto rate = std::to_string(static_cast<int>(serverRate));
        // clang-format off
        std::vector<std::string> arguments { ORX_JACKD_PATH, "-n", name, "--no-realtime",
                                             "-d", "dummy", "-r", rate, "-p", serverPeriod };
        // clang-format on
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // Its banner is of no interest; its errors stay on standard error.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~DummyJackServer()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }

    bool started() const { return pid > 0; }

private:
    std::string name;
    pid_t pid = -1;
};

// Opens a client of the test's own once the server accepts clients; null after `patience`.
jack_client_t* openClientWhenServerIsUp(const char* name, std::chrono::seconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    jack_client_t* client = nullptr;
    while (client == nullptr && std::chrono::steady_clock::now() < until)
    {
        client = jack_client_open(name, JackNoStartServer, nullptr);
        if (client == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return client;
}

// The test's own JACK client: a tone out, two recorders in.
class ToneAndRecorder
{
public:
    ~ToneAndRecorder()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    // Waits for the server to accept clients.
    bool open(std::chrono::seconds patience)
    {
        client = openClientWhenServerIsUp("orx640-test-client", patience);
        if (client == nullptr)
            return false;
        tone = jack_port_register(client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        for (int c = 0; c < 2; ++c)
            inputs[c] = jack_port_register(client, ("in_" + std::to_string(c + 1)).c_str(),
                                           JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        for (auto& r : recorded)
            r.assign(static_cast<std::size_t>(serverRate * 4), 0.0f);
        jack_set_process_callback(client, &ToneAndRecorder::process, this);
        return jack_activate(client) == 0;
    }

    jack_client_t* handle() const { return client; }
    std::string toneName() const { return jack_port_name(tone); }
    std::string inputName(int c) const { return jack_port_name(inputs[c]); }

    // Records the next `seconds` of both inputs.
    std::vector<std::vector<float>> record(double seconds)
    {
        const auto wanted = static_cast<std::size_t>(seconds * serverRate);
        recordedFrames.store(0);
        framesToRecord.store(std::min(wanted, recorded[0].size()));
        while (recordedFrames.load() < framesToRecord.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        framesToRecord.store(0);
        std::vector<std::vector<float>> result;
        for (const auto& r : recorded)
            result.emplace_back(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(wanted));
        return result;
    }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto& me = *static_cast<ToneAndRecorder*>(self);
        auto* out = static_cast<float*>(jack_port_get_buffer(me.tone, frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            out[i] = toneAmplitude * static_cast<float>(std::sin(me.phase));
            me.phase = std::fmod(me.phase + twoPi * toneHz / serverRate, twoPi);
        }
        const auto done = me.recordedFrames.load();
        const auto wanted = me.framesToRecord.load();
        if (done < wanted)
        {
            const auto n = std::min<std::size_t>(frames, wanted - done);
            for (int c = 0; c < 2; ++c)
            {
                const auto* in = static_cast<const float*>(jack_port_get_buffer(me.inputs[c], frames));
                std::copy(in, in + n,
                          me.recorded[static_cast<std::size_t>(c)].begin() +
                              static_cast<std::ptrdiff_t>(done));
            }
            me.recordedFrames.store(done + n);
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* tone = nullptr;
    jack_port_t* inputs[2]{};
    double phase = 0.0;
    std::vector<float> recorded[2];
    std::atomic<std::size_t> recordedFrames{ 0 };
    std::atomic<std::size_t> framesToRecord{ 0 };
};

double rmsDecibels(const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(x.size(), 1)) + 1.0e-30);
}

// The level ORX640 gives the tone offline, at the default sound, once settled.
std::vector<double> offlineLevels()
{
    ORXProcessor processor;
    constexpr int block = 256;
    processor.setRateAndBufferSizeDetails(serverRate, block);
    processor.prepareToPlay(serverRate, block);
    juce::AudioBuffer<float> io(2, block);
    juce::MidiBuffer midi;
    std::vector<std::vector<float>> out(2);
    double phase = 0.0;
    const int blocks = static_cast<int>(1.5 * serverRate) / block;
    for (int b = 0; b < blocks; ++b)
    {
        io.clear();
        for (int i = 0; i < block; ++i)
        {
            io.setSample(0, i, toneAmplitude * static_cast<float>(std::sin(phase)));
            phase = std::fmod(phase + twoPi * toneHz / serverRate, twoPi);
        }
        processor.processBlock(io, midi);
        if (b * block >= static_cast<int>(0.5 * serverRate))
            for (int c = 0; c < 2; ++c)
                out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(),
                                                        io.getReadPointer(c), io.getReadPointer(c) + block);
    }
    return { rmsDecibels(out[0]), rmsDecibels(out[1]) };
}

TEST(Jack, StandaloneDeviceTypesOfferJackBesideAlsa)
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;
    for (auto* type : manager.getAvailableDeviceTypes())
        names.add(type->getTypeName());
    EXPECT_TRUE(names.contains("ALSA")) << names.joinIntoString(", ").toStdString();
    EXPECT_TRUE(names.contains("JACK")) << names.joinIntoString(", ").toStdString();

    // Where no server runs, the JACK type offers nothing and the manager still opens.
    ::setenv("JACK_DEFAULT_SERVER", "orx640-no-such-server", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
        {
            type->scanForDevices();
            EXPECT_TRUE(type->getDeviceNames(false).isEmpty());
        }
}

// The standalone app's device setup on JACK: ORX640's input and both outputs.
::testing::AssertionResult switchToJack(juce::AudioDeviceManager& manager)
{
    manager.setCurrentAudioDeviceType("JACK", true);
    if (manager.getCurrentAudioDeviceType() != "JACK")
        return ::testing::AssertionFailure() << "no JACK device type";
    auto setup = manager.getAudioDeviceSetup();
    setup.inputChannels.clear();
    setup.inputChannels.setRange(0, 1, true);
    setup.outputChannels.clear();
    setup.outputChannels.setRange(0, 2, true);
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    if (const auto error = manager.setAudioDeviceSetup(setup, true); error.isNotEmpty())
        return ::testing::AssertionFailure() << error;
    if (manager.getCurrentAudioDevice() == nullptr)
        return ::testing::AssertionFailure() << "no JACK device opened";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult openOnJack(juce::AudioDeviceManager& manager)
{
    if (const auto error = manager.initialise(1, 2, nullptr, false); error.isNotEmpty())
        return ::testing::AssertionFailure() << error;
    return switchToJack(manager);
}

TEST(Jack, ToneThroughOrx640IsHeardAtItsOutputs)
{
    DummyJackServer server;
    ASSERT_TRUE(server.started()) << "could not start " << ORX_JACKD_PATH;
    ToneAndRecorder tester;
    ASSERT_TRUE(tester.open(std::chrono::seconds(15))) << "the JACK server did not come up";

    // The standalone app's audio path: a device manager on JACK playing the processor.
    ORXProcessor processor;
    juce::AudioProcessorPlayer player;
    player.setProcessor(&processor);
    juce::AudioDeviceManager manager;
    ASSERT_TRUE(openOnJack(manager));
    EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentSampleRate(), serverRate);
    manager.addAudioCallback(&player);

    // ORX640's ports: every port of the server that is neither the test's nor the dummy card's.
    std::vector<std::string> orxInputs, orxOutputs;
    for (const bool wantInputs : { true, false })
    {
        const char** ports = jack_get_ports(tester.handle(), nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                            wantInputs ? JackPortIsInput : JackPortIsOutput);
        for (auto** p = ports; p != nullptr && *p != nullptr; ++p)
        {
            const std::string port = *p;
            if (port.rfind("system:", 0) != 0 && port.rfind("orx640-test-client:", 0) != 0)
                (wantInputs ? orxInputs : orxOutputs).push_back(port);
        }
        jack_free(ports);
    }
    // JUCE registers a port per channel of the card (the dummy one has two of each); the first
    // input is ORX640's guitar input, the first two outputs its left and right.
    std::sort(orxInputs.begin(), orxInputs.end());
    std::sort(orxOutputs.begin(), orxOutputs.end());
    ASSERT_GE(orxInputs.size(), 1u);
    ASSERT_GE(orxOutputs.size(), 2u);
    for (int c = 0; c < 2; ++c)
        ASSERT_EQ(jack_connect(tester.handle(), orxOutputs[static_cast<std::size_t>(c)].c_str(),
                               tester.inputName(c).c_str()),
                  0);

    const auto quiet = tester.record(0.3);
    for (const auto& channel : quiet)
        EXPECT_LT(rmsDecibels(channel), -90.0) << "silence in, silence out";

    ASSERT_EQ(jack_connect(tester.handle(), tester.toneName().c_str(), orxInputs[0].c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the amplifier's settling
    const auto heard = tester.record(1.0);
    const auto expected = offlineLevels();

    manager.removeAudioCallback(&player);
    manager.closeAudioDevice();
    player.setProcessor(nullptr);

    for (std::size_t c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_GT(rmsDecibels(heard[c]), -40.0) << "the tone is heard";
        EXPECT_NEAR(rmsDecibels(heard[c]), expected[c], 0.5) << "as loud as ORX640 makes it offline";
    }
}

// A MIDI output client of the test's own: plays a list of messages into its port, a few per JACK
// cycle, once released.
class MidiSender
{
public:
    ~MidiSender()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    // Waits for the server to accept clients.
    bool open(std::chrono::seconds patience)
    {
        client = openClientWhenServerIsUp("orx640-test-midi", patience);
        if (client == nullptr)
            return false;
        port = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client, &MidiSender::process, this);
        return port != nullptr && jack_activate(client) == 0;
    }

    jack_client_t* handle() const { return client; }
    std::string portName() const { return jack_port_name(port); }

    // Sends `list` (one call per sender): the JACK thread picks it up from the next cycle on.
    void send(std::vector<std::vector<std::uint8_t>> list)
    {
        messages = std::move(list);
        released.store(messages.size(), std::memory_order_release);
    }

    bool allSent() const { return next.load() == released.load(); }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto& me = *static_cast<MidiSender*>(self);
        void* buffer = jack_port_get_buffer(me.port, frames);
        jack_midi_clear_buffer(buffer);
        const auto ready = me.released.load(std::memory_order_acquire);
        auto index = me.next.load();
        for (jack_nframes_t time = 0; index < ready && time < 4; ++time, ++index)
        {
            const auto& m = me.messages[index];
            jack_midi_event_write(buffer, time * (frames / 4), m.data(), m.size());
        }
        me.next.store(index);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::vector<std::vector<std::uint8_t>> messages;
    std::atomic<std::size_t> released{ 0 };
    std::atomic<std::size_t> next{ 0 };
};

// Runs the message loop (the device manager's change messages) until `done` or `patience` ends.
template <typename Condition>
bool dispatchUntil(Condition done, std::chrono::milliseconds patience)
{
    const auto until = std::chrono::steady_clock::now() + patience;
    while (! done())
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

bool portExists(jack_client_t* client, const char* name)
{
    return jack_port_by_name(client, name) != nullptr;
}

constexpr const char* orxMidiPort = "ORX640 MIDI:midi_in";

TEST(Jack, ProgramChangeOnTheJackMidiPortPicksTheVoice)
{
    DummyJackServer server;
    ASSERT_TRUE(server.started()) << "could not start " << ORX_JACKD_PATH;
    MidiSender sender;
    ASSERT_TRUE(sender.open(std::chrono::seconds(15))) << "the JACK server did not come up";

    // The standalone app's path: the device manager on JACK playing the processor through the
    // player, and the app's JACK MIDI port feeding that player.
    ORXProcessor processor;
    juce::AudioProcessorPlayer player;
    player.setProcessor(&processor);
    juce::AudioDeviceManager manager;
    ASSERT_TRUE(openOnJack(manager));
    manager.addAudioCallback(&player);
    JackMidiInput midi(manager, player.getMidiMessageCollector());
    ASSERT_TRUE(midi.isOpen()) << midi.getLastError();
    EXPECT_EQ(midi.getPortName(), orxMidiPort);
    ASSERT_EQ(jack_connect(sender.handle(), sender.portName().c_str(), orxMidiPort), 0);

    // Factory voice 2 is "Bite"; it is not what plays before the program change.
    ASSERT_STREQ(ORXProcessor::voiceName(2), "Bite");
    ASSERT_NE(processor.value("voice"), 2.0f);
    sender.send({ { 0xC0, 0x02 } }); // program change 2, channel 1
    const bool picked = dispatchUntil([&] { return processor.value("voice") == 2.0f; },
                                      std::chrono::milliseconds(2000));

    manager.removeAudioCallback(&player);
    manager.closeAudioDevice();
    player.setProcessor(nullptr);

    EXPECT_TRUE(sender.allSent());
    EXPECT_TRUE(picked) << "voice " << processor.value("voice") << " 2 s after the program change";
    EXPECT_EQ(midi.getNumDropped(), 0);
}

TEST(Jack, JackMidiPortPassesEveryMessageAndFollowsTheDeviceType)
{
    DummyJackServer server;
    ASSERT_TRUE(server.started()) << "could not start " << ORX_JACKD_PATH;
    MidiSender sender;
    ASSERT_TRUE(sender.open(std::chrono::seconds(15))) << "the JACK server did not come up";

    juce::AudioDeviceManager manager;
    juce::MidiMessageCollector collector;
    collector.reset(serverRate);
    JackMidiInput midi(manager, collector);
    EXPECT_FALSE(midi.isOpen()) << "no device, no port";
    EXPECT_FALSE(portExists(sender.handle(), orxMidiPort));

    // JACK starts: the port opens (the device manager's change message).
    ASSERT_TRUE(openOnJack(manager));
    ASSERT_TRUE(dispatchUntil([&] { return midi.isOpen(); }, std::chrono::milliseconds(2000)))
        << midi.getLastError().toStdString();
    EXPECT_TRUE(portExists(sender.handle(), orxMidiPort));
    ASSERT_EQ(jack_connect(sender.handle(), sender.portName().c_str(), orxMidiPort), 0);

    // Every message, byte for byte and in order: a note, controllers, a program change on
    // another channel, a pitch bend and a short system exclusive message, over several cycles.
    std::vector<std::vector<std::uint8_t>> sent{ { 0x90, 60, 100 }, { 0xB0, 7, 0 },  { 0xB0, 7, 127 },
                                                 { 0xC5, 3 },        { 0x80, 60, 0 }, { 0xE0, 0x00, 0x40 },
                                                 { 0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7 } };
    for (int i = 0; i < 20; ++i)
        sent.push_back({ 0xB1, 11, static_cast<std::uint8_t>(i * 6) });
    sender.send(sent);

    std::vector<std::vector<std::uint8_t>> received;
    juce::MidiBuffer block;
    dispatchUntil(
        [&] {
            block.clear();
            collector.removeNextBlockOfMessages(block, 256);
            for (const auto metadata : block)
                received.emplace_back(metadata.data, metadata.data + metadata.numBytes);
            return received.size() >= sent.size();
        },
        std::chrono::milliseconds(2000));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(midi.getNumDropped(), 0);

    // Another device type: the port closes. Back on JACK: it opens again.
    manager.setCurrentAudioDeviceType("ALSA", true);
    EXPECT_TRUE(dispatchUntil([&] { return ! midi.isOpen(); }, std::chrono::milliseconds(2000)));
    EXPECT_FALSE(portExists(sender.handle(), orxMidiPort));
    ASSERT_TRUE(switchToJack(manager));
    EXPECT_TRUE(dispatchUntil([&] { return midi.isOpen(); }, std::chrono::milliseconds(2000)))
        << midi.getLastError().toStdString();
    EXPECT_TRUE(portExists(sender.handle(), orxMidiPort));
    manager.closeAudioDevice();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
