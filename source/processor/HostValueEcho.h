#pragma once

#include "HostControllerLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// Tells the host what a parameter took when it is not what the host wrote.
//
// A host keeps its own copy of every value it writes and shows, automates and compares that copy.
// When it writes a fraction of a step to a choice or an on/off switch (0.46 to Voice, which plays
// "Lead"), or a value that is not a number to any parameter, the plug-in plays a different value
// from the one the host believes, and nothing tells the host: a host that then saves and restores
// a state reads back another value than the one it read before. Such a write is answered one of
// three ways, by the thread it arrives on:
//
// - Inside the host's call, on a host's own thread: where the framework's message thread is not
//   the host's (a Linux host that has not opened the plug-in's editor: the framework then runs a
//   message thread of its own) and the host wrote through the VST3 controller, the answer is told
//   to the controller there and then, as the framework's VST3 side does on its message thread:
//   the controller takes the true value (what it answers the host's getParamNormalized with) and
//   passes it to the host as an edit (beginEdit, performEdit, endEdit). Not while a state is
//   being restored. Once the plug-in is prepared, only on a thread the host has set the plug-in
//   up from (created, prepared, released, saved or restored it): the thread that plays is known
//   only from its first block, and a host's automation reaches the parameters on it before that
//   block starts, so an unknown thread may be the one that plays and is never answered here.
//   Left to the framework, such a value would wait for the next block's output, and the host
//   would take it over whatever it wrote in between.
// - With the next block, for a write that arrives with processing (automation) and on any other
//   thread: the write only sets a flag, and the processor calls announce() at the start of every
//   block, which tells every listener the parameter's true value from the audio thread, the way
//   the host's own automation arrives. The framework's VST3 side hands it to the host with that
//   block's output parameter changes, its LV2 side as a patch:Set with that block.
// - From the message thread, for a write that arrives on the message thread: a host's controller
//   side, which writes there while nothing may play, so that no block may follow. The answer is
//   posted to the message thread, so it goes out once the host's call has returned, never from
//   inside it, and before the host's next call that comes through its message loop. There it
//   tells every listener the true value inside a gesture, which the framework's VST3 side takes as
//   its controller's value and passes to the host as an edit, on the host's own thread. A flag set
//   on the audio thread that no block answered goes out the same way when the host releases the
//   plug-in from the message thread.
//
// Continuous parameters that a host writes between their hundredths are not answered: they play
// within half a hundredth of what the host believes, and answering every point of an automation
// lane would have the host record the answers as the user's own moves.
class HostValueEcho : private juce::AudioProcessorParameter::Listener,
                      private juce::AsyncUpdater
{
public:
    // The host's controller where a write on the calling thread can be answered inside the host's
    // call; empty elsewhere.
    using ControllerHere = std::function<std::shared_ptr<HostController>()>;

    // Listens to every parameter of `processor` from now until destruction; construct it after the
    // parameters exist.
    HostValueEcho(juce::AudioProcessor& processor, ControllerHere controllerHere);
    ~HostValueEcho() override;

    // Tells the listeners the true value of every parameter written otherwise since the last call.
    // Allocates nothing; called by the processor at the start of every block.
    void announce() noexcept;

    // Called when the host releases the plug-in: on the message thread, whatever no block
    // answered goes out from there.
    void processingStopped();

    // Held while the plug-in restores its parameters (a state, a sound) on any thread: no answer
    // goes out meanwhile (it could carry a value the restore is about to replace, which the host
    // would write back), and one held back goes out once the restore is done.
    class Restoring
    {
    public:
        explicit Restoring(HostValueEcho& echo);
        ~Restoring();

    private:
        HostValueEcho& echo;
        std::unique_lock<std::recursive_mutex> hold;
    };

private:
    void parameterValueChanged(int parameterIndex, float written) override;
    void parameterGestureChanged(int, bool) override {}
    void handleAsyncUpdate() override;

    juce::Array<juce::AudioProcessorParameter*> parameters;
    ControllerHere controllerHere;
    // Restores under way on any thread.
    std::atomic<int> restoring { 0 };
    std::unique_ptr<std::atomic<bool>[]> pending;
    std::atomic<bool> anyPending { false };
    // Held by the message thread while it answers, and by a restore (recursive: a host may restore
    // from inside the edit an answer tells it of, on the same thread).
    std::recursive_mutex answering;
    std::atomic<bool> heldBack { false };
    std::atomic<bool> closing { false };
};
