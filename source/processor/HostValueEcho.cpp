#include "HostValueEcho.h"

#include <cmath>

HostValueEcho::HostValueEcho(juce::AudioProcessor& processor, ControllerHere here)
    : parameters(processor.getParameters()),
      controllerHere(std::move(here)),
      pending(new std::atomic<bool>[static_cast<std::size_t>(parameters.size())])
{
    for (int i = 0; i < parameters.size(); ++i)
    {
        pending[static_cast<std::size_t>(i)].store(false);
        parameters[i]->addListener(this);
    }
}

HostValueEcho::~HostValueEcho()
{
    for (auto* parameter : parameters)
        parameter->removeListener(this);
    cancelPendingUpdate();
    closing.store(true);
    // An answer under way on the message thread (the host may destroy the plug-in on another
    // thread) finishes first.
    const std::lock_guard<std::recursive_mutex> finished(answering);
}

// Called on whatever thread wrote, after the parameter took the value; real-time safe on the
// thread that plays the blocks. The message thread posts the answer to itself; a host's thread
// answers at once when the host wrote through its controller (which then holds what was written).
void HostValueEcho::parameterValueChanged(int parameterIndex, float written)
{
    if (!juce::isPositiveAndBelow(parameterIndex, parameters.size()))
        return;
    auto* parameter = parameters[parameterIndex];
    const bool notANumber = !std::isfinite(written);
    if (!notANumber && (!parameter->isDiscrete() || written == parameter->getValue()))
        return;
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    if (!onMessageThread && restoring.load() == 0 && controllerHere)
        if (const auto controller = controllerHere(); controller != nullptr && controller->holds(parameterIndex, written))
        {
            controller->tellEdit(parameterIndex, parameter->getValue());
            return;
        }
    pending[static_cast<std::size_t>(parameterIndex)].store(true, std::memory_order_relaxed);
    anyPending.store(true, std::memory_order_release);
    if (onMessageThread)
        triggerAsyncUpdate();
}

void HostValueEcho::processingStopped()
{
    if (juce::MessageManager::existsAndIsCurrentThread() && anyPending.load(std::memory_order_acquire))
        triggerAsyncUpdate();
}

void HostValueEcho::announce() noexcept
{
    if (!anyPending.exchange(false, std::memory_order_acquire))
        return;
    for (int i = 0; i < parameters.size(); ++i)
        if (pending[static_cast<std::size_t>(i)].exchange(false, std::memory_order_relaxed))
            parameters[i]->sendValueChangedMessageToListeners(parameters[i]->getValue());
}

// On the message thread: the same answers as announce(), each inside a gesture, as an edit made on
// the plug-in's side.
void HostValueEcho::handleAsyncUpdate()
{
    std::unique_lock<std::recursive_mutex> hold(answering, std::try_to_lock);
    if (!hold.owns_lock())
    {
        // A restore is under way: it posts this again when it is done, unless it has just ended
        // and so missed the flag.
        heldBack.store(true);
        if (!hold.try_lock())
            return;
        heldBack.store(false);
    }
    if (closing.load() || !anyPending.exchange(false, std::memory_order_acquire))
        return;
    for (int i = 0; i < parameters.size(); ++i)
        if (pending[static_cast<std::size_t>(i)].exchange(false, std::memory_order_relaxed))
        {
            auto* parameter = parameters[i];
            parameter->beginChangeGesture();
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
            parameter->endChangeGesture();
        }
}

// Waits for an answer under way on another thread (a few listener calls); one under way on this
// thread, a host restoring from inside the edit it is being told of, holds the lock already.
HostValueEcho::Restoring::Restoring(HostValueEcho& e) : echo(e), hold(e.answering)
{
    ++echo.restoring;
}

HostValueEcho::Restoring::~Restoring()
{
    --echo.restoring;
    hold.unlock();
    if (echo.heldBack.exchange(false) && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        echo.triggerAsyncUpdate();
}
