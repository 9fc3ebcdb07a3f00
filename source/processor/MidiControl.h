#pragma once

#include "ParameterTable.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

// What the guitarist's MIDI gear may do to the plug-in: a program change picks a sound from the
// sound list, and a controller bound to a parameter (MIDI learn) moves it.
//
// The bindings and the channel belong to the rig, not to a sound: they travel in the host's state
// as an element of their own (and so, in the standalone app, across restarts), and loading a
// sound keeps them.
//
// The audio thread only reads the block's MIDI (readBlock) and leaves what it found in atomics: the
// latest program asked for and the latest value of each bound controller. The plug-in's control
// thread takes them (takeProgram, takeValue) and does the work that may allocate or lock: loading a
// sound, telling the host of the new value. readBlock says when it left such work, so that the
// audio thread wakes the control thread once for the block; a change of the bindings or the channel
// made on any other thread calls the function given to the constructor, which wakes it too. Every
// other call is for the message thread.
class MidiControl
{
public:
    static constexpr int omni = 0;      // the channel setting that listens to all sixteen
    static constexpr int noController = -1;
    static constexpr int nothing = -1;  // no program asked for, no parameter learning, no value

    // `changed` is called on the thread that forgets a binding, changes the channel or restores the
    // element, after the change; not by readBlock, whose answer tells of the bindings it made.
    explicit MidiControl(std::function<void()> changed = {});

    // The audio thread: reads a block's MIDI. Messages on other channels than the chosen one are
    // ignored, and so is everything but program changes and controllers; a controller that
    // arrives while a parameter is learning is bound to it first. Allocates nothing, locks nothing.
    // True when it left work for the control thread: a program, a bound controller's value or a
    // new binding.
    bool readBlock(const juce::MidiBuffer& midi) noexcept;

    // The control thread: the program asked for since the last call, or `nothing`.
    int takeProgram() noexcept;
    // The control thread: parameter `parameterIndex`'s new controller value (0 to 127) since the
    // last call, or `nothing`.
    int takeValue(int parameterIndex) noexcept;
    // The control thread: true when controller values arrived since the last call (then take
    // each parameter's with takeValue).
    bool takeValuesWaiting() noexcept;

    // The channel listened to: `omni` or 1 to 16; anything else reads as omni.
    int getChannel() const noexcept { return channel.load(std::memory_order_relaxed); }
    void setChannel(int newChannel) noexcept;

    // MIDI learn: the next controller moved is bound to `parameterIndex` (one of orx::Param),
    // replacing whatever that controller or that parameter was bound to before.
    void learn(int parameterIndex) noexcept;
    void stopLearning() noexcept { learning.store(nothing); }
    // The parameter waiting for a controller, or `nothing`.
    int learningParameter() const noexcept { return learning.load(std::memory_order_relaxed); }
    void forget(int parameterIndex) noexcept;
    void forgetAll() noexcept;
    // The controller (0 to 127) bound to `parameterIndex`, or `noController`.
    int controllerFor(int parameterIndex) const noexcept;
    // Changes whenever a binding is made or forgotten (by learning, too) or the channel changes,
    // for displays that follow and for telling the host its project changed.
    int getBindingsVersion() const noexcept { return version.load(std::memory_order_relaxed); }

    // The state element: <MIDI channel="0"><BIND controller="7" parameter="gain"/>...</MIDI>.
    static constexpr const char* elementType = "MIDI";
    std::unique_ptr<juce::XmlElement> toXml() const;
    // Takes the channel and bindings from `element`; unknown parameters, controllers outside 0 to
    // 127 and doubled bindings are left out. No element (a state saved before MIDI control) means
    // omni and no bindings.
    void restore(const juce::XmlElement* element);

    // A controller value as the parameter's normalised value: a continuous parameter over its
    // whole range, an on/off switch on at 64 and above, a choice's steps over equal shares of 0 to
    // 127.
    static float normalisedValue(orx::ParamKind kind, int steps, int controllerValue) noexcept;

private:
    void bind(int controller, int parameterIndex) noexcept;
    // A binding or the channel changed off the audio thread.
    void changed() noexcept;

    std::function<void()> onChange;

    std::atomic<int> channel { omni };
    std::atomic<int> learning { nothing };
    std::atomic<int> program { nothing };
    std::atomic<bool> valuesWaiting { false };
    std::atomic<int> version { 0 };
    // By controller number: the parameter it moves, or `nothing`.
    std::array<std::atomic<int>, 128> parameterOf;
    // By parameter: the latest value of its controller not yet taken, or `nothing`.
    std::array<std::atomic<int>, orx::numParameters> pendingValue;
};
