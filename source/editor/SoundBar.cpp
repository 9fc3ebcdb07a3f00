#include "SoundBar.h"

#include "ORXLook.h"

namespace
{

// The name sits on an inset like the cabinet selector's, between the two buttons.
constexpr int buttonWidth = 26;
constexpr int gap = 4;
constexpr float insetCorner = 3.0f;
constexpr float nameSize = 12.0f;
constexpr float nameMargin = 6.0f;

// Triangles of the step buttons: this wide and twice as tall, centred on the button.
constexpr float arrowWidth = 5.0f;

} // namespace

SoundBar::StepButton::StepButton(const juce::String& name, bool pointsRight)
    : juce::Button(name), right(pointsRight)
{
    setTooltip(name);
}

void SoundBar::StepButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground(g, *this, findColour(juce::TextButton::buttonColourId), highlighted,
                                          down);
    const auto c = getLocalBounds().toFloat().getCentre();
    const float tip = right ? arrowWidth / 2.0f : -arrowWidth / 2.0f;
    juce::Path arrow;
    arrow.addTriangle(c.x + tip, c.y, c.x - tip, c.y - arrowWidth, c.x - tip, c.y + arrowWidth);
    g.setColour(orx::ivory);
    g.fillPath(arrow);
}

SoundBar::SoundBar()
{
    addAndMakeVisible(previousButton);
    addAndMakeVisible(nextButton);
    previousButton.onClick = [this] { previous(); };
    nextButton.onClick = [this] { next(); };
}

SoundBar::~SoundBar() = default;

void SoundBar::previous()
{
    if (onStep)
        onStep(-1);
}

void SoundBar::next()
{
    if (onStep)
        onStep(1);
}

void SoundBar::show(const juce::String& name)
{
    if (name == shownName)
        return;
    shownName = name;
    // The whole bar: a clip that ends exactly on the inset's outline may shade its edge
    // differently from a whole frame.
    repaint();
}

juce::Rectangle<float> SoundBar::nameArea() const
{
    return getLocalBounds().toFloat().reduced(static_cast<float>(buttonWidth + gap), 0.0f);
}

void SoundBar::paint(juce::Graphics& g)
{
    const auto area = nameArea();
    g.setColour(findColour(juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle(area, insetCorner);
    g.setColour(findColour(juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle(area.reduced(0.5f), insetCorner, 1.0f);
    orx::text(g, shownName, nameSize, area.reduced(nameMargin, 0.0f), orx::ivory,
              juce::Justification::centred);
}

void SoundBar::resized()
{
    auto bounds = getLocalBounds();
    previousButton.setBounds(bounds.removeFromLeft(buttonWidth));
    nextButton.setBounds(bounds.removeFromRight(buttonWidth));
}
