#include "StateAutosave.h"

StateAutosave::StateAutosave(juce::StandalonePluginHolder& pluginHolder) : holder(pluginHolder)
{
    startWatching();
    // What the holder restored from the settings is stored already.
    changed.store(false);
    startTimer(checkIntervalMilliseconds);
}

StateAutosave::~StateAutosave()
{
    stopTimer();
    stopWatching();
}

void StateAutosave::stopWatching()
{
    if (watched != nullptr)
        watched->removeListener(this);
    watched = nullptr;
}

void StateAutosave::startWatching()
{
    stopWatching();
    watched = holder.processor.get();
    if (watched != nullptr)
        watched->addListener(this);
    changed.store(true);
}

void StateAutosave::audioProcessorParameterChanged(juce::AudioProcessor*, int, float)
{
    changed.store(true, std::memory_order_relaxed);
}

void StateAutosave::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&)
{
    changed.store(true, std::memory_order_relaxed);
}

void StateAutosave::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    if (changed.exchange(false, std::memory_order_relaxed))
    {
        if (!unsaved)
            firstUnsavedChange = now;
        unsaved = true;
        // Still changing: wait for a quiet second, but not for ever.
        if (now - firstUnsavedChange < static_cast<juce::uint32>(longestDelayMilliseconds))
            return;
    }
    if (unsaved)
        saveNow();
}

void StateAutosave::saveNow()
{
    unsaved = false;
    // The holder stores the state only when it differs from the one stored, and the settings file
    // is written only when something in it changed.
    holder.savePluginState();
    if (auto* file = dynamic_cast<juce::PropertiesFile*>(holder.settings.get()))
        file->saveIfNeeded();
}
