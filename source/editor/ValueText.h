#pragma once

#include <juce_core/juce_core.h>

// How the editor's controls show their values as text, and read typed text back. The slider a
// text belongs to limits what it reads to its own range.
namespace orx::valueText
{

// Knob `index` of the face (FacePainter's order): "-18.0 dB" on the upper row's decibel knobs,
// "13 %" on the lower row's percent knobs; text to value takes the leading number and ignores a
// unit after it.
juce::String knobToText(int index, double value);
double textToKnob(int index, const juce::String& text);

// The GATE knob: "Off" at the bottom of its range, else "-60.0 dB"; "Off" reads as the bottom of
// the range.
juce::String gateToText(double value);
double textToGate(const juce::String& text);

// The tuner reference: "A4 = 440 Hz", and the hundredths a value has, "A4 = 441.5 Hz"; the number
// after "=" (or the leading number) reads back.
juce::String referenceToText(double hz);
double textToReference(const juce::String& text);

} // namespace orx::valueText
