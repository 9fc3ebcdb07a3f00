/*
 * Paints the plug-in's face in fixed design units, through the transform the caller passes from
 * those units to the window. drawFace works from back to front: case and header, grille and title
 * plate, scope screen, knob panel with its captions, screws, then meters. Live readings arrive in
 * an optional LiveParts. When it is null only the still face is drawn; when it is given, its
 * screen callback, gate reduction, meter levels and status fill in the moving parts. meterWidth,
 * gateMeterWidth, meterColour and scopePoint turn readings into widths, colours and points, and
 * are public, so one bar or trace can be repainted alone in exactly the place drawFace uses.
 */
#include "FacePainter.h"

#include "ORXLook.h"

#include <cmath>

namespace orx::face
{

namespace
{

// Justifications held as plain ints, the form Caption stores and text() is handed.
constexpr int left = juce::Justification::centredLeft;
constexpr int centred = juce::Justification::centred;
constexpr int right = juce::Justification::centredRight;

// The height of the design space; the case gradient runs from its top to this bottom edge.
constexpr float designHeight = 660.0f;

const juce::Colour windowFill{ 0xFF101411 };

const juce::Colour caseTop{ 0xFF3B4038 };
const juce::Colour caseBottom{ 0xFF101410 };
const Rect caseArea{ 12, 8, 1076, 644 };
const juce::Colour caseEdge{ 0xFF53574A };
// One unit inside caseArea on every side, so the 1-unit outline sits inside the filled case.
const Rect caseEdgeArea{ 13, 9, 1074, 642 };
constexpr float caseCorner = 16.0f;

const Rect grilleFrame{ 32, 60, 1036, 193 };
constexpr float grilleFrameCorner = 6.0f;
// Two units inside grilleFrame, so the black frame shows as a 2-unit border around the grille
// image.
const Rect grilleArea{ 34, 62, 1032, 189 };
// Alpha of the black wash laid over the whole grille image to darken it.
constexpr float grilleShade = 0.35f;

const juce::Colour plateFill{ 0xFF111612 };
constexpr float plateAlpha = 0.95f;
const juce::Colour plateEdge{ 0xFF8C8874 };
const Rect plateArea{ 67, 96, 429, 116 };
constexpr float plateCorner = 4.0f;

const juce::Colour screenFill{ 0xFF080E0C };
const juce::Colour screenBezel{ 0xFF65634E };
const Rect screenArea{ 640, 100, 377, 108 };
constexpr float screenCorner = 5.0f;
constexpr float graticuleAlpha = 0.08f;

const juce::Colour panelTop{ 0xFF363E35 };
const juce::Colour panelBottom{ 0xFF1B231F };
const Rect panelArea{ 32, 312, 1036, 286 };
const juce::Colour panelEdge{ 0xFF737464 };
constexpr float panelCorner = 5.0f;
// The panel gradient spans panelArea's height (312 to 598), starting one unit below its top edge.
constexpr float panelGradientTop = 313.0f;
constexpr float panelGradientBottom = 598.0f;

const juce::Colour dividerColour{ 0xFF77806A };
constexpr float dividerAlpha = 0.3f;
const juce::Line<float> divider{ 53, 450, 1047, 450 };

const juce::Colour meterTrack{ 0xFF0B100D };
const juce::Colour meterHot{ 0xFFE76A51 };

const juce::Colour screwTop{ 0xFF77766D };
const juce::Colour screwBottom{ 0xFF242725 };
const juce::Colour screwSlot{ 0xFF111514 };
constexpr float screwShadowAlpha = 0.7f;

// clang-format off
// Texts of the face: what, colour, size, area, justification.
struct Caption
{
    const char* words;
    juce::Colour colour;
    float size;
    Rect area;
    int justification;
};

const std::array<Caption, 2> header { {
    { "MALTREC LABS",         ivory, 14, { 38, 18, 245, 30 },   left },
    { "DESIGNED, NOT CLONED", muted, 9,  { 262, 18, 230, 30 },  left },
} };
// Before the MIDI channel box in the header, level with it.
const Caption midiCaption { "MIDI", muted, 8, { 600, 20, 34, 26 }, right };
// Before the quality box at the right of the footer, level with it.
const Caption qualityCaption { "QUALITY", muted, 8, { 826, 610, 62, 24 }, right };
const std::array<Caption, 2> title { {
    { "ORX640",               ivory, 64, { 88, 105, 388, 68 },  left },
    { "TALWYN",               amber, 10, { 94, 175, 370, 21 },  left },
} };
const Caption scopeCaption { "SIGNAL / 640", muted, 8, { 655, 211, 130, 16 }, left };
const std::array<Caption, 2> liveRigCaptions { {
    { "INPUT",                muted, 8,  { 548, 263, 52, 12 },  centred }, // over the values
    { "GATE",                 muted, 8,  { 668, 263, 52, 12 },  centred },
} };
const std::array<Caption, 4> panelTitles { {
    { "CHARACTER",            amber, 8,  { 63, 461, 210, 17 },  left }, // section titles
    { "SPACE / DYNAMICS",     amber, 8,  { 652, 461, 300, 17 }, left },
    { "VOICE",                muted, 8,  { 54, 250, 130, 15 },  left }, // over the selectors
    { "CABINET",              muted, 8,  { 745, 250, 160, 15 }, left },
} };
// clang-format on

// Knob captions: upper row over the knobs' top edge, lower row above the smaller knobs.
const Rect firstUpperCaption{ 74, 318, 130, 20 };
constexpr float upperCaptionSize = 11.0f;
const Rect firstLowerCaption{ 48, 488, 110, 16 };
constexpr float lowerCaptionSize = 9.0f;

// Scope screen: graticule and trace.
namespace scope
{
// Fifteen columns at 654 + 24k reach x = 990; six rows at 112 + 17k end at 197, which is
// gridBottom.
constexpr int gridColumns = 15;
constexpr int gridFirstX = 654;
constexpr int gridColumnPitch = 24;
constexpr float gridTop = 112.0f;
constexpr float gridBottom = 197.0f;
constexpr int gridRows = 6;
constexpr int gridFirstY = 112;
constexpr int gridRowPitch = 17;
constexpr float gridLeft = 651.0f;
constexpr float gridRight = 1005.0f;

// The trace runs from x = 650 to 650 + 357 = 1007, and from y = 155 - 37 = 118 to 155 + 37 = 192.
constexpr float traceLeft = 650.0f;
constexpr float traceWidth = 357.0f;
constexpr float traceCentre = 155.0f;
constexpr float traceHalfHeight = 37.0f;
constexpr float traceGain = 5.0f; // +-0.2 reaches the edge
constexpr float glowAlpha = 0.15f;
constexpr float glowThickness = 5.0f;
constexpr float lineThickness = 1.25f;
} // namespace scope

// Screws at the corners of the grille and of the knob panel, in drawing order.
// clang-format off
const std::array<juce::Point<float>, 8> screws { {
    { 46, 75 },  { 1054, 75 },
    { 46, 238 }, { 1054, 238 },
    { 46, 327 }, { 1054, 327 },
    { 46, 584 }, { 1054, 584 },
} };
// clang-format on

// Meters: label at x0, track and bar 30 units to its right.
namespace meter
{
constexpr float labelY = 610.0f;
constexpr float labelWidth = 35.0f;
constexpr float labelHeight = 18.0f;
constexpr float labelSize = 8.0f;
constexpr float barOffset = 30.0f;
constexpr float barY = 614.0f;
constexpr float barLength = 120.0f;
constexpr float barHeight = 9.0f;
constexpr float rangeDb = 60.0f; // the bar covers -60 to 0 dBFS
constexpr float hotLevel = 0.9f; // above this (about -0.92 dBFS) the bar turns red
} // namespace meter

// The gate bar fills its track at 60 dB of reduction.
constexpr float gateRangeDb = 60.0f;

const char* const footerDefault = "ORX640  /  MALTREC LABS";
constexpr float footerSize = 10.0f;

// The still part of a meter: its label and the empty track.
void drawMeterFace(juce::Graphics& g, float x0, const char* label)
{
    using namespace meter;
    text(g, label, labelSize, { x0, labelY, labelWidth, labelHeight }, muted, left);
    g.setColour(meterTrack);
    // The same rectangle as meterBarArea, so a full bar covers the track exactly.
    g.fillRect(Rect{ x0 + barOffset, barY, barLength, barHeight });
}

void drawScrew(juce::Graphics& g, juce::Point<float> c)
{
    // The shadow is 11 units across and centred at (c.x + 0.5, c.y + 1.5): slightly larger than
    // the 8-unit head and set below and to the right of it.
    g.setColour(juce::Colours::black.withAlpha(screwShadowAlpha));
    g.fillEllipse(c.x - 5.0f, c.y - 4.0f, 11.0f, 11.0f);
    // Light at the upper left, dark at the lower right, across the head centred on c.
    g.setGradientFill(
        juce::ColourGradient(screwTop, c.x - 3.0f, c.y - 4.0f, screwBottom, c.x + 3.0f, c.y + 4.0f, false));
    g.fillEllipse(c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f);
    // A diagonal slot rising to the right.
    g.setColour(screwSlot);
    g.drawLine(c.x - 2.0f, c.y + 2.0f, c.x + 2.0f, c.y - 2.0f, 1.4f);
}

} // namespace

// clang-format off
const std::array<const char*, numKnobs> knobCaptions {
    "GAIN",    "BASS",   "MIDDLE",  "TREBLE", "MASTER",
    "BALANCE", "MEMORY", "SUSTAIN", "WALL",   "WIDTH",  "COLOR" };
// clang-format on

const Rect scopeScreen = screenArea;
// The gate meter's track, 44 units wide; gateMeterWidth scales this width.
const Rect gateTrack{ 672, 297, 44, 4 };
const Rect footerArea{ 430, 610, 276, 28 };
const float inputMeterX = 54.0f;
const float outputMeterX = 242.0f;

// The bar over the track; it never leaves the track's area.
Rect meterBarArea(float x0)
{
    // For x0 = 54 the bar spans x = 84 to 204, at y = 614 to 623.
    return { x0 + meter::barOffset, meter::barY, meter::barLength, meter::barHeight };
}

void drawMeterBar(juce::Graphics& g, float x0, float level)
{
    g.setColour(meterColour(level));
    // Drawn over the empty track, from its left edge, as wide as meterWidth gives.
    g.fillRect(meterBarArea(x0).withWidth(meterWidth(level)));
}

void drawGateBar(juce::Graphics& g, float reductionDb)
{
    g.setColour(amber);
    // The bar grows rightward from the track's left edge, over the track drawFace fills first.
    g.fillRect(gateTrack.withWidth(gateMeterWidth(reductionDb)));
}

void drawFooter(juce::Graphics& g, const juce::String& status)
{
    // An empty status shows the default footer text.
    text(g, status.isNotEmpty() ? status : juce::String(footerDefault), footerSize, footerArea, muted, left);
}

void drawScopeTrace(juce::Graphics& g, const std::array<float, scopeLength>& values)
{
    juce::Path trace;
    // One path through every sample: the first point starts it and each later one extends it.
    for (int i = 0; i < scopeLength; ++i)
    {
        const auto point = scopePoint(i, values[static_cast<std::size_t>(i)]);
        if (i == 0)
            trace.startNewSubPath(point);
        else
            trace.lineTo(point);
    }
    // A wide, faint stroke first as a glow, then the thin full-colour line over it.
    g.setColour(amber.withAlpha(scope::glowAlpha));
    g.strokePath(trace, juce::PathStrokeType(scope::glowThickness));
    g.setColour(amber);
    g.strokePath(trace, juce::PathStrokeType(scope::lineThickness));
}

void drawFace(juce::Graphics& g, const juce::AffineTransform& toWindow, const juce::Image& grille,
              const LiveParts* live)
{
    // Fills the whole clip area; everything after this is in design units, through toWindow.
    g.fillAll(windowFill);
    g.addTransform(toWindow);

    // Case and header.
    g.setGradientFill(juce::ColourGradient(caseTop, 0.0f, 0.0f, caseBottom, 0.0f, designHeight, false));
    g.fillRoundedRectangle(caseArea, caseCorner);
    g.setColour(caseEdge);
    g.drawRoundedRectangle(caseEdgeArea, caseCorner, 1.0f);
    // Draws one Caption with its own words, size, area, colour and justification.
    const auto caption = [&g](const Caption& c)
    { text(g, c.words, c.size, c.area, c.colour, c.justification); };
    for (const auto& c : header)
        caption(c);
    caption(midiCaption);
    caption(qualityCaption);

    // Grille and title plate.
    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(grilleFrame, grilleFrameCorner);
    // The grille image is stretched to grilleArea whatever its size, then darkened by the wash.
    g.drawImage(grille, grilleArea, juce::RectanglePlacement::stretchToFit);
    g.setColour(juce::Colours::black.withAlpha(grilleShade));
    g.fillRect(grilleArea);
    g.setColour(plateFill.withAlpha(plateAlpha));
    g.fillRoundedRectangle(plateArea, plateCorner);
    g.setColour(plateEdge);
    g.drawRoundedRectangle(plateArea, plateCorner, 1.0f);
    for (const auto& c : title)
        caption(c);

    // Scope.
    g.setColour(screenFill);
    g.fillRoundedRectangle(screenArea, screenCorner);
    g.setColour(screenBezel);
    g.drawRoundedRectangle(screenArea, screenCorner, 1.0f);
    g.setColour(amber.withAlpha(graticuleAlpha));
    for (int k = 0; k < scope::gridColumns; ++k)
        g.drawVerticalLine(scope::gridFirstX + scope::gridColumnPitch * k, scope::gridTop, scope::gridBottom);
    for (int k = 0; k < scope::gridRows; ++k)
        g.drawHorizontalLine(scope::gridFirstY + scope::gridRowPitch * k, scope::gridLeft, scope::gridRight);
    // The live screen is drawn over the graticule but under the scope caption, which stays
    // readable over the trace.
    if (live != nullptr && live->drawScreen)
        live->drawScreen(g);
    caption(scopeCaption);

    // Knob panel and captions.
    g.setGradientFill(juce::ColourGradient(panelTop, 0.0f, panelGradientTop, panelBottom, 0.0f,
                                           panelGradientBottom, false));
    g.fillRoundedRectangle(panelArea, panelCorner);
    g.setColour(panelEdge);
    g.drawRoundedRectangle(panelArea, panelCorner, 1.0f);
    // Each upper caption is firstUpperCaption moved right by upperKnobPitch * i; for i = 2, its
    // left edge is at 74 + 2 * upperKnobPitch.
    for (int i = 0; i < numUpperKnobs; ++i)
        text(g, knobCaptions[static_cast<std::size_t>(i)], upperCaptionSize,
             firstUpperCaption.translated(static_cast<float>(upperKnobPitch * i), 0.0f), ivory, centred);
    g.setColour(dividerColour.withAlpha(dividerAlpha));
    g.drawLine(divider, 1.0f);
    for (int j = 0; j < numKnobs - numUpperKnobs; ++j)
        text(g, knobCaptions[static_cast<std::size_t>(numUpperKnobs + j)], lowerCaptionSize,
             firstLowerCaption.translated(static_cast<float>(lowerKnobPitch * j), 0.0f), muted, centred);
    for (const auto& c : panelTitles)
        caption(c);
    for (const auto& c : liveRigCaptions)
        caption(c);
    // The gate track is always drawn; its bar only with live parts.
    g.setColour(meterTrack);
    g.fillRect(gateTrack);
    // With live null, the face keeps only its still parts: no screen trace, gate bar, meter bars
    // or footer text.
    if (live != nullptr)
        drawGateBar(g, live->gateReduction);

    // Screws come after the panel and grille so they sit on top of both.
    for (const auto& screw : screws)
        drawScrew(g, screw);

    drawMeterFace(g, inputMeterX, "IN");
    if (live != nullptr)
        drawMeterBar(g, inputMeterX, live->inputLevel);
    drawMeterFace(g, outputMeterX, "OUT");
    if (live != nullptr)
        drawMeterBar(g, outputMeterX, live->outputLevel);

    if (live != nullptr)
        drawFooter(g, live->status);
}

float meterWidth(float level) noexcept
{
    // -60..0 dBFS over the bar; anything that is not a positive number shows nothing.
    const float db =
        level > 0.0f ? std::max(20.0f * std::log10(level), -meter::rangeDb) + meter::rangeDb : 0.0f;
    const float fraction = db / meter::rangeDb;
    return fraction < 0.0f ? 0.0f : meter::barLength * std::min(1.0f, fraction);
}

// The negated test also sends NaN to zero, because every comparison with NaN is false.
float gateMeterWidth(float reductionDb) noexcept
{
    // Anything that is not a positive number shows nothing.
    if (!(reductionDb > 0.0f))
        return 0.0f;
    // A reduction of 15 dB gives 15 / 60 = 0.25 of the 44-unit track, 11 units; 60 dB or more
    // fills it.
    return gateTrack.getWidth() * std::min(1.0f, reductionDb / gateRangeDb);
}

// Red only above hotLevel; exactly 0.9 is still amber.
juce::Colour meterColour(float level) noexcept
{
    return level > meter::hotLevel ? meterHot : amber;
}

// Point i of the trace: x spreads the indices evenly across traceWidth, and y scales the sample by
// traceGain, clamps it to ±1 and applies it around traceCentre.
juce::Point<float> scopePoint(int i, float sample) noexcept
{
    // Index 0 lands at x = 650 and the last index at 650 + 357 = 1007.
    const float x = scope::traceLeft + static_cast<float>(i) * scope::traceWidth /
                                           static_cast<float>(scopeLength - 1);
    // Positive samples rise, because y grows downward: sample 0.1 gives 0.5 and y = 155 - 18.5 =
    // 136.5; sample -0.3 clamps to -1 and gives y = 192.
    const float y =
        scope::traceCentre - scope::traceHalfHeight * juce::jlimit(-1.0f, 1.0f, scope::traceGain * sample);
    return { x, y };
}

} // namespace orx::face
