#pragma once

#include "CabinetSelector.h"
#include "EditHistory.h"
#include "MidiLearnMenu.h"
#include "ORXLook.h"
#include "ORXProcessor.h"
#include "SoundBar.h"
#include "SoundFollower.h"
#include "TunerReadout.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The ORX640 editor window: eleven knobs, four voice buttons, the cabinet selector (with the
// user cabinet: loaded from a dialog or a file dropped on the selector, and cleared), the power
// switch, saving and loading of sound files, RESET VOICE, the meters, the scope and a status
// line; and the live rig: the small INPUT and GATE knobs between the voice buttons and the
// cabinet selector, with the gate's gain reduction under GATE, and the TUNER button, which
// shows the tuner on the scope screen (note, octave, cents, MUTE and the reference pitch).
// The header holds the sound list bar (the sound that plays, with previous and next) and the
// MIDI channel the rig listens on; a right-click on any control bound to a parameter opens its
// MIDI learn menu.
//
// Every control is a child of `content`, laid out in a fixed design space of 1100 x 660 units
// and scaled as a whole to the window; the face behind the controls is painted in the same
// space. The window keeps the 5:3 shape between 880 x 528 and 1650 x 990. A 30 Hz timer lights
// the button of the selected voice (whoever selected it), takes the meter peaks, keeps the
// cabinet selector up to date with the loaded user cabinet, shows in the status line why a
// restored state's user cabinet could not be used and takes the gate's reduction and the
// tuner's reading; it also keeps the sound bar and the MIDI channel box up to date (the sound
// folder is read about once a second) and says in the status line what MIDI learn does. After a
// second in which nothing on screen changed, the timer idles at 4 Hz until something changes or a
// hand touches the editor.
//
// The footer holds A/B (the side that plays, and "A -> B" to copy it to the other side) and undo
// and redo (also Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y): every change made in the editor is a step of
// its history (EditHistory), which lives as long as the editor. The sound bar names the entry the
// sound came from, with " *" once it is edited (SoundFollower).
//
// The tuner listens only while its display is shown in a visible editor: showing it starts the
// processor's tuner watching, hiding it, hiding the editor or closing it stops watching again,
// so "Mute while tuning" silences the output only while the tuner is in view.
//
// Painting costs next to nothing while nothing moves. The still face (case, grille, panels,
// captions, screws, meter tracks) is drawn once per window size and display scale into an image
// at the window's physical pixel scale and copied from there. Over it go the live parts: the
// scope screen (the trace, or the tuner's readout while the tuner is shown), the two meter bars,
// the gate's reduction bar and the footer text. Each tick repaints a live part's area only
// when what it shows has changed, and nothing at all when nothing has; the controls repaint
// themselves when their values or states change. Every frame has exactly the pixels that drawing
// the whole face directly gives.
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
    // The timer's rate once nothing on screen has changed for a second.
    static constexpr int idleTimerHz = 4;

    explicit ORXEditor(ORXProcessor& processorToEdit);
    ~ORXEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void visibilityChanged() override;
    // Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo.
    bool keyPressed(const juce::KeyPress& key) override;
    // Any press, release or wheel on the editor's controls brings an idle timer back to full rate.
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // True while the timer idles.
    bool isIdle() const noexcept { return quietTicks >= timerHz; }

    // Shows or hides the tuner on the scope screen, as the TUNER button does.
    void showTuner(bool shouldShow);
    bool isTunerShown() const noexcept { return tunerShown; }
    // What the tuner display showed at the latest tick (or since it opened).
    const TunerReadout& getTunerReadout() const noexcept { return shownTuner; }

    // Open the save or the load dialog; the choice is carried out by saveChosen or loadChosen.
    void chooseSoundToSave();
    void chooseSoundToLoad();
    // What happens when a file dialog closes with `result` (the empty file when it was
    // cancelled): the sound is written to soundFileFor(result), or read from `result` as chosen.
    void saveChosen(const juce::File& result);
    void loadChosen(const juce::File& result);

    // Opens the impulse-response dialog; the choice is carried out by cabinetFileChosen.
    void chooseCabinetFile();
    // Loads `file` as the user cabinet, which the dialog and a file dropped on the cabinet
    // selector both end in: the status says "Cabinet loaded: <name>" or, with nothing changed,
    // why the file cannot be a cabinet. The empty file (a cancelled dialog) changes nothing.
    void cabinetFileChosen(const juce::File& file);
    // Forgets the user cabinet; the "cab" choice plays again.
    void clearCabinet();

    const juce::String& getStatus() const noexcept { return status; }

    SoundBar& getSoundBar() noexcept { return soundBar; }
    EditHistory& getHistory() noexcept { return history; }
    juce::Button& getUndoButton() noexcept { return undoButton; }
    juce::Button& getRedoButton() noexcept { return redoButton; }
    // A/B: the button that plays the other side (it names the side that plays) and "A -> B".
    juce::Button& getCompareButton() noexcept { return compareButton; }
    juce::Button& getCompareCopyButton() noexcept { return compareCopyButton; }
    // The texts of the A/B buttons while side `slot` (0 for A) plays.
    static juce::String compareText(int slot);
    static juce::String compareCopyText(int slot);
    MidiLearnMenu& getMidiLearnMenu() noexcept { return learnMenu; }
    // The MIDI channel box's item IDs: the channel + 1, so "Omni" is 1 and channel 16 is 17.
    static constexpr int midiChannelItemId(int channel) noexcept { return channel + 1; }

    // The file a save actually writes: the chosen name with the extension ".orx640", which
    // replaces any other extension or is added when there is none.
    static juce::File soundFileFor(const juce::File& chosen);

    // With the cache off every paint draws the whole face directly, as one pass in the face's
    // own order: the reference the cached face is checked against, and the cost it saves.
    void setFaceCached(bool shouldCache);

protected:
    // Asks whether `target`, an existing file the save dialog did not warn about (the dialog
    // asked about the name as typed, before the extension was set), may be overwritten; calls
    // `answer` later with true for OK. The editor may be gone by then.
    virtual void askToOverwrite(const juce::File& target, std::function<void(bool)> answer);
    // The tuner's latest reading, which the tuner display takes at each tick.
    virtual amp::TunerReading tunerReading() const;
    // Shows a control's MIDI learn menu at `control` and calls `chosen` with the item's ID (0 when
    // dismissed) later; the editor may be gone by then.
    virtual void showLearnMenu(juce::Component& control, const juce::PopupMenu& menu,
                               std::function<void(int)> chosen);

private:
    // A part of the face that changes while the editor is open. It lies wholly inside `area`
    // (design units), nothing of the still face is drawn over it, and it is drawn over the
    // cached face by `draw`. Once per tick `update` takes the latest values and says whether
    // the part now looks different, which repaints its area.
    struct LivePart
    {
        juce::Rectangle<float> area;
        std::function<void(juce::Graphics&)> draw;
        std::function<bool()> update;
    };

    // The design space onto the window.
    juce::AffineTransform designToWindow() const;
    // The whole face in its drawing order (FacePainter); with `withLiveParts` false the live
    // parts are left out, which is what the cache holds.
    void drawFace(juce::Graphics& g, bool withLiveParts) const;
    // The scope screen's live content: the trace, or the tuner's readout while it is shown.
    void drawScreen(juce::Graphics& g) const;
    // The scope's values, oldest first.
    std::array<float, ORXProcessor::scopeSize> scopeValues() const;
    // The trace's heights, which decide every pixel of it.
    std::array<float, ORXProcessor::scopeSize> traceHeights() const;
    // Takes the screen's content at a tick; true when it now looks different.
    bool showScreen();
    // Watches the tuner exactly while its display is shown in a visible editor.
    void updateTunerWatch();
    // The cached face for the current size at `pixelScale` physical pixels per unit of the
    // window, drawn again when either has changed.
    const juce::Image& cachedFace(float pixelScale);
    // Takes meter `index`'s level at a tick; true when its bar now looks different.
    bool showMeter(int index, float level);

    void openSoundDialog(const juce::String& title, int dialogFlags, void (ORXEditor::*chosen)(const juce::File&));
    void writeSound(const juce::File& target);
    // The status line: `say` shows a line; `withdraw` clears a line that no longer applies, if it
    // is still the one shown.
    void say(const juce::String& text);
    void withdraw(const juce::String& text);
    // A sound stepped to from the sound bar, as one step of the history.
    void stepSound(int direction);
    // The undo, redo and A/B buttons as the history and the processor stand.
    void showHistory();
    void wake();
    // Shows the processor's MIDI channel in the box when it has changed.
    void showMidiChannel();
    void resetVoice();
    // What the status line says of a quality: its oversampling and the latency it brings.
    juce::String qualityStatus(amp::Quality quality) const;
    // Puts the reason a restored state's user cabinet could not be used into the status line
    // when it is new; takes an outdated reason out again.
    void showCabinetProblem();

    ORXProcessor& processorRef;
    ORXLook look;
    juce::Component content;
    juce::Image grille;
    std::array<LearnableControl<juce::Slider>, numKnobs> knobs;
    std::array<LearnableControl<juce::TextButton>, numVoices> voiceButtons;
    juce::TextButton saveButton{ "SAVE" };
    juce::TextButton loadButton{ "LOAD" };
    juce::TextButton resetVoiceButton{ "RESET VOICE" };
    LearnableControl<juce::TextButton> powerButton{ "POWER" };
    CabinetSelector cabinetBox;
    LearnableControl<juce::Slider> inputKnob;
    LearnableControl<juce::Slider> gateKnob;
    juce::TextButton tunerButton{ "TUNER" };
    LearnableControl<juce::TextButton> muteButton{ "MUTE" };
    LearnableControl<juce::Slider> referenceBox;
    // Attachments come after the controls so that they are destroyed first.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> powerAttachment;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> liveRigAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> muteAttachment;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String status;
    SoundBar soundBar;
    SoundFollower soundFollower{ processorRef };
    juce::ComboBox midiChannelBox;
    juce::ComboBox qualityBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> qualityAttachment;
    MidiLearnMenu learnMenu{ processorRef.getMidiControl() };
    // Undo and redo, and A/B, at the right of the footer.
    class HistoryButton : public juce::Button
    {
    public:
        HistoryButton(const juce::String& name, bool redo);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    private:
        bool forward;
    };
    HistoryButton undoButton{ "Undo", false };
    HistoryButton redoButton{ "Redo", true };
    juce::TextButton compareButton;
    juce::TextButton compareCopyButton;
    EditHistory history{ processorRef };
    int shownCompareSlot = -1;
    juce::String shownSoundName;
    int quietTicks = 0;
    // The MIDI channel the box showed last: the processor's is followed only when it changes, so
    // that a pick from the box waiting for its notification survives.
    int shownMidiChannel = 0;
    // The reason last shown for a user cabinet that could not be used; empty for none.
    juce::String shownCabinetProblem;
    // Where the impulse-response dialog opens: the folder of the response loaded last.
    juce::File cabinetFolder;
    float inputLevel = 0.0f;
    float outputLevel = 0.0f;
    float gateReduction = 0.0f; // dB
    bool tunerShown = false;
    bool watchingTuner = false;

    bool faceCached = true;
    juce::Image faceCache;
    float faceCacheScale = 0.0f;
    std::vector<LivePart> liveParts;
    // What the live parts showed at the latest tick.
    std::array<float, ORXProcessor::scopeSize> shownTrace{};
    std::array<std::pair<float, juce::Colour>, 2> shownMeters{};
    float shownGateWidth = 0.0f;
    bool screenShowsTuner = false;
    TunerReadout shownTuner;
    juce::String shownStatus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ORXEditor)
};
