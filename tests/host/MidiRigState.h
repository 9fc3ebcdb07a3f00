#pragma once

// What the host tests share for MIDI control: a throw-away sound folder for the plug-in loaded
// into the test, and ORX640's state chunk with a MIDI rig of the test's choosing.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace orxtest
{

// A sound folder for the plug-in inside the test: the plug-in looks for it in the user's
// documents, so HOME points to a throw-away folder while it lives.
struct SoundHome
{
    juce::File home = juce::File::createTempFile("orx640-home");
    juce::String oldHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    juce::File folder = home.getChildFile("Documents/Maltrec Labs/ORX640");
    SoundHome()
    {
        folder.createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~SoundHome()
    {
        ::setenv("HOME", oldHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }
    SoundHome(const SoundHome&) = delete;
    SoundHome& operator=(const SoundHome&) = delete;
};

// ORX640's chunk with the MIDI rig element replaced by one with `channel` and the bindings given
// (controller, parameter ID); empty when the chunk is not a state.
inline juce::MemoryBlock withMidiRig(const juce::MemoryBlock& chunk, int channel,
                                     const std::vector<std::pair<int, const char*>>& bindings)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
    juce::MemoryBlock result;
    if (xml == nullptr)
        return result;
    xml->deleteAllChildElementsWithTagName("MIDI");
    auto* midi = xml->createNewChildElement("MIDI");
    midi->setAttribute("channel", channel);
    for (const auto& binding : bindings)
    {
        auto* bind = midi->createNewChildElement("BIND");
        bind->setAttribute("controller", binding.first);
        bind->setAttribute("parameter", binding.second);
    }
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

} // namespace orxtest
