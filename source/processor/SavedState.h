#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// Reading ORX640's saved state: the bytes a host stores in its project and a sound file holds
// (the framework's binary XML chunk around the parameter tree, with a format version).
//
// Saved states come from anywhere: old versions, other machines, damaged files, hostile hands. What
// is read here never reaches the framework's XML parser or number readers in a form known to hang
// or overrun them, and what it yields is a parameter tree in the current format.
namespace orx::savedstate
{

inline const juce::Identifier productVersionId { "productVersion" };
// Version 1 numbered the voices differently; version 2 is written today.
inline constexpr int currentVersion = 2;

// The XML a state chunk holds, or nothing when the bytes are not a state that can be read safely.
std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes);

// The parameter tree an element of type `type` holds, with numbers made safe, values that read as
// not-a-number dropped (the parameter takes its default) and old versions brought up to date;
// an invalid tree when the element is not one.
juce::ValueTree readParameters(const juce::XmlElement& xml, const juce::Identifier& type);

} // namespace orx::savedstate
