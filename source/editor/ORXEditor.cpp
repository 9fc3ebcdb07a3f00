#include "ORXEditor.h"

#include "AudioFile.h"
#include "FacePainter.h"
#include "ValueText.h"

#include "ORXArtwork.h"

#include <cmath>
#include <cstring>
#include <tuple>

namespace
{

namespace face = orx::face;

// Knobs by index: the caption on the panel (the face's) and the parameter the knob turns. Knobs
// 0..4 are the upper row (decibels), 5..10 the lower row (percent).
static_assert(face::numKnobs == ORXEditor::numKnobs && face::numUpperKnobs == ORXEditor::numDecibelKnobs);
const auto& labels = face::knobCaptions;
// clang-format off
const std::array<orx::Param, ORXEditor::numKnobs> ids {
    orx::Param::gain,      orx::Param::bass,   orx::Param::mid,     orx::Param::treble, orx::Param::master,
    orx::Param::asymmetry, orx::Param::memory, orx::Param::sustain, orx::Param::wall,   orx::Param::width,
    orx::Param::color };
// clang-format on

const char* const tooltipHint = " \xe2\x80\x94 drag to adjust, double-click to reset"; // U+2014 dash
const char* const soundExtension = "orx640";
const char* const initialSoundName = "My sound.orx640";
const char* const factoryVoiceRestored = "Factory voice restored";
const char* const soundSaved = "Sound saved";
const char* const soundLoaded = "Sound loaded";
const char* const soundFailed = "Could not read or write this sound";
const char* const cabinetLoaded = "Cabinet loaded: ";
const char* const cabinetCleared = "User cabinet cleared";
const char* const cabinetDialogTitle = "Load impulse response";
const char* const midiChannelName = "MIDI";
const char* const midiChannelTooltip = "MIDI channel";
const char* const omniText = "Omni";
constexpr int numMidiChannels = 16;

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
constexpr int upperKnobPitch = face::upperKnobPitch;
const juce::Rectangle<int> firstLowerKnob{ 48, 493, 110, 96 };
constexpr int lowerKnobPitch = face::lowerKnobPitch;
// The live rig between the voice buttons and the cabinet selector, centred on the selectors' row:
// a knob area of 46 x 48 with the value to its right, under the caption.
const juce::Rectangle<int> inputKnob{ 502, 261, 98, 48 };
const juce::Rectangle<int> gateKnob{ 622, 261, 98, 48 };
constexpr int liveValueWidth = 52;
constexpr int liveValueHeight = 18;
const juce::Rectangle<int> tunerButton{ 974, 20, 72, 26 };
// Left of SAVE in the header: the sound bar, then the MIDI channel after its caption "MIDI".
const juce::Rectangle<int> soundBar{ 376, 20, 216, 26 };
const juce::Rectangle<int> midiChannelBox{ 640, 20, 72, 26 };
// At the right of the footer, after its caption "QUALITY".
const juce::Rectangle<int> qualityBox{ 894, 610, 110, 24 };
// A/B between the status line and the quality; undo and redo after the quality.
const juce::Rectangle<int> compareButton{ 712, 610, 30, 24 };
const juce::Rectangle<int> compareCopyButton{ 746, 610, 62, 24 };
const juce::Rectangle<int> undoButton{ 1012, 610, 24, 24 };
const juce::Rectangle<int> redoButton{ 1040, 610, 24, 24 };
constexpr int referenceValueWidth = 84;
} // namespace layout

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
        knob.textFromValueFunction = [i](double value) { return orx::valueText::knobToText(i, value); };
        knob.valueFromTextFunction = [i](const juce::String& t) { return orx::valueText::textToKnob(i, t); };
        knob.updateText();
    }

    // The voice buttons do not toggle on click: the timer lights the selected voice, whoever
    // selected it (the editor, the host's program change or a loaded sound).
    for (int k = 0; k < numVoices; ++k)
    {
        auto& button = voiceButtons[static_cast<std::size_t>(k)];
        content.addAndMakeVisible(button);
        button.setButtonText(ORXProcessor::voiceName(k));
        button.onClick = [this, k]
        {
            history.beginStep();
            processorRef.setCurrentProgram(k);
            history.endStep();
        };
    }

    content.addAndMakeVisible(saveButton);
    content.addAndMakeVisible(loadButton);
    content.addAndMakeVisible(resetVoiceButton);
    content.addAndMakeVisible(powerButton);

    powerButton.setClickingTogglesState(true);
    powerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        processorRef.parameterTree, orx::info(orx::Param::power).id, powerButton);

    saveButton.onClick = [this] { chooseSoundToSave(); };
    loadButton.onClick = [this] { chooseSoundToLoad(); };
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
    // INPUT reads in decibels, as the upper row's first knob.
    inputKnob.textFromValueFunction = [](double value) { return orx::valueText::knobToText(0, value); };
    inputKnob.valueFromTextFunction = [](const juce::String& t) { return orx::valueText::textToKnob(0, t); };
    gateKnob.textFromValueFunction = [](double value) { return orx::valueText::gateToText(value); };
    gateKnob.valueFromTextFunction = [](const juce::String& t) { return orx::valueText::textToGate(t); };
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
    referenceBox.textFromValueFunction = [](double value) { return orx::valueText::referenceToText(value); };
    referenceBox.valueFromTextFunction = [](const juce::String& t) { return orx::valueText::textToReference(t); };
    referenceBox.updateText();

    content.addAndMakeVisible(cabinetBox);
    cabinetBox.onChoiceStarts = [this] { history.beginStep(); };
    cabinetBox.onChoiceEnds = [this] { history.endStep(); };
    cabinetBox.onLoadChosen = [this] { chooseCabinetFile(); };
    cabinetBox.onClearChosen = [this] { clearCabinet(); };
    cabinetBox.onFileDropped = [this](const juce::File& file) { cabinetFileChosen(file); };

    // The sound list bar and the MIDI channel in the header.
    content.addAndMakeVisible(soundBar);
    soundBar.onStep = [this](int direction) { stepSound(direction); };
    const StatusReport report { [this](const juce::String& text) { say(text); },
                                [this](const juce::String& text) { withdraw(text); } };
    soundFollower.report = report;
    learnMenu.report = report;
    content.addAndMakeVisible(midiChannelBox);
    midiChannelBox.setName(midiChannelName);
    midiChannelBox.setTooltip(midiChannelTooltip);
    ORXLook::setCompactText(midiChannelBox);
    midiChannelBox.addItem(omniText, midiChannelItemId(MidiControl::omni));
    for (int channel = 1; channel <= numMidiChannels; ++channel)
        midiChannelBox.addItem(juce::String(channel), midiChannelItemId(channel));
    shownMidiChannel = processorRef.getMidiControl().getChannel();
    midiChannelBox.setSelectedId(midiChannelItemId(shownMidiChannel), juce::dontSendNotification);
    midiChannelBox.onChange = [this]
    {
        shownMidiChannel = midiChannelBox.getSelectedId() - 1;
        processorRef.getMidiControl().setChannel(shownMidiChannel);
    };

    // The quality, at the right of the footer; a choice says what it does to the latency.
    content.addAndMakeVisible(qualityBox);
    qualityBox.setName("QUALITY");
    qualityBox.setTooltip("Quality: Eco for many tracks or a small computer, High for the mixdown");
    ORXLook::setCompactText(qualityBox);
    for (int q = 0; q < amp::numQualities; ++q)
        qualityBox.addItem(orx::qualityNames[static_cast<std::size_t>(q)], q + 1);
    qualityAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        processorRef.parameterTree, orx::info(orx::Param::quality).id, qualityBox);
    qualityBox.onChange = [this] { status = qualityStatus(static_cast<amp::Quality>(qualityBox.getSelectedId() - 1)); };

    // Undo, redo and A/B.
    for (auto* button : { static_cast<juce::Button*>(&undoButton), static_cast<juce::Button*>(&redoButton),
                          static_cast<juce::Button*>(&compareButton), static_cast<juce::Button*>(&compareCopyButton) })
        content.addAndMakeVisible(*button);
    undoButton.setTooltip("Undo (Ctrl+Z)");
    redoButton.setTooltip("Redo (Ctrl+Shift+Z)");
    undoButton.onClick = [this] { history.undo(); showHistory(); };
    redoButton.onClick = [this] { history.redo(); showHistory(); };
    compareButton.setTooltip("Switch between the two sounds A and B");
    compareCopyButton.setTooltip("Copy the sound that plays to the other side");
    compareButton.onClick = [this] { history.switchCompare(); showHistory(); };
    compareCopyButton.onClick = [this]
    {
        history.copyCompare();
        say("Copied " + compareCopyText(processorRef.getCompareSlot()).replace(" -> ", " to "));
        showHistory();
    };
    setWantsKeyboardFocus(true);

    // MIDI learn on every control bound to a parameter. The controls leave right-clicks to it
    // (LearnableControl), and the sliders' own right-click menu is off, as by default.
    for (int i = 0; i < numKnobs; ++i)
        learnMenu.attach(knobs[static_cast<std::size_t>(i)], ids[static_cast<std::size_t>(i)]);
    for (auto& button : voiceButtons)
        learnMenu.attach(button, orx::Param::voice);
    learnMenu.attach(powerButton, orx::Param::power);
    learnMenu.attach(cabinetBox, orx::Param::cab);
    learnMenu.attach(inputKnob, orx::Param::input);
    learnMenu.attach(gateKnob, orx::Param::gate);
    learnMenu.attach(muteButton, orx::Param::tunerMute);
    learnMenu.attach(referenceBox, orx::Param::tunerRef);
    learnMenu.showMenu =
        [this](juce::Component& control, const juce::PopupMenu& menu, std::function<void(int)> chosen)
    { showLearnMenu(control, menu, std::move(chosen)); };

    setResizable(true, true);
    setResizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    getConstrainer()->setFixedAspectRatio(static_cast<double>(designWidth) /
                                          static_cast<double>(designHeight));
    setSize(designWidth, designHeight);

    // The live parts of the face, each with what it showed at the latest tick. Another live
    // display is one more entry here.
    liveParts = {
        { face::scopeScreen, [this](juce::Graphics& g) { drawScreen(g); }, [this] { return showScreen(); } },
        { face::meterBarArea(face::inputMeterX),
          [this](juce::Graphics& g) { face::drawMeterBar(g, face::inputMeterX, inputLevel); },
          [this] { return showMeter(0, inputLevel); } },
        { face::meterBarArea(face::outputMeterX),
          [this](juce::Graphics& g) { face::drawMeterBar(g, face::outputMeterX, outputLevel); },
          [this] { return showMeter(1, outputLevel); } },
        { face::gateTrack, [this](juce::Graphics& g) { face::drawGateBar(g, gateReduction); },
          [this]
          {
              const float width = face::gateMeterWidth(gateReduction);
              const bool changed = width != shownGateWidth;
              shownGateWidth = width;
              return changed;
          } },
        { face::footerArea, [this](juce::Graphics& g) { face::drawFooter(g, status); },
          [this]
          {
              const bool changed = status != shownStatus;
              shownStatus = status;
              return changed;
          } },
    };

    // The editor fills its whole area, so nothing behind it needs painting.
    setOpaque(true);

    // A hand on any control wakes an idle timer.
    content.addMouseListener(this, true);

    // The first frame already shows the selected voice.
    startTimerHz(timerHz);
    timerCallback();
}

ORXEditor::~ORXEditor()
{
    stopTimer();
    content.removeMouseListener(this);
    // A closed editor no longer shows the tuner: the tuner stops listening and a muted output
    // fades back in.
    tunerShown = false;
    updateTunerWatch();
    // Every control inherits the look-and-feel from here; detach it before anything dies.
    setLookAndFeel(nullptr);
}

//==============================================================================
juce::File ORXEditor::soundFileFor(const juce::File& chosen)
{
    return chosen.withFileExtension(soundExtension);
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
    soundBar.setBounds(layout::soundBar);
    midiChannelBox.setBounds(layout::midiChannelBox);
    qualityBox.setBounds(layout::qualityBox);
    compareButton.setBounds(layout::compareButton);
    compareCopyButton.setBounds(layout::compareCopyButton);
    undoButton.setBounds(layout::undoButton);
    redoButton.setBounds(layout::redoButton);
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

    // The sound list (and its folder), MIDI learn and the MIDI channel, which a restored state
    // may change.
    soundBar.show(soundFollower.tick());
    learnMenu.tick();
    showMidiChannel();
    history.tick();
    showHistory();

    // A new peak shows at once; without signal the display falls by 1.31 dB per tick.
    inputLevel = std::max(meterFall * inputLevel, processorRef.inputPeak.load());
    outputLevel = std::max(meterFall * outputLevel, processorRef.outputPeak.load());
    // The gate's reduction of the latest block; it opens and closes with its own ramps.
    gateReduction = processorRef.gateReduction.load();

    // Only what looks different is painted again; at rest nothing is.
    const auto toWindow = designToWindow();
    bool changed = false;
    for (auto& part : liveParts)
        if (part.update())
        {
            changed = true;
            repaint(part.area.transformedBy(toWindow).getSmallestIntegerContainer());
        }

    // At rest the timer idles: after a second in which nothing on screen changed it looks four
    // times a second; a change, a step under way or a hand on the editor brings the full rate back.
    changed = changed || soundBar.getShownName() != shownSoundName || history.isBusy() || tunerShown;
    shownSoundName = soundBar.getShownName();
    quietTicks = changed ? 0 : std::min(quietTicks + 1, timerHz);
    const int hz = quietTicks >= timerHz ? idleTimerHz : timerHz;
    if (getTimerInterval() != 1000 / hz && isTimerRunning())
        startTimerHz(hz);
}

void ORXEditor::wake()
{
    quietTicks = 0;
    if (isTimerRunning() && getTimerInterval() != 1000 / timerHz)
    {
        startTimerHz(timerHz);
        timerCallback();
    }
}

void ORXEditor::mouseDown(const juce::MouseEvent&)
{
    wake();
}

void ORXEditor::mouseUp(const juce::MouseEvent&)
{
    wake();
}

void ORXEditor::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    wake();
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
    repaint(face::scopeScreen.transformedBy(designToWindow()).getSmallestIntegerContainer());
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

void ORXEditor::showLearnMenu(juce::Component& control, const juce::PopupMenu& menu,
                              std::function<void(int)> chosen)
{
    // The chosen item's callback checks for itself that the menu is still there.
    juce::PopupMenu shown(menu);
    shown.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&control), std::move(chosen));
}

void ORXEditor::showMidiChannel()
{
    const int channel = processorRef.getMidiControl().getChannel();
    if (channel == shownMidiChannel)
        return;
    shownMidiChannel = channel;
    midiChannelBox.setSelectedId(midiChannelItemId(channel), juce::dontSendNotification);
}

amp::TunerReading ORXEditor::tunerReading() const
{
    return processorRef.getTunerReading();
}

std::array<float, ORXProcessor::scopeSize> ORXEditor::scopeValues() const
{
    // Oldest value first: position p modulo the ring size is the slot written next.
    static_assert(face::scopeLength == ORXProcessor::scopeSize);
    std::array<float, ORXProcessor::scopeSize> values{};
    const int p = processorRef.scopePosition.load(std::memory_order_relaxed);
    for (int i = 0; i < ORXProcessor::scopeSize; ++i)
        values[static_cast<std::size_t>(i)] =
            processorRef.scope[static_cast<std::size_t>((p + i) & (ORXProcessor::scopeSize - 1))].load(
                std::memory_order_relaxed);
    return values;
}

std::array<float, ORXProcessor::scopeSize> ORXEditor::traceHeights() const
{
    const auto values = scopeValues();
    std::array<float, ORXProcessor::scopeSize> heights{};
    for (int i = 0; i < ORXProcessor::scopeSize; ++i)
        heights[static_cast<std::size_t>(i)] = face::scopePoint(i, values[static_cast<std::size_t>(i)]).y;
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
    const std::pair<float, juce::Colour> shape{ face::meterWidth(level), face::meterColour(level) };
    auto& shown = shownMeters[static_cast<std::size_t>(index)];
    const bool changed = shape != shown;
    shown = shape;
    return changed;
}

juce::String ORXEditor::qualityStatus(amp::Quality quality) const
{
    const auto index = juce::jlimit(0, amp::numQualities - 1, static_cast<int>(quality));
    const int latency = processorRef.computeLatency(static_cast<amp::Quality>(index));
    const double rate = processorRef.getHostRate();
    return juce::String("Quality ") + orx::qualityNames[static_cast<std::size_t>(index)] + " (" +
           juce::String(amp::oversamplingFactor(static_cast<amp::Quality>(index))) + "x): latency " +
           juce::String(latency) + " samples, " + juce::String(1000.0 * latency / rate, 2) + " ms";
}

void ORXEditor::resetVoice()
{
    history.beginStep();
    processorRef.setCurrentProgram(static_cast<int>(processorRef.value(orx::info(orx::Param::voice).id)));
    history.endStep();
    status = factoryVoiceRestored;
}

void ORXEditor::say(const juce::String& text)
{
    status = text;
}

void ORXEditor::withdraw(const juce::String& text)
{
    if (status == text)
        status = {};
}

void ORXEditor::stepSound(int direction)
{
    history.beginStep();
    soundFollower.step(direction);
    history.endStep();
}

juce::String ORXEditor::compareText(int slot)
{
    return slot == 1 ? "B" : "A";
}

juce::String ORXEditor::compareCopyText(int slot)
{
    return slot == 1 ? "B -> A" : "A -> B";
}

void ORXEditor::showHistory()
{
    undoButton.setEnabled(history.canUndo());
    redoButton.setEnabled(history.canRedo());
    const int slot = processorRef.getCompareSlot();
    if (slot == shownCompareSlot)
        return;
    shownCompareSlot = slot;
    compareButton.setButtonText(compareText(slot));
    compareButton.setToggleState(slot == 1, juce::dontSendNotification);
    compareCopyButton.setButtonText(compareCopyText(slot));
}

bool ORXEditor::keyPressed(const juce::KeyPress& key)
{
    wake();
    const auto mods = key.getModifiers();
    if (!mods.isCommandDown() || mods.isAltDown())
        return false;
    const int code = key.getKeyCode();
    const bool z = code == 'Z' || code == 'z';
    const bool y = code == 'Y' || code == 'y';
    if (z && !mods.isShiftDown())
        history.undo();
    else if ((z && mods.isShiftDown()) || (y && !mods.isShiftDown()))
        history.redo();
    else
        return false;
    showHistory();
    return true;
}

ORXEditor::HistoryButton::HistoryButton(const juce::String& name, bool redo) : juce::Button(name), forward(redo)
{
}

void ORXEditor::HistoryButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId),
                                          highlighted && isEnabled(), down);
    // A hooked arrow: a half turn over the top, the head pointing back (undo) or on (redo).
    const auto c = getLocalBounds().toFloat().getCentre();
    const float r = 5.0f;
    const float side = forward ? -1.0f : 1.0f;
    juce::Path hook;
    hook.addCentredArc(c.x, c.y + 1.0f, r, r, 0.0f, side * juce::MathConstants<float>::halfPi,
                       -side * juce::MathConstants<float>::halfPi, true);
    const juce::Colour ink = orx::ivory.withAlpha(isEnabled() ? 1.0f : 0.35f);
    g.setColour(ink);
    g.strokePath(hook, juce::PathStrokeType(1.6f));
    const float tipX = c.x - side * r;
    juce::Path head;
    head.addTriangle(tipX - 3.5f, c.y + 1.0f, tipX + 3.5f, c.y + 1.0f, tipX, c.y + 5.0f);
    g.fillPath(head);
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
        folder = SoundList::defaultFolder();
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
    history.beginStep();
    const bool loaded = processorRef.loadUserCabinet(file, error);
    history.endStep();
    if (!loaded)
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
    history.beginStep();
    processorRef.clearUserCabinet();
    history.endStep();
    status = cabinetCleared;
    cabinetBox.refresh();
}

//==============================================================================
void ORXEditor::chooseSoundToSave()
{
    openSoundDialog("Save ORX640 sound",
                    juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                        juce::FileBrowserComponent::warnAboutOverwriting,
                    &ORXEditor::saveChosen);
}

void ORXEditor::chooseSoundToLoad()
{
    openSoundDialog("Load ORX640 sound",
                    juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                    &ORXEditor::loadChosen);
}

void ORXEditor::openSoundDialog(const juce::String& title, int dialogFlags, void (ORXEditor::*chosen)(const juce::File&))
{
    const auto folder = processorRef.getSoundList().getFolder();
    // A folder that cannot be created is not reported: the dialog opens anyway.
    folder.createDirectory();

    chooser = std::make_unique<juce::FileChooser>(title, folder.getChildFile(initialSoundName),
                                                  juce::String("*.") + soundExtension, true, false, nullptr);

    // The dialog may outlive the editor: a closed editor ignores the result.
    chooser->launchAsync(dialogFlags,
                         [safe = juce::Component::SafePointer<ORXEditor>(this), chosen](const juce::FileChooser& fc)
                         {
                             if (auto* editor = safe.getComponent())
                                 (editor->*chosen)(fc.getResult());
                         });
}

void ORXEditor::loadChosen(const juce::File& result)
{
    // A cancelled dialog changes nothing and shows nothing.
    if (result == juce::File())
        return;

    // The file as chosen, whatever its extension. A sound whose user cabinet is damaged still
    // loads; the status says why its cabinet is a built-in one.
    history.beginStep();
    const bool loaded = processorRef.loadPreset(result);
    history.endStep();
    if (!loaded)
    {
        status = soundFailed;
        return;
    }
    shownCabinetProblem = processorRef.getUserCabinetProblem();
    status = shownCabinetProblem.isNotEmpty() ? shownCabinetProblem : juce::String(soundLoaded);
    soundFollower.refreshSoon();
    cabinetBox.refresh();
}

void ORXEditor::saveChosen(const juce::File& result)
{
    // A cancelled dialog changes nothing and shows nothing.
    if (result == juce::File())
        return;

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
    // A sound saved into the sound folder joins the list at once.
    soundFollower.refreshSoon();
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

void ORXEditor::drawScreen(juce::Graphics& g) const
{
    if (screenShowsTuner)
        shownTuner.draw(g);
    else
        face::drawScopeTrace(g, scopeValues());
}

void ORXEditor::drawFace(juce::Graphics& g, bool withLiveParts) const
{
    if (!withLiveParts)
    {
        face::drawFace(g, designToWindow(), grille, nullptr);
        return;
    }
    face::LiveParts live;
    live.drawScreen = [this](juce::Graphics& screen) { drawScreen(screen); };
    live.gateReduction = gateReduction;
    live.inputLevel = inputLevel;
    live.outputLevel = outputLevel;
    live.status = status;
    face::drawFace(g, designToWindow(), grille, &live);
}
