#pragma once

// ORX640's state chunk with A/B in use: B plays (the chunk's own parameters) and A waits aside
// with its own master level, as the plug-in writes it.
#include <juce_audio_processors/juce_audio_processors.h>

namespace orxtest
{

// `chunk` with a COMPARE element saying B plays and A holds `masterOfA`; empty when the chunk is
// not a state.
inline juce::MemoryBlock withCompare(const juce::MemoryBlock& chunk, double masterOfA)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
    juce::MemoryBlock result;
    if (xml == nullptr)
        return result;
    xml->deleteAllChildElementsWithTagName("COMPARE");
    auto* compare = xml->createNewChildElement("COMPARE");
    compare->setAttribute("active", "B");
    auto* other = compare->createNewChildElement(xml->getTagName());
    other->setAttribute("productVersion", 2);
    for (const auto* param : xml->getChildWithTagNameIterator("PARAM"))
    {
        auto* copy = other->createNewChildElement("PARAM");
        copy->setAttribute("id", param->getStringAttribute("id"));
        copy->setAttribute("value", param->getStringAttribute("id") == "master" ? juce::String(masterOfA)
                                                                               : param->getStringAttribute("value"));
    }
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

// The COMPARE element of a chunk as text, or empty.
inline juce::String compareIn(const juce::MemoryBlock& chunk)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.getData(), static_cast<int>(chunk.getSize()));
    if (xml == nullptr)
        return {};
    if (const auto* compare = xml->getChildByName("COMPARE"))
        return compare->toString(juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return {};
}

} // namespace orxtest
