/*
 * Draws the tuner's readout on the scope screen's glass at fixed design-unit positions. `of` turns
 * a raw tuner reading into a rounded, clamped readout, and `==` compares only what `draw` would
 * show. `draw` paints the glass, the cents scale, the note and octave, the needle and the cents
 * figure. The static area functions return fixed rectangles on that same glass.
 */
#include "TunerReadout.h"

#include "ORXLook.h"

#include <cmath>

namespace
{

using Rect = juce::Rectangle<float>;

const juce::Colour glassFill{ 0xFF080E0C }; // the scope screen's own glass
const Rect glassArea{ 643, 103, 371, 102 };

// Note name, right-aligned, with the octave in smaller figures after it.
const Rect noteArea{ 650, 106, 90, 60 };
constexpr float noteSize = 50.0f;
const Rect octaveArea{ 742, 134, 28, 22 };
constexpr float octaveSize = 18.0f;

// The cents scale: -50 at the left end, +50 at the right, a tick every 10 cents.
constexpr float scaleCentre = 888.0f;
constexpr float scaleHalfWidth = 110.0f;
constexpr float centsAtEnd = 50.0f;
constexpr int ticksEachSide = 5;
constexpr float tickTop = 132.0f;
constexpr float tickBottom = 140.0f;
constexpr float centreTop = 122.0f;
constexpr float centreBottom = 146.0f;
constexpr float scaleY = 140.0f;
constexpr float scaleAlpha = 0.6f;
const Rect endLabel{ 0, 110, 30, 12 }; // centred over the ends and the centre of the scale
constexpr float endLabelSize = 8.0f;

// The needle, with a faint glow like the scope trace.
constexpr float needleTop = 120.0f;
constexpr float needleHeight = 28.0f;
constexpr float needleWidth = 3.0f;
constexpr float glowWidth = 9.0f;
constexpr float glowAlpha = 0.15f;
// Within this many cents the note counts as in tune and the needle turns ivory.
constexpr int inTuneCents = 2;

const Rect centsArea{ 838, 150, 100, 20 };
constexpr float centsSize = 14.0f;

const juce::Rectangle<int> muteArea{ 652, 178, 60, 22 };
const juce::Rectangle<int> referenceBoxArea{ 872, 178, 132, 22 };

const char* const noNote = "\xe2\x80\x94"; // U+2014 dash
const char* const centSign = " \xc2\xa2";  // U+00A2

} // namespace

// An invalid reading or non-finite cents returns the readout as default-constructed. Otherwise the
// note index is clamped to 0..11 and cents are rounded, then clamped to ±50: 63.4 rounds to 63 and
// becomes 50, which pins the needle to the scale's right end.
TunerReadout TunerReadout::of(const amp::TunerReading& reading) noexcept
{
    TunerReadout r;
    if (!reading.valid || !std::isfinite(reading.cents))
        return r;
    r.valid = true;
    r.noteIndex = juce::jlimit(0, 11, reading.noteIndex);
    r.octave = reading.octave;
    r.cents = juce::jlimit(-50, 50, static_cast<int>(std::lround(reading.cents)));
    return r;
}

// Two invalid readouts are equal whatever their note, octave or cents hold, so leftover values in
// an invalid readout never count as a difference.
bool TunerReadout::operator==(const TunerReadout& other) const noexcept
{
    if (valid != other.valid)
        return false;
    return !valid || (noteIndex == other.noteIndex && octave == other.octave && cents == other.cents);
}

// Maps cents linearly onto the scale: 0 gives 888, +50 gives 998, and -25 gives 833.
float TunerReadout::needleX(int cents) noexcept
{
    return scaleCentre + scaleHalfWidth * static_cast<float>(cents) / centsAtEnd;
}

juce::Rectangle<float> TunerReadout::glass() noexcept
{
    return glassArea;
}

juce::Rectangle<int> TunerReadout::muteButtonArea() noexcept
{
    return muteArea;
}

juce::Rectangle<int> TunerReadout::referenceArea() noexcept
{
    return referenceBoxArea;
}

void TunerReadout::draw(juce::Graphics& g) const
{
    g.setColour(glassFill);
    g.fillRect(glassArea);

    // Scale: a line, a tick every 10 cents and a taller centre mark.
    g.setColour(orx::muted.withAlpha(scaleAlpha));
    g.drawLine(scaleCentre - scaleHalfWidth, scaleY, scaleCentre + scaleHalfWidth, scaleY, 1.0f);
    for (int k = -ticksEachSide; k <= ticksEachSide; ++k)
        if (k != 0)
        {
            // With k running from -5 to 5, ticks fall 22 units apart (866, 844 and so on). The
            // centre is skipped here and drawn taller below.
            const float x = scaleCentre + scaleHalfWidth * static_cast<float>(k) / ticksEachSide;
            g.drawLine(x, tickTop, x, tickBottom, 1.0f);
        }
    g.setColour(orx::ivory);
    g.drawLine(scaleCentre, centreTop, scaleCentre, centreBottom, 1.5f);
    // Each label keeps endLabel's size and height and is recentred on its x. For example, "-50"
    // spans 763 to 793.
    for (const auto& [x, words] :
         { std::pair{ scaleCentre - scaleHalfWidth, "-50" }, std::pair{ scaleCentre, "0" },
           std::pair{ scaleCentre + scaleHalfWidth, "+50" } })
        orx::text(g, words, endLabelSize, endLabel.withCentre({ x, endLabel.getCentreY() }), orx::muted,
                  juce::Justification::centred);

    // Without a valid reading, only the glass, the scale and a muted dash are drawn. No needle,
    // octave or cents figure appears.
    if (!valid)
    {
        orx::text(g, juce::CharPointer_UTF8(noNote), noteSize, noteArea, orx::muted,
                  juce::Justification::centredRight);
        return;
    }

    orx::text(g, amp::noteName(noteIndex), noteSize, noteArea, orx::amber, juce::Justification::centredRight);
    orx::text(g, juce::String(octave), octaveSize, octaveArea, orx::amber, juce::Justification::centredLeft);

    // A readout within ±2 cents turns the needle and its figure ivory. At -3 they stay amber.
    const bool inTune = std::abs(cents) <= inTuneCents;
    const auto needleColour = inTune ? orx::ivory : orx::amber;
    const float x = needleX(cents);
    // The 9-wide glow is filled first, so the 3-wide needle is drawn over its middle.
    g.setColour(needleColour.withAlpha(glowAlpha));
    g.fillRect(Rect{ x - glowWidth / 2.0f, needleTop, glowWidth, needleHeight });
    g.setColour(needleColour);
    g.fillRect(Rect{ x - needleWidth / 2.0f, needleTop, needleWidth, needleHeight });

    // Positive values get an explicit plus sign. Negative values already carry their minus from
    // juce::String, and 0 shows no sign.
    const juce::String number = cents > 0 ? "+" + juce::String(cents) : juce::String(cents);
    orx::text(g, number + juce::String(juce::CharPointer_UTF8(centSign)), centsSize, centsArea, needleColour,
              juce::Justification::centred);
}
