#pragma once

// A saved ORX640 state that carries a user cabinet, written the way the plug-in writes one: the
// response's samples as 32-bit little-endian floats in base 64 inside a USERCAB element, with its
// file name, rate, size and FNV-1a checksum. The host tests restore it into a plug-in that never
// saw the response's file.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace orxtest
{

inline juce::MemoryBlock stateWithUserCabinet(bool withResponse = true)
{
    constexpr double rate = 44100.0;
    constexpr int frames = 2205;
    juce::MemoryOutputStream samples;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            samples.writeFloat(static_cast<float>(std::exp(-i / 300.0) * std::sin(0.21 * i * (c + 1))));
    const auto bytes = samples.getMemoryBlock();
    juce::uint64 hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ static_cast<const juce::uint8*>(bytes.getData())[i]) * 1099511628211ull;

    juce::XmlElement root("ORX640");
    root.setAttribute("productVersion", 2);
    const auto param = [&](const char* id, double value) {
        auto* p = root.createNewChildElement("PARAM");
        p->setAttribute("id", id);
        p->setAttribute("value", value);
    };
    param("master", -40.0);
    param("width", 0.6);
    param("cab", 1.0);
    param("usercab", 1.0);
    if (withResponse)
    {
        auto* cab = root.createNewChildElement("USERCAB");
        cab->setAttribute("name", "Room Mic.wav");
        cab->setAttribute("rate", rate);
        cab->setAttribute("channels", 2);
        cab->setAttribute("frames", frames);
        cab->setAttribute("checksum", juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 16));
        cab->addTextElement(juce::Base64::toBase64(bytes.getData(), bytes.getSize()));
    }
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(root, state);
    return state;
}

} // namespace orxtest
