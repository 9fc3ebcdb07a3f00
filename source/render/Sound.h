#pragma once

#include <juce_core/juce_core.h>

class ORXProcessor;

// Choosing the sound to render with: a factory voice, a sound file and single parameter
// settings, applied in that order to a fresh processor, exactly as a user would in the plug-in.
// The result is the processor's state, the same bytes a host stores in its project, so every
// file of a batch starts from the identical sound.
namespace render
{

struct SoundRequest
{
    juce::String voice;         // a factory voice by name or number; empty for none
    juce::String soundFile;     // a ".orx640" sound file as typed; empty for none
    juce::String impulseFile;   // a user cabinet's impulse response file as typed; empty for none
    juce::StringArray settings; // "ID=VALUE", applied in order
    juce::String quality;       // "eco", "standard" or "high" (any case), applied last; empty for none
};

// Builds the requested sound and returns its state bytes: voice, sound file, user cabinet,
// settings, then the quality. Throws a usage Failure naming the option at fault for an unknown voice, a missing or
// bad sound file (or one whose user cabinet is damaged), an impulse response file that cannot
// be a cabinet, an unknown parameter ID, a value the parameter cannot take or an unknown quality.
juce::MemoryBlock buildSound(const SoundRequest& request);

// A factory voice by name (any case) or number 0 to 3; -1 if neither.
int findVoice(const juce::String& nameOrNumber);

// Applies one "ID=VALUE" setting through the parameter's own range and choice list. Throws a
// usage Failure as buildSound does.
void applySetting(ORXProcessor& processor, const juce::String& assignment);

juce::String currentVoiceName(ORXProcessor& processor);
// The cabinet that plays: a built-in one's name, or the user cabinet's file name.
juce::String currentCabinetName(const ORXProcessor& processor);

// The --list text: voices, cabinets (with the user cabinet the request loads, if any) and every
// parameter with its range and default.
juce::String describeSounds(const SoundRequest& request = {});

} // namespace render
