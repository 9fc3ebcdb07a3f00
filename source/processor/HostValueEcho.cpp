#include "HostValueEcho.h"

#include <cmath>

HostValueEcho::HostValueEcho(juce::AudioProcessor& processor)
    : parameters(processor.getParameters()),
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
    pending[static_cast<std::size_t>(parameterIndex)].store(true, std::memory_order_relaxed);
    anyPending.store(true, std::memory_order_release);
}

void HostValueEcho::announce() noexcept
{
    if (!anyPending.exchange(false, std::memory_order_acquire))
        return;
    for (int i = 0; i < parameters.size(); ++i)
        if (pending[static_cast<std::size_t>(i)].exchange(false, std::memory_order_relaxed))
            parameters[i]->sendValueChangedMessageToListeners(parameters[i]->getValue());
}
