#pragma once

#include "JackMidiInput.h"
#include "StandaloneContent.h"
#include "StandaloneHolder.h"
#include "StateAutosave.h"

#include <memory>

// The standalone app's main window: the title bar with the Options menu (Audio/MIDI settings,
// saving and loading the state, resetting to the default state) over StandaloneContent (the
// input-mute bar and the editor).
//
// It owns JUCE's StandalonePluginHolder, which creates the processor and plays it through the
// device manager, keeping the audio setup, the mute choice and the plug-in's state
// ("filterState") in the app's settings; the state is stored there again a few seconds after each
// change (StateAutosave) as well as on quitting. ALSA MIDI inputs are opened as they appear, and
// while the app plays on JACK a JACK MIDI port of its own feeds the same player.
class StandaloneWindow : public juce::DocumentWindow
{
public:
    // `settings` (not owned, may be nullptr) must outlive the window.
    StandaloneWindow(const juce::String& title, juce::PropertySet* settings);
    ~StandaloneWindow() override;

    juce::StandalonePluginHolder& getPluginHolder() noexcept { return *pluginHolder; }
    JackMidiInput& getJackMidiInput() noexcept { return *jackMidi; }
    StandaloneContent* getContent() const;

    // Deletes and re-creates the processor at its defaults, forgetting the saved state.
    void resetToDefaultState();

    void closeButtonPressed() override;
    void resized() override;

private:
    // Lets the window be resized only to sizes the editor accepts, the bar and frame added.
    struct EditorConstrainer : juce::ComponentBoundsConstrainer
    {
        void checkBounds(juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                         const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                         bool stretchingBottom, bool stretchingRight) override;
        StandaloneContent* content = nullptr;
    };

    enum MenuItem
    {
        audioSettings = 1,
        saveState,
        loadState,
        resetState
    };

    void showOptionsMenu();
    void handleMenuResult(int result);
    void updateContent();
    juce::Rectangle<int> initialScreenBounds() const;

    EditorConstrainer constrainer;
    juce::TextButton optionsButton{ "Options" };
    std::unique_ptr<juce::StandalonePluginHolder> pluginHolder;
    std::unique_ptr<JackMidiInput> jackMidi;
    std::unique_ptr<StateAutosave> autosave;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandaloneWindow)
};
