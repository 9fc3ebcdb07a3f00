#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's palette and its one text routine, shared by the look-and-feel and the editor's
// own painting.
namespace orx
{

// Main text, knob pointer, combo-box, menu and value-box text.
inline const juce::Colour ivory{ 0xFFE8E1D1 };
// Accent: a switched-on button's outline, the scope trace, section titles, meter bars.
inline const juce::Colour amber{ 0xFFDDA967 };
// Secondary text and the knobs' scale ticks.
inline const juce::Colour muted{ 0xFF89877E };

// The typeface every editor text is set in: "Helvetica Neue" where it is installed, otherwise
// its metric stand-in "Liberation Sans", otherwise the system's sans-serif face. On Linux a face
// that is not installed draws no glyphs at all, so the choice is made here rather than left to
// the font system.
const juce::String& typefaceName();

// Draws one line of plain text in `area`, shortened with an ellipsis when it does not fit.
// Every text of the editor, including the button captions, goes through here.
void text(juce::Graphics& g, const juce::String& s, float size, juce::Rectangle<float> area,
          juce::Colour colour, int justification);

} // namespace orx

// The ORX640 look-and-feel: knobs and text buttons in the product's style, and the cabinet
// selector, its menu and the knobs' value boxes recoloured. Everything else is
// juce::LookAndFeel_V4 with its default dark scheme. Drawing is in the editor's design units; the
// editor scales the whole control layer, so nothing here knows the window size.
class ORXLook : public juce::LookAndFeel_V4
{
public:
    ORXLook();
    ~ORXLook() override;

    // The face of every text button; the colour the framework passes is not used: the face
    // follows the toggle state first, then hover, then press.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    // A knurled knob with a drop shadow, eleven scale ticks and a pointer; no value arc.
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    // The value box of a slider, recoloured as above; a slider marked compact sets its value in
    // the editor's typeface at 12 units, where the framework's 15 would not fit.
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    // The buttons of a slider with increment and decrement buttons: the framework's "+" and "-"
    // text buttons, which leave right-clicks to the MIDI learn menu.
    juce::Button* createSliderButton(juce::Slider& slider, bool isIncrement) override;
    // The text of a combo box; a box marked compact sets it in the editor's typeface at 12 units.
    juce::Font getComboBoxFont(juce::ComboBox& box) override;

    // Marks `slider` compact; call before its text box style is set.
    static void setCompactValueText(juce::Slider& slider);
    // Marks `box` compact; call before it is laid out.
    static void setCompactText(juce::ComboBox& box);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ORXLook)
};
