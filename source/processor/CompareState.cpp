/*
 * Writes and reads the A/B comparison element. toXml copies the side that does not play, stamps
 * the copy with the current version, nests its user response inside it and wraps it under an
 * element naming the side that plays. fromXml undoes this and refuses the whole element on the
 * first mismatch.
 */
#include "CompareState.h"

#include "SavedState.h"

namespace orx::comparestate
{
namespace
{
const char* const activeAttribute = "active";
const char* const slotNames[] = { "A", "B" };
} // namespace

std::unique_ptr<juce::XmlElement> toXml(int activeSlot, const juce::ValueTree& otherParameters,
                                        const UserImpulse* otherImpulse)
{
    auto element = std::make_unique<juce::XmlElement>(elementType);
    // Any slot but 1 is written as "A", so an out-of-range value never indexes past the table.
    element->setAttribute(activeAttribute, slotNames[activeSlot == 1 ? 1 : 0]);
    // Works on a copy, so stamping the version leaves the caller's tree unchanged.
    auto tree = otherParameters.createCopy();
    tree.setProperty(savedstate::productVersionId, savedstate::currentVersion, nullptr);
    // When createXml gives nothing, no side is nested, and fromXml later refuses the element
    // because it does not have exactly one child.
    if (auto other = tree.createXml())
    {
        if (otherImpulse != nullptr)
            other->addChildElement(otherImpulse->toXml().release());
        element->addChildElement(other.release());
    }
    return element;
}

std::optional<Read> fromXml(const juce::XmlElement& element, const juce::Identifier& stateType)
{
    Read result;
    const auto active = element.getStringAttribute(activeAttribute);
    if (active == slotNames[1])
        result.activeSlot = 1;
    else if (active != slotNames[0])
        return std::nullopt;

    if (element.getNumChildElements() != 1)
        return std::nullopt;
    // Copied because the impulse child is deleted below, and the caller's element must not change.
    auto other = std::make_unique<juce::XmlElement>(*element.getFirstChildElement());
    if (!other->hasTagName(stateType.toString()))
        return std::nullopt;

    if (const auto* impulseElement = other->getChildByName(UserImpulse::elementType))
    {
        juce::String why;
        auto impulse = UserImpulse::fromXml(*impulseElement, why);
        if (!impulse)
            return std::nullopt;
        result.impulse = std::make_shared<const UserImpulse>(std::move(*impulse));
    }
    // Deleted before the check below, so a user response is the only non-PARAM child allowed; any
    // further response elements are dropped unread.
    other->deleteAllChildElementsWithTagName(UserImpulse::elementType);
    // Only parameters belong inside; anything else is damage.
    for (const auto* child : other->getChildIterator())
        if (!child->hasTagName("PARAM"))
            return std::nullopt;

    result.parameters = savedstate::readParameters(*other, stateType);
    // An invalid tree means the parameters could not be read.
    if (!result.parameters.isValid())
        return std::nullopt;
    return result;
}

} // namespace orx::comparestate
