#pragma once

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The plug-in's control thread: the work MIDI asks for that must not run on the audio thread
// (loading a sound, telling the host of a parameter a controller moved), telling the host of
// changes made on threads that cannot (a quality chosen on the audio thread, a binding learnt or
// forgotten) and following the sound folder.
//
// It sleeps until there is work. Whoever leaves some wakes it with wake(): the audio thread after a
// block that brought a program change, a controller value, a binding or a new quality; the editor
// or the host when they choose a sound or change the MIDI rig. wake() posts a semaphore, which
// neither locks nor allocates, so the audio thread may call it; it never waits for this thread, and
// this thread never waits for it. Woken, the thread runs its tick once: the tick looks at
// everything, whatever woke it, and answers how long the thread may rest before it must look again
// unasked (the sound folder, about once a second). Wakes that arrive while a tick runs give one
// more tick after it. A spurious wake only costs a tick that finds nothing to do.
//
// It works only between the host's preparing and releasing the plug-in: the host may take its
// listeners away once it has released the plug-in, and nothing may tell them anything then. While
// paused it sleeps without a timeout, costing nothing, until resumed or destroyed.
class ControlThread : private juce::Thread
{
public:
    // `tick` runs on the thread once resumed and then after every wake, until destruction; it
    // returns the longest the thread may rest, in milliseconds, before it runs again unasked (at
    // least 1). Starts paused.
    explicit ControlThread(std::function<int()> tick);
    ~ControlThread() override;

    // Any thread, the audio thread too: the tick runs as soon as it can (never during a pause).
    // Locks nothing, allocates nothing.
    void wake() noexcept;
    // Ticks from now on, the first at once.
    void resume() noexcept;
    // Stops the ticks; returns once a tick under way has finished.
    void pause();
    bool isPaused() const noexcept { return paused.load(); }

    // Not the control thread: waits until a tick that started after this call has finished (true),
    // or the timeout has passed (false). While paused no tick is to come: returns true once a tick
    // under way has finished.
    bool waitForTick(int timeoutMilliseconds);

    // How often wake() was called, for the tests.
    std::uint64_t wakeCount() const noexcept { return wakes.load(std::memory_order_relaxed); }

private:
    void run() override;
    // Sleeps until woken or, with a timeout, until it has passed.
    void sleepUntilWoken() noexcept;
    void sleepUntilWoken(int timeoutMilliseconds) noexcept;

    std::function<int()> work;
    std::atomic<bool> paused { true };
    std::atomic<std::uint64_t> wakes { 0 };
    sem_t wakeUp {};
    // Held while a tick runs.
    std::mutex tickLock;
    // The ticks begun and finished, for waitForTick.
    std::mutex countLock;
    std::condition_variable tickFinished;
    std::uint64_t ticksBegun = 0;    // guarded by countLock
    std::uint64_t ticksFinished = 0; // guarded by countLock
};
