#pragma once

#include "InputMuteBar.h"
#include "StandaloneHolder.h"

#include <memory>

// The standalone window's content: the input-mute bar (while the input is muted) over the
// plug-in's editor. Sizes itself to the editor plus the bar, so the window follows the editor's
// size and grows or shrinks by the bar as it comes and goes.
class StandaloneContent : public juce::Component,
                          private juce::Value::Listener,
                          private juce::ComponentListener
{
public:
    explicit StandaloneContent(juce::StandalonePluginHolder& holder);
    ~StandaloneContent() override;

    InputMuteBar& getMuteBar() noexcept { return muteBar; }
    bool isMuteBarShown() const noexcept { return showMuteBar; }
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
    // The editor's own constrainer (ORX640's keeps the aspect ratio), or nullptr.
    juce::ComponentBoundsConstrainer* getEditorConstrainer() const;
    // What surrounds the editor in the window: the window's frame and title bar, and the bar.
    juce::BorderSize<int> computeBorder() const;

    void resized() override;

private:
    void valueChanged(juce::Value&) override;
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void setMuteBarShown(bool shown);
    void fitToEditor();
    int barHeight() const noexcept { return showMuteBar ? InputMuteBar::height : 0; }

    juce::StandalonePluginHolder& holder;
    InputMuteBar muteBar;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value inputMuted;
    bool showMuteBar = false;
    bool preventResizingEditor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandaloneContent)
};
