#pragma once

#include "amp/TunerReading.h"

#include <juce_gui_basics/juce_gui_basics.h>

// What the tuner display shows on the scope screen while the tuner is open: the note name large,
// its octave beside it, a needle over a scale of -50 to +50 cents with a centre mark, and the
// cents as a number; a dash and no needle while no note is heard.
//
// The display shows whole cents, so a reading that wavers by less than a cent looks the same
// and costs no painting; two readouts that look alike compare equal.
struct TunerReadout
{
    bool valid = false;
    int noteIndex = 0; // 0 C ... 11 B
    int octave = 0;
    int cents = 0; // -50 .. +50

    static TunerReadout of(const amp::TunerReading& reading) noexcept;

    bool operator==(const TunerReadout& other) const noexcept;
    bool operator!=(const TunerReadout& other) const noexcept { return !(*this == other); }

    // Where on the scale (design units) the needle of `cents` stands.
    static float needleX(int cents) noexcept;

    // Draws the readout over the scope screen, in design units: it covers the screen's glass
    // and graticule inside the bezel and draws nothing outside it.
    void draw(juce::Graphics& g) const;

    // The glass it covers: inside the scope screen's bezel.
    static juce::Rectangle<float> glass() noexcept;
    // The controls that sit on the display while it is open: "MUTE" at the lower left, the
    // reference pitch at the lower right.
    static juce::Rectangle<int> muteButtonArea() noexcept;
    static juce::Rectangle<int> referenceArea() noexcept;
};
