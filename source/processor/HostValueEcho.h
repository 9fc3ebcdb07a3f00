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
// a state reads back another value than the one it read before. Such a write only sets a flag
// (whatever thread it comes on); the processor calls announce() at the start of its next block,
// which tells every listener the parameter's true value from the audio thread, the way the host's
// own automation arrives: the framework's VST3 side hands it to the host with that block's output
// parameter changes, its LV2 side as a patch:Set with that block.
//
// Continuous parameters that a host writes between their hundredths are not answered: they play
// within half a hundredth of what the host believes, and answering every point of an automation
// lane would have the host record the answers as the user's own moves.
class HostValueEcho : private juce::AudioProcessorParameter::Listener
{
public:
    // Listens to every parameter of `processor` from now until destruction; construct it after the
    // parameters exist.
    explicit HostValueEcho(juce::AudioProcessor& processor);
    ~HostValueEcho() override;

    // Tells the listeners the true value of every parameter written otherwise since the last call.
    // Allocates nothing; called by the processor at the start of every block.
    void announce() noexcept;

private:
    void parameterValueChanged(int parameterIndex, float written) override;
    void parameterGestureChanged(int, bool) override {}

    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::unique_ptr<std::atomic<bool>[]> pending;
    std::atomic<bool> anyPending { false };
};
