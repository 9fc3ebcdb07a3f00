#pragma once

#include "UserImpulse.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

// A/B in the host's state: which side plays, and the sound of the side that does not, as an element
// of its own beside the MIDI rig:
//
//   <COMPARE active="B">
//     <ORX640 productVersion="2"> <PARAM id=".." value=".."/> ... [<USERIMPULSE .../>] </ORX640>
//   </COMPARE>
//
// The side that plays is the state's own parameters. Sound files never carry the element, and a
// state without it (or with one that cannot be read) is A alone.
namespace orx::comparestate
{

inline const juce::Identifier elementType { "COMPARE" };

// The element for `activeSlot` (0 for A, 1 for B) with the other side's parameter tree (of the
// state's own type) and user response.
std::unique_ptr<juce::XmlElement> toXml(int activeSlot, const juce::ValueTree& otherParameters,
                                        const UserImpulse* otherImpulse);

struct Read
{
    int activeSlot = 0;
    juce::ValueTree parameters; // the other side's, in the current format
    std::shared_ptr<const UserImpulse> impulse;
};

// The element read back; nothing when any of it is missing or damaged.
std::optional<Read> fromXml(const juce::XmlElement& element, const juce::Identifier& stateType);

} // namespace orx::comparestate
