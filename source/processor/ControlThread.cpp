#include "ControlThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

// ThreadSanitizer follows sem_timedwait but not sem_clockwait: under it the timed rest counts on
// the wall clock, elsewhere on the monotonic clock, which a change of the time of day leaves alone.
#if defined(__SANITIZE_THREAD__)
#define ORX_CONTROL_WALL_CLOCK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORX_CONTROL_WALL_CLOCK 1
#endif
#endif

ControlThread::ControlThread(std::function<int()> tick) : juce::Thread("ORX640 control"), work(std::move(tick))
{
    sem_init(&wakeUp, 0, 0);
    startThread();
}

ControlThread::~ControlThread()
{
    pause();
    signalThreadShouldExit();
    wake();
    stopThread(10000);
    sem_destroy(&wakeUp);
}

void ControlThread::wake() noexcept
{
    wakes.fetch_add(1, std::memory_order_relaxed);
    sem_post(&wakeUp);
}

void ControlThread::resume() noexcept
{
    paused.store(false);
    wake();
}

void ControlThread::pause()
{
    paused.store(true);
    // From a timed rest straight to the rest without a timeout.
    wake();
    {
        const std::lock_guard<std::mutex> waitForTheTick(tickLock);
    }
    // Whoever waits for a tick hears that none is to come.
    {
        const std::lock_guard<std::mutex> guard(countLock);
    }
    tickFinished.notify_all();
}

bool ControlThread::waitForTick(int timeoutMilliseconds)
{
    {
        std::unique_lock<std::mutex> lock(countLock);
        const auto wanted = ticksBegun + 1;
        wake();
        if (!tickFinished.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMilliseconds)),
                                   [&] { return ticksFinished >= wanted || paused.load(); }))
            return false;
        if (ticksFinished >= wanted)
            return true;
    }
    const std::lock_guard<std::mutex> waitForTheTick(tickLock);
    return true;
}

void ControlThread::sleepUntilWoken() noexcept
{
    while (sem_wait(&wakeUp) != 0 && errno == EINTR)
    {
    }
}

void ControlThread::sleepUntilWoken(int timeoutMilliseconds) noexcept
{
#ifdef ORX_CONTROL_WALL_CLOCK
    constexpr clockid_t clock = CLOCK_REALTIME;
#else
    constexpr clockid_t clock = CLOCK_MONOTONIC;
#endif
    timespec until {};
    clock_gettime(clock, &until);
    until.tv_sec += timeoutMilliseconds / 1000;
    until.tv_nsec += static_cast<long>(timeoutMilliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // Interrupted by a signal, it sleeps on to the same moment.
#ifdef ORX_CONTROL_WALL_CLOCK
    while (sem_timedwait(&wakeUp, &until) != 0 && errno == EINTR)
#else
    while (sem_clockwait(&wakeUp, clock, &until) != 0 && errno == EINTR)
#endif
    {
    }
}

void ControlThread::run()
{
    while (!threadShouldExit())
    {
        if (paused.load())
        {
            sleepUntilWoken();
            continue;
        }

        // One tick answers every wake so far: the tick looks at everything.
        while (sem_trywait(&wakeUp) == 0)
        {
        }
        int rest = 1000;
        {
            const std::lock_guard<std::mutex> guard(tickLock);
            if (paused.load())
                continue;
            std::uint64_t tick = 0;
            {
                const std::lock_guard<std::mutex> count(countLock);
                tick = ++ticksBegun;
            }
            rest = work();
            {
                const std::lock_guard<std::mutex> count(countLock);
                ticksFinished = tick;
            }
            tickFinished.notify_all();
        }
        sleepUntilWoken(std::max(1, rest));
    }
}
