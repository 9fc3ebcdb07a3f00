/*
 * Builds the window's content from the holder's processor: the plug-in's own editor, or a generic
 * one when it has none, under the mute bar that shows while the input is muted. The content's size
 * is always derived from the editor: the editor's bounds in the content's coordinates plus the
 * bar's height, set by fitToEditor. resized then lays the bar on top and the editor below. When
 * the editor resizes itself, the content refits without pushing a size back onto it; when the
 * window resizes the content, the editor is constrained to the area left.
 */
#include "StandaloneContent.h"

StandaloneContent::StandaloneContent(juce::StandalonePluginHolder& pluginHolder)
    : holder(pluginHolder), muteBar(pluginHolder)
{
    auto& processor = *holder.processor;
    // createEditorIfNeeded may give nullptr, so every later use of the editor checks for it first.
    editor.reset(processor.hasEditor() ? processor.createEditorIfNeeded()
                                       : new juce::GenericAudioProcessorEditor(processor));
    if (editor != nullptr)
    {
        editor->addComponentListener(this);
        addAndMakeVisible(editor.get());
    }
    addChildComponent(muteBar);

    // Without both an input and an output there is nothing to howl, and the bar never shows.
    inputMuted.referTo(holder.getMuteInputValue());
    // Only with a possible feedback loop does the content listen to the mute value; otherwise the
    // bar stays hidden and barHeight stays zero.
    if (holder.getProcessorHasPotentialFeedbackLoop())
    {
        inputMuted.addListener(this);
        setMuteBarShown(static_cast<bool>(inputMuted.getValue()));
    }
    else
    {
        fitToEditor();
    }
}

StandaloneContent::~StandaloneContent()
{
    inputMuted.removeListener(this);
    if (editor != nullptr)
    {
        editor->removeComponentListener(this);
        // The processor is told while the editor still exists, before the pointer releases it.
        holder.processor->editorBeingDeleted(editor.get());
        editor = nullptr;
    }
}

juce::ComponentBoundsConstrainer* StandaloneContent::getEditorConstrainer() const
{
    return editor != nullptr ? editor->getConstrainer() : nullptr;
}

juce::BorderSize<int> StandaloneContent::computeBorder() const
{
    juce::BorderSize<int> border;
    if (auto* window = findParentComponentOfClass<juce::ResizableWindow>())
    {
        if (auto* peer = window->getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                border = *frame;
        // The window's own content border comes on top of the native frame, which is zero when the
        // peer reports none.
        border = border.addedTo(window->getContentComponentBorder());
    }
    return border.addedTo(juce::BorderSize<int>{ barHeight(), 0, 0, 0 });
}

void StandaloneContent::resized()
{
    auto area = getLocalBounds();
    if (showMuteBar)
        muteBar.setBounds(area.removeFromTop(InputMuteBar::height));

    if (editor != nullptr)
    {
        // The editor may carry a scaling transform, so its position is the area's top-left taken
        // back through the inverse; at scale 2 an area starting at y 30 puts the editor's origin
        // at y 15.
        const auto position = area.getTopLeft().toFloat().transformedBy(editor->getTransform().inverted());
        if (preventResizingEditor)
            editor->setTopLeftPosition(position.roundToInt());
        else
            editor->setBoundsConstrained(
                editor->getLocalArea(this, area.toFloat()).withPosition(position).toNearestInt());
    }
}

void StandaloneContent::valueChanged(juce::Value& value)
{
    setMuteBarShown(static_cast<bool>(value.getValue()));
}

void StandaloneContent::componentMovedOrResized(juce::Component&, bool, bool)
{
    // The editor resized itself: the content (and so the window) follows, leaving the editor be.
    const juce::ScopedValueSetter<bool> scope(preventResizingEditor, true);
    fitToEditor();
}

void StandaloneContent::setMuteBarShown(bool shown)
{
    showMuteBar = shown;
    muteBar.setVisible(shown);
    fitToEditor();
}

void StandaloneContent::fitToEditor()
{
    if (editor == nullptr)
        return;
    const auto editorArea = getLocalArea(editor.get(), editor->getLocalBounds());
    const auto wanted = juce::Rectangle<int>(editorArea.getWidth(), editorArea.getHeight() + barHeight());
    // With the bar shown over an editor 400 by 300, wanted is 400 by 300 plus
    // InputMuteBar::height.
    if (getLocalBounds() == wanted)
        resized(); // the same size: lay the bar out all the same
    else
        setSize(wanted.getWidth(), wanted.getHeight());
}
