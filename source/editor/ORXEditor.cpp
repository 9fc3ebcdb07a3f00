#include "ORXEditor.h"

#include "AudioFile.h"

#include "ORXArtwork.h"

#include <cmath>
#include <cstring>
#include <tuple>

namespace
{

using orx::amber;
using orx::ivory;
using orx::muted;
using orx::text;
using Rect = juce::Rectangle<float>;

constexpr int left = juce::Justification::centredLeft;
constexpr int centred = juce::Justification::centred;

// Knobs by index: the caption on the panel and the parameter the knob turns. Knobs 0..4 are the
// upper row (decibels), 5..10 the lower row (percent).
// clang-format off
const std::array<const char*, ORXEditor::numKnobs> labels {
    "GAIN",    "BASS",   "MIDDLE",  "TREBLE", "MASTER",
    "BALANCE", "MEMORY", "SUSTAIN", "WALL",   "WIDTH",  "COLOR" };
const std::array<orx::Param, ORXEditor::numKnobs> ids {
    orx::Param::gain,      orx::Param::bass,   orx::Param::mid,     orx::Param::treble, orx::Param::master,
    orx::Param::asymmetry, orx::Param::memory, orx::Param::sustain, orx::Param::wall,   orx::Param::width,
    orx::Param::color };
// clang-format on

const char* const tooltipHint = " \xe2\x80\x94 drag to adjust, double-click to reset"; // U+2014 dash
const char* const gateOff = "Off";
const char* const referencePrefix = "A4 = ";
const char* const soundExtension = "orx640";
const char* const soundFolderPath = "Maltrec Labs/ORX640";
const char* const initialSoundName = "My sound.orx640";
const char* const factoryVoiceRestored = "Factory voice restored";
const char* const soundSaved = "Sound saved";
const char* const soundLoaded = "Sound loaded";
const char* const soundFailed = "Could not read or write this sound";
const char* const footerDefault = "ORX640  /  MALTREC LABS";
const char* const cabinetLoaded = "Cabinet loaded: ";
const char* const cabinetCleared = "User cabinet cleared";
const char* const cabinetDialogTitle = "Load impulse response";

// The impulse response dialog offers every file the one audio reader accepts.
juce::String cabinetPatterns()
{
    juce::StringArray patterns;
    for (const auto& format : audiofile::readableFormats())
        for (const auto& extension : juce::StringArray::fromTokens(format.extensions, ";", ""))
            patterns.addIfNotAlreadyThere("*" + extension);
    return patterns.joinIntoString(";");
}

// Knobs turn through 270 degrees, from seven-thirty over twelve o'clock to four-thirty.
constexpr float knobStartAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float knobEndAngle = 2.75f * juce::MathConstants<float>::pi;
constexpr int valueBoxWidth = 70;
constexpr int valueBoxHeight = 20;

// Window limits: the design size from 0.8 to 1.5 times, always 5:3.
constexpr int minimumWidth = 880;
constexpr int minimumHeight = 528;
constexpr int maximumWidth = 1650;
constexpr int maximumHeight = 990;

// The meters' display falls by this factor per timer tick without new signal (1.31 dB).
constexpr float meterFall = 0.86f;

// Control layout in design units (x, y, width, height).
namespace layout
{
const juce::Rectangle<int> saveButton{ 720, 20, 60, 26 };
const juce::Rectangle<int> loadButton{ 788, 20, 60, 26 };
const juce::Rectangle<int> resetVoiceButton{ 856, 20, 110, 26 };
const juce::Rectangle<int> firstVoiceButton{ 54, 270, 100, 30 };
constexpr int voiceButtonPitch = 108;
const juce::Rectangle<int> powerButton{ 961, 270, 86, 30 };
const juce::Rectangle<int> cabinetBox{ 745, 270, 200, 30 };
const juce::Rectangle<int> firstUpperKnob{ 74, 328, 130, 124 };
constexpr int upperKnobPitch = 204;
const juce::Rectangle<int> firstLowerKnob{ 48, 493, 110, 96 };
constexpr int lowerKnobPitch = 174;
// The live rig between the voice buttons and the cabinet selector, centred on the selectors' row:
// a knob area of 46 x 48 with the value to its right, under the caption.
const juce::Rectangle<int> inputKnob{ 502, 261, 98, 48 };
const juce::Rectangle<int> gateKnob{ 622, 261, 98, 48 };
constexpr int liveValueWidth = 52;
constexpr int liveValueHeight = 18;
const juce::Rectangle<int> tunerButton{ 974, 20, 72, 26 };
constexpr int referenceValueWidth = 84;
} // namespace layout

// The painted face in design units.
namespace face
{
const juce::Colour windowFill{ 0xFF101411 };

const juce::Colour caseTop{ 0xFF3B4038 };
const juce::Colour caseBottom{ 0xFF101410 };
const Rect caseArea{ 12, 8, 1076, 644 };
const juce::Colour caseEdge{ 0xFF53574A };
const Rect caseEdgeArea{ 13, 9, 1074, 642 };
constexpr float caseCorner = 16.0f;

const Rect grilleFrame{ 32, 60, 1036, 193 };
constexpr float grilleFrameCorner = 6.0f;
const Rect grilleArea{ 34, 62, 1032, 189 };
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
} // namespace face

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
constexpr float inputX = 54.0f;
constexpr float outputX = 242.0f;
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

// The gate's reduction: a thin bar under the GATE value, growing with the reduction.
namespace gateMeter
{
const Rect track{ 672, 297, 44, 4 };
constexpr float rangeDb = 60.0f;
} // namespace gateMeter

// Wide enough for the longest reason a cabinet file is refused for.
const Rect footerArea{ 430, 610, 620, 28 };
constexpr float footerSize = 10.0f;

// The scope screen, bezel included. The trace stays inside it: its points are held 8 units
// inside the screen's top and bottom and 10 units inside its sides, and neither the glow's
// width nor its mitred corners reach that far out.
const Rect scopeScreen = face::screenArea;

// The still part of a meter: its label and the empty track.
void drawMeterFace(juce::Graphics& g, float x0, const char* label)
{
    using namespace meter;
    text(g, label, labelSize, { x0, labelY, labelWidth, labelHeight }, muted, left);
    g.setColour(face::meterTrack);
    g.fillRect(Rect{ x0 + barOffset, barY, barLength, barHeight });
}

// The bar over the track; it never leaves the track's area.
Rect meterBarArea(float x0)
{
    return { x0 + meter::barOffset, meter::barY, meter::barLength, meter::barHeight };
}

void drawMeterBar(juce::Graphics& g, float x0, float level)
{
    g.setColour(ORXEditor::meterColour(level));
    g.fillRect(meterBarArea(x0).withWidth(ORXEditor::meterWidth(level)));
}

void drawGateBar(juce::Graphics& g, float reductionDb)
{
    g.setColour(amber);
    g.fillRect(gateMeter::track.withWidth(ORXEditor::gateMeterWidth(reductionDb)));
}

void drawFooter(juce::Graphics& g, const juce::String& status)
{
    text(g, status.isNotEmpty() ? status : juce::String(footerDefault), footerSize, footerArea, muted, left);
}

void drawScrew(juce::Graphics& g, juce::Point<float> c)
{
    g.setColour(juce::Colours::black.withAlpha(face::screwShadowAlpha));
    g.fillEllipse(c.x - 5.0f, c.y - 4.0f, 11.0f, 11.0f);
    g.setGradientFill(juce::ColourGradient(face::screwTop, c.x - 3.0f, c.y - 4.0f, face::screwBottom,
                                           c.x + 3.0f, c.y + 4.0f, false));
    g.fillEllipse(c.x - 4.0f, c.y - 4.0f, 8.0f, 8.0f);
    // A diagonal slot rising to the right.
    g.setColour(face::screwSlot);
    g.drawLine(c.x - 2.0f, c.y + 2.0f, c.x + 2.0f, c.y - 2.0f, 1.4f);
}

} // namespace

//==============================================================================
ORXEditor::ORXEditor(ORXProcessor& processorToEdit)
    : juce::AudioProcessorEditor(processorToEdit), processorRef(processorToEdit), cabinetBox(processorToEdit)
{
    setLookAndFeel(&look);
    addAndMakeVisible(content);

    // Through the image cache, editors open at the same time share one decoded image.
    grille = juce::ImageCache::getFromMemory(ORXArtwork::grille_png, ORXArtwork::grille_pngSize);

    for (int i = 0; i < numKnobs; ++i)
    {
        auto& knob = knobs[static_cast<std::size_t>(i)];
        content.addAndMakeVisible(knob);
        knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setRotaryParameters(knobStartAngle, knobEndAngle, true);
        knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
        const juce::String label = labels[static_cast<std::size_t>(i)];
        knob.setName(label);
        knob.setTooltip(label + juce::String(juce::CharPointer_UTF8(tooltipHint)));
        // The attachment gives the knob its parameter's range and value, and double-click (or
        // alt-click) returns it to the parameter's default.
        sliderAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            processorRef.parameterTree, orx::info(ids[static_cast<std::size_t>(i)]).id, knob));
    }

    // After the attachments, which install their own text functions.
    for (int i = 0; i < numKnobs; ++i)
    {
        auto& knob = knobs[static_cast<std::size_t>(i)];
        knob.textFromValueFunction = [i](double value) { return valueToText(i, value); };
        knob.valueFromTextFunction = [i](const juce::String& t) { return textToValue(i, t); };
        knob.updateText();
    }

    // The voice buttons do not toggle on click: the timer lights the selected voice, whoever
    // selected it (the editor, the host's program change or a loaded sound).
    for (int k = 0; k < numVoices; ++k)
    {
        auto& button = voiceButtons[static_cast<std::size_t>(k)];
        content.addAndMakeVisible(button);
        button.setButtonText(ORXProcessor::voiceName(k));
        button.onClick = [this, k] { processorRef.setCurrentProgram(k); };
    }

    content.addAndMakeVisible(saveButton);
    content.addAndMakeVisible(loadButton);
    content.addAndMakeVisible(resetVoiceButton);
    content.addAndMakeVisible(powerButton);

    powerButton.setClickingTogglesState(true);
    powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        processorRef.parameterTree, orx::info(orx::Param::power).id, powerButton);

    saveButton.onClick = [this] { fileAction(true); };
    loadButton.onClick = [this] { fileAction(false); };
    resetVoiceButton.onClick = [this] { resetVoice(); };

    // The live rig. Knobs as the others, small, with their value beside them.
    for (auto [knob, label, param] : { std::tuple{ &inputKnob, "INPUT", orx::Param::input },
                                       std::tuple{ &gateKnob, "GATE", orx::Param::gate } })
    {
        content.addAndMakeVisible(*knob);
        ORXLook::setCompactValueText(*knob);
        knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setRotaryParameters(knobStartAngle, knobEndAngle, true);
        knob->setTextBoxStyle(juce::Slider::TextBoxRight, false, layout::liveValueWidth,
                              layout::liveValueHeight);
        knob->setName(label);
        knob->setTooltip(juce::String(label) + juce::String(juce::CharPointer_UTF8(tooltipHint)));
        liveRigAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            processorRef.parameterTree, orx::info(param).id, *knob));
    }
    inputKnob.textFromValueFunction = [](double value) { return valueToText(0, value); };
    inputKnob.valueFromTextFunction = [](const juce::String& t) { return textToValue(0, t); };
    gateKnob.textFromValueFunction = [](double value) { return gateToText(value); };
    gateKnob.valueFromTextFunction = [](const juce::String& t) { return textToGate(t); };
    inputKnob.updateText();
    gateKnob.updateText();

    // The tuner: the button shows its display, whose controls are hidden with it.
    content.addAndMakeVisible(tunerButton);
    tunerButton.setClickingTogglesState(true);
    tunerButton.setTooltip("Show the tuner on the scope screen");
    tunerButton.onClick = [this] { showTuner(tunerButton.getToggleState()); };

    content.addChildComponent(muteButton);
    muteButton.setClickingTogglesState(true);
    muteButton.setTooltip(orx::info(orx::Param::tunerMute).name);
    muteAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        processorRef.parameterTree, orx::info(orx::Param::tunerMute).id, muteButton);

    content.addChildComponent(referenceBox);
    ORXLook::setCompactValueText(referenceBox);
    referenceBox.setSliderStyle(juce::Slider::IncDecButtons);
    referenceBox.setIncDecButtonsMode(juce::Slider::incDecButtonsNotDraggable);
    referenceBox.setTextBoxStyle(juce::Slider::TextBoxLeft, false, layout::referenceValueWidth,
                                 TunerReadout::referenceArea().getHeight());
    referenceBox.setName("REFERENCE");
    referenceBox.setTooltip(orx::info(orx::Param::tunerRef).name);
    liveRigAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        processorRef.parameterTree, orx::info(orx::Param::tunerRef).id, referenceBox));
    // The editor sets the reference in whole hertz: the buttons step by 1 Hz and a typed value is
    // rounded. A finer value from the host or a saved sound is played as it is and shown rounded.
    referenceBox.setRange(static_cast<double>(orx::info(orx::Param::tunerRef).minimum),
                          static_cast<double>(orx::info(orx::Param::tunerRef).maximum), 1.0);
    referenceBox.textFromValueFunction = [](double value) { return referenceToText(value); };
    referenceBox.valueFromTextFunction = [](const juce::String& t) { return textToReference(t); };
    referenceBox.updateText();

    content.addAndMakeVisible(cabinetBox);
    cabinetBox.onLoadChosen = [this] { chooseCabinetFile(); };
    cabinetBox.onClearChosen = [this] { clearCabinet(); };
    cabinetBox.onFileDropped = [this](const juce::File& file) { cabinetFileChosen(file); };

    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    getConstrainer()->setFixedAspectRatio(static_cast<double>(designWidth) /
                                          static_cast<double>(designHeight));
    setSize(designWidth, designHeight);

    // The live parts of the face, each with what it showed at the latest tick. Another live
    // display is one more entry here.
    liveParts = {
        { scopeScreen, [this](juce::Graphics& g) { drawScreen(g); }, [this] { return showScreen(); } },
        { meterBarArea(meter::inputX),
          [this](juce::Graphics& g) { drawMeterBar(g, meter::inputX, inputLevel); },
          [this] { return showMeter(0, inputLevel); } },
        { meterBarArea(meter::outputX),
          [this](juce::Graphics& g) { drawMeterBar(g, meter::outputX, outputLevel); },
          [this] { return showMeter(1, outputLevel); } },
        { gateMeter::track, [this](juce::Graphics& g) { drawGateBar(g, gateReduction); },
          [this]
          {
              const float width = gateMeterWidth(gateReduction);
              const bool changed = width != shownGateWidth;
              shownGateWidth = width;
              return changed;
          } },
        { footerArea, [this](juce::Graphics& g) { drawFooter(g, status); },
          [this]
          {
              const bool changed = status != shownStatus;
              shownStatus = status;
              return changed;
          } },
    };

    // The editor fills its whole area, so nothing behind it needs painting.
    setOpaque(true);

    // The first frame already shows the selected voice.
    timerCallback();
    startTimerHz(timerHz);
}

ORXEditor::~ORXEditor()
{
    stopTimer();
    // A closed editor no longer shows the tuner: the tuner stops listening and a muted output
    // fades back in.
    tunerShown = false;
    updateTunerWatch();
    // Every control inherits the look-and-feel from here; detach it before anything dies.
    setLookAndFeel(nullptr);
}

//==============================================================================
juce::String ORXEditor::valueToText(int index, double value)
{
    if (index < numDecibelKnobs)
        return juce::String(value, 1) + " dB";
    // Halves round away from zero: 0.125 shows as 13 %.
    const double percent = std::isfinite(value) ? std::round(value * 100.0) : 0.0;
    return juce::String(static_cast<juce::int64>(percent)) + " %";
}

double ORXEditor::textToValue(int index, const juce::String& text)
{
    // The leading number; a unit after it is ignored, text without a number reads 0. The
    // slider limits the result to the knob's range.
    const double number = text.getDoubleValue();
    return index < numDecibelKnobs ? number : number / 100.0;
}

juce::String ORXEditor::gateToText(double value)
{
    const auto& gate = orx::info(orx::Param::gate);
    if (!(value > static_cast<double>(gate.minimum)))
        return gateOff;
    return juce::String(value, 1) + " dB";
}

double ORXEditor::textToGate(const juce::String& text)
{
    if (text.trim().startsWithIgnoreCase(gateOff))
        return static_cast<double>(orx::info(orx::Param::gate).minimum);
    return text.getDoubleValue();
}

juce::String ORXEditor::referenceToText(double hz)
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

double ORXEditor::textToReference(const juce::String& text)
{
    return (text.containsChar('=') ? text.fromFirstOccurrenceOf("=", false, false) : text).getDoubleValue();
}

juce::File ORXEditor::soundFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile(soundFolderPath);
}

juce::File ORXEditor::soundFileFor(const juce::File& chosen)
{
    return chosen.withFileExtension(soundExtension);
}

float ORXEditor::meterWidth(float level) noexcept
{
    // -60..0 dBFS over the bar; anything that is not a positive number shows nothing.
    const float db =
        level > 0.0f ? std::max(20.0f * std::log10(level), -meter::rangeDb) + meter::rangeDb : 0.0f;
    const float fraction = db / meter::rangeDb;
    return fraction < 0.0f ? 0.0f : meter::barLength * std::min(1.0f, fraction);
}

float ORXEditor::gateMeterWidth(float reductionDb) noexcept
{
    // Anything that is not a positive number shows nothing.
    if (!(reductionDb > 0.0f))
        return 0.0f;
    return gateMeter::track.getWidth() * std::min(1.0f, reductionDb / gateMeter::rangeDb);
}

juce::Colour ORXEditor::meterColour(float level) noexcept
{
    return level > meter::hotLevel ? face::meterHot : amber;
}

juce::Point<float> ORXEditor::scopePoint(int i, float sample) noexcept
{
    const float x = scope::traceLeft + static_cast<float>(i) * scope::traceWidth /
                                           static_cast<float>(ORXProcessor::scopeSize - 1);
    const float y =
        scope::traceCentre - scope::traceHalfHeight * juce::jlimit(-1.0f, 1.0f, scope::traceGain * sample);
    return { x, y };
}

//==============================================================================
void ORXEditor::resized()
{
    content.setBounds(0, 0, designWidth, designHeight);
    content.setTransform(designToWindow());

    saveButton.setBounds(layout::saveButton);
    loadButton.setBounds(layout::loadButton);
    resetVoiceButton.setBounds(layout::resetVoiceButton);
    for (int k = 0; k < numVoices; ++k)
        voiceButtons[static_cast<std::size_t>(k)].setBounds(
            layout::firstVoiceButton.translated(layout::voiceButtonPitch * k, 0));
    powerButton.setBounds(layout::powerButton);
    cabinetBox.setBounds(layout::cabinetBox);
    inputKnob.setBounds(layout::inputKnob);
    gateKnob.setBounds(layout::gateKnob);
    tunerButton.setBounds(layout::tunerButton);
    muteButton.setBounds(TunerReadout::muteButtonArea());
    referenceBox.setBounds(TunerReadout::referenceArea());
    for (int i = 0; i < numDecibelKnobs; ++i)
        knobs[static_cast<std::size_t>(i)].setBounds(
            layout::firstUpperKnob.translated(layout::upperKnobPitch * i, 0));
    for (int j = 0; j < numKnobs - numDecibelKnobs; ++j)
        knobs[static_cast<std::size_t>(numDecibelKnobs + j)].setBounds(
            layout::firstLowerKnob.translated(layout::lowerKnobPitch * j, 0));
}

void ORXEditor::timerCallback()
{
    for (int k = 0; k < numVoices; ++k)
    {
        const int voice = static_cast<int>(processorRef.value(orx::info(orx::Param::voice).id));
        voiceButtons[static_cast<std::size_t>(k)].setToggleState(voice == k, juce::dontSendNotification);
    }

    // A restored state may bring another response without moving either parameter.
    cabinetBox.refresh();
    showCabinetProblem();

    // A new peak shows at once; without signal the display falls by 1.31 dB per tick.
    inputLevel = std::max(meterFall * inputLevel, processorRef.inputPeak.load());
    outputLevel = std::max(meterFall * outputLevel, processorRef.outputPeak.load());
    // The gate's reduction of the latest block; it opens and closes with its own ramps.
    gateReduction = processorRef.gateReduction.load();

    // Only what looks different is painted again; at rest nothing is.
    const auto toWindow = designToWindow();
    for (auto& part : liveParts)
        if (part.update())
            repaint(part.area.transformedBy(toWindow).getSmallestIntegerContainer());
}

void ORXEditor::visibilityChanged()
{
    updateTunerWatch();
}

void ORXEditor::showTuner(bool shouldShow)
{
    tunerShown = shouldShow;
    tunerButton.setToggleState(shouldShow, juce::dontSendNotification);
    muteButton.setVisible(shouldShow);
    referenceBox.setVisible(shouldShow);
    updateTunerWatch();

    // The screen changes at once, not at the next tick; a display that opens starts from no note.
    screenShowsTuner = shouldShow;
    if (shouldShow)
        shownTuner = TunerReadout::of(tunerReading());
    else
        shownTrace = traceHeights();
    repaint(scopeScreen.transformedBy(designToWindow()).getSmallestIntegerContainer());
}

void ORXEditor::updateTunerWatch()
{
    const bool watch = tunerShown && isVisible();
    if (watch == watchingTuner)
        return;
    watchingTuner = watch;
    if (watch)
        processorRef.getTuner().startWatching();
    else
        processorRef.getTuner().stopWatching();
}

amp::TunerReading ORXEditor::tunerReading() const
{
    return processorRef.getTunerReading();
}

std::array<float, ORXProcessor::scopeSize> ORXEditor::traceHeights() const
{
    std::array<float, ORXProcessor::scopeSize> heights{};
    const int p = processorRef.scopePosition.load(std::memory_order_relaxed);
    for (int i = 0; i < ORXProcessor::scopeSize; ++i)
        heights[static_cast<std::size_t>(i)] =
            scopePoint(
                i, processorRef.scope[static_cast<std::size_t>((p + i) & (ORXProcessor::scopeSize - 1))].load(
                       std::memory_order_relaxed))
                .y;
    return heights;
}

bool ORXEditor::showScreen()
{
    bool changed = screenShowsTuner != tunerShown;
    screenShowsTuner = tunerShown;
    if (tunerShown)
    {
        // Whole cents: a reading that wavers within a cent looks the same.
        const auto readout = TunerReadout::of(tunerReading());
        changed = changed || readout != shownTuner;
        shownTuner = readout;
        return changed;
    }

    // The trace's heights decide every pixel of it; a ring that keeps its shape while the write
    // position moves (silence) looks the same.
    const auto heights = traceHeights();
    changed = changed || std::memcmp(heights.data(), shownTrace.data(), sizeof(heights)) != 0;
    shownTrace = heights;
    return changed;
}

bool ORXEditor::showMeter(int index, float level)
{
    // The bar's length and colour decide every pixel of it; a falling level below -60 dBFS
    // looks like silence.
    const std::pair<float, juce::Colour> shape{ meterWidth(level), meterColour(level) };
    auto& shown = shownMeters[static_cast<std::size_t>(index)];
    const bool changed = shape != shown;
    shown = shape;
    return changed;
}

void ORXEditor::resetVoice()
{
    processorRef.setCurrentProgram(static_cast<int>(processorRef.value(orx::info(orx::Param::voice).id)));
    status = factoryVoiceRestored;
}

void ORXEditor::showCabinetProblem()
{
    const auto problem = processorRef.getUserCabinetProblem();
    if (problem == shownCabinetProblem)
        return;
    if (problem.isNotEmpty())
        status = problem;
    else if (status == shownCabinetProblem)
        status = {};
    shownCabinetProblem = problem;
}

//==============================================================================
void ORXEditor::chooseCabinetFile()
{
    auto folder = cabinetFolder;
    if (!folder.isDirectory())
    {
        folder = soundFolder();
        // A folder that cannot be created is not reported: the dialog opens anyway.
        folder.createDirectory();
    }

    chooser = std::make_unique<juce::FileChooser>(cabinetDialogTitle, folder, cabinetPatterns(), true, false,
                                                  nullptr);
    // The dialog may outlive the editor: a closed editor ignores the result.
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe = juce::Component::SafePointer<ORXEditor>(this)](const juce::FileChooser& fc)
                         {
                             if (auto* editor = safe.getComponent())
                                 editor->cabinetFileChosen(fc.getResult());
                         });
}

void ORXEditor::cabinetFileChosen(const juce::File& file)
{
    if (file == juce::File())
        return;

    juce::String error;
    if (!processorRef.loadUserCabinet(file, error))
    {
        status = error;
        return;
    }
    cabinetFolder = file.getParentDirectory();
    status = cabinetLoaded + processorRef.getUserCabinetName();
    // A response loaded by hand replaces one a restored state could not use.
    shownCabinetProblem = processorRef.getUserCabinetProblem();
    cabinetBox.refresh();
}

void ORXEditor::clearCabinet()
{
    processorRef.clearUserCabinet();
    status = cabinetCleared;
    cabinetBox.refresh();
}

//==============================================================================
void ORXEditor::fileAction(bool save)
{
    const auto folder = soundFolder();
    // A folder that cannot be created is not reported: the dialog opens anyway.
    folder.createDirectory();

    chooser = std::make_unique<juce::FileChooser>(save ? "Save ORX640 sound" : "Load ORX640 sound",
                                                  folder.getChildFile(initialSoundName),
                                                  juce::String("*.") + soundExtension, true, false, nullptr);

    const int dialogFlags =
        save ? (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::warnAboutOverwriting)
             : (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    // The dialog may outlive the editor: a closed editor ignores the result.
    chooser->launchAsync(
        dialogFlags,
        [safe = juce::Component::SafePointer<ORXEditor>(this), save](const juce::FileChooser& fc)
        {
            if (auto* editor = safe.getComponent())
                editor->fileChosen(save, fc.getResult());
        });
}

void ORXEditor::fileChosen(bool save, const juce::File& result)
{
    // A cancelled dialog changes nothing and shows nothing.
    if (result == juce::File())
        return;

    if (!save)
    {
        // The file as chosen, whatever its extension. A sound whose user cabinet is damaged
        // still loads; the status says why its cabinet is a built-in one.
        if (!processorRef.loadPreset(result))
        {
            status = soundFailed;
            return;
        }
        shownCabinetProblem = processorRef.getUserCabinetProblem();
        status = shownCabinetProblem.isNotEmpty() ? shownCabinetProblem : juce::String(soundLoaded);
        cabinetBox.refresh();
        return;
    }

    const auto target = soundFileFor(result);
    // The dialog warned about the name as typed; when the extension changes it, the file that
    // is actually replaced has not been asked about yet.
    if (target != result && target.existsAsFile())
    {
        askToOverwrite(target,
                       [safe = juce::Component::SafePointer<ORXEditor>(this), target](bool overwrite)
                       {
                           if (auto* editor = safe.getComponent(); editor != nullptr && overwrite)
                               editor->writeSound(target);
                       });
        return;
    }
    writeSound(target);
}

void ORXEditor::writeSound(const juce::File& target)
{
    status = processorRef.savePreset(target) ? soundSaved : soundFailed;
}

void ORXEditor::askToOverwrite(const juce::File& target, std::function<void(bool)> answer)
{
    juce::AlertWindow::showOkCancelBox(
        juce::MessageBoxIconType::WarningIcon, "Replace the existing sound?",
        "\"" + target.getFileName() + "\" already exists in " +
            target.getParentDirectory().getFullPathName() + ". Saving will replace it.",
        "Replace", "Cancel", this,
        juce::ModalCallbackFunction::create([answer = std::move(answer)](int result)
                                            { answer(result == 1); }));
}

//==============================================================================
juce::AffineTransform ORXEditor::designToWindow() const
{
    return juce::AffineTransform::scale(static_cast<float>(getWidth()) / static_cast<float>(designWidth),
                                        static_cast<float>(getHeight()) / static_cast<float>(designHeight));
}

void ORXEditor::setFaceCached(bool shouldCache)
{
    faceCached = shouldCache;
    faceCache = {};
    faceCacheScale = 0.0f;
    repaint();
}

void ORXEditor::paint(juce::Graphics& g)
{
    if (!faceCached)
    {
        drawFace(g, true);
        return;
    }

    // The cache has one pixel per physical pixel, so with the context's scale undone it is
    // copied pixel for pixel, without resampling.
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto& still = cachedFace(pixelScale);
    g.setOpacity(1.0f);
    g.drawImageTransformed(still, juce::AffineTransform::scale(1.0f / pixelScale));

    // Nothing of the still face lies over a live part, so drawing them last and in any order
    // gives the pixels of the face's own drawing order.
    g.addTransform(designToWindow());
    for (const auto& part : liveParts)
        if (g.clipRegionIntersects(part.area.getSmallestIntegerContainer()))
            part.draw(g);
}

const juce::Image& ORXEditor::cachedFace(float pixelScale)
{
    const int w = static_cast<int>(std::ceil(static_cast<float>(getWidth()) * pixelScale));
    const int h = static_cast<int>(std::ceil(static_cast<float>(getHeight()) * pixelScale));
    if (faceCache.isNull() || faceCache.getWidth() != w || faceCache.getHeight() != h ||
        faceCacheScale != pixelScale)
    {
        // A single-frame image of the software renderer: the same drawing as on screen.
        faceCache = juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        faceCacheScale = pixelScale;
        juce::Graphics g(faceCache);
        g.addTransform(juce::AffineTransform::scale(pixelScale));
        drawFace(g, false);
    }
    return faceCache;
}

void ORXEditor::drawScopeTrace(juce::Graphics& g) const
{
    // Oldest value at the left: position p modulo the ring size is the slot written next.
    const int p = processorRef.scopePosition.load(std::memory_order_relaxed);
    juce::Path trace;
    for (int i = 0; i < ORXProcessor::scopeSize; ++i)
    {
        const float s =
            processorRef.scope[static_cast<std::size_t>((p + i) & (ORXProcessor::scopeSize - 1))].load(
                std::memory_order_relaxed);
        const auto point = scopePoint(i, s);
        if (i == 0)
            trace.startNewSubPath(point);
        else
            trace.lineTo(point);
    }
    g.setColour(amber.withAlpha(scope::glowAlpha));
    g.strokePath(trace, juce::PathStrokeType(scope::glowThickness));
    g.setColour(amber);
    g.strokePath(trace, juce::PathStrokeType(scope::lineThickness));
}

void ORXEditor::drawScreen(juce::Graphics& g) const
{
    if (screenShowsTuner)
        shownTuner.draw(g);
    else
        drawScopeTrace(g);
}

void ORXEditor::drawFace(juce::Graphics& g, bool withLiveParts) const
{
    g.fillAll(face::windowFill);
    g.addTransform(designToWindow());

    // Case and header.
    g.setGradientFill(juce::ColourGradient(face::caseTop, 0.0f, 0.0f, face::caseBottom, 0.0f,
                                           static_cast<float>(designHeight), false));
    g.fillRoundedRectangle(face::caseArea, face::caseCorner);
    g.setColour(face::caseEdge);
    g.drawRoundedRectangle(face::caseEdgeArea, face::caseCorner, 1.0f);
    const auto caption = [&g](const Caption& c)
    { text(g, c.words, c.size, c.area, c.colour, c.justification); };
    for (const auto& c : header)
        caption(c);

    // Grille and title plate.
    g.setColour(juce::Colours::black);
    g.fillRoundedRectangle(face::grilleFrame, face::grilleFrameCorner);
    g.drawImage(grille, face::grilleArea, juce::RectanglePlacement::stretchToFit);
    g.setColour(juce::Colours::black.withAlpha(face::grilleShade));
    g.fillRect(face::grilleArea);
    g.setColour(face::plateFill.withAlpha(face::plateAlpha));
    g.fillRoundedRectangle(face::plateArea, face::plateCorner);
    g.setColour(face::plateEdge);
    g.drawRoundedRectangle(face::plateArea, face::plateCorner, 1.0f);
    for (const auto& c : title)
        caption(c);

    // Scope.
    g.setColour(face::screenFill);
    g.fillRoundedRectangle(face::screenArea, face::screenCorner);
    g.setColour(face::screenBezel);
    g.drawRoundedRectangle(face::screenArea, face::screenCorner, 1.0f);
    g.setColour(amber.withAlpha(face::graticuleAlpha));
    for (int k = 0; k < scope::gridColumns; ++k)
        g.drawVerticalLine(scope::gridFirstX + scope::gridColumnPitch * k, scope::gridTop, scope::gridBottom);
    for (int k = 0; k < scope::gridRows; ++k)
        g.drawHorizontalLine(scope::gridFirstY + scope::gridRowPitch * k, scope::gridLeft, scope::gridRight);
    if (withLiveParts)
        drawScreen(g);
    caption(scopeCaption);

    // Knob panel and captions.
    g.setGradientFill(juce::ColourGradient(face::panelTop, 0.0f, face::panelGradientTop, face::panelBottom,
                                           0.0f, face::panelGradientBottom, false));
    g.fillRoundedRectangle(face::panelArea, face::panelCorner);
    g.setColour(face::panelEdge);
    g.drawRoundedRectangle(face::panelArea, face::panelCorner, 1.0f);
    for (int i = 0; i < numDecibelKnobs; ++i)
        text(g, labels[static_cast<std::size_t>(i)], upperCaptionSize,
             firstUpperCaption.translated(static_cast<float>(layout::upperKnobPitch * i), 0.0f), ivory,
             centred);
    g.setColour(face::dividerColour.withAlpha(face::dividerAlpha));
    g.drawLine(face::divider, 1.0f);
    for (int j = 0; j < numKnobs - numDecibelKnobs; ++j)
        text(g, labels[static_cast<std::size_t>(numDecibelKnobs + j)], lowerCaptionSize,
             firstLowerCaption.translated(static_cast<float>(layout::lowerKnobPitch * j), 0.0f), muted,
             centred);
    for (const auto& c : panelTitles)
        caption(c);
    for (const auto& c : liveRigCaptions)
        caption(c);
    g.setColour(face::meterTrack);
    g.fillRect(gateMeter::track);
    if (withLiveParts)
        drawGateBar(g, gateReduction);

    for (const auto& screw : screws)
        drawScrew(g, screw);

    drawMeterFace(g, meter::inputX, "IN");
    if (withLiveParts)
        drawMeterBar(g, meter::inputX, inputLevel);
    drawMeterFace(g, meter::outputX, "OUT");
    if (withLiveParts)
        drawMeterBar(g, meter::outputX, outputLevel);

    if (withLiveParts)
        drawFooter(g, status);
}
