#include "ControlThread.h"

ControlThread::ControlThread(std::function<void()> tick) : juce::Thread("ORX640 control"), work(std::move(tick))
{
    startThread();
}

ControlThread::~ControlThread()
{
    pause();
    stopThread(10000);
}

void ControlThread::pause()
{
    paused.store(true);
    const std::lock_guard<std::mutex> waitForTheTick(tickLock);
}

void ControlThread::run()
{
    while (!threadShouldExit())
    {
        {
            const std::lock_guard<std::mutex> guard(tickLock);
            if (!paused.load())
                work();
        }
        wait(periodMilliseconds);
    }
}
