#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// Tells the host what a parameter took when it is not what the host wrote.
//
// A host keeps its own copy of every value it writes and shows, automates and compares that copy.
// When it writes a fraction of a step to a choice or an on/off switch (0.46 to Voice, which plays
// "Lead"), or a value that is not a number to any parameter, the plug-in plays a different value
// from the one the host believes, and nothing tells the host: a host that then saves and restores
// a state reads back another value than the one it read before. After such a write, the parameter's
// true value is announced to every listener on the message thread (the host's side of the plug-in,
// the editor): at once when the host wrote from the message thread, within 20 ms when it wrote from
// the audio thread, where nothing is done but setting a flag.
//
// Continuous parameters that a host writes between their hundredths are not announced: they play
// within half a hundredth of what the host believes, and answering every point of an automation
// lane would have the host record the answers as the user's own moves.
class HostValueEcho : private juce::AudioProcessorParameter::Listener,
                      private juce::Timer,
                      private juce::AsyncUpdater
{
public:
    // Listens to every parameter of `processor` from now until destruction; construct it after the
    // parameters exist, on the message thread.
    explicit HostValueEcho(juce::AudioProcessor& processor);
    ~HostValueEcho() override;

private:
    // Announces every pending value (message thread).
    void flush();

    void parameterValueChanged(int parameterIndex, float written) override;
    void parameterGestureChanged(int, bool) override {}
    void timerCallback() override;
    void handleAsyncUpdate() override;

    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::unique_ptr<std::atomic<bool>[]> pending;
};
