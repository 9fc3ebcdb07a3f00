#include "ORXLook.h"

#include "MidiLearnMenu.h"

#include <array>
#include <cmath>

namespace orx
{

const juce::String& typefaceName()
{
    static const juce::String name = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* preferred : { "Helvetica Neue", "Liberation Sans" })
            if (installed.contains(preferred))
                return juce::String(preferred);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return name;
}

void text(juce::Graphics& g, const juce::String& s, float size, juce::Rectangle<float> area,
          juce::Colour colour, int justification)
{
    g.setColour(colour);
    g.setFont(juce::Font(typefaceName(), size, juce::Font::plain));
    g.drawText(s, area, juce::Justification(justification), true);
}

} // namespace orx

namespace
{

// Fixed faces of the look-and-feel, ARGB.
namespace face
{
const juce::Colour comboBackground{ 0xFF151A1B };
const juce::Colour comboOutline{ 0xFF55594F };
const juce::Colour menuBackground{ 0xFF171D1D };
const juce::Colour menuHighlight{ 0xFF66513A };

const juce::Colour buttonOn{ 0xFFB58A53 }; // copper
const juce::Colour buttonHover{ 0xFF333B37 };
const juce::Colour buttonOff{ 0xFF202824 };
const juce::Colour buttonOutline{ 0xFF50554B };
const juce::Colour buttonTextOn{ 0xFF151915 }; // near black on copper
constexpr float buttonCorner = 3.0f;
constexpr float pressedShade = 0.15f; // black laid over a pressed button
constexpr float buttonTextSize = 11.0f;

const juce::Colour knobBodyLight{ 0xFF75776E };
const juce::Colour knobBodyDark{ 0xFF171C1B };
const juce::Colour knobGroove{ 0xFF111514 };
const juce::Colour knobCapLight{ 0xFF444A45 };
const juce::Colour knobCapDark{ 0xFF222825 };
} // namespace face

// Knob geometry in design units, measured from the knob's radius R unless stated.
namespace knob
{
constexpr float areaInset = 16.0f;    // diameter = shorter side of the knob area less this
constexpr float disabledAlpha = 0.3f; // every layer of a disabled knob
constexpr int tickCount = 11;         // from the start angle to the end angle
constexpr float tickInner = 6.0f;     // R + this ...
constexpr float tickOuter = 9.0f;     // ... to R + this
constexpr float tickAlpha = 0.5f;
constexpr float shadowDx = -2.0f; // shadow square offset from the knob's
constexpr float shadowDy = 3.0f;
constexpr float shadowGrow = 4.0f; // shadow is this much wider and taller
constexpr float shadowAlpha = 0.65f;
constexpr float grooveInset = 3.0f;
constexpr float capInset = 5.0f;
constexpr int knurlCount = 36;     // every 10 degrees from twelve o'clock
constexpr float knurlOuter = 2.0f; // R - this (the body's rim) ...
constexpr float knurlInner = 5.0f; // ... to R - this (the cap's edge)
constexpr float knurlAlpha = 0.38f;
constexpr float pointerInner = 0.4f; // fractions of R
constexpr float pointerOuter = 0.8f;
constexpr float pointerThickness = 2.5f;
constexpr float lineThickness = 1.0f;
} // namespace knob

// The property that marks a slider's value text (or a combo box's text) compact, and that
// text's size.
const juce::Identifier compactValueText{ "orxCompactValueText" };
constexpr float compactValueTextSize = 12.0f;

// The point at `angle` (radians clockwise from twelve o'clock) and `radius` around a centre.
juce::Point<float> polar(float cx, float cy, float radius, float angle)
{
    return { cx + radius * std::sin(angle), cy - radius * std::cos(angle) };
}

void radialLine(juce::Graphics& g, float cx, float cy, float angle, float from, float to, float thickness)
{
    g.drawLine(juce::Line<float>(polar(cx, cy, from, angle), polar(cx, cy, to, angle)), thickness);
}

} // namespace

ORXLook::ORXLook()
{
    setColour(juce::ComboBox::backgroundColourId, face::comboBackground);
    setColour(juce::ComboBox::textColourId, orx::ivory);
    setColour(juce::ComboBox::outlineColourId, face::comboOutline);
    setColour(juce::PopupMenu::backgroundColourId, face::menuBackground);
    setColour(juce::PopupMenu::textColourId, orx::ivory);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, face::menuHighlight);
    setColour(juce::Slider::textBoxTextColourId, orx::ivory);
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
}

ORXLook::~ORXLook() = default;

void ORXLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> r{ bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                                    std::max(0.0f, bounds.getWidth() - 2.0f),
                                    std::max(0.0f, bounds.getHeight() - 2.0f) };
    const bool on = button.getToggleState();

    g.setColour(on ? face::buttonOn : (shouldDrawButtonAsHighlighted ? face::buttonHover : face::buttonOff));
    g.fillRoundedRectangle(r, face::buttonCorner);

    // The outline has square corners over the rounded fill: the face reads as an inset plate.
    g.setColour(on ? orx::amber : face::buttonOutline);
    g.drawRoundedRectangle(r, 0.0f, 1.0f);

    if (shouldDrawButtonAsDown)
    {
        g.setColour(juce::Colours::black.withAlpha(face::pressedShade));
        g.fillRect(r);
    }
}

void ORXLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colour = button.getToggleState() ? face::buttonTextOn : orx::ivory;
    orx::text(g, button.getButtonText(), face::buttonTextSize, button.getLocalBounds().toFloat(), colour,
              juce::Justification::centred);
}

void ORXLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    using namespace knob;

    const float cx = static_cast<float>(x) + 0.5f * static_cast<float>(width);
    const float cy = static_cast<float>(y) + 0.5f * static_cast<float>(height);
    const float d = static_cast<float>(std::min(width, height)) - areaInset;
    const float r = d / 2.0f;
    const float kx = cx - r;
    const float ky = cy - r;
    const float a = slider.isEnabled() ? 1.0f : disabledAlpha;
    const float travel = rotaryEndAngle - rotaryStartAngle;

    g.setColour(orx::muted.withAlpha(tickAlpha * a));
    for (int i = 0; i < tickCount; ++i)
    {
        const float angle =
            rotaryStartAngle + static_cast<float>(i) * travel / static_cast<float>(tickCount - 1);
        radialLine(g, cx, cy, angle, r + tickInner, r + tickOuter, lineThickness);
    }

    g.setColour(juce::Colours::black.withAlpha(shadowAlpha * a));
    g.fillEllipse(kx + shadowDx, ky + shadowDy, d + shadowGrow, d + shadowGrow);

    g.setGradientFill(juce::ColourGradient(face::knobBodyLight.withAlpha(a), kx, ky,
                                           face::knobBodyDark.withAlpha(a), cx + r, cy + r, false));
    g.fillEllipse(kx, ky, d, d);

    g.setColour(face::knobGroove.withAlpha(a));
    g.fillEllipse(kx + grooveInset, ky + grooveInset, d - 2.0f * grooveInset, d - 2.0f * grooveInset);

    g.setGradientFill(juce::ColourGradient(face::knobCapLight.withAlpha(a), cx, ky,
                                           face::knobCapDark.withAlpha(a), cx, cy + r, false));
    g.fillEllipse(kx + capInset, ky + capInset, d - 2.0f * capInset, d - 2.0f * capInset);

    // The knurl is fixed to the knob's body and does not turn with the value.
    g.setColour(juce::Colours::black.withAlpha(knurlAlpha * a));
    for (int j = 0; j < knurlCount; ++j)
    {
        const float angle =
            static_cast<float>(j) * juce::MathConstants<float>::twoPi / static_cast<float>(knurlCount);
        radialLine(g, cx, cy, angle, r - knurlOuter, r - knurlInner, lineThickness);
    }

    g.setColour(orx::ivory.withAlpha(a));
    radialLine(g, cx, cy, rotaryStartAngle + sliderPos * travel, pointerInner * r, pointerOuter * r,
               pointerThickness);
}

juce::Label* ORXLook::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    if (slider.getProperties()[compactValueText])
        label->setFont(juce::Font(orx::typefaceName(), compactValueTextSize, juce::Font::plain));
    return label;
}

juce::Button* ORXLook::createSliderButton(juce::Slider&, bool isIncrement)
{
    return new LearnableControl<juce::TextButton>(isIncrement ? "+" : "-", juce::String());
}

juce::Font ORXLook::getComboBoxFont(juce::ComboBox& box)
{
    if (box.getProperties()[compactValueText])
        return juce::Font(orx::typefaceName(), compactValueTextSize, juce::Font::plain);
    return juce::LookAndFeel_V4::getComboBoxFont(box);
}

void ORXLook::setCompactValueText(juce::Slider& slider)
{
    slider.getProperties().set(compactValueText, true);
}

void ORXLook::setCompactText(juce::ComboBox& box)
{
    box.getProperties().set(compactValueText, true);
}
