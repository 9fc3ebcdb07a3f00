#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>

// The plug-in's control thread: the work MIDI asks for that must not run on the audio thread
// (loading a sound, telling the host of a parameter a controller moved) and following the sound
// folder. The audio thread leaves its requests in atomics, which this thread looks at every few
// milliseconds; it never waits for the audio thread, and the audio thread never waits for it.
//
// It works only between the host's preparing and releasing the plug-in: the host may take its
// listeners away once it has released the plug-in, and nothing may tell them anything then.
class ControlThread : private juce::Thread
{
public:
    static constexpr int periodMilliseconds = 4;

    // `tick` runs on the thread every period while resumed, until destruction. Starts paused.
    explicit ControlThread(std::function<void()> tick);
    ~ControlThread() override;

    void resume() noexcept { paused.store(false); }
    // Stops the ticks; returns once a tick under way has finished.
    void pause();
    bool isPaused() const noexcept { return paused.load(); }

private:
    void run() override;

    std::function<void()> work;
    std::atomic<bool> paused { true };
    std::mutex tickLock;
};
