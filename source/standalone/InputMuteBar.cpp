/*
 * Draws the muted-input bar and carries out its button. The constructor styles the button through
 * a private Look and wires its click to unmute. paint draws a one-pixel edge along the bottom and
 * fits the reason text to the left of the button. resized places the button at the right. unmute
 * clears the mute in three places: the atomic the audio callback reads, the holder's Value and the
 * stored setting.
 */
#include "InputMuteBar.h"

#include "ORXLook.h"

namespace
{
const juce::Colour barBackground{ 0xFF2A2218 }; // dark amber, apart from the editor's panel
const juce::Colour barEdge{ 0xFF66513A };
const juce::Colour buttonFace{ 0xFFB58A53 };    // the editor's copper
const juce::Colour buttonCaption{ 0xFF151915 };
constexpr float textSize = 15.0f;
constexpr int buttonWidth = 130;
constexpr int margin = 6;
} // namespace

InputMuteBar::InputMuteBar(juce::StandalonePluginHolder& pluginHolder) : holder(pluginHolder)
{
    // The on and off colours are set the same, so the button looks the same in either state.
    setOpaque(true);
    look.setColour(juce::TextButton::buttonColourId, buttonFace);
    look.setColour(juce::TextButton::buttonOnColourId, buttonFace);
    look.setColour(juce::TextButton::textColourOffId, buttonCaption);
    look.setColour(juce::TextButton::textColourOnId, buttonCaption);
    look.setColour(juce::ComboBox::outlineColourId, barEdge);
    unmuteButton.setLookAndFeel(&look);
    unmuteButton.setTooltip("Plays the guitar input from now on, and at every start");
    unmuteButton.onClick = [this] { unmute(); };
    addAndMakeVisible(unmuteButton);
}

InputMuteBar::~InputMuteBar()
{
    // The look is detached before the members are destroyed, as JUCE expects a LookAndFeel not to
    // be deleted while a component still uses it.
    unmuteButton.setLookAndFeel(nullptr);
}

void InputMuteBar::unmute()
{
    // The audio callback reads the atomic; the value (and its listeners: the holder's own, which
    // sets the same atomic, and whoever shows this bar) follows on the message thread.
    holder.muteInput.store(false);
    holder.getMuteInputValue().setValue(false);

    // The settings may be absent, and a save to disk happens only when they are a PropertiesFile.
    if (auto* settings = holder.settings.get())
    {
        settings->setValue("shouldMuteInput", false);
        if (auto* file = dynamic_cast<juce::PropertiesFile*>(settings))
            file->saveIfNeeded();
    }
}

juce::Font InputMuteBar::Look::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The caption is 55% of the button's height, capped at 15: a 27-pixel button gives 14.85.
    return juce::Font(orx::typefaceName(), juce::jmin(15.0f, static_cast<float>(buttonHeight) * 0.55f),
                      juce::Font::bold);
}

void InputMuteBar::paint(juce::Graphics& g)
{
    auto area = getLocalBounds();
    g.setColour(barEdge);
    g.fillRect(area.removeFromBottom(1));
    g.setColour(barBackground);
    g.fillRect(area);

    // The text is inset twice the margin, and the button's width plus one margin is kept clear, so
    // the text never runs under the button. It may wrap to two lines and squash to 90% width.
    auto textArea = area.reduced(margin * 2, 0);
    textArea.removeFromRight(buttonWidth + margin);
    g.setColour(orx::ivory);
    g.setFont(juce::Font(orx::typefaceName(), textSize, juce::Font::plain));
    g.drawFittedText(reason, textArea, juce::Justification::centredLeft, 2, 0.9f);
}

void InputMuteBar::resized()
{
    // The edge pixel is excluded and a six-pixel margin applied, so the 40-pixel bar gives a
    // 27-pixel-tall button.
    auto area = getLocalBounds().withTrimmedBottom(1).reduced(margin);
    unmuteButton.setBounds(area.removeFromRight(buttonWidth));
}
