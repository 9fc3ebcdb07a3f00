#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// ORX640's MIDI input on JACK, for the standalone app.
//
// JUCE's JACK device carries audio only. While the app plays on JACK (the device manager's
// current device type is "JACK" and a device is open), this keeps a JACK client of its own,
// "ORX640 MIDI", with one MIDI input port, "midi_in"; every message arriving there reaches the
// processor with the next block through the player's MIDI collector. It follows the device
// manager: the port opens when JACK starts and closes when another device type is chosen, the
// device closes or this object is destroyed.
//
// libjack is opened with dlopen when JACK is first chosen, so the app starts and plays on ALSA
// where JACK is not installed.
//
// The JACK process callback runs on a real-time thread: it only copies the messages into a
// lock-free FIFO (preallocated) and posts a semaphore. A delivery thread of its own, never
// real-time, takes them from the FIFO and hands them to the collector, which locks.
class JackMidiInput : private juce::ChangeListener
{
public:
    static constexpr const char* clientName = "ORX640 MIDI";
    static constexpr const char* portShortName = "midi_in";
    // Messages longer than this (long system exclusive) are dropped.
    static constexpr int maxMessageBytes = 256;
    // Messages that can wait between two wake-ups of the delivery thread.
    static constexpr int fifoCapacity = 1024;

    // Follows `deviceManager` from now on (opening the port at once when JACK already plays) and
    // hands the messages to `collector`. Both must outlive this object. Message thread.
    JackMidiInput(juce::AudioDeviceManager& deviceManager, juce::MidiMessageCollector& collector);
    ~JackMidiInput() override;

    // Opens or closes the port to match the device manager's current device. Called on each of
    // its change messages; message thread.
    void update();

    // True while the port is registered and its client active on a running server.
    bool isOpen() const;
    // The port's full name, normally "ORX640 MIDI:midi_in" (JACK renames the client when another
    // has its name); empty while closed.
    juce::String getPortName() const;
    // Messages dropped since the port opened: too long, or the FIFO full.
    int getNumDropped() const;
    // Why the port could not be opened the last time it was wanted; empty when it could.
    juce::String getLastError() const { return lastError; }

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    bool wantsPort() const;
    void open();
    void close();

    struct Connection;

    juce::AudioDeviceManager& deviceManager;
    juce::MidiMessageCollector& collector;
    std::unique_ptr<Connection> connection;
    juce::String lastError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JackMidiInput)
};
