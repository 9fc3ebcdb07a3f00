#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// An on/off parameter that only ever reads as one of its two steps.
//
// Hosts write fractions to on/off parameters (automation lanes interpolate, validators write
// random values). The framework's switch parameter keeps such a fraction and hands it back to the
// host, so a host that wrote 0.849 reads 0.849 where the plug-in plays "on", and the value it reads
// back after restoring a state no longer matches what it read when it saved. This one takes a
// fraction as the step it means (at least one half is on, as the framework's own switch decides)
// and reads back exactly 0 or 1, to the host, the editor and the saved state alike.
class OnOffParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};
