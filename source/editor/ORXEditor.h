#pragma once

#include "ORXLook.h"
#include "ORXProcessor.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The ORX640 editor window: eleven knobs, four voice buttons, the cabinet selector, the power
// switch, saving and loading of sound files, RESET VOICE, the meters, the scope and a status
// line.
//
// Every control is a child of `content`, laid out in a fixed design space of 1100 x 660 units
// and scaled as a whole to the window; the face behind the controls is painted in the same
// space. The window keeps the 5:3 shape between 880 x 528 and 1650 x 990. A 30 Hz timer lights
// the button of the selected voice (whoever selected it), takes the meter peaks and repaints.
class ORXEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    // Design space, in units.
    static constexpr int designWidth = 1100;
    static constexpr int designHeight = 660;
    static constexpr int numKnobs = 11;
    static constexpr int numDecibelKnobs = 5; // knobs 0..4 show dB, knobs 5..10 show percent
    static constexpr int numVoices = 4;
    static constexpr int timerHz = 30;

    explicit ORXEditor(ORXProcessor& processorToEdit);
    ~ORXEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Opens the save (`save` true) or load dialog; the choice is carried out by fileChosen.
    void fileAction(bool save);
    // What happens when a file dialog closes with `result` (the empty file when it was
    // cancelled): the sound is written to soundFileFor(result) or read from `result` as chosen.
    void fileChosen(bool save, const juce::File& result);

    const juce::String& getStatus() const noexcept { return status; }

    // The value texts of knob `index`: "-18.0 dB" on the decibel knobs, "13 %" on the percent
    // knobs; text to value takes the leading number and ignores a unit after it.
    static juce::String valueToText(int index, double value);
    static double textToValue(int index, const juce::String& text);

    // The folder the file dialogs open in: "Maltrec Labs/ORX640" in the user's documents.
    static juce::File soundFolder();
    // The file a save actually writes: the chosen name with the extension ".orx640", which
    // replaces any other extension or is added when there is none.
    static juce::File soundFileFor(const juce::File& chosen);

    // Meter bar length in design units (0 to 120) and colour for a linear level.
    static float meterWidth(float level) noexcept;
    static juce::Colour meterColour(float level) noexcept;
    // Point of the scope trace for ring position i (0 = oldest) and a sample value.
    static juce::Point<float> scopePoint(int i, float sample) noexcept;

protected:
    // Asks whether `target`, an existing file the save dialog did not warn about (the dialog
    // asked about the name as typed, before the extension was set), may be overwritten; calls
    // `answer` later with true for OK. The editor may be gone by then.
    virtual void askToOverwrite(const juce::File& target, std::function<void(bool)> answer);

private:
    void writeSound(const juce::File& target);
    void resetVoice();

    ORXProcessor& processorRef;
    ORXLook look;
    juce::Component content;
    juce::Image grille;
    std::array<juce::Slider, numKnobs> knobs;
    std::array<juce::TextButton, numVoices> voiceButtons;
    juce::TextButton saveButton{ "SAVE" };
    juce::TextButton loadButton{ "LOAD" };
    juce::TextButton resetVoiceButton{ "RESET VOICE" };
    juce::TextButton powerButton{ "POWER" };
    juce::ComboBox cabinetBox;
    // Attachments come after the controls so that they are destroyed first.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> cabinetAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String status;
    float inputLevel = 0.0f;
    float outputLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ORXEditor)
};
