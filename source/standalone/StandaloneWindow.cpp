/*
 * Hosts the plug-in in a document window with minimise and close buttons and an options button in
 * the title bar. The constructor builds the holder (processor, device manager, player) first, then
 * the JACK MIDI port and the state autosave that both use it, then the content, and places the
 * window; the destructor takes them down so each goes before what it uses. The window's
 * constrainer hands resizing to the editor's own constrainer, after taking the frame, title bar
 * and mute bar off the requested bounds. The options menu's choices run through handleMenuResult.
 */
#include "StandaloneWindow.h"

namespace
{
constexpr int titleButtons = juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton;
// Marks a position missing from the settings; a saved coordinate of exactly this value counts as
// missing too.
constexpr int unsetPosition = -100;
} // namespace

StandaloneWindow::StandaloneWindow(const juce::String& title, juce::PropertySet* settings)
    : juce::DocumentWindow(title,
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           titleButtons)
{
    setConstrainer(&constrainer);
    // The buttons go on the right, leaving the left of the title bar to the options button.
    setTitleBarButtonsRequired(titleButtons, false);

    juce::Component::addAndMakeVisible(optionsButton);
    // The menu opens on the press rather than the release.
    optionsButton.setTriggeredOnMouseDown(true);
    optionsButton.onClick = [this] { showOptionsMenu(); };

    // MIDI inputs open by themselves, so a foot controller works without the settings dialog.
    constexpr bool autoOpenMidiDevices = true;
    pluginHolder = std::make_unique<juce::StandalonePluginHolder>(settings, false, juce::String(), nullptr,
                                                                  juce::Array<juce::StandalonePluginHolder::PluginInOuts>(),
                                                                  autoOpenMidiDevices);
    // Needs the holder's device manager and MIDI collector, so it comes after the holder.
    jackMidi = std::make_unique<JackMidiInput>(pluginHolder->deviceManager,
                                               pluginHolder->player.getMidiMessageCollector());
    autosave = std::make_unique<StateAutosave>(*pluginHolder);

    updateContent();
    // setContentOwned has already sized the window to the content, and initialScreenBounds keeps
    // that size.
    setBoundsConstrained(initialScreenBounds());
    if (auto* content = getContent())
        if (auto* editor = content->getEditor())
            setResizable(editor->isResizable(), false);
}

StandaloneWindow::~StandaloneWindow()
{
    // The holder may have no settings, and then no position is kept.
    if (auto* settings = pluginHolder->settings.get())
    {
        settings->setValue("windowX", getX());
        settings->setValue("windowY", getY());
    }
    // The JACK port feeds the holder's player: it goes first.
    jackMidi = nullptr;
    pluginHolder->stopPlaying();
    // Nothing plays the processor now, so nothing else calls the autosave's listener.
    autosave = nullptr;
    // Cleared before the content is deleted, so a bounds check can never reach a deleted content.
    constrainer.content = nullptr;
    clearContentComponent();
    pluginHolder = nullptr;
}

StandaloneContent* StandaloneWindow::getContent() const
{
    return dynamic_cast<StandaloneContent*>(getContentComponent());
}

juce::Rectangle<int> StandaloneWindow::initialScreenBounds() const
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    // Where the window was when the app last quit, kept on a screen that still exists.
    if (auto* settings = pluginHolder->settings.get())
    {
        const auto x = settings->getIntValue("windowX", unsetPosition);
        const auto y = settings->getIntValue("windowY", unsetPosition);
        // A position is used only when both coordinates were saved and some display still overlaps
        // it.
        if (x != unsetPosition && y != unsetPosition)
            if (const auto* display = displays.getDisplayForRect({ x, y, width, height }))
            {
                const auto limits = display->userArea;
                // Kept inside the display's user area: with an area 1920 wide at x 0 and a window
                // 800 wide, a saved x of 1500 becomes 1120; jmax keeps the left edge when the
                // window is wider than the area.
                return { juce::jlimit(limits.getX(), juce::jmax(limits.getX(), limits.getRight() - width), x),
                         juce::jlimit(limits.getY(), juce::jmax(limits.getY(), limits.getBottom() - height), y),
                         width, height };
            }
    }

    // Without a saved position the window is centred on the primary display, or put at the origin
    // when there is none.
    if (const auto* primary = displays.getPrimaryDisplay())
        return { primary->userArea.getCentreX() - width / 2, primary->userArea.getCentreY() - height / 2, width,
                 height };
    return { 0, 0, width, height };
}

void StandaloneWindow::updateContent()
{
    auto* content = new StandaloneContent(*pluginHolder);
    constrainer.content = content;
    setContentOwned(content, true);
}

void StandaloneWindow::resetToDefaultState()
{
    // Playing stops first so that no audio callback reaches the processor while it is deleted, and
    // the content with its editor goes before the plug-in that made it.
    pluginHolder->stopPlaying();
    autosave->stopWatching();
    constrainer.content = nullptr;
    clearContentComponent();
    pluginHolder->deletePlugin();

    // The saved state is removed, so the settings no longer hold the old sound.
    if (auto* settings = pluginHolder->settings.get())
        settings->removeValue("filterState");

    pluginHolder->createPlugin();
    autosave->startWatching();
    updateContent();
    pluginHolder->startPlaying();
}

void StandaloneWindow::closeButtonPressed()
{
    // The state is saved before quitting, since the app's shutdown may find no window to save
    // from.
    pluginHolder->savePluginState();
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::resized()
{
    juce::DocumentWindow::resized();
    // Six pixels from the top and two short of the bar's bottom: a title bar 26 high gives a
    // button 18 high.
    optionsButton.setBounds(8, 6, 60, getTitleBarHeight() - 8);
}

void StandaloneWindow::showOptionsMenu()
{
    juce::PopupMenu menu;
    menu.addItem(audioSettings, "Audio/MIDI Settings...");
    menu.addSeparator();
    menu.addItem(saveState, "Save current state...");
    menu.addItem(loadState, "Load a saved state...");
    menu.addSeparator();
    menu.addItem(resetState, "Reset to default state");

    // The menu answers later, so the window may be gone by then; the safe pointer turns null and
    // the result is ignored.
    juce::Component::SafePointer<StandaloneWindow> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&optionsButton), [window](int result) {
        if (window != nullptr)
            window->handleMenuResult(result);
    });
}

void StandaloneWindow::handleMenuResult(int result)
{
    switch (result)
    {
    case audioSettings:
        pluginHolder->showAudioSettingsDialog();
        break;
    case saveState:
        pluginHolder->askUserToSaveState();
        break;
    case loadState:
        pluginHolder->askUserToLoadState();
        break;
    case resetState:
        resetToDefaultState();
        break;
    // Also reached with 0 when the menu is dismissed without a choice.
    default:
        break;
    }
}

void StandaloneWindow::EditorConstrainer::checkBounds(juce::Rectangle<int>& bounds,
                                                      const juce::Rectangle<int>& previous,
                                                      const juce::Rectangle<int>& limits, bool stretchingTop,
                                                      bool stretchingLeft, bool stretchingBottom,
                                                      bool stretchingRight)
{
    auto* editorConstrainer = content != nullptr ? content->getEditorConstrainer() : nullptr;
    if (editorConstrainer == nullptr)
    {
        juce::ComponentBoundsConstrainer::checkBounds(bounds, previous, limits, stretchingTop, stretchingLeft,
                                                      stretchingBottom, stretchingRight);
        return;
    }

    // The editor's constrainer judges the editor's share of the window; the edges not dragged stay.
    const auto border = content->computeBorder();
    const auto requested = bounds;
    border.subtractFrom(bounds);
    editorConstrainer->checkBounds(bounds, border.subtractedFrom(previous), limits, stretchingTop, stretchingLeft,
                                   stretchingBottom, stretchingRight);
    border.addTo(bounds);
    bounds = bounds.withPosition(requested.getPosition());

    // An edge not dragged is pinned to where it was: with previous spanning x 100 to 900, dragging
    // the left edge to 50 and the editor allowing 840 wide, the window starts at 50 and ends at
    // 890, so withRightX moves it to 60 to 900.
    if (stretchingTop && ! stretchingBottom)
        bounds = bounds.withBottomY(previous.getBottom());
    if (! stretchingTop && stretchingBottom)
        bounds = bounds.withY(previous.getY());
    if (stretchingLeft && ! stretchingRight)
        bounds = bounds.withRightX(previous.getRight());
    if (! stretchingLeft && stretchingRight)
        bounds = bounds.withX(previous.getX());
}
