#pragma once

#include "StandaloneHolder.h"

#include <atomic>

// Keeps the plug-in's state in the app's settings file while the app runs, so that a power cut or
// a crash loses at most the last few seconds of what the user did: a knob moved, a sound or a
// cabinet loaded, a MIDI binding learnt or a channel chosen.
//
// Every one of those reaches the processor's listeners: parameters as they move (from the message
// thread, the plug-in's control thread, or the audio thread when it tells the true value of a
// parameter), everything else as a change the host is told of. The listener only raises a flag,
// which is safe on any thread, the audio thread included. A timer on the message thread looks at
// the flag once a second; once a look finds no change since the one before, or five seconds after
// the first change not saved while changes keep coming, it stores the state in the settings and
// writes them. A state that comes out the same as the one stored writes nothing; at rest the timer
// costs one check of a flag a second.
class StateAutosave : private juce::AudioProcessorListener, private juce::Timer
{
public:
    static constexpr int checkIntervalMilliseconds = 1000;
    static constexpr int longestDelayMilliseconds = 5000;

    // Watches the holder's processor from now on. Message thread.
    explicit StateAutosave(juce::StandalonePluginHolder& holder);
    ~StateAutosave() override;

    // Around deleting and creating the holder's processor, while nothing plays it: the listener
    // leaves the old processor and joins the new one, whose state then counts as a change.
    void stopWatching();
    void startWatching();

    // Stores the state in the settings and writes them if anything changed. Message thread.
    void saveNow();

private:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override;
    void timerCallback() override;

    juce::StandalonePluginHolder& holder;
    juce::AudioProcessor* watched = nullptr;
    std::atomic<bool> changed{ false };
    bool unsaved = false;
    juce::uint32 firstUnsavedChange = 0;

    JUCE_DECLARE_NON_COPYABLE(StateAutosave)
};
