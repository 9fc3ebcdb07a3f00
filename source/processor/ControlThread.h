#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The plug-in's control thread: the work MIDI asks for that must not run on the audio thread
// (loading a sound, telling the host of a parameter a controller moved) and following the sound
// folder. The audio thread leaves its requests in atomics, which this thread looks at every few
// milliseconds; it never waits for the audio thread, and the audio thread never waits for it.
class ControlThread : private juce::Thread
{
public:
    static constexpr int periodMilliseconds = 4;

    // `tick` runs on the thread every period until destruction.
    explicit ControlThread(std::function<void()> tick);
    ~ControlThread() override;

private:
    void run() override;

    std::function<void()> work;
};
