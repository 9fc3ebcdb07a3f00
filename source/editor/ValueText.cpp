#include "ValueText.h"

#include "FacePainter.h"
#include "ParameterTable.h"

#include <cmath>

namespace orx::valueText
{

namespace
{
const char* const gateOff = "Off";
const char* const referencePrefix = "A4 = ";
} // namespace

juce::String knobToText(int index, double value)
{
    if (index < face::numUpperKnobs)
        return juce::String(value, 1) + " dB";
    // Halves round away from zero: 0.125 shows as 13 %.
    const double percent = std::isfinite(value) ? std::round(value * 100.0) : 0.0;
    return juce::String(static_cast<juce::int64>(percent)) + " %";
}

double textToKnob(int index, const juce::String& text)
{
    // The leading number; a unit after it is ignored, text without a number reads 0.
    const double number = text.getDoubleValue();
    return index < face::numUpperKnobs ? number : number / 100.0;
}

juce::String gateToText(double value)
{
    const auto& gate = info(Param::gate);
    if (!(value > static_cast<double>(gate.minimum)))
        return gateOff;
    return juce::String(value, 1) + " dB";
}

double textToGate(const juce::String& text)
{
    if (text.trim().startsWithIgnoreCase(gateOff))
        return static_cast<double>(info(Param::gate).minimum);
    return text.getDoubleValue();
}

juce::String referenceToText(double hz)
{
    // Whole hertz as they are; the host's finer steps with the decimals they need.
    const double hundredths = std::isfinite(hz) ? std::round(hz * 100.0) : 44000.0;
    auto number = juce::String(hundredths / 100.0, 2);
    while (number.endsWithChar('0'))
        number = number.dropLastCharacters(1);
    if (number.endsWithChar('.'))
        number = number.dropLastCharacters(1);
    return referencePrefix + number + " Hz";
}

double textToReference(const juce::String& text)
{
    return (text.containsChar('=') ? text.fromFirstOccurrenceOf("=", false, false) : text).getDoubleValue();
}

} // namespace orx::valueText
