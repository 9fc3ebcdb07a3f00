#pragma once


#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The editor's painted face, in the design space of 1100 x 660 units: the case, the header
// texts, the grille with the title plate, the scope screen and its graticule, the knob panel
// with its captions, the screws and the meter tracks, and over them the live parts: the scope
// screen's content, the gate's reduction bar, the two meter bars and the footer text.
//
// Nothing of the still face is drawn over a live part's area, so the still face can be drawn
// once (the editor's cache) and the live parts over it in any order with the pixels of drawing
// the whole face in one pass.
namespace orx::face
{

using Rect = juce::Rectangle<float>;

// The knobs' captions by index, the upper row (knobs 0 to 4) first; the captions stand over
// knobs that sit this many units apart.
inline constexpr int numKnobs = 11;
inline constexpr int numUpperKnobs = 5;
extern const std::array<const char*, numKnobs> knobCaptions;
inline constexpr int upperKnobPitch = 204;
inline constexpr int lowerKnobPitch = 174;

// The live parts' areas.
// The scope screen, bezel included. The trace stays inside it: its points are held 8 units
// inside the screen's top and bottom and 10 units inside its sides, and neither the glow's
// width nor its mitred corners reach that far out.
extern const Rect scopeScreen;
// The gate's reduction: a thin bar under the GATE value, growing with the reduction.
extern const Rect gateTrack;
// Wide enough for the longest reason a cabinet file is refused for.
extern const Rect footerArea;
// The meters: IN and OUT, each a label with a track and a bar 30 units to its right.
extern const float inputMeterX;
extern const float outputMeterX;
Rect meterBarArea(float x0);

// What the live parts show when the face is drawn with them.
struct LiveParts
{
    // The scope screen's content: the trace, or the tuner's readout.
    std::function<void(juce::Graphics&)> drawScreen;
    float gateReduction = 0.0f; // dB
    float inputLevel = 0.0f;
    float outputLevel = 0.0f;
    juce::String status;
};

// The whole face in its drawing order, onto a window `toWindow` maps the design space into;
// without `live` the live parts are left out, which is what the editor's cache holds.
void drawFace(juce::Graphics& g, const juce::AffineTransform& toWindow, const juce::Image& grille,
              const LiveParts* live);

// The live parts on their own, in design units.
void drawMeterBar(juce::Graphics& g, float x0, float level);
void drawGateBar(juce::Graphics& g, float reductionDb);
void drawFooter(juce::Graphics& g, const juce::String& status);
// The scope's values from the oldest at the left to the newest at the right.
inline constexpr int scopeLength = 512;
void drawScopeTrace(juce::Graphics& g, const std::array<float, scopeLength>& values);

// Meter bar length in design units (0 to 120) and colour for a linear level.
float meterWidth(float level) noexcept;
juce::Colour meterColour(float level) noexcept;
// Gate reduction bar length in design units (0 to 44) for a reduction in dB: 60 dB fills it.
float gateMeterWidth(float reductionDb) noexcept;
// Point of the scope trace for ring position i (0 = oldest) and a sample value.
juce::Point<float> scopePoint(int i, float sample) noexcept;

} // namespace orx::face
