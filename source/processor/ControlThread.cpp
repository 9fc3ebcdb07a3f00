#include "ControlThread.h"

ControlThread::ControlThread(std::function<void()> tick) : juce::Thread("ORX640 control"), work(std::move(tick))
{
    startThread();
}

ControlThread::~ControlThread()
{
    stopThread(10000);
}

void ControlThread::run()
{
    while (!threadShouldExit())
    {
        work();
        wait(periodMilliseconds);
    }
}
