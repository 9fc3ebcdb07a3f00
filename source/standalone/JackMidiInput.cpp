#include "JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// The few libjack functions the MIDI port needs, looked up once with dlopen and dlsym as JUCE's
// own JACK device does (the headers give their types only; nothing here links libjack).
struct JackLibrary
{
    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_get_sample_rate) getSampleRate = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_name) portName = nullptr;
    decltype(&::jack_port_get_buffer) portGetBuffer = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_on_info_shutdown) onInfoShutdown = nullptr;
    decltype(&::jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype(&::jack_midi_event_get) midiEventGet = nullptr;
    bool loaded = false;

    // The library, loaded on first use; `loaded` is false where libjack is not installed.
    static const JackLibrary& get()
    {
        static const JackLibrary library;
        return library;
    }

private:
    JackLibrary()
    {
        void* handle = ::dlopen("libjack.so.0", RTLD_LAZY);
        if (handle == nullptr)
            handle = ::dlopen("libjack.so", RTLD_LAZY);
        if (handle == nullptr)
            return;
        // The handle stays open for the life of the process, as JUCE's device keeps its own.
        loaded = find(handle, clientOpen, "jack_client_open")
                 && find(handle, clientClose, "jack_client_close")
                 && find(handle, activate, "jack_activate")
                 && find(handle, deactivate, "jack_deactivate")
                 && find(handle, getSampleRate, "jack_get_sample_rate")
                 && find(handle, portRegister, "jack_port_register")
                 && find(handle, portName, "jack_port_name")
                 && find(handle, portGetBuffer, "jack_port_get_buffer")
                 && find(handle, setProcessCallback, "jack_set_process_callback")
                 && find(handle, onInfoShutdown, "jack_on_info_shutdown")
                 && find(handle, midiGetEventCount, "jack_midi_get_event_count")
                 && find(handle, midiEventGet, "jack_midi_event_get");
    }

    template <typename Function>
    static bool find(void* handle, Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(::dlsym(handle, name));
        return function != nullptr;
    }
};

} // namespace

// One open client and its port, with the FIFO between the JACK thread and the delivery thread.
struct JackMidiInput::Connection
{
    struct Message
    {
        double time = 0.0; // seconds on the clock of juce::Time::getMillisecondCounterHiRes
        int size = 0;
        juce::uint8 bytes[maxMessageBytes]{};
    };

    Connection(const JackLibrary& library, juce::MidiMessageCollector& target)
        : jack(library), collector(target), messages(static_cast<std::size_t>(fifoCapacity))
    {
        ::sem_init(&wake, 0, 0);
        delivery = std::thread([this] { deliver(); });
        ::pthread_setname_np(delivery.native_handle(), "ORX640 MIDI in");
    }

    ~Connection()
    {
        // The client first, so that no process callback runs once the delivery thread is gone.
        if (client != nullptr)
        {
            if (! serverGone.load())
                jack.deactivate(client);
            jack.clientClose(client);
        }
        stopping.store(true);
        ::sem_post(&wake);
        delivery.join();
        ::sem_destroy(&wake);
    }

    // JACK's real-time thread: copies the cycle's messages into the FIFO and wakes the delivery
    // thread. No allocation, no lock: the FIFO and its slots are preallocated, sem_post does not
    // block.
    static int process(jack_nframes_t frames, void* self)
    {
        auto& me = *static_cast<Connection*>(self);
        void* buffer = me.jack.portGetBuffer(me.port, frames);
        if (buffer == nullptr)
            return 0;
        const auto count = me.jack.midiGetEventCount(buffer);
        if (count == 0)
            return 0;

        // The messages arrived during the last period: each is stamped with its own moment in it,
        // so that the collector keeps their spacing, and never before the one ahead of it, so
        // that it keeps their order however the cycles jitter.
        const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        bool wrote = false;
        for (jack_nframes_t i = 0; i < count; ++i)
        {
            jack_midi_event_t event;
            if (me.jack.midiEventGet(&event, buffer, i) != 0)
                continue;
            if (event.size == 0 || event.size > static_cast<std::size_t>(maxMessageBytes))
            {
                me.dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            const auto slot = me.fifo.write(1);
            if (slot.blockSize1 < 1)
            {
                me.dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            auto& message = me.messages[static_cast<std::size_t>(slot.startIndex1)];
            message.time = std::max(me.lastStamp, now - (static_cast<double>(frames) - static_cast<double>(event.time))
                                                          / me.sampleRate);
            me.lastStamp = message.time;
            message.size = static_cast<int>(event.size);
            std::memcpy(message.bytes, event.buffer, event.size);
            wrote = true;
        }
        if (wrote)
            ::sem_post(&me.wake);
        return 0;
    }

    // The server stopped or threw the client out: the client is closed, no longer deactivated.
    static void shutdown(jack_status_t, const char*, void* self)
    {
        static_cast<Connection*>(self)->serverGone.store(true);
    }

    // The delivery thread: hands each message to the collector, which the audio callback empties
    // into the processor's next block.
    void deliver()
    {
        for (;;)
        {
            while (::sem_wait(&wake) != 0 && errno == EINTR)
            {
            }
            for (;;)
            {
                const auto slot = fifo.read(1);
                if (slot.blockSize1 < 1)
                    break;
                const auto& message = messages[static_cast<std::size_t>(slot.startIndex1)];
                collector.addMessageToQueue(juce::MidiMessage(message.bytes, message.size, message.time));
            }
            if (stopping.load())
                return;
        }
    }

    const JackLibrary& jack;
    juce::MidiMessageCollector& collector;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    double sampleRate = 48000.0;
    double lastStamp = 0.0; // the JACK thread's alone
    juce::AbstractFifo fifo { fifoCapacity };
    std::vector<Message> messages;
    sem_t wake {};
    std::thread delivery;
    std::atomic<bool> stopping { false };
    std::atomic<bool> serverGone { false };
    std::atomic<int> dropped { 0 };
};

JackMidiInput::JackMidiInput(juce::AudioDeviceManager& manager, juce::MidiMessageCollector& target)
    : deviceManager(manager), collector(target)
{
    deviceManager.addChangeListener(this);
    update();
}

JackMidiInput::~JackMidiInput()
{
    deviceManager.removeChangeListener(this);
    close();
}

void JackMidiInput::changeListenerCallback(juce::ChangeBroadcaster*)
{
    update();
}

bool JackMidiInput::wantsPort() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr && deviceManager.getCurrentAudioDeviceType() == "JACK";
}

void JackMidiInput::update()
{
    const bool wanted = wantsPort();
    // A client the server dropped is closed, and opened again while JACK still plays.
    if (connection != nullptr && (! wanted || connection->serverGone.load()))
        close();
    if (wanted && connection == nullptr)
        open();
}

void JackMidiInput::open()
{
    const auto& jack = JackLibrary::get();
    if (! jack.loaded)
    {
        lastError = "libjack could not be loaded";
        return;
    }

    auto opened = std::make_unique<Connection>(jack, collector);
    jack_status_t status {};
    opened->client = jack.clientOpen(clientName, JackNoStartServer, &status);
    if (opened->client == nullptr)
    {
        lastError = "the JACK server refused the client \"" + juce::String(clientName) + "\" (status 0x"
                    + juce::String::toHexString(static_cast<int>(status)) + ")";
        return;
    }
    opened->sampleRate = static_cast<double>(jack.getSampleRate(opened->client));
    opened->port = jack.portRegister(opened->client, portShortName, JACK_DEFAULT_MIDI_TYPE,
                                     JackPortIsInput | JackPortIsTerminal, 0);
    if (opened->port == nullptr)
    {
        lastError = "JACK did not register the port \"" + juce::String(portShortName) + "\"";
        return;
    }
    jack.setProcessCallback(opened->client, &Connection::process, opened.get());
    jack.onInfoShutdown(opened->client, &Connection::shutdown, opened.get());
    if (jack.activate(opened->client) != 0)
    {
        lastError = "JACK did not activate the client \"" + juce::String(clientName) + "\"";
        return;
    }
    lastError.clear();
    connection = std::move(opened);
}

void JackMidiInput::close()
{
    connection.reset();
}

bool JackMidiInput::isOpen() const
{
    return connection != nullptr && ! connection->serverGone.load();
}

juce::String JackMidiInput::getPortName() const
{
    if (connection == nullptr)
        return {};
    return juce::String::fromUTF8(connection->jack.portName(connection->port));
}

int JackMidiInput::getNumDropped() const
{
    return connection != nullptr ? connection->dropped.load() : 0;
}
