#include "HostValueEcho.h"

#include <cmath>

namespace
{
// How often writes made on other threads are looked for.
constexpr int pollMilliseconds = 20;
} // namespace

HostValueEcho::HostValueEcho(juce::AudioProcessor& processor)
    : parameters(processor.getParameters()),
      pending(new std::atomic<bool>[static_cast<std::size_t>(parameters.size())])
{
    for (int i = 0; i < parameters.size(); ++i)
    {
        pending[static_cast<std::size_t>(i)].store(false);
        parameters[i]->addListener(this);
    }
    // Without a message loop (the offline renderer) there is no host to tell.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer(pollMilliseconds);
}

HostValueEcho::~HostValueEcho()
{
    stopTimer();
    cancelPendingUpdate();
    for (auto* parameter : parameters)
        parameter->removeListener(this);
}

// Called on whatever thread wrote, after the parameter took the value; real-time safe.
void HostValueEcho::parameterValueChanged(int parameterIndex, float written)
{
    if (!juce::isPositiveAndBelow(parameterIndex, parameters.size()))
        return;
    auto* parameter = parameters[parameterIndex];
    const bool notANumber = !std::isfinite(written);
    if (!notANumber && (!parameter->isDiscrete() || written == parameter->getValue()))
        return;
    pending[static_cast<std::size_t>(parameterIndex)].store(true);
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
}

void HostValueEcho::flush()
{
    for (int i = 0; i < parameters.size(); ++i)
        if (pending[static_cast<std::size_t>(i)].exchange(false))
            parameters[i]->sendValueChangedMessageToListeners(parameters[i]->getValue());
}

void HostValueEcho::timerCallback()
{
    flush();
}

void HostValueEcho::handleAsyncUpdate()
{
    flush();
}
