// The editor and its look-and-feel without a desktop: controls are driven through their
// handlers, dialogs through the editor's after-dialog entry points, and the face is rendered
// into images and checked pixel by pixel.
#include "CabinetSelector.h"
#include "FacePainter.h"
#include "ORXEditor.h"
#include "ORXLook.h"
#include "ORXProcessor.h"
#include "RepaintCollector.h"
#include "TestSignals.h"
#include "UserImpulse.h"
#include "ValueText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace
{

using orx::Param;

// Largest difference over the three colour channels.
int distance(juce::Colour a, juce::Colour b)
{
    return std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                      std::abs(a.getBlue() - b.getBlue()) });
}

float luminance(juce::Colour c)
{
    return 0.2126f * c.getRed() + 0.7152f * c.getGreen() + 0.0722f * c.getBlue();
}

// A pixel of the scope trace: amber over the dark screen, at least about half covered; the
// graticule (8 %) and the glow (15 %) stay far darker.
bool isTrace(juce::Colour c)
{
    return c.getRed() > 80 && c.getRed() > c.getBlue() + 30;
}

// An opaque colour laid over by black at `alpha`.
juce::Colour darkened(juce::Colour c, float alpha)
{
    return c.interpolatedWith(juce::Colours::black, alpha);
}

juce::Image canvas(int w, int h, juce::Colour background)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    juce::Graphics g(image);
    g.fillAll(background);
    return image;
}

juce::Colour at(const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt(juce::roundToInt(std::floor(p.x)), juce::roundToInt(std::floor(p.y)));
}

juce::Point<float> polar(juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin(angle), centre.y - radius * std::cos(angle) };
}

constexpr float knobStart = 1.25f * juce::MathConstants<float>::pi;
constexpr float knobEnd = 2.75f * juce::MathConstants<float>::pi;

const juce::Colour ivoryRef{ 0xFFE8E1D1 };
const juce::Colour amberRef{ 0xFFDDA967 };
const juce::Colour meterRed{ 0xFFE76A51 };
const juce::Colour meterTrack{ 0xFF0B100D };
const juce::Colour windowFill{ 0xFF101411 };

//==============================================================================
// Look and feel

TEST(ORXLook, PaletteAndRecolouredControls)
{
    EXPECT_EQ(orx::ivory.getARGB(), 0xFFE8E1D1u);
    EXPECT_EQ(orx::amber.getARGB(), 0xFFDDA967u);
    EXPECT_EQ(orx::muted.getARGB(), 0xFF89877Eu);

    ORXLook look;
    const struct
    {
        int id;
        juce::uint32 argb;
    } cases[] = {
        { juce::ComboBox::backgroundColourId, 0xFF151A1B },
        { juce::ComboBox::textColourId, 0xFFE8E1D1 },
        { juce::ComboBox::outlineColourId, 0xFF55594F },
        { juce::PopupMenu::backgroundColourId, 0xFF171D1D },
        { juce::PopupMenu::textColourId, 0xFFE8E1D1 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFF66513A },
        { juce::Slider::textBoxTextColourId, 0xFFE8E1D1 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(look.findColour(c.id).getARGB(), c.argb) << std::hex << c.id;

    // What it does not set stays the framework's dark scheme.
    EXPECT_EQ(look.findColour(juce::ResizableWindow::backgroundColourId),
              juce::LookAndFeel_V4().findColour(juce::ResizableWindow::backgroundColourId));
}

// The face follows the toggle state first, then hover, then press; the colour the framework
// passes in has no effect.
TEST(ORXLook, ButtonFaceFollowsToggleHoverAndPress)
{
    const juce::Colour copper{ 0xFFB58A53 }, hover{ 0xFF333B37 }, off{ 0xFF202824 };
    const struct
    {
        bool on, highlighted, down;
        juce::Colour expected;
    } cases[] = {
        { false, false, false, off },
        { false, true, false, hover },
        { true, false, false, copper },
        { true, true, false, copper },
        { false, false, true, darkened(off, 0.15f) },
        { true, false, true, darkened(copper, 0.15f) },
        { true, true, true, darkened(copper, 0.15f) },
    };

    ORXLook look;
    juce::TextButton button("X");
    button.setSize(60, 26);
    for (const auto& c : cases)
    {
        button.setToggleState(c.on, juce::dontSendNotification);
        auto image = canvas(60, 26, juce::Colours::white);
        {
            juce::Graphics g(image);
            look.drawButtonBackground(g, button, juce::Colours::red, c.highlighted, c.down);
        }
        SCOPED_TRACE(testing::Message()
                     << "on " << c.on << " highlighted " << c.highlighted << " down " << c.down);
        EXPECT_LE(distance(image.getPixelAt(6, 13), c.expected), 2);
        EXPECT_LE(distance(image.getPixelAt(50, 8), c.expected), 2);
        // The one-unit outline is centred on the face's edge: half of it covers the outermost row.
        const auto outline = c.on ? amberRef : juce::Colour(0xFF50554B);
        EXPECT_LE(distance(image.getPixelAt(30, 0), outline.interpolatedWith(juce::Colours::white, 0.5f)), 3);
    }
}

TEST(ORXLook, ButtonTextIsDarkOnCopperAndIvoryOtherwise)
{
    ORXLook look;
    juce::TextButton button("RESET VOICE");
    button.setSize(110, 26);

    const auto countNear = [&](bool on, juce::Colour background, juce::Colour ink)
    {
        button.setToggleState(on, juce::dontSendNotification);
        auto image = canvas(110, 26, background);
        {
            juce::Graphics g(image);
            look.drawButtonText(g, button, false, false);
        }
        int n = 0;
        for (int y = 0; y < 26; ++y)
            for (int x = 0; x < 110; ++x)
                n += distance(image.getPixelAt(x, y), ink) < 40 ? 1 : 0;
        return n;
    };
    EXPECT_GT(countNear(false, juce::Colours::black, ivoryRef), 20);
    EXPECT_EQ(countNear(false, juce::Colours::white, juce::Colour(0xFF151915)), 0);
    EXPECT_GT(countNear(true, juce::Colours::white, juce::Colour(0xFF151915)), 20);
    EXPECT_EQ(countNear(true, juce::Colours::black, ivoryRef), 0);
}

// The pointer alone shows the position: the first tick's angle at 0, straight up at 0.5, the
// last tick's angle at 1.
TEST(ORXLook, KnobPointerFollowsThePosition)
{
    ORXLook look;
    juce::Slider slider;
    // The upper row's knob area: D = 88, R = 44.
    const int w = 130, h = 104;
    const juce::Point<float> centre{ 65.0f, 52.0f };
    const float r = 44.0f;
    const float positions[] = { 0.0f, 0.5f, 1.0f };

    for (float pos : positions)
    {
        auto image = canvas(w, h, juce::Colours::black);
        {
            juce::Graphics g(image);
            look.drawRotarySlider(g, 0, 0, w, h, pos, knobStart, knobEnd, slider);
        }
        for (float other : positions)
        {
            const float angle = knobStart + other * (knobEnd - knobStart);
            const auto tip = at(image, polar(centre, 0.6f * r, angle));
            SCOPED_TRACE(testing::Message() << "position " << pos << ", looking at " << other);
            if (other == pos)
                EXPECT_LE(distance(tip, ivoryRef), 12);
            else
                EXPECT_LT(luminance(tip), 90.0f);
        }
        // Scale ticks just outside the knob at both ends of the travel, in muted at half alpha.
        for (float angle : { knobStart, knobEnd })
        {
            const auto tick = at(image, polar(centre, r + 7.5f, angle));
            EXPECT_GT(luminance(tick), 20.0f);
            EXPECT_LT(luminance(tick), 0.6f * luminance(orx::muted));
        }
    }

    const float up = knobStart + 0.5f * (knobEnd - knobStart);
    EXPECT_NEAR(std::fmod(up, juce::MathConstants<float>::twoPi), 0.0f, 1.0e-5f);
}

// A disabled knob draws every layer at 0.3 of its alpha: the shadow and the pointer fade.
TEST(ORXLook, DisabledKnobIsFaded)
{
    ORXLook look;
    juce::Slider slider;
    const int w = 110, h = 76; // the lower row: D = 60, R = 30
    const juce::Point<float> centre{ 55.0f, 38.0f };
    const float r = 30.0f;

    const auto render = [&](bool enabled, juce::Colour background)
    {
        slider.setEnabled(enabled);
        auto image = canvas(w, h, background);
        juce::Graphics g(image);
        look.drawRotarySlider(g, 0, 0, w, h, 0.5f, knobStart, knobEnd, slider);
        return image;
    };

    // Below the knob, the shadow (centred 5 units lower, 2 units wider) covers the background.
    const juce::Point<float> shadowOnly{ centre.x, centre.y + r + 4.0f };
    EXPECT_NEAR(at(render(true, juce::Colours::white), shadowOnly).getRed(), 255.0f * 0.35f, 3.0f);
    EXPECT_NEAR(at(render(false, juce::Colours::white), shadowOnly).getRed(), 255.0f * (1.0f - 0.195f), 3.0f);

    const auto tip = polar(centre, 0.6f * r, 0.0f);
    const float enabledTip = at(render(true, juce::Colours::black), tip).getRed();
    const float disabledTip = at(render(false, juce::Colours::black), tip).getRed();
    EXPECT_NEAR(enabledTip, static_cast<float>(ivoryRef.getRed()), 6.0f);
    EXPECT_GT(disabledTip, 0.25f * enabledTip);
    EXPECT_LT(disabledTip, 0.45f * enabledTip);
}

// "Helvetica Neue" is rarely installed on Linux, and a missing face draws no glyphs at all:
// the texts must come out in a face that exists.
// A slider marked compact gets its value in the editor's typeface at 12 units; the others keep
// the framework's value box.
TEST(ORXLook, CompactValueTextIsSmallerInTheEditorsFace)
{
    ORXLook look;
    juce::Slider plain, compact;
    ORXLook::setCompactValueText(compact);
    for (auto* s : { &plain, &compact })
        s->setLookAndFeel(&look);
    std::unique_ptr<juce::Label> plainBox(look.createSliderTextBox(plain));
    std::unique_ptr<juce::Label> compactBox(look.createSliderTextBox(compact));
    EXPECT_EQ(compactBox->getFont().getTypefaceName(), orx::typefaceName());
    EXPECT_FLOAT_EQ(compactBox->getFont().getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(plainBox->getFont().getHeight(), juce::Label().getFont().getHeight());
    EXPECT_EQ(compactBox->findColour(juce::Label::textColourId), ivoryRef);
    for (auto* s : { &plain, &compact })
        s->setLookAndFeel(nullptr);
}

TEST(ORXLook, TextIsSetInAnInstalledFace)
{
    EXPECT_TRUE(juce::Font::findAllTypefaceNames().contains(orx::typefaceName())) << orx::typefaceName();

    auto image = canvas(200, 40, juce::Colours::black);
    {
        juce::Graphics g(image);
        orx::text(g, "MALTREC LABS", 14.0f, { 0, 0, 200, 40 }, orx::ivory, juce::Justification::centredLeft);
    }
    int ink = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            ink += luminance(image.getPixelAt(x, y)) > 150.0f ? 1 : 0;
    EXPECT_GT(ink, 40);
}

TEST(ORXLook, LongTextEndsInAnEllipsisInsideItsArea)
{
    const juce::String longText = "A STATUS TEXT FAR TOO LONG FOR THE SPACE IT HAS BEEN GIVEN";
    auto image = canvas(200, 20, juce::Colours::black);
    {
        juce::Graphics g(image);
        orx::text(g, longText, 10.0f, { 0, 0, 120, 20 }, orx::ivory, juce::Justification::centredLeft);
    }
    int outside = 0, inside = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            (x < 120 ? inside : outside) += luminance(image.getPixelAt(x, y)) > 60.0f ? 1 : 0;
    EXPECT_GT(inside, 30);
    EXPECT_EQ(outside, 0);

    // The shortened line is the framework's ellipsis layout of the same font.
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText(juce::Font(orx::typefaceName(), 10.0f, juce::Font::plain), longText, 0.0f,
                                  10.0f, 120.0f, true);
    EXPECT_LT(glyphs.getNumGlyphs(), longText.length());
}

//==============================================================================
// Editor

class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<ORXProcessor>();
        editor = std::make_unique<ORXEditor>(*processor);
        // A random name: ctest runs tests in parallel processes, which must not share a folder.
        folder = juce::File::createTempFile("orx-editor-test");
        ASSERT_TRUE(folder.createDirectory());
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        folder.deleteRecursively();
    }

    template <typename Type> Type* find(std::function<bool(Type&)> match)
    {
        for (auto* child : editor->getChildren())
            for (auto* control : child->getChildren())
                if (auto* typed = dynamic_cast<Type*>(control); typed != nullptr && match(*typed))
                    return typed;
        return nullptr;
    }

    juce::Slider& knob(const juce::String& label)
    {
        auto* s = find<juce::Slider>([&](juce::Slider& candidate) { return candidate.getName() == label; });
        if (s == nullptr)
            throw std::runtime_error(("no knob " + label).toStdString());
        return *s;
    }

    juce::TextButton& button(const juce::String& text)
    {
        auto* b = find<juce::TextButton>([&](juce::TextButton& candidate)
                                         { return candidate.getButtonText() == text; });
        if (b == nullptr)
            throw std::runtime_error(("no button " + text).toStdString());
        return *b;
    }

    float value(Param p) const { return processor->value(orx::info(p).id); }

    // A host's automation: a value written from outside, without a gesture.
    void automate(const char* id, float plainValue)
    {
        auto* parameter = processor->parameterTree.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
    }

    juce::Image snapshot() { return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f); }

    std::unique_ptr<ORXProcessor> processor;
    std::unique_ptr<ORXEditor> editor;
    juce::File folder;
};

const char* const knobLabels[] = { "GAIN",   "BASS",    "MIDDLE", "TREBLE", "MASTER", "BALANCE",
                                   "MEMORY", "SUSTAIN", "WALL",   "WIDTH",  "COLOR" };
const Param knobParams[] = { Param::gain,   Param::bass,      Param::mid,    Param::treble,
                             Param::master, Param::asymmetry, Param::memory, Param::sustain,
                             Param::wall,   Param::width,     Param::color };

TEST_F(EditorTest, KnobsAreBoundToTheirParameters)
{
    for (int i = 0; i < ORXEditor::numKnobs; ++i)
    {
        const auto& info = orx::info(knobParams[i]);
        auto& k = knob(knobLabels[i]);
        SCOPED_TRACE(knobLabels[i]);
        EXPECT_EQ(k.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_FLOAT_EQ(static_cast<float>(k.getMinimum()), info.minimum);
        EXPECT_FLOAT_EQ(static_cast<float>(k.getMaximum()), info.maximum);
        EXPECT_NEAR(k.getValue(), processor->value(info.id), 1.0e-4);
        EXPECT_EQ(k.getTooltip(),
                  juce::String(knobLabels[i]) + juce::String(juce::CharPointer_UTF8(
                                                    " \xe2\x80\x94 drag to adjust, double-click to reset")));
        EXPECT_EQ(k.getRotaryParameters().startAngleRadians, knobStart);
        EXPECT_EQ(k.getRotaryParameters().endAngleRadians, knobEnd);

        // Turning the knob writes the parameter.
        k.setValue(info.minimum + 0.25 * (info.maximum - info.minimum), juce::sendNotificationSync);
        EXPECT_NEAR(processor->value(info.id), info.minimum + 0.25f * (info.maximum - info.minimum), 0.011f);
    }
}

TEST_F(EditorTest, ValueTextsOfDecibelAndPercentKnobs)
{
    const struct
    {
        const char* knob;
        double value;
        const char* text;
    } shown[] = {
        { "MASTER", -18.0, "-18.0 dB" }, { "GAIN", 12.0, "12.0 dB" }, { "BASS", -3.26, "-3.3 dB" },
        { "BALANCE", 0.125, "13 %" },    { "MEMORY", 0.124, "12 %" }, { "WALL", 0.12, "12 %" },
        { "COLOR", 1.0, "100 %" },       { "WIDTH", 0.0, "0 %" },
    };
    for (const auto& c : shown)
        EXPECT_EQ(knob(c.knob).getTextFromValue(c.value), juce::String(c.text)) << c.knob << " " << c.value;

    const struct
    {
        const char* knob;
        const char* text;
        double value;
    } read[] = {
        { "GAIN", "-3.5 dB", -3.5 }, { "TREBLE", "-3.5", -3.5 }, { "WALL", "50 %", 0.5 },
        { "SUSTAIN", "50", 0.5 },    { "BALANCE", "150", 1.5 },  { "BASS", "loud", 0.0 },
        { "COLOR", "% 40", 0.0 },
    };
    for (const auto& c : read)
        EXPECT_DOUBLE_EQ(knob(c.knob).getValueFromText(c.text), c.value) << c.knob << " '" << c.text << "'";

    // The value boxes show the texts from the start.
    for (int i = 0; i < ORXEditor::numKnobs; ++i)
        EXPECT_TRUE(knob(knobLabels[i])
                        .getTextFromValue(knob(knobLabels[i]).getValue())
                        .endsWith(i < 5 ? " dB" : " %"));
}

// Typing into a value box: the knob limits the number to its range, and text without a number
// reads 0.
TEST_F(EditorTest, TypedValuesAreLimitedToTheRange)
{
    const auto type = [&](const char* label, const char* text)
    {
        auto& k = knob(label);
        juce::Label* box = nullptr;
        for (auto* child : k.getChildren())
            if (auto* l = dynamic_cast<juce::Label*>(child))
                box = l;
        ASSERT_NE(box, nullptr);
        box->setText(text, juce::sendNotificationSync);
    };

    type("BALANCE", "150");
    EXPECT_FLOAT_EQ(value(Param::asymmetry), orx::info(Param::asymmetry).maximum);
    EXPECT_EQ(knob("BALANCE").getTextFromValue(knob("BALANCE").getValue()), "100 %");

    type("BASS", "warm");
    EXPECT_FLOAT_EQ(value(Param::bass), 0.0f);
    type("MASTER", "-6 dB");
    EXPECT_FLOAT_EQ(value(Param::master), -6.0f);
    type("MASTER", "nothing");
    EXPECT_FLOAT_EQ(value(Param::master), 0.0f);
}

// Whoever selects a voice (here the host, through a program change), its button lights at the
// next tick; nothing is lit by the click itself.
TEST_F(EditorTest, VoiceButtonsFollowTheSelectedVoice)
{
    for (int v = 0; v < ORXEditor::numVoices; ++v)
    {
        processor->setCurrentProgram(v);
        editor->timerCallback();
        for (int k = 0; k < ORXEditor::numVoices; ++k)
            EXPECT_EQ(button(ORXProcessor::voiceName(k)).getToggleState(), k == v)
                << "voice " << v << " button " << k;
    }

    // A click switches the processor; the button lights at the next tick.
    auto& lead = button(ORXProcessor::voiceName(1));
    ASSERT_FALSE(lead.getToggleState());
    lead.onClick();
    EXPECT_EQ(processor->getCurrentProgram(), 1);
    EXPECT_FALSE(lead.getToggleState());
    editor->timerCallback();
    EXPECT_TRUE(lead.getToggleState());
    EXPECT_FALSE(button(ORXProcessor::voiceName(3)).getToggleState());
}

TEST_F(EditorTest, RunningTimerLightsAHostProgramChangeWithinOneTick)
{
    EXPECT_TRUE(editor->isTimerRunning());
    EXPECT_LE(editor->getTimerInterval(), 1000 / ORXEditor::timerHz);

    processor->setCurrentProgram(2);
    EXPECT_FALSE(button(ORXProcessor::voiceName(2)).getToggleState());
    // The message loop with the editor's own timer running: lit at its next tick. On a loaded
    // machine the tick may come late, so wait up to a second rather than exactly one period.
    const auto start = juce::Time::getMillisecondCounter();
    while (!button(ORXProcessor::voiceName(2)).getToggleState() &&
           juce::Time::getMillisecondCounter() - start < 1000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    EXPECT_TRUE(button(ORXProcessor::voiceName(2)).getToggleState());
    EXPECT_FALSE(button(ORXProcessor::voiceName(3)).getToggleState());
}

TEST_F(EditorTest, ResetVoiceRestoresTheFactoryVoice)
{
    ORXProcessor reference;
    reference.setCurrentProgram(3);

    processor->setCurrentProgram(3);
    knob("GAIN").setValue(2.0, juce::sendNotificationSync);
    knob("WALL").setValue(0.05, juce::sendNotificationSync);
    ASSERT_NE(value(Param::gain), reference.value("gain"));

    button("RESET VOICE").onClick();

    EXPECT_EQ(processor->getCurrentProgram(), 3);
    EXPECT_EQ(editor->getStatus(), "Factory voice restored");
    for (const auto& info : orx::parameterTable)
        EXPECT_FLOAT_EQ(processor->value(info.id), reference.value(info.id)) << info.id;
    EXPECT_NEAR(knob("GAIN").getValue(), reference.value("gain"), 1.0e-4);
}

TEST_F(EditorTest, DoubleClickReturnsMasterToItsDefault)
{
    // Whatever the value was when the editor opened.
    editor.reset();
    processor->set("master", -42.0f);
    editor = std::make_unique<ORXEditor>(*processor);
    auto& master = knob("MASTER");
    ASSERT_NEAR(master.getValue(), -42.0, 1.0e-4);
    master.setValue(-30.0, juce::sendNotificationSync);

    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent doubleClick(juce::Desktop::getInstance().getMainMouseSource(), { 60, 50 }, {},
                                       juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                       &master, &master, now, { 60, 50 }, now, 2, false);
    master.mouseDoubleClick(doubleClick);

    EXPECT_FLOAT_EQ(value(Param::master), orx::info(Param::master).defaultValue);
    EXPECT_NEAR(master.getValue(), orx::info(Param::master).defaultValue, 1.0e-4);
}

TEST_F(EditorTest, PowerButtonAndCabinetSelectorDriveTheirParameters)
{
    auto& power = button("POWER");
    EXPECT_TRUE(power.getToggleState());
    power.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(power.getToggleState());
    EXPECT_EQ(value(Param::power), 0.0f);

    auto* cabinet = find<juce::ComboBox>([](juce::ComboBox&) { return true; });
    ASSERT_NE(cabinet, nullptr);
    // The built-in cabinets, then (without a user cabinet) only the entry that loads one.
    ASSERT_EQ(cabinet->getNumItems(), 7);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cabinet->getItemText(i), juce::String(orx::cabinetNames[static_cast<std::size_t>(i)]));
    EXPECT_EQ(cabinet->getItemText(6),
              juce::String(juce::CharPointer_UTF8("Load impulse response\xe2\x80\xa6")));
    EXPECT_EQ(cabinet->getSelectedItemIndex(), static_cast<int>(orx::info(Param::cab).defaultValue));
    cabinet->setSelectedItemIndex(orx::cabinetOffChoice, juce::sendNotificationSync);
    EXPECT_EQ(value(Param::cab), static_cast<float>(orx::cabinetOffChoice));
}

//==============================================================================
// Sound files

class AnsweringEditor : public ORXEditor
{
public:
    using ORXEditor::ORXEditor;
    std::vector<juce::File> asked;
    std::function<void(bool)> answer;

protected:
    void askToOverwrite(const juce::File& target, std::function<void(bool)> a) override
    {
        asked.push_back(target);
        answer = std::move(a);
    }
};

class EditorSoundFileTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        editor.reset();
        auto answering = std::make_unique<AnsweringEditor>(*processor);
        asking = answering.get();
        editor = std::move(answering);
    }

    // The processor's bytes for a given master setting.
    juce::MemoryBlock stateWithMaster(float master)
    {
        processor->set("master", master);
        juce::MemoryBlock bytes;
        processor->getStateInformation(bytes);
        return bytes;
    }

    AnsweringEditor* asking = nullptr;
};

TEST_F(EditorSoundFileTest, SoundsAreWrittenWithTheOrx640Extension)
{
    for (const char* chosen : { "Clean.txt", "Clean", "Clean.orx640", "Clean.sound.wav" })
    {
        SCOPED_TRACE(chosen);
        folder.deleteRecursively();
        ASSERT_TRUE(folder.createDirectory());
        const auto written = stateWithMaster(-21.0f);

        editor->saveChosen(folder.getChildFile(chosen));

        const auto expected = juce::File(folder.getChildFile(chosen)).withFileExtension("orx640");
        EXPECT_EQ(ORXEditor::soundFileFor(folder.getChildFile(chosen)), expected);
        juce::MemoryBlock onDisk;
        ASSERT_TRUE(expected.loadFileAsData(onDisk));
        EXPECT_EQ(onDisk, written);
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
        EXPECT_EQ(editor->getStatus(), "Sound saved");
        EXPECT_TRUE(asking->asked.empty());
    }
    EXPECT_EQ(ORXEditor::soundFileFor(folder.getChildFile("Clean.txt")).getFileName(), "Clean.orx640");
    EXPECT_EQ(ORXEditor::soundFileFor(folder.getChildFile("Clean")).getFileName(), "Clean.orx640");
}

// The dialog warned about the name as typed; the file the extension turns it into is asked
// about before it is replaced.
TEST_F(EditorSoundFileTest, ReplacingAFileTheDialogDidNotWarnAboutIsAskedFirst)
{
    const auto target = folder.getChildFile("Clean.orx640");
    const juce::String oldContents = "an earlier sound";

    for (const char* chosen : { "Clean", "Clean.txt" })
    {
        SCOPED_TRACE(chosen);
        ASSERT_TRUE(target.replaceWithText(oldContents));
        asking->asked.clear();
        const auto before = editor->getStatus();

        // Cancel: nothing written, nothing shown.
        editor->saveChosen(folder.getChildFile(chosen));
        ASSERT_EQ(asking->asked.size(), 1u);
        EXPECT_EQ(asking->asked[0], target);
        EXPECT_EQ(target.loadFileAsString(), oldContents);
        asking->answer(false);
        EXPECT_EQ(target.loadFileAsString(), oldContents);
        EXPECT_EQ(editor->getStatus(), before);

        // OK: the sound replaces the file.
        const auto written = stateWithMaster(-33.0f);
        editor->saveChosen(folder.getChildFile(chosen));
        ASSERT_EQ(asking->asked.size(), 2u);
        asking->answer(true);
        juce::MemoryBlock onDisk;
        ASSERT_TRUE(target.loadFileAsData(onDisk));
        EXPECT_EQ(onDisk, written);
        EXPECT_EQ(editor->getStatus(), "Sound saved");
        EXPECT_FALSE(folder.getChildFile("Clean.txt").exists());
    }

    // The name as chosen is the file written: the dialog has already asked.
    ASSERT_TRUE(target.replaceWithText(oldContents));
    asking->asked.clear();
    editor->saveChosen(target);
    EXPECT_TRUE(asking->asked.empty());
    EXPECT_NE(target.loadFileAsString(), oldContents);
}

TEST_F(EditorSoundFileTest, AnEditorClosedBeforeTheAnswerWritesNothing)
{
    const auto target = folder.getChildFile("Clean.orx640");
    ASSERT_TRUE(target.replaceWithText("keep me"));
    editor->saveChosen(folder.getChildFile("Clean"));
    ASSERT_EQ(asking->asked.size(), 1u);
    auto answer = asking->answer;

    editor.reset();
    answer(true);
    EXPECT_EQ(target.loadFileAsString(), "keep me");
}

TEST_F(EditorSoundFileTest, LoadingReadsTheChosenFileAsItIs)
{
    const auto other = folder.getChildFile("Crunch.txt");
    stateWithMaster(-27.0f);
    ASSERT_TRUE(processor->savePreset(other));
    processor->set("master", -5.0f);

    editor->loadChosen(other);
    EXPECT_FLOAT_EQ(value(Param::master), -27.0f);
    EXPECT_EQ(editor->getStatus(), "Sound loaded");
    EXPECT_FALSE(other.withFileExtension("orx640").exists());
}

TEST_F(EditorSoundFileTest, FailuresAndCancelsShowWhatHappened)
{
    // A cancelled dialog changes nothing and shows nothing.
    processor->set("master", -9.0f);
    editor->loadChosen(juce::File());
    editor->saveChosen(juce::File());
    EXPECT_EQ(editor->getStatus(), "");
    EXPECT_FLOAT_EQ(value(Param::master), -9.0f);
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    const auto garbage = folder.getChildFile("Noise.orx640");
    ASSERT_TRUE(garbage.replaceWithText("not a sound"));
    editor->loadChosen(garbage);
    EXPECT_EQ(editor->getStatus(), "Could not read or write this sound");
    EXPECT_FLOAT_EQ(value(Param::master), -9.0f);

    editor->loadChosen(folder.getChildFile("Missing.orx640"));
    EXPECT_EQ(editor->getStatus(), "Could not read or write this sound");

    // A folder that is really a file cannot hold the sound.
    const auto notAFolder = folder.getChildFile("plain-file");
    ASSERT_TRUE(notAFolder.replaceWithText("x"));
    editor->saveChosen(notAFolder.getChildFile("Clean"));
    EXPECT_EQ(editor->getStatus(), "Could not read or write this sound");

    // A later success replaces the message.
    editor->saveChosen(folder.getChildFile("Clean"));
    EXPECT_EQ(editor->getStatus(), "Sound saved");
}

TEST(EditorFiles, SoundFolderIsInTheUsersDocuments)
{
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    EXPECT_EQ(SoundList::defaultFolder(), documents.getChildFile("Maltrec Labs").getChildFile("ORX640"));
}

//==============================================================================
// Window size

TEST_F(EditorTest, WindowScalesInItsFixedShape)
{
    EXPECT_EQ(editor->getWidth(), 1100);
    EXPECT_EQ(editor->getHeight(), 660);
    EXPECT_TRUE(editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 880);
    EXPECT_EQ(constrainer->getMinimumHeight(), 528);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1650);
    EXPECT_EQ(constrainer->getMaximumHeight(), 990);
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 1100.0 / 660.0);

    // Whatever the host asks for, the window stays within the limits and 5:3.
    const juce::Rectangle<int> requests[] = { { 0, 0, 500, 300 }, { 0, 0, 3000, 1800 }, { 0, 0, 1200, 400 },
                                              { 0, 0, 900, 900 }, { 0, 0, 1650, 990 },  { 0, 0, 880, 528 },
                                              { 0, 0, 1320, 792 } };
    for (const auto& request : requests)
    {
        editor->setBoundsConstrained(request);
        const int w = editor->getWidth(), h = editor->getHeight();
        SCOPED_TRACE(request.toString());
        EXPECT_GE(w, 880);
        EXPECT_LE(w, 1650);
        EXPECT_GE(h, 528);
        EXPECT_LE(h, 990);
        EXPECT_NEAR(static_cast<double>(w) / h, 5.0 / 3.0, 0.005);
    }

    // Every control scales with the window: 1.5 at the largest size, 0.8 at the smallest.
    for (const auto& [w, h, scale] : { std::tuple{ 1650, 990, 1.5f }, std::tuple{ 880, 528, 0.8f } })
    {
        editor->setSize(w, h);
        const auto& gain = knob("GAIN");
        const auto area = editor->getLocalArea(&gain, gain.getLocalBounds().toFloat());
        EXPECT_NEAR(area.getX(), 74.0f * scale, 0.01f);
        EXPECT_NEAR(area.getY(), 328.0f * scale, 0.01f);
        EXPECT_NEAR(area.getWidth(), 130.0f * scale, 0.01f);
        const auto& colour = knob("COLOR");
        const auto lower = editor->getLocalArea(&colour, colour.getLocalBounds().toFloat());
        EXPECT_NEAR(lower.getRight(), (918.0f + 110.0f) * scale, 0.01f);
        EXPECT_NEAR(lower.getBottom(), (493.0f + 96.0f) * scale, 0.01f);
        const auto& reset = button("RESET VOICE");
        EXPECT_NEAR(editor->getLocalArea(&reset, reset.getLocalBounds().toFloat()).getX(), 856.0f * scale,
                    0.01f);
    }
}

// The quality box in the footer follows the parameter both ways, and a choice made there says in
// the status line what it does to the latency.
TEST_F(EditorTest, QualityBoxChoosesTheQualityAndTellsTheLatency)
{
    auto* box = find<juce::ComboBox>([](juce::ComboBox& candidate) { return candidate.getName() == "QUALITY"; });
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getText(), "Standard");
    EXPECT_EQ(editor->getStatus(), "");
    processor->prepareToPlay(48000.0, 128);

    box->setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(processor->getRequestedQuality(), amp::Quality::high);
    const auto latency = processor->computeLatency(amp::Quality::high);
    EXPECT_EQ(editor->getStatus(), "Quality High (16x): latency " + juce::String(latency) + " samples, " +
                                       juce::String(1000.0 * latency / 48000.0, 2) + " ms");

    processor->set("quality", 0.0f);
    EXPECT_EQ(box->getText(), "Eco");
    EXPECT_TRUE(editor->getStatus().startsWith("Quality Eco (4x): latency "));
}

//==============================================================================
// Painting: footer, meters, scope

// Reads a design-space point of a snapshot taken at `scale`.
juce::Colour design(const juce::Image& image, float x, float y, float scale = 1.0f)
{
    return at(image, { x * scale, y * scale });
}

TEST_F(EditorTest, FooterShowsTheStatusOrTheProductLine)
{
    const juce::Rectangle<int> footer{ 430, 610, 400, 28 };
    const auto footerPixels = [&] { return snapshot().getClippedImage(footer).createCopy(); };
    const auto same = [](const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };

    // The empty status shows "ORX640  /  MALTREC LABS" in muted, size 10.
    EXPECT_EQ(editor->getStatus(), "");
    const auto productLine = footerPixels();
    juce::Image expected(juce::Image::ARGB, footer.getWidth(), footer.getHeight(), true);
    {
        juce::Graphics g(expected);
        g.drawImageAt(productLine, 0, 0);
        g.setColour(juce::Colour(0xFF1C231D)); // wipe the text with a flat colour ...
        g.fillAll();
    }
    EXPECT_FALSE(same(productLine, expected)); // ... so something was written there

    editor->saveChosen(folder.getChildFile("Clean"));
    ASSERT_EQ(editor->getStatus(), "Sound saved");
    for (int tick = 0; tick < 40; ++tick)
        editor->timerCallback();
    EXPECT_EQ(editor->getStatus(), "Sound saved");
    const auto saved = footerPixels();
    EXPECT_FALSE(same(saved, productLine));

    // A new editor starts with the product line again.
    editor = std::make_unique<ORXEditor>(*processor);
    EXPECT_EQ(editor->getStatus(), "");
    EXPECT_TRUE(same(footerPixels(), productLine));
}

TEST(EditorMeter, ScaleCoversSixtyDecibels)
{
    const struct
    {
        float level;
        float width;
        bool red;
    } cases[] = {
        { 1.0f, 120.0f, true },
        { 4.0f, 120.0f, true },
        { 0.9f, 120.0f * (1.0f + std::log10(0.9f) / 3.0f), false },
        { 0.9001f, 120.0f * (1.0f + std::log10(0.9001f) / 3.0f), true },
        { 0.5f, 107.96f, false },
        { 0.01f, 40.0f, false },
        { 0.001f, 0.0f, false },
        { 0.0001f, 0.0f, false },
        { 0.0f, 0.0f, false },
        { -0.5f, 0.0f, false },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        EXPECT_NEAR(orx::face::meterWidth(c.level), c.width, 0.02f);
        EXPECT_EQ(orx::face::meterColour(c.level), c.red ? meterRed : amberRef);
    }
}

TEST_F(EditorTest, MetersShowThePeaksAndFall)
{
    // Output at full scale, input silent.
    processor->inputPeak = 0.0f;
    processor->outputPeak = 1.0f;
    editor->timerCallback();
    auto image = snapshot();
    const float inX = 84.0f, outX = 272.0f, barY = 618.0f;
    for (float x : { 1.0f, 60.0f, 118.0f })
    {
        EXPECT_LE(distance(design(image, outX + x, barY), meterRed), 2) << x;
        EXPECT_LE(distance(design(image, inX + x, barY), meterTrack), 2) << x;
    }

    // Half scale: an amber bar about 108 units long.
    processor->outputPeak = 0.5f;
    for (int tick = 0; tick < 30; ++tick) // let the full-scale display fall below 0.5
        editor->timerCallback();
    image = snapshot();
    EXPECT_LE(distance(design(image, outX + 100.0f, barY), amberRef), 2);
    EXPECT_LE(distance(design(image, outX + 109.5f, barY), meterTrack), 2);

    // Without new peaks the display falls by 0.86 per tick: after 10 ticks 0.5 * 0.86^10.
    processor->outputPeak = 0.0f;
    for (int tick = 0; tick < 10; ++tick)
        editor->timerCallback();
    const float expectedWidth = orx::face::meterWidth(0.5f * std::pow(0.86f, 10.0f));
    ASSERT_GT(expectedWidth, 70.0f);
    image = snapshot();
    EXPECT_LE(distance(design(image, outX + expectedWidth - 2.0f, barY), amberRef), 2);
    EXPECT_LE(distance(design(image, outX + expectedWidth + 2.0f, barY), meterTrack), 2);
}

TEST(EditorScope, SamplesMapOntoTheScreen)
{
    const struct
    {
        int i;
        float sample;
        float x, y;
    } cases[] = {
        { 0, 0.0f, 650.0f, 155.0f },
        { 511, 0.0f, 1007.0f, 155.0f },
        { 511, 0.2f, 1007.0f, 118.0f },
        { 0, -0.2f, 650.0f, 192.0f },
        { 100, 0.1f, 650.0f + 100.0f * 357.0f / 511.0f, 136.5f },
        { 7, 0.5f, 650.0f + 7.0f * 357.0f / 511.0f, 118.0f },
        { 7, -3.0f, 650.0f + 7.0f * 357.0f / 511.0f, 192.0f },
    };
    for (const auto& c : cases)
    {
        const auto p = orx::face::scopePoint(c.i, c.sample);
        EXPECT_NEAR(p.x, c.x, 1.0e-3f) << c.i << " " << c.sample;
        EXPECT_NEAR(p.y, c.y, 1.0e-3f) << c.i << " " << c.sample;
    }
}

TEST_F(EditorTest, ScopeDrawsTheRingFromOldestToNewest)
{
    const auto traceRows = [&](const juce::Image& image, int x)
    {
        std::vector<int> rows;
        for (int y = 112; y <= 200; ++y)
            if (isTrace(image.getPixelAt(x, y)))
                rows.push_back(y);
        return rows;
    };

    // Silence: a flat line at y 155.
    for (auto& s : processor->scope)
        s = 0.0f;
    auto image = snapshot();
    for (int x : { 660, 800, 1000 })
    {
        const auto rows = traceRows(image, x);
        ASSERT_FALSE(rows.empty()) << x;
        EXPECT_GE(rows.front(), 154);
        EXPECT_LE(rows.back(), 155);
    }

    // A ring whose older half is +0.5 and newer half -0.5, with the write position in the
    // middle of the ring: the trace is held at the top on the left, at the bottom on the right.
    const int position = 1000; // slot 1000 mod 512 = 488 is the oldest
    for (int i = 0; i < ORXProcessor::scopeSize; ++i)
        processor->scope[static_cast<std::size_t>((position + i) % ORXProcessor::scopeSize)] =
            i < 256 ? 0.5f : -0.5f;
    processor->scopePosition = position;
    image = snapshot();
    const auto leftRows = traceRows(image, 700);
    const auto rightRows = traceRows(image, 950);
    ASSERT_FALSE(leftRows.empty());
    ASSERT_FALSE(rightRows.empty());
    // The 1.25-unit line straddles the pixel rows next to its centre.
    EXPECT_GE(leftRows.front(), 117);
    EXPECT_LE(leftRows.back(), 118);
    EXPECT_GE(rightRows.front(), 191);
    EXPECT_LE(rightRows.back(), 192);
}

//==============================================================================
// Painting only what changed

// The window sizes frames painted in parts are checked at: the smallest, the design and the
// largest, and the design size on a display with twice the pixels.
struct PaintedSize
{
    int w, h;
    float displayScale;
};
constexpr PaintedSize paintedSizes[] = {
    { 880, 528, 1.0f }, { 1100, 660, 1.0f }, { 1650, 990, 1.0f }, { 1100, 660, 2.0f }
};

// The editor in a stand-in window that works like one on screen: it collects the areas the
// editor and its controls ask to have repainted, and paints exactly those into its image,
// clipped to them, at the display's scale.
class PaintedWindow
{
public:
    PaintedWindow(ORXEditor& editorToShow, float displayScale) : editor(editorToShow), scale(displayScale)
    {
        window.setCachedComponentImage(new RepaintCollector(asked));
        window.setVisible(true);
        window.addAndMakeVisible(editor);
        resize(editor.getWidth(), editor.getHeight());
    }

    ~PaintedWindow() { window.removeChildComponent(&editor); }

    // A new size repaints the whole window.
    void resize(int w, int h)
    {
        editor.setSize(w, h);
        window.setSize(w, h);
        screen = juce::Image(juce::Image::ARGB, juce::roundToInt(static_cast<float>(w) * scale),
                             juce::roundToInt(static_cast<float>(h) * scale), true);
        asked = juce::RectangleList<int>(editor.getLocalBounds());
        paintAsked();
    }

    // Paints what was asked for since the last call; returns the area asked for, in pixels of
    // the window.
    juce::RectangleList<int> paintAsked()
    {
        auto areas = asked;
        areas.clipTo(editor.getLocalBounds());
        asked.clear();
        if (!areas.isEmpty())
        {
            juce::Graphics g(screen);
            g.addTransform(juce::AffineTransform::scale(scale));
            g.reduceClipRegion(areas);
            editor.paintEntireComponent(g, true);
        }
        return areas;
    }

    const juce::Image& image() const { return screen; }

private:
    ORXEditor& editor;
    float scale;
    juce::Component window;
    juce::RectangleList<int> asked;
    juce::Image screen;
};

// Pixels that differ between two images of one size, and the first of them.
struct Difference
{
    int count = 0;
    juce::Point<int> first;
};

Difference compare(const juce::Image& a, const juce::Image& b)
{
    Difference d;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y) && d.count++ == 0)
                d.first = { x, y };
    return d;
}

// How the frame `painted` differs from the whole face drawn directly by `reference` (which has
// the same size) at `displayScale`.
Difference differenceFromWholeFace(const juce::Image& painted, ORXEditor& reference, float displayScale)
{
    return compare(painted, reference.createComponentSnapshot(reference.getLocalBounds(), true, displayScale));
}

// What a player does to the editor, one tick at a time: a signal that moves the scope and the
// meters, then fades to rest, with knob, voice and status changes on the way.
class SimulatedSession
{
public:
    explicit SimulatedSession(ORXProcessor& p) : processor(p) {}

    // The state before tick `tick`; also changes the editors' status where a tick says so.
    void prepareTick(int tick, const std::vector<ORXEditor*>& editors)
    {
        const bool playing = tick >= 2 && tick < 16;
        const float amplitude = playing ? 0.04f * static_cast<float>(tick - 1) : 0.0f; // up to 0.56
        const double cycles = 3.0 + 0.7 * tick;
        for (int i = 0; i < ORXProcessor::scopeSize; ++i)
        {
            float s = amplitude * static_cast<float>(std::sin(juce::MathConstants<double>::twoPi * cycles *
                                                                  i / ORXProcessor::scopeSize +
                                                              0.9 * tick));
            if (tick == 9) // the sharpest trace there is: full scale, alternating every sample
                s = (i % 2 == 0) ? 1.0f : -1.0f;
            slot(i) = s;
        }
        position += 1600; // 1/30 s at 48 kHz
        processor.scopePosition = position % ORXProcessor::scopeCountWrap;
        processor.inputPeak = playing ? 0.3f * amplitude : 0.0f;
        processor.outputPeak = playing ? (tick == 6 ? 1.0f : 2.0f * amplitude) : 0.0f;

        if (tick == 4)
            processor.set("gain", 7.5f); // host automation
        if (tick == 7)
            processor.setCurrentProgram(2); // program change: knobs and voice button
        if (tick == 12)
            processor.set("width", 0.125f);
        if (tick == 14)
            for (auto* e : editors)
                e->loadChosen(juce::File()); // cancelled: nothing changes
    }

    // The ring slot i places from the oldest of the next tick.
    std::atomic<float>& slot(int i)
    {
        return processor
            .scope[static_cast<std::size_t>((position + 1600 + i) & (ORXProcessor::scopeSize - 1))];
    }

private:
    ORXProcessor& processor;
    int position = 0;
};

// Every frame painted from the cached face and the live parts, only where something changed,
// has exactly the pixels of the whole face drawn directly in one pass, at the smallest, the
// design and the largest window size and on a display with twice the pixels.
TEST_F(EditorTest, FramesPaintedInPartsMatchTheWholeFaceDrawnDirectly)
{
    ORXEditor reference(*processor);
    reference.setFaceCached(false);
    reference.stopTimer();
    editor->stopTimer();

    for (const auto& size : paintedSizes)
    {
        SCOPED_TRACE(testing::Message()
                     << size.w << " x " << size.h << " at display scale " << size.displayScale);
        processor->setCurrentProgram(0);
        PaintedWindow window(*editor, size.displayScale);
        window.resize(size.w, size.h);
        reference.setSize(size.w, size.h);
        SimulatedSession session(*processor);

        int ticksWithRepaint = 0;
        for (int tick = 0; tick < 36; ++tick)
        {
            session.prepareTick(tick, { editor.get(), &reference });
            if (tick == 20) // "Sound saved" in the footer
                for (auto* e : { editor.get(), &reference })
                    e->saveChosen(folder.getNonexistentChildFile("Clean", ".orx640"));
            editor->timerCallback();
            reference.timerCallback();
            ticksWithRepaint += window.paintAsked().isEmpty() ? 0 : 1;

            const auto d = differenceFromWholeFace(window.image(), reference, size.displayScale);
            ASSERT_EQ(d.count, 0) << "tick " << tick << ": first difference at " << d.first.toString();
        }
        // The session moved things on most ticks and came to rest at its end.
        EXPECT_GT(ticksWithRepaint, 15);
    }

    // A snapshot of the cached editor itself is the same picture.
    editor->setSize(1100, 660);
    reference.setSize(1100, 660);
    EXPECT_EQ(
        compare(snapshot(), reference.createComponentSnapshot(reference.getLocalBounds(), true, 1.0f)).count,
        0);
}

// What a tick repaints: nothing at rest; only the scope and the meters while a signal plays;
// only the footer for a new status; a knob moved by the host repaints itself, not the window.
TEST_F(EditorTest, TicksRepaintOnlyWhatChanged)
{
    editor->stopTimer();
    const juce::Rectangle<float> scopeScreen{ 640, 100, 377, 108 };
    const juce::Rectangle<float> inputBar{ 84, 614, 120, 9 }, outputBar{ 272, 614, 120, 9 };
    const juce::Rectangle<float> footer{ 430, 610, 620, 28 };

    for (const auto& [w, h] : { std::pair{ 880, 528 }, std::pair{ 1100, 660 }, std::pair{ 1650, 990 } })
    {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        PaintedWindow window(*editor, 1.0f);
        window.resize(w, h);
        const auto toWindow = juce::AffineTransform::scale(w / 1100.0f, h / 660.0f);
        const auto inWindow = [&](juce::Rectangle<float> r)
        { return r.transformedBy(toWindow).getSmallestIntegerContainer(); };
        const auto onlyInside = [&](const juce::RectangleList<int>& painted, juce::RectangleList<int> allowed)
        {
            auto outside = painted;
            outside.subtract(allowed);
            return outside.isEmpty();
        };
        const auto tick = [&]
        {
            editor->timerCallback();
            return window.paintAsked();
        };

        // Silence: the meters fall to rest, then nothing more is painted, even while the host
        // keeps writing silence into the scope.
        for (auto& s : processor->scope)
            s = 0.0f;
        processor->inputPeak = 0.0f;
        processor->outputPeak = 0.0f;
        for (int t = 0; t < 60; ++t)
            tick();
        for (int t = 0; t < 30; ++t)
        {
            processor->scopePosition = processor->scopePosition.load() + 1600;
            EXPECT_TRUE(tick().isEmpty()) << "tick " << t << " at rest";
        }

        // A signal: the scope and both meters change, and nothing else is painted.
        SimulatedSession session(*processor);
        juce::RectangleList<int> signalAreas;
        for (int t = 2; t < 8; ++t)
        {
            if (t == 4 || t == 7)
                continue; // the session's control changes come below
            session.prepareTick(t, { editor.get() });
            const auto painted = tick();
            EXPECT_TRUE(painted.intersects(inWindow(scopeScreen))) << "tick " << t;
            signalAreas.add(painted);
        }
        EXPECT_TRUE(signalAreas.intersects(inWindow(inputBar)));
        EXPECT_TRUE(signalAreas.intersects(inWindow(outputBar)));
        juce::RectangleList<int> live(inWindow(scopeScreen));
        live.add(inWindow(inputBar));
        live.add(inWindow(outputBar));
        EXPECT_TRUE(onlyInside(signalAreas, live)) << signalAreas.getBounds().toString();

        // A new status repaints the footer and nothing else.
        // (Each size gets a text other than the last one.)
        const auto before = editor->getStatus();
        if (before == "Sound saved")
            editor->loadChosen(folder.getChildFile("Missing.orx640"));
        else
            editor->saveChosen(folder.getNonexistentChildFile("Clean", ".orx640"));
        ASSERT_NE(editor->getStatus(), before);
        const auto afterStatus = tick();
        EXPECT_FALSE(afterStatus.isEmpty());
        juce::RectangleList<int> footerAndLive(live);
        footerAndLive.add(inWindow(footer));
        // A sound saved renames the sound bar.
        const auto soundBarArea =
            editor->getLocalArea(&editor->getSoundBar(), editor->getSoundBar().getLocalBounds()).expanded(1);
        footerAndLive.add(soundBarArea);
        EXPECT_TRUE(onlyInside(afterStatus, footerAndLive));
        EXPECT_TRUE(afterStatus.intersects(inWindow(footer)));

        // Host automation moves the BASS knob: it repaints itself, at once and not the window.
        processor->inputPeak = 0.0f;
        processor->outputPeak = 0.0f;
        for (int t = 0; t < 60; ++t)
            tick();
        auto& bass = knob("BASS");
        const auto bassArea =
            editor->getLocalArea(&bass, bass.getLocalBounds().toFloat()).getSmallestIntegerContainer();
        automate("bass", value(Param::bass) > 0.0f ? -4.0f : 4.0f);
        const auto automation = window.paintAsked();
        EXPECT_FALSE(automation.isEmpty());
        EXPECT_TRUE(onlyInside(automation, juce::RectangleList<int>(bassArea.expanded(1))))
            << automation.getBounds().toString();
        // The saved sound is edited now: the sound bar and the status line say so, and nothing else
        // changes.
        juce::RectangleList<int> soundBarAndFooter(soundBarArea);
        soundBarAndFooter.add(inWindow(footer));
        EXPECT_TRUE(onlyInside(tick(), soundBarAndFooter));
        EXPECT_TRUE(tick().isEmpty());
        // The same value again changes nothing.
        automate("bass", value(Param::bass));
        EXPECT_TRUE(window.paintAsked().isEmpty());
    }
}

// At rest the timer idles at 4 Hz; a change on screen or a hand on the editor brings 30 Hz back.
TEST_F(EditorTest, TheTimerIdlesWhileNothingChanges)
{
    const auto interval = [&] { return editor->getTimerInterval(); };
    ASSERT_EQ(interval(), 1000 / ORXEditor::timerHz);
    const auto quietSecond = [&]
    {
        // The meters fall to rest within two seconds; one more without a change.
        processor->outputPeak = 0.0f;
        for (int t = 0; t < 3 * ORXEditor::timerHz; ++t)
            editor->timerCallback();
    };
    quietSecond();
    EXPECT_TRUE(editor->isIdle());
    EXPECT_EQ(interval(), 1000 / ORXEditor::idleTimerHz);

    const std::pair<const char*, std::function<void()>> wakers[] = {
        { "signal", [&] { processor->outputPeak = 0.5f; } },
        { "a new status", [&] { editor->loadChosen(folder.getChildFile("Missing.orx640")); } },
        { "a key", [&] { editor->keyPressed(juce::KeyPress('a')); } },
    };
    for (const auto& [what, wake] : wakers)
    {
        SCOPED_TRACE(what);
        quietSecond();
        ASSERT_TRUE(editor->isIdle());
        wake();
        editor->timerCallback();
        EXPECT_FALSE(editor->isIdle());
        EXPECT_EQ(interval(), 1000 / ORXEditor::timerHz);
    }
}

//==============================================================================
// User cabinet

// Writes a WAV file: by default a mono 48 kHz response of 400 samples, a decaying noise burst
// that is the same on every call.
juce::File writeImpulse(const juce::File& file, int channels = 1, int frames = 400, double rate = 48000.0,
                        int bits = 24, std::function<float(int, int)> sample = {})
{
    file.deleteFile();
    juce::Random random(640);
    juce::AudioBuffer<float> buffer(channels, std::max(frames, 1));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i,
                             sample ? sample(c, i)
                                    : 0.8f * (2.0f * random.nextFloat() - 1.0f) *
                                          std::exp(-static_cast<float>(i) / 80.0f));
    auto out = std::make_unique<juce::FileOutputStream>(file);
    if (!out->openedOk())
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out.get(), rate, static_cast<unsigned int>(channels), bits, {}, 0));
    if (writer == nullptr)
        throw std::runtime_error("no WAV writer");
    out.release(); // the writer owns the stream now
    if (frames > 0)
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

class EditorCabinetTest : public EditorTest
{
protected:
    CabinetSelector& selector()
    {
        auto* box = find<CabinetSelector>([](CabinetSelector&) { return true; });
        if (box == nullptr)
            throw std::runtime_error("no cabinet selector");
        return *box;
    }

    // What the user picks from the menu.
    void choose(int itemId) { selector().setSelectedId(itemId, juce::sendNotificationSync); }

    juce::StringArray menu()
    {
        juce::StringArray texts;
        for (int i = 0; i < selector().getNumItems(); ++i)
            texts.add(selector().getItemText(i));
        return texts;
    }

    static juce::StringArray menuWith(const juce::String& userName)
    {
        juce::StringArray texts;
        for (const char* name : orx::cabinetNames)
            texts.add(name);
        if (userName.isNotEmpty())
            texts.add(userName);
        texts.add(juce::String(juce::CharPointer_UTF8("Load impulse response\xe2\x80\xa6")));
        if (userName.isNotEmpty())
            texts.add("Clear user cabinet");
        return texts;
    }

    bool userCabinetOn() const { return value(Param::usercab) > 0.5f; }

    juce::MemoryBlock state()
    {
        juce::MemoryBlock bytes;
        processor->getStateInformation(bytes);
        return bytes;
    }
};

TEST_F(EditorCabinetTest, ALoadedResponseIsSelectedAndShownByItsName)
{
    processor->set("cab", 1.0f);
    EXPECT_EQ(menu(), menuWith({}));
    EXPECT_EQ(selector().getText(), "V30 / SM57");

    editor->cabinetFileChosen(writeImpulse(folder.getChildFile("Room 212.wav")));
    EXPECT_EQ(processor->getUserCabinetName(), "Room 212.wav");
    EXPECT_TRUE(userCabinetOn());
    EXPECT_FLOAT_EQ(value(Param::cab), 1.0f); // kept for when the user cabinet is off again
    EXPECT_EQ(editor->getStatus(), "Cabinet loaded: Room 212.wav");
    EXPECT_EQ(menu(), menuWith("Room 212.wav"));
    EXPECT_EQ(selector().getSelectedId(), CabinetSelector::userItemId);
    EXPECT_EQ(selector().getText(), "Room 212.wav");
    EXPECT_EQ(selector().getText(), processor->getCabinetDisplayName());

    // A built-in cabinet turns the user cabinet off and keeps the response on offer.
    choose(4);
    EXPECT_FALSE(userCabinetOn());
    EXPECT_FLOAT_EQ(value(Param::cab), 3.0f);
    EXPECT_EQ(processor->getUserCabinetName(), "Room 212.wav");
    EXPECT_EQ(selector().getText(), "Greenback / SM57");
    EXPECT_EQ(menu(), menuWith("Room 212.wav"));

    // ... and the response's entry turns it on again, leaving the built-in choice alone.
    choose(CabinetSelector::userItemId);
    EXPECT_TRUE(userCabinetOn());
    EXPECT_FLOAT_EQ(value(Param::cab), 3.0f);
    EXPECT_EQ(selector().getText(), "Room 212.wav");

    // A pick from the open menu is announced later; ticks in between do not undo it.
    selector().setSelectedId(2, juce::sendNotificationAsync);
    for (int t = 0; t < 3; ++t)
        editor->timerCallback();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_FALSE(userCabinetOn());
    EXPECT_FLOAT_EQ(value(Param::cab), 1.0f);
    EXPECT_EQ(selector().getText(), "V30 / SM57");
    choose(CabinetSelector::userItemId);
    EXPECT_EQ(selector().getText(), "Room 212.wav");

    // The load entry asks for a file and keeps showing what plays.
    int loadsAsked = 0;
    selector().onLoadChosen = [&] { ++loadsAsked; };
    choose(CabinetSelector::loadItemId);
    EXPECT_EQ(loadsAsked, 1);
    EXPECT_EQ(selector().getText(), "Room 212.wav");
    EXPECT_TRUE(userCabinetOn());

    // Another response replaces the first; a cancelled dialog changes nothing.
    editor->cabinetFileChosen(writeImpulse(folder.getChildFile("Hall.wav"), 2, 300, 44100.0));
    EXPECT_EQ(selector().getText(), "Hall.wav");
    EXPECT_EQ(menu(), menuWith("Hall.wav"));
    const auto before = state();
    editor->cabinetFileChosen(juce::File());
    EXPECT_EQ(state(), before);
    EXPECT_EQ(editor->getStatus(), "Cabinet loaded: Hall.wav");

    // Clearing forgets the response; the built-in choice plays again.
    choose(CabinetSelector::clearItemId);
    EXPECT_EQ(processor->getUserCabinetName(), "");
    EXPECT_FALSE(userCabinetOn());
    EXPECT_EQ(editor->getStatus(), "User cabinet cleared");
    EXPECT_EQ(selector().getText(), "V30 / SM57");
    EXPECT_EQ(menu(), menuWith({}));
}

// Files that cannot be a cabinet change nothing, with or without a user cabinet playing, and the
// status line says why, naming the file.
TEST_F(EditorCabinetTest, FilesThatCannotBeACabinetChangeNothingAndSayWhy)
{
    const auto notAudio = folder.getChildFile("Notes.wav");
    ASSERT_TRUE(notAudio.replaceWithText("these are not samples"));
    const auto empty = folder.getChildFile("Empty.wav");
    ASSERT_TRUE(empty.create());
    const auto aFolder = folder.getChildFile("Responses.wav");
    ASSERT_TRUE(aFolder.createDirectory());

    const struct
    {
        const char* what;
        juce::File file;
        const char* reason;
    } cases[] = {
        { "not audio", notAudio, "cannot be used: not a WAV or AIFF file" },
        { "empty file", empty, "cannot be used: not a WAV or AIFF file" },
        { "no samples", writeImpulse(folder.getChildFile("Header only.wav"), 1, 0), "holds no audio" },
        { "silent",
          writeImpulse(folder.getChildFile("Silence.wav"), 1, 400, 48000.0, 24,
                       [](int, int) { return 0.0f; }),
          "is silent" },
        { "not numbers",
          writeImpulse(folder.getChildFile("Broken.wav"), 1, 400, 48000.0, 32,
                       [](int, int i)
                       { return i == 20 ? std::numeric_limits<float>::infinity() : std::exp(-i / 50.0f); }),
          "holds samples that are not numbers" },
        { "too long", writeImpulse(folder.getChildFile("Long.wav"), 1, 22050 * 10 + 100, 22050.0, 16),
          "is longer than 10 seconds" },
        { "three channels", writeImpulse(folder.getChildFile("Surround.wav"), 3), "has 3 channels" },
        { "rate too low", writeImpulse(folder.getChildFile("Phone.wav"), 1, 400, 8000.0), "8000 Hz" },
        { "missing", folder.getChildFile("Missing.wav"), "does not exist" },
        { "folder", aFolder, "is a folder" },
    };

    for (const bool userPlaying : { false, true })
    {
        if (userPlaying)
            editor->cabinetFileChosen(writeImpulse(folder.getChildFile("Good.wav")));
        ASSERT_EQ(userCabinetOn(), userPlaying);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (userPlaying ? ", user cabinet playing" : ""));
            const auto before = state();
            const auto shown = selector().getText();
            const auto items = menu();

            editor->cabinetFileChosen(c.file);
            EXPECT_EQ(state(), before);
            EXPECT_EQ(selector().getText(), shown);
            EXPECT_EQ(menu(), items);
            EXPECT_TRUE(editor->getStatus().contains(c.reason)) << editor->getStatus();
            EXPECT_TRUE(editor->getStatus().contains("\"" + c.file.getFileName() + "\""))
                << editor->getStatus();
        }
    }
}

TEST_F(EditorCabinetTest, AFileDroppedOnTheSelectorLoadsLikeTheDialog)
{
    auto& box = selector();
    const auto good = writeImpulse(folder.getChildFile("Drop.wav"));
    const auto bad = folder.getChildFile("Drop.txt");
    ASSERT_TRUE(bad.replaceWithText("text"));

    EXPECT_TRUE(box.isInterestedInFileDrag({ good.getFullPathName() }));
    EXPECT_FALSE(box.isInterestedInFileDrag({ good.getFullPathName(), bad.getFullPathName() }));

    // The outline turns amber while a file hovers over the box.
    const auto outline = box.findColour(juce::ComboBox::outlineColourId);
    box.fileDragEnter({ bad.getFullPathName() }, 10, 10);
    EXPECT_EQ(box.findColour(juce::ComboBox::outlineColourId), amberRef);
    box.fileDragExit({ bad.getFullPathName() });
    EXPECT_EQ(box.findColour(juce::ComboBox::outlineColourId), outline);

    const auto before = state();
    box.fileDragEnter({ bad.getFullPathName() }, 10, 10);
    box.filesDropped({ bad.getFullPathName() }, 10, 10);
    EXPECT_EQ(box.findColour(juce::ComboBox::outlineColourId), outline);
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(editor->getStatus().contains("not a WAV or AIFF file")) << editor->getStatus();

    box.fileDragEnter({ good.getFullPathName() }, 10, 10);
    box.filesDropped({ good.getFullPathName() }, 10, 10);
    EXPECT_EQ(box.findColour(juce::ComboBox::outlineColourId), outline);
    EXPECT_EQ(processor->getUserCabinetName(), "Drop.wav");
    EXPECT_TRUE(userCabinetOn());
    EXPECT_EQ(box.getText(), "Drop.wav");
    EXPECT_EQ(editor->getStatus(), "Cabinet loaded: Drop.wav");
}

// The box follows the host: automation of either parameter, from the message thread or another
// one, moves it, and it repaints only itself; ticks at rest with a user cabinet paint nothing.
TEST_F(EditorCabinetTest, HostAutomationMovesTheBoxAndRepaintsOnlyIt)
{
    editor->stopTimer();
    PaintedWindow window(*editor, 1.0f);
    const auto tick = [&]
    {
        editor->timerCallback();
        return window.paintAsked();
    };
    auto& box = selector();
    const auto boxArea =
        editor->getLocalArea(&box, box.getLocalBounds().toFloat()).getSmallestIntegerContainer().expanded(1);
    const auto onlyBox = [&](juce::RectangleList<int> painted)
    {
        painted.subtract(boxArea);
        return painted.isEmpty();
    };
    for (int t = 0; t < 60; ++t)
        tick();

    automate("cab", 4.0f);
    EXPECT_EQ(box.getText(), "Greenback / e606");
    auto painted = window.paintAsked();
    EXPECT_FALSE(painted.isEmpty());
    EXPECT_TRUE(onlyBox(painted)) << painted.getBounds().toString();
    EXPECT_TRUE(tick().isEmpty());

    // From the audio or a host thread the box moves once the message thread has run.
    auto* cab = processor->parameterTree.getParameter("cab");
    std::thread host([cab] { cab->setValueNotifyingHost(cab->convertTo0to1(0.0f)); });
    host.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(box.getText(), "Original filter");
    EXPECT_TRUE(onlyBox(window.paintAsked()));

    // With a user cabinet loaded the switch decides what the box shows.
    editor->cabinetFileChosen(writeImpulse(folder.getChildFile("Booth.wav")));
    tick(); // the new status
    for (int t = 0; t < 10; ++t)
        EXPECT_TRUE(tick().isEmpty()) << "tick " << t << " at rest";
    automate("usercab", 0.0f);
    EXPECT_EQ(box.getText(), "Original filter");
    automate("cab", 2.0f);
    EXPECT_EQ(box.getText(), "DV-77 / SM57");
    automate("usercab", 1.0f);
    EXPECT_EQ(box.getText(), "Booth.wav");
    // The choice moves underneath while the user cabinet plays.
    automate("cab", 5.0f);
    EXPECT_EQ(box.getText(), "Booth.wav");
    EXPECT_TRUE(onlyBox(window.paintAsked()));
    EXPECT_TRUE(tick().isEmpty());
}

// A damaged or cut-short user cabinet in a sound or a restored state: the parameters load, the
// built-in cabinet it names plays, and the status line says why, until a state without the fault
// comes.
TEST_F(EditorCabinetTest, ASavedCabinetThatIsDamagedIsExplained)
{
    processor->set("cab", 1.0f);
    processor->set("master", -20.0f);
    editor->cabinetFileChosen(writeImpulse(folder.getChildFile("Studio.wav")));
    const auto good = state();

    const auto damage = [&](bool cutShort)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary(good.getData(), static_cast<int>(good.getSize()));
        auto* impulse = xml->getChildByName(orx::UserImpulse::elementType);
        if (impulse == nullptr)
            throw std::runtime_error("no user cabinet in the state");
        if (cutShort)
        {
            const auto samples = impulse->getAllSubText().trim();
            impulse->deleteAllTextElements();
            impulse->addTextElement(samples.substring(0, samples.length() / 2));
        }
        else
        {
            impulse->setAttribute("checksum", "0");
        }
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary(*xml, bytes);
        return bytes;
    };
    const juce::String reason =
        "The user cabinet saved with this sound is damaged; playing \"V30 / SM57\" instead";
    // The whole reason fits the status line.
    EXPECT_LT(juce::Font(orx::typefaceName(), 10.0f, juce::Font::plain).getStringWidthFloat(reason), 620.0f);

    for (const bool cutShort : { false, true })
    {
        SCOPED_TRACE(cutShort ? "cut short" : "damaged");
        processor->setStateInformation(good.getData(), static_cast<int>(good.getSize()));
        editor->timerCallback();
        editor->saveChosen(folder.getNonexistentChildFile("Whole", ".orx640")); // a status to replace
        ASSERT_EQ(editor->getStatus(), "Sound saved");
        processor->set("master", -30.0f);

        // A sound file loaded in the editor.
        const auto sound = folder.getChildFile("Damaged.orx640");
        ASSERT_TRUE(sound.replaceWithData(damage(cutShort).getData(), damage(cutShort).getSize()));
        editor->loadChosen(sound);
        EXPECT_FLOAT_EQ(value(Param::master), -20.0f);
        EXPECT_EQ(processor->getUserCabinetName(), "");
        EXPECT_EQ(editor->getStatus(), reason);
        EXPECT_EQ(selector().getText(), "V30 / SM57");
        EXPECT_EQ(menu(), menuWith({}));
        for (int t = 0; t < 3; ++t)
            editor->timerCallback();
        EXPECT_EQ(editor->getStatus(), reason);

        // A state without the fault takes the outdated reason away.
        processor->setStateInformation(good.getData(), static_cast<int>(good.getSize()));
        editor->timerCallback();
        EXPECT_EQ(editor->getStatus(), "");
        EXPECT_EQ(selector().getText(), "Studio.wav");

        // The host restores the damaged state: the next tick says why.
        const auto bytes = damage(cutShort);
        processor->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        editor->timerCallback();
        EXPECT_EQ(editor->getStatus(), reason);
        EXPECT_EQ(selector().getText(), "V30 / SM57");

        // An editor opened afterwards says it from its first frame.
        ORXEditor another(*processor);
        EXPECT_EQ(another.getStatus(), reason);

        // Loading a response by hand replaces the reason.
        editor->cabinetFileChosen(writeImpulse(folder.getChildFile("Studio.wav")));
        EXPECT_EQ(editor->getStatus(), "Cabinet loaded: Studio.wav");
        editor->timerCallback();
        EXPECT_EQ(editor->getStatus(), "Cabinet loaded: Studio.wav");
    }
}

//==============================================================================
// Screenshots with a guitar playing

// Plays 0.6 s of a plucked A string through the processor, so that the meters and the scope
// have something to show.
void playGuitar(ORXProcessor& processor)
{
    const double rate = 48000.0;
    const int block = 512;
    processor.prepareToPlay(rate, block);
    const auto guitar = orxtest::pluckedString(rate, 0.6, 110.0, 0.6, 0.3f);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start + block <= guitar.size(); start += block)
    {
        buffer.clear();
        buffer.copyFrom(0, 0, guitar.data() + start, block);
        processor.processBlock(buffer, midi);
    }
}

juce::File screenshotFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("screenshots");
}

// Writes `image` as build/tests/screenshots/<name>, replacing an older one.
void saveScreenshot(const juce::Image& image, const juce::String& name)
{
    const auto folderForImages = screenshotFolder();
    ASSERT_TRUE(folderForImages.createDirectory());
    const auto file = folderForImages.getChildFile(name);
    file.deleteFile();
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    EXPECT_GT(file.getSize(), 10000);
}

TEST_F(EditorTest, ScreenshotsWithAGuitarPlaying)
{
    playGuitar(*processor);
    ASSERT_GT(processor->outputPeak.load(), 0.001f);
    editor->timerCallback();

    for (const auto& [w, h] : { std::pair{ 1100, 660 }, std::pair{ 880, 528 }, std::pair{ 1650, 990 } })
    {
        editor->setSize(w, h);
        const float s = static_cast<float>(w) / 1100.0f;
        const auto image = snapshot();
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        ASSERT_EQ(image.getWidth(), w);
        ASSERT_EQ(image.getHeight(), h);

        ASSERT_NO_FATAL_FAILURE(
            saveScreenshot(image, "editor-" + juce::String(w) + "x" + juce::String(h) + ".png"));

        // The margin around the case is the plain window fill.
        EXPECT_LE(distance(design(image, 5.0f, 330.0f, s), windowFill), 2);
        EXPECT_LE(distance(design(image, 550.0f, 3.0f, s), windowFill), 2);

        // Grille: dark woven cloth between the title plate and the scope.
        double sum = 0.0, sumSquares = 0.0;
        int n = 0;
        for (float y = 70.0f; y < 240.0f; y += 1.0f)
            for (float x = 515.0f; x < 625.0f; x += 1.0f)
            {
                const double l = luminance(design(image, x, y, s));
                sum += l;
                sumSquares += l * l;
                ++n;
            }
        const double mean = sum / n;
        const double spread = std::sqrt(std::max(0.0, sumSquares / n - mean * mean));
        EXPECT_GT(mean, 4.0);
        EXPECT_LT(mean, 40.0);
        EXPECT_GT(spread, 0.5) << "the cloth has a weave";

        // Title plate: "ORX640" in ivory on the dark plate.
        int ink = 0, area = 0;
        for (float y = 110.0f; y < 170.0f; y += 1.0f)
            for (float x = 90.0f; x < 470.0f; x += 1.0f, ++area)
                ink += distance(design(image, x, y, s), ivoryRef) < 50 ? 1 : 0;
        EXPECT_GT(ink, area / 20);
        EXPECT_LT(ink, area / 2);
        EXPECT_LE(distance(design(image, 480.0f, 200.0f, s), juce::Colour(0xFF111612)), 6);

        // Every knob sits at its place, its pointer where its value says.
        for (int i = 0; i < ORXEditor::numKnobs; ++i)
        {
            auto& k = knob(knobLabels[i]);
            const bool upper = i < 5;
            const juce::Rectangle<float> knobArea =
                upper ? juce::Rectangle<float>(74.0f + 204.0f * i, 328.0f, 130.0f, 104.0f)
                      : juce::Rectangle<float>(48.0f + 174.0f * (i - 5), 493.0f, 110.0f, 76.0f);
            const float r = (std::min(knobArea.getWidth(), knobArea.getHeight()) - 16.0f) / 2.0f;
            const auto centre = knobArea.getCentre();
            const float angle = knobStart + static_cast<float>(k.valueToProportionOfLength(k.getValue())) *
                                                (knobEnd - knobStart);
            const auto tip = polar(centre, 0.6f * r, angle);
            SCOPED_TRACE(knobLabels[i]);
            EXPECT_LE(distance(design(image, tip.x, tip.y, s), ivoryRef), 45);
            const auto opposite = polar(centre, 0.6f * r, angle + juce::MathConstants<float>::pi);
            EXPECT_LT(luminance(design(image, opposite.x, opposite.y, s)), 90.0f);
        }

        // The live rig's small knobs too, between the voice buttons and the cabinet selector.
        for (const auto& [label, knobArea] :
             { std::pair{ "INPUT", juce::Rectangle<float>(502, 261, 46, 48) },
               std::pair{ "GATE", juce::Rectangle<float>(622, 261, 46, 48) } })
        {
            auto& k = knob(label);
            const float r = (knobArea.getWidth() - 16.0f) / 2.0f;
            const float angle = knobStart + static_cast<float>(k.valueToProportionOfLength(k.getValue())) *
                                                (knobEnd - knobStart);
            SCOPED_TRACE(label);
            const auto tip = polar(knobArea.getCentre(), 0.6f * r, angle);
            EXPECT_LE(distance(design(image, tip.x, tip.y, s), ivoryRef), 60);
            const auto opposite =
                polar(knobArea.getCentre(), 0.6f * r, angle + juce::MathConstants<float>::pi);
            EXPECT_LT(luminance(design(image, opposite.x, opposite.y, s)), 90.0f);
        }

        // The signal shows: the output meter has a bar and the trace leaves the centre line.
        EXPECT_GT(luminance(design(image, 272.0f + 1.0f, 618.0f, s)), 100.0f);
        int offCentre = 0;
        for (float y = 116.0f; y < 194.0f; y += 1.0f)
        {
            if (std::abs(y - 155.0f) < 4.0f)
                continue;
            for (float x = 652.0f; x < 1005.0f; x += 1.0f)
                offCentre += isTrace(design(image, x, y, s)) ? 1 : 0;
        }
        EXPECT_GT(offCentre, 20);
    }
}

// The editor with a user cabinet loaded and a guitar playing through it, at the design size:
// docs/editor-user-ir.png is a copy of this picture.
TEST_F(EditorTest, ScreenshotWithAUserCabinet)
{
    const auto ir = writeImpulse(folder.getChildFile("My 2x12 room.wav"), 1, 2400);
    editor->cabinetFileChosen(ir);
    ASSERT_EQ(processor->getCabinetDisplayName(), "My 2x12 room.wav");
    playGuitar(*processor);
    ASSERT_GT(processor->outputPeak.load(), 0.001f);
    editor->timerCallback();

    const auto image = snapshot();
    ASSERT_EQ(image.getWidth(), 1100);
    ASSERT_EQ(image.getHeight(), 660);
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(image, "editor-user-ir.png"));

    // The cabinet box shows the response's name in ivory over its dark face, and the status line
    // says it was loaded.
    int ink = 0;
    for (int y = 276; y < 294; ++y)
        for (int x = 752; x < 900; ++x)
            ink += distance(image.getPixelAt(x, y), ivoryRef) < 60 ? 1 : 0;
    EXPECT_GT(ink, 60);
    EXPECT_EQ(editor->getStatus(), "Cabinet loaded: My 2x12 room.wav");
}

//==============================================================================
// Live rig: INPUT, GATE, the gate's reduction and the tuner

// An editor whose tuner display reads what the test says instead of the tuner's analysis.
class ScriptedTunerEditor : public ORXEditor
{
public:
    using ORXEditor::ORXEditor;
    amp::TunerReading reading;

protected:
    amp::TunerReading tunerReading() const override { return reading; }
};

amp::TunerReading noteReading(int noteIndex, int octave, float cents)
{
    amp::TunerReading r;
    r.valid = true;
    r.noteIndex = noteIndex;
    r.octave = octave;
    r.cents = cents;
    r.frequency = 440.0f;
    return r;
}

class EditorLiveRigTest : public EditorTest
{
protected:
    juce::Slider& referenceBox()
    {
        auto* s =
            find<juce::Slider>([](juce::Slider& candidate) { return candidate.getName() == "REFERENCE"; });
        if (s == nullptr)
            throw std::runtime_error("no reference box");
        return *s;
    }

    static constexpr double rate = 48000.0;

    // Plays `hz` as a steady sine with the tuner shown, in about real time, until the display
    // shows a note or `seconds` of signal have gone by.
    void playUntilANoteShows(double hz, double seconds)
    {
        std::vector<float> signal(static_cast<std::size_t>(seconds * rate));
        for (std::size_t i = 0; i < signal.size(); ++i)
            signal[i] =
                0.3f * static_cast<float>(std::sin(juce::MathConstants<double>::twoPi *
                                                   std::fmod(hz * static_cast<double>(i) / rate, 1.0)));
        playUntilANoteShows(signal);
    }

    // Plays 48 kHz `signal` in about real time, ticking the editor, until the display shows a
    // note (after at least 0.2 s) or the signal ends.
    void playUntilANoteShows(const std::vector<float>& signal)
    {
        const int block = 480;
        processor->prepareToPlay(rate, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        for (int b = 0; b < static_cast<int>(signal.size()) / block; ++b)
        {
            buffer.clear();
            buffer.copyFrom(0, 0, signal.data() + static_cast<std::size_t>(b * block), block);
            processor->processBlock(buffer, midi);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            editor->timerCallback();
            if (b > 20 && editor->getTunerReadout().valid)
                return;
        }
    }
};

TEST_F(EditorLiveRigTest, ControlsAreBoundToTheirParameters)
{
    // Each control follows host automation and writes its parameter when moved.
    const struct
    {
        const char* name;
        Param param;
        double hostValue;
        double movedTo;
        const char* text; // of the moved value
    } cases[] = {
        { "INPUT", Param::input, 6.5, -12.0, "-12.0 dB" },
        { "GATE", Param::gate, -55.0, -70.0, "-70.0 dB" },
        { "REFERENCE", Param::tunerRef, 436.0, 442.0, "A4 = 442 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto& info = orx::info(c.param);
        auto& control = c.param == Param::tunerRef ? referenceBox() : knob(c.name);
        EXPECT_FLOAT_EQ(static_cast<float>(control.getMinimum()), info.minimum);
        EXPECT_FLOAT_EQ(static_cast<float>(control.getMaximum()), info.maximum);
        EXPECT_NEAR(control.getValue(), info.defaultValue, 1.0e-4);
        processor->set(info.id, static_cast<float>(c.hostValue));
        EXPECT_NEAR(control.getValue(), c.hostValue, 1.0e-3);
        control.setValue(c.movedTo, juce::sendNotificationSync);
        EXPECT_NEAR(value(c.param), c.movedTo, 0.011);
        EXPECT_EQ(control.getTextFromValue(control.getValue()), c.text);
    }
    EXPECT_EQ(knob("INPUT").getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ(knob("GATE").getTextFromValue(-100.0), "Off");

    // The reference's buttons step by whole hertz; a finer value from the host plays as it is,
    // shown rounded, and the next step starts from what is shown.
    auto& reference = referenceBox();
    processor->set(orx::info(Param::tunerRef).id, 437.25f);
    EXPECT_NEAR(value(Param::tunerRef), 437.25f, 1.0e-3f);
    EXPECT_EQ(reference.getTextFromValue(reference.getValue()), "A4 = 437 Hz");
    juce::TextButton* up = nullptr;
    for (auto* child : reference.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*>(child); b != nullptr && b->getButtonText() == "+")
            up = b;
    ASSERT_NE(up, nullptr);
    ASSERT_NE(up->onClick, nullptr);
    up->onClick();
    EXPECT_NEAR(value(Param::tunerRef), 438.0f, 0.011f);

    // MUTE is "Mute while tuning", both ways.
    auto& mute = button("MUTE");
    EXPECT_FALSE(mute.getToggleState());
    processor->set(orx::info(Param::tunerMute).id, 1.0f);
    EXPECT_TRUE(mute.getToggleState());
    mute.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(value(Param::tunerMute), 0.0f);
}

TEST(EditorLiveRigTexts, ValuesReadAndWriteAsShown)
{
    EXPECT_EQ(orx::valueText::gateToText(-100.0), "Off");
    EXPECT_EQ(orx::valueText::gateToText(-99.99), "-100.0 dB");
    EXPECT_EQ(orx::valueText::gateToText(-42.25), "-42.2 dB");
    EXPECT_EQ(orx::valueText::gateToText(-20.0), "-20.0 dB");
    EXPECT_DOUBLE_EQ(orx::valueText::textToGate("off"), -100.0);
    EXPECT_DOUBLE_EQ(orx::valueText::textToGate(" Off "), -100.0);
    EXPECT_DOUBLE_EQ(orx::valueText::textToGate("-48 dB"), -48.0);

    EXPECT_EQ(orx::valueText::referenceToText(440.0), "A4 = 440 Hz");
    EXPECT_EQ(orx::valueText::referenceToText(441.5), "A4 = 441.5 Hz");
    EXPECT_EQ(orx::valueText::referenceToText(432.25), "A4 = 432.25 Hz");
    EXPECT_DOUBLE_EQ(orx::valueText::textToReference("A4 = 438 Hz"), 438.0);
    EXPECT_DOUBLE_EQ(orx::valueText::textToReference("445.5"), 445.5);

    // The reduction bar: nothing while open, full from 60 dB.
    EXPECT_EQ(orx::face::gateMeterWidth(0.0f), 0.0f);
    EXPECT_EQ(orx::face::gateMeterWidth(-3.0f), 0.0f);
    EXPECT_EQ(orx::face::gateMeterWidth(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_FLOAT_EQ(orx::face::gateMeterWidth(30.0f), 22.0f);
    EXPECT_FLOAT_EQ(orx::face::gateMeterWidth(100.0f), 44.0f);

    // The readout shows whole cents.
    EXPECT_EQ(TunerReadout::of(noteReading(9, 2, 3.4f)), TunerReadout::of(noteReading(9, 2, 2.6f)));
    EXPECT_NE(TunerReadout::of(noteReading(9, 2, 3.4f)), TunerReadout::of(noteReading(9, 2, 3.6f)));
    EXPECT_NE(TunerReadout::of(noteReading(9, 2, 0.0f)), TunerReadout::of(noteReading(9, 3, 0.0f)));
    EXPECT_EQ(TunerReadout::of(amp::TunerReading{}), TunerReadout{});
    EXPECT_LT(TunerReadout::needleX(-50), TunerReadout::needleX(0));
    EXPECT_LT(TunerReadout::needleX(0), TunerReadout::needleX(50));
}

TEST_F(EditorLiveRigTest, TheTunerListensOnlyWhileItIsShown)
{
    auto& tuner = processor->getTuner();
    editor->setVisible(true); // as every host shows it
    EXPECT_FALSE(tuner.isWatched());
    EXPECT_FALSE(button("MUTE").isVisible());

    auto& tunerButton = button("TUNER");
    tunerButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(editor->isTunerShown());
    EXPECT_TRUE(tunerButton.getToggleState());
    EXPECT_TRUE(tuner.isWatched());
    EXPECT_TRUE(button("MUTE").isVisible());
    EXPECT_TRUE(referenceBox().isVisible());

    // A hidden editor does not listen; shown again it does.
    editor->setVisible(false);
    EXPECT_FALSE(tuner.isWatched());
    editor->setVisible(true);
    EXPECT_TRUE(tuner.isWatched());

    tunerButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(editor->isTunerShown());
    EXPECT_FALSE(tuner.isWatched());
    EXPECT_FALSE(button("MUTE").isVisible());

    // Two editors: the tuner listens while either shows it; closing an editor that shows it
    // stops its share.
    auto second = std::make_unique<ORXEditor>(*processor);
    second->setVisible(true);
    editor->showTuner(true);
    second->showTuner(true);
    editor->showTuner(false);
    EXPECT_TRUE(tuner.isWatched());
    second.reset();
    EXPECT_FALSE(tuner.isWatched());

    // With "Mute while tuning" on, the output is muted while the tuner is shown and only then.
    processor->prepareToPlay(48000.0, 480);
    processor->set(orx::info(Param::tunerMute).id, 1.0f);
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    const auto run = [&]
    {
        for (int b = 0; b < 10; ++b)
        {
            buffer.clear();
            processor->processBlock(buffer, midi);
        }
        return processor->isMutedForTuning();
    };
    EXPECT_FALSE(run());
    editor->showTuner(true);
    EXPECT_TRUE(run());
    editor.reset(); // closing the editor with the tuner shown
    EXPECT_FALSE(tuner.isWatched());
    EXPECT_FALSE(run());
}

TEST_F(EditorLiveRigTest, TheTunerShowsThePlayedNote)
{
    editor->setVisible(true);
    const struct
    {
        double hz, reference;
        int note, octave, cents;
    } cases[] = {
        { 110.0, 440.0, 9, 2, 0 },                                 // A string
        { 82.41 * std::pow(2.0, 20.0 / 1200.0), 440.0, 4, 2, 20 }, // low E, 20 cents sharp
        { 110.0, 442.0, 9, 2, -8 },                                // the same A against A4 = 442 Hz
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at A4 = " << c.reference);
        processor->set(orx::info(Param::tunerRef).id, static_cast<float>(c.reference));
        editor->showTuner(true);
        EXPECT_FALSE(editor->getTunerReadout().valid) << "a display that opens starts from no note";
        playUntilANoteShows(c.hz, 3.0);
        const auto& shown = editor->getTunerReadout();
        ASSERT_TRUE(shown.valid);
        EXPECT_EQ(shown.noteIndex, c.note);
        EXPECT_EQ(shown.octave, c.octave);
        EXPECT_NEAR(shown.cents, c.cents, 1);
        editor->showTuner(false);
    }
}

TEST_F(EditorLiveRigTest, TheGateBarShowsTheReduction)
{
    editor->stopTimer();
    const struct
    {
        float reductionDb;
        float barEnd; // design units from the track's left end, 44 long
    } cases[] = { { 0.0f, 0.0f }, { 30.0f, 22.0f }, { 100.0f, 44.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reductionDb);
        processor->gateReduction = c.reductionDb;
        editor->timerCallback();
        const auto image = snapshot();
        for (float x = 672.5f; x < 716.0f; x += 1.0f)
        {
            const auto pixel = design(image, x, 299.0f);
            if (x < 672.0f + c.barEnd - 0.5f)
            {
                EXPECT_LE(distance(pixel, amberRef), 2) << "x " << x;
            }
            else if (x > 672.0f + c.barEnd + 0.5f)
            {
                EXPECT_LE(distance(pixel, meterTrack), 2) << "x " << x;
            }
        }
    }
}

// With the tuner shown, changing readings, the gate's bar moving, MUTE and the reference set by
// the host and a signal moving the scope underneath, every frame painted in parts has exactly
// the pixels of the whole face drawn directly.
TEST_F(EditorLiveRigTest, FramesWithTheTunerMatchTheWholeFaceDrawnDirectly)
{
    editor.reset();
    ScriptedTunerEditor painted(*processor), reference(*processor);
    painted.stopTimer();
    reference.stopTimer();
    reference.setFaceCached(false);

    for (const auto& size : paintedSizes)
    {
        SCOPED_TRACE(testing::Message()
                     << size.w << " x " << size.h << " at display scale " << size.displayScale);
        PaintedWindow window(painted, size.displayScale);
        window.resize(size.w, size.h);
        reference.setSize(size.w, size.h);
        SimulatedSession session(*processor);

        int ticksWithRepaint = 0;
        for (int tick = 0; tick < 24; ++tick)
        {
            session.prepareTick(tick, { &painted, &reference });
            processor->gateReduction = tick < 14 ? static_cast<float>((tick * 17) % 90) : 100.0f;
            amp::TunerReading reading;
            if (tick >= 5 && tick < 8)
                reading = noteReading(9, 2, 12.4f);
            else if (tick == 8)
                reading = noteReading(9, 2, 12.2f); // shows alike
            else if (tick == 9)
                reading = noteReading(9, 2, -1.0f); // in tune
            else if (tick == 10)
                reading = noteReading(1, 3, -49.6f);
            else if (tick == 11)
                reading = noteReading(4, 4, 50.0f);
            for (auto* e : { &painted, &reference })
            {
                e->reading = reading;
                if (tick == 3)
                    e->showTuner(true);
                if (tick == 18)
                    e->showTuner(false);
            }
            if (tick == 12)
                processor->set(orx::info(Param::tunerMute).id, 1.0f);
            if (tick == 13)
                processor->set(orx::info(Param::tunerRef).id, 437.5f);
            if (tick == 20)
            {
                processor->set(orx::info(Param::tunerMute).id, 0.0f);
                processor->set(orx::info(Param::tunerRef).id, 440.0f);
            }
            painted.timerCallback();
            reference.timerCallback();
            ticksWithRepaint += window.paintAsked().isEmpty() ? 0 : 1;

            const auto d = differenceFromWholeFace(window.image(), reference, size.displayScale);
            ASSERT_EQ(d.count, 0) << "tick " << tick << ": first difference at " << d.first.toString();
        }
        EXPECT_GT(ticksWithRepaint, 12);
    }
}

// With the tuner shown, a tick repaints only the screen when the readout changes, only the
// gate's bar when the reduction changes, and nothing at all while both stay as they are, even
// with a signal moving the scope behind the tuner and readings that waver within a cent.
TEST_F(EditorLiveRigTest, TicksWithTheTunerShownRepaintOnlyWhatChanged)
{
    editor.reset();
    ScriptedTunerEditor scripted(*processor);
    scripted.stopTimer();
    const juce::Rectangle<float> scopeScreen{ 640, 100, 377, 108 };
    const juce::Rectangle<float> gateBar{ 672, 297, 44, 4 };

    for (const auto& [w, h] : { std::pair{ 880, 528 }, std::pair{ 1100, 660 }, std::pair{ 1650, 990 } })
    {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        PaintedWindow window(scripted, 1.0f);
        window.resize(w, h);
        const auto toWindow = juce::AffineTransform::scale(w / 1100.0f, h / 660.0f);
        const auto inWindow = [&](juce::Rectangle<float> r)
        { return r.transformedBy(toWindow).getSmallestIntegerContainer(); };
        const auto onlyInside = [](juce::RectangleList<int> painted, juce::Rectangle<int> allowed)
        {
            painted.subtract(allowed);
            return painted.isEmpty();
        };
        const auto tick = [&]
        {
            scripted.timerCallback();
            return window.paintAsked();
        };

        // At rest with the tuner hidden and the gate shut: nothing.
        processor->inputPeak = 0.0f;
        processor->outputPeak = 0.0f;
        processor->gateReduction = 100.0f;
        for (int t = 0; t < 60; ++t)
            tick();
        for (int t = 0; t < 10; ++t)
            EXPECT_TRUE(tick().isEmpty()) << "tick " << t << " at rest";

        scripted.showTuner(true);
        window.paintAsked();
        SimulatedSession session(*processor);
        for (int t = 0; t < 20; ++t)
        {
            // The scope moves behind the tuner; the meters take the peaks.
            session.prepareTick(2 + t % 5, {});
            processor->inputPeak = 0.0f;
            processor->outputPeak = 0.0f;
            scripted.reading = noteReading(7, 3, 4.0f + 0.04f * static_cast<float>(t % 7));
            const auto painted = tick();
            if (t > 2) // the first ticks take the new reading and the meters falling to rest
            {
                EXPECT_TRUE(painted.isEmpty()) << "tick " << t << " with a steady note";
            }
        }
        EXPECT_EQ(scripted.getTunerReadout().noteIndex, 7);

        scripted.reading = noteReading(7, 3, -6.0f);
        const auto newReading = tick();
        EXPECT_TRUE(newReading.intersects(inWindow(scopeScreen)));
        EXPECT_TRUE(onlyInside(newReading, inWindow(scopeScreen))) << newReading.getBounds().toString();

        processor->gateReduction = 12.0f;
        const auto gateMoved = tick();
        EXPECT_TRUE(gateMoved.intersects(inWindow(gateBar)));
        EXPECT_TRUE(onlyInside(gateMoved, inWindow(gateBar))) << gateMoved.getBounds().toString();
        EXPECT_TRUE(tick().isEmpty());

        scripted.showTuner(false);
        processor->gateReduction = 0.0f;
    }
}

// The tuner shown on a held A string tuned 7 cents flat, with "Mute while tuning" on, at the
// design size: docs/editor-tuner.png is a copy of this picture.
TEST_F(EditorLiveRigTest, ScreenshotWithTheTunerOnAHeldNote)
{
    editor->setVisible(true);
    editor->stopTimer();
    processor->set(orx::info(Param::tunerMute).id, 1.0f);
    editor->showTuner(true);
    playUntilANoteShows(orxtest::pluckedString(rate, 3.0, 110.0 * std::pow(2.0, -7.0 / 1200.0), 3.0, 0.3f));
    const auto shown = editor->getTunerReadout();
    ASSERT_TRUE(shown.valid);
    EXPECT_EQ(shown.noteIndex, 9);
    EXPECT_EQ(shown.octave, 2);
    EXPECT_NEAR(shown.cents, -7, 1);
    EXPECT_TRUE(processor->isMutedForTuning());

    const auto image = snapshot();
    ASSERT_EQ(image.getWidth(), 1100);
    ASSERT_NO_FATAL_FAILURE(saveScreenshot(image, "editor-tuner.png"));

    // The note name in amber at the left of the screen, the needle left of the centre mark, and
    // no scope trace anywhere on the scale.
    int noteInk = 0;
    for (int y = 112; y < 162; ++y)
        for (int x = 655; x < 740; ++x)
            noteInk += distance(image.getPixelAt(x, y), amberRef) < 40 ? 1 : 0;
    EXPECT_GT(noteInk, 200);
    const int needle = juce::roundToInt(TunerReadout::needleX(shown.cents));
    EXPECT_LE(distance(image.getPixelAt(needle, 126), amberRef), 10);
    EXPECT_LT(needle, juce::roundToInt(TunerReadout::needleX(0)) - 10);
    // MUTE is lit.
    EXPECT_TRUE(button("MUTE").getToggleState());
    EXPECT_LE(distance(image.getPixelAt(656, 182), juce::Colour(0xFFB58A53)), 12);
}

//==============================================================================
// The sound list bar, MIDI learn and the MIDI channel

// A mouse event at `position` on `target` with `buttons` held, for driving controls directly.
juce::MouseEvent mouseAt(juce::Component& target, juce::ModifierKeys buttons, juce::Point<float> position,
                         juce::Point<float> downAt, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             buttons,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             downAt,
             now,
             clicks,
             position != downAt };
}

const juce::ModifierKeys leftButton{ juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys rightButton{ juce::ModifierKeys::rightButtonModifier };

// A controller message on `channel` (1 to 16) as the host hands it to a block.
void sendController(ORXProcessor& processor, int channel, int controller, int value)
{
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::controllerEvent(channel, controller, value), 0);
    processor.getMidiControl().readBlock(midi);
}

// An editor whose MIDI learn menus are kept for the test to answer instead of being shown.
class MenuEditor : public ORXEditor
{
public:
    using ORXEditor::ORXEditor;
    juce::Component* menuControl = nullptr;
    juce::PopupMenu menu;
    std::function<void(int)> chosen;
    int menusShown = 0;

protected:
    void showLearnMenu(juce::Component& control, const juce::PopupMenu& m,
                       std::function<void(int)> c) override
    {
        ++menusShown;
        menuControl = &control;
        menu = m;
        chosen = std::move(c);
    }
};

// The items of a menu: text, enabled, ticked, by item ID.
struct MenuItem
{
    juce::String text;
    bool enabled = false;
    bool ticked = false;
};

std::map<int, MenuItem> itemsOf(const juce::PopupMenu& menu)
{
    std::map<int, MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID != 0)
            items[item.itemID] = { item.text, item.isEnabled, item.isTicked };
    }
    return items;
}

class EditorMidiTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        editor.reset();
        auto menus = std::make_unique<MenuEditor>(*processor);
        menuEditor = menus.get();
        editor = std::move(menus);
        sounds = folder.getChildFile("Sounds");
        ASSERT_TRUE(sounds.createDirectory());
    }

    // Writes the processor's sound with `master` as "<name>.orx640" into the sound folder.
    juce::File writeSound(const juce::String& name, float master)
    {
        const float before = value(Param::master);
        processor->set("master", master);
        const auto file = sounds.getChildFile(name + ".orx640");
        EXPECT_TRUE(processor->savePreset(file));
        processor->set("master", before);
        return file;
    }

    // A state restored from the host that holds no entry's sound: the sound that plays was not
    // chosen from the list.
    void restoreHostState()
    {
        processor->set("wall", 0.37f);
        juce::MemoryBlock bytes;
        processor->getStateInformation(bytes);
        processor->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        ASSERT_EQ(processor->getCurrentSound(), -1);
    }

    // Ticks until the bar has read the folder again.
    void tickUntilRefreshed()
    {
        for (int t = 0; t < SoundFollower::ticksPerRefresh; ++t)
            editor->timerCallback();
    }

    juce::ComboBox& channelBox()
    {
        auto* box =
            find<juce::ComboBox>([](juce::ComboBox& candidate) { return candidate.getName() == "MIDI"; });
        if (box == nullptr)
            throw std::runtime_error("no MIDI channel box");
        return *box;
    }

    MenuEditor* menuEditor = nullptr;
    juce::File sounds;
};

TEST_F(EditorMidiTest, TheSoundBarStepsThroughTheListAndWrapsAround)
{
    writeSound("Clean", -30.0f);
    writeSound("Crunch", -20.0f);
    processor->getSoundList().setFolder(sounds);
    ASSERT_EQ(processor->getSoundList().size(), 6);
    auto& bar = editor->getSoundBar();

    // A restored state that holds no entry's sound is an unsaved sound; next starts at the first
    // entry, previous at the last.
    restoreHostState();
    processor->set("voice", 1.0f);
    editor->timerCallback();
    EXPECT_EQ(bar.getShownName(), "Unsaved sound");
    for (const auto& [first, index, name] :
         { std::tuple{ true, 0, "PD001" }, std::tuple{ false, 5, "Crunch" } })
    {
        SCOPED_TRACE(name);
        restoreHostState();
        (first ? bar.getNextButton() : bar.getPreviousButton()).onClick();
        ASSERT_TRUE(processor->waitForSound());
        editor->timerCallback();
        EXPECT_EQ(processor->getCurrentSound(), index);
        EXPECT_EQ(bar.getShownName(), name);
    }

    // From "Crunch", the last entry, around both ends; the files play as saved.
    const struct
    {
        bool next;
        int index;
        const char* name;
        float master; // NaN: a factory voice's
    } steps[] = {
        { true, 0, "PD001", NAN },  { false, 5, "Crunch", -20.0f }, { false, 4, "Clean", -30.0f },
        { false, 3, "Tight", NAN }, { true, 4, "Clean", -30.0f },   { true, 5, "Crunch", -20.0f },
        { true, 0, "PD001", NAN },  { true, 1, "Lead", NAN },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << (step.next ? "next to " : "previous to ") << step.name);
        (step.next ? bar.getNextButton() : bar.getPreviousButton()).onClick();
        ASSERT_TRUE(processor->waitForSound());
        editor->timerCallback();
        EXPECT_EQ(processor->getCurrentSound(), step.index);
        EXPECT_EQ(bar.getShownName(), step.name);
        if (!std::isnan(step.master))
            EXPECT_FLOAT_EQ(value(Param::master), step.master);
        else
            EXPECT_EQ(static_cast<int>(value(Param::voice)), step.index);
    }
}

TEST_F(EditorMidiTest, SoundsSavedOrWrittenIntoTheFolderJoinTheList)
{
    processor->getSoundList().setFolder(sounds);
    ASSERT_EQ(processor->getSoundList().size(), 4);
    auto& bar = editor->getSoundBar();

    // SAVE into the sound folder: the sound is in the list at the next tick.
    processor->set("master", -25.0f);
    editor->saveChosen(sounds.getChildFile("Drive"));
    ASSERT_EQ(editor->getStatus(), "Sound saved");
    editor->timerCallback();
    const auto drive = sounds.getChildFile("Drive.orx640");
    EXPECT_EQ(processor->getSoundList().indexOf(drive), 4);

    // A file another program writes there is in the list within a second of ticks.
    processor->set("master", -35.0f);
    ASSERT_TRUE(processor->savePreset(sounds.getChildFile("Ambient.orx640")));
    tickUntilRefreshed();
    ASSERT_EQ(processor->getSoundList().size(), 6);
    EXPECT_EQ(processor->getSoundList().indexOf(sounds.getChildFile("Ambient.orx640")), 4);

    // LOAD from the folder: the bar shows the file's name, and next steps on from it.
    processor->set("master", -5.0f);
    editor->loadChosen(drive);
    ASSERT_EQ(editor->getStatus(), "Sound loaded");
    editor->timerCallback();
    EXPECT_EQ(bar.getShownName(), "Drive");
    EXPECT_FLOAT_EQ(value(Param::master), -25.0f);
    bar.getPreviousButton().onClick();
    ASSERT_TRUE(processor->waitForSound());
    editor->timerCallback();
    EXPECT_EQ(bar.getShownName(), "Ambient");
    EXPECT_FLOAT_EQ(value(Param::master), -35.0f);
}

TEST_F(EditorMidiTest, FilesThatAreNotSoundsAreReportedInTheStatusLine)
{
    writeSound("Clean", -30.0f);
    processor->getSoundList().setFolder(sounds);
    editor->timerCallback();
    EXPECT_EQ(editor->getStatus(), "");

    // A damaged file is left out of the list, and the status line says so.
    const auto broken = sounds.getChildFile("Broken.orx640");
    const auto damage = [&]
    {
        ASSERT_TRUE(broken.replaceWithText("<ORX640><PARAM id=\"gain\""));
        tickUntilRefreshed();
        ASSERT_EQ(processor->getSoundList().problems().size(), 1);
        EXPECT_EQ(editor->getStatus(), processor->getSoundList().problems()[0]);
        EXPECT_TRUE(editor->getStatus().startsWith("Skipped \"Broken.orx640\": "));
        EXPECT_EQ(processor->getSoundList().size(), 5);
    };
    const auto mend = [&]
    {
        processor->set("master", -12.0f);
        ASSERT_TRUE(processor->savePreset(broken));
        tickUntilRefreshed();
        EXPECT_TRUE(processor->getSoundList().problems().isEmpty());
        EXPECT_EQ(processor->getSoundList().size(), 6);
    };
    damage();

    // Mended, the line is taken out of the status line while it is still shown there.
    mend();
    EXPECT_EQ(editor->getStatus(), "");

    // Damaged again, the line is new again. An old line is not shown again, and a later status
    // stays when the file is mended.
    damage();
    editor->saveChosen(folder.getChildFile("Elsewhere"));
    tickUntilRefreshed();
    EXPECT_EQ(editor->getStatus(), "Sound saved");
    mend();
    EXPECT_EQ(editor->getStatus(), "Sound saved");

    // A listed file that is damaged when it is chosen: the line is the sound's problem (or the
    // list's, when the folder was read again first).
    const int clean = processor->getSoundList().indexOf(sounds.getChildFile("Clean.orx640"));
    ASSERT_GE(clean, 0);
    ASSERT_TRUE(sounds.getChildFile("Clean.orx640").replaceWithText("damaged"));
    processor->selectSound(clean);
    ASSERT_TRUE(processor->waitForSound());
    tickUntilRefreshed();
    EXPECT_TRUE(editor->getStatus().startsWith("Skipped \"Clean.orx640\": ")) << editor->getStatus();
    EXPECT_TRUE(editor->getStatus() == processor->getSoundProblem() ||
                processor->getSoundList().problems().contains(editor->getStatus()));
}

TEST_F(EditorMidiTest, EveryControlOfAParameterOffersTheLearnMenu)
{
    auto& menu = editor->getMidiLearnMenu();
    std::vector<std::pair<juce::Component*, Param>> controls;
    for (int i = 0; i < ORXEditor::numKnobs; ++i)
        controls.emplace_back(&knob(knobLabels[i]), knobParams[i]);
    for (const char* voice : { "PD001", "Lead", "Bite", "Tight" })
        controls.emplace_back(&button(voice), Param::voice);
    controls.emplace_back(&button("POWER"), Param::power);
    controls.emplace_back(find<CabinetSelector>([](CabinetSelector&) { return true; }), Param::cab);
    controls.emplace_back(&knob("INPUT"), Param::input);
    controls.emplace_back(&knob("GATE"), Param::gate);
    controls.emplace_back(&button("MUTE"), Param::tunerMute);
    controls.emplace_back(&knob("REFERENCE"), Param::tunerRef);

    for (auto [control, param] : controls)
    {
        SCOPED_TRACE(testing::Message() << control->getName() << " / " << orx::info(param).id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(menu.parameterAt(control), param);
        // A right-click anywhere on it (its value box, say) opens the menu at the control.
        auto* part = control->getNumChildComponents() > 0 ? control->getChildComponent(0) : control;
        EXPECT_EQ(menu.parameterAt(part), param);
        const int before = menuEditor->menusShown;
        menu.mouseDown(mouseAt(*part, rightButton, { 2, 2 }, { 2, 2 }));
        ASSERT_EQ(menuEditor->menusShown, before + 1);
        EXPECT_EQ(menuEditor->menuControl, control);
        // A left click is the control's own.
        menu.mouseDown(mouseAt(*part, leftButton, { 2, 2 }, { 2, 2 }));
        EXPECT_EQ(menuEditor->menusShown, before + 1);
    }
    for (const char* other : { "SAVE", "LOAD", "RESET VOICE", "TUNER" })
        EXPECT_FALSE(menu.parameterAt(&button(other)).has_value()) << other;

    // The reference's step buttons leave right-clicks alone too.
    int stepButtons = 0;
    for (auto* child : knob("REFERENCE").getChildren())
        if (dynamic_cast<juce::Button*>(child) != nullptr)
        {
            ++stepButtons;
            EXPECT_NE(dynamic_cast<LearnableControl<juce::TextButton>*>(child), nullptr);
        }
    EXPECT_EQ(stepButtons, 2);
}

TEST_F(EditorMidiTest, ARightClickNeitherTurnsNorResetsAKnob)
{
    for (const char* label : { "GAIN", "WIDTH", "INPUT", "GATE" })
    {
        SCOPED_TRACE(label);
        auto& k = knob(label);
        // Away from the default, which a double-click would return it to.
        k.setValue(k.proportionOfLengthToValue(0.3), juce::sendNotificationSync);
        ASSERT_NE(k.getValue(), k.getDoubleClickReturnValue());
        const double start = k.getValue();
        const juce::Point<float> down{ 20, 30 }, up{ 20, -30 };

        // Right button: down, drag upwards, release, double-click.
        k.mouseDown(mouseAt(k, rightButton, down, down));
        k.mouseDrag(mouseAt(k, rightButton, up, down));
        k.mouseUp(mouseAt(k, rightButton, up, down));
        k.mouseDoubleClick(mouseAt(k, rightButton, down, down, 2));
        EXPECT_EQ(k.getValue(), start);

        // The same drag with the left button turns it; a double-click returns it.
        k.mouseDown(mouseAt(k, leftButton, down, down));
        k.mouseDrag(mouseAt(k, leftButton, up, down));
        k.mouseUp(mouseAt(k, leftButton, up, down));
        EXPECT_GT(k.getValue(), start);
        k.mouseDoubleClick(mouseAt(k, leftButton, down, down, 2));
        EXPECT_NEAR(k.getValue(), k.getDoubleClickReturnValue(), 1.0e-6);
    }
}

TEST_F(EditorMidiTest, LearningAndForgettingAControllerIsShownInTheStatusLine)
{
    auto& midi = processor->getMidiControl();
    auto& gain = knob("GAIN");
    const auto rightClick = [&](juce::Component& c) {
        editor->getMidiLearnMenu().mouseDown(mouseAt(c, rightButton, { 2, 2 }, { 2, 2 }));
    };

    // Nothing bound: learn, and forget disabled.
    rightClick(gain);
    auto items = itemsOf(menuEditor->menu);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[MidiLearnMenu::learnItem].text, "Learn MIDI control");
    EXPECT_TRUE(items[MidiLearnMenu::learnItem].enabled);
    EXPECT_FALSE(items[MidiLearnMenu::learnItem].ticked);
    EXPECT_EQ(items[MidiLearnMenu::forgetItem].text, "Forget MIDI control");
    EXPECT_FALSE(items[MidiLearnMenu::forgetItem].enabled);

    // Learn: the status asks for a controller until one moves.
    menuEditor->chosen(MidiLearnMenu::learnItem);
    EXPECT_EQ(midi.learningParameter(), orx::index(Param::gain));
    EXPECT_EQ(editor->getStatus(), "Move a MIDI control for Gain");
    editor->timerCallback();
    EXPECT_EQ(editor->getStatus(), "Move a MIDI control for Gain");
    rightClick(gain);
    EXPECT_TRUE(itemsOf(menuEditor->menu)[MidiLearnMenu::learnItem].ticked);

    sendController(*processor, 1, 7, 100);
    EXPECT_EQ(midi.controllerFor(orx::index(Param::gain)), 7);
    editor->timerCallback();
    EXPECT_EQ(editor->getStatus(), "Gain follows MIDI CC 7");
    editor->timerCallback();
    EXPECT_EQ(editor->getStatus(), "Gain follows MIDI CC 7");

    // Bound: the controller heads the menu, and forget is offered.
    rightClick(gain);
    items = itemsOf(menuEditor->menu);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[MidiLearnMenu::boundItem].text, "MIDI CC 7");
    EXPECT_FALSE(items[MidiLearnMenu::boundItem].enabled);
    EXPECT_TRUE(items[MidiLearnMenu::forgetItem].enabled);
    EXPECT_FALSE(items[MidiLearnMenu::learnItem].ticked);
    menuEditor->chosen(MidiLearnMenu::forgetItem);
    EXPECT_EQ(midi.controllerFor(orx::index(Param::gain)), MidiControl::noController);
    EXPECT_EQ(editor->getStatus(), "Gain no longer follows MIDI CC 7");
    editor->timerCallback();
    EXPECT_EQ(editor->getStatus(), "Gain no longer follows MIDI CC 7");

    // A dismissed menu changes nothing; learning chosen again stops it.
    rightClick(button("POWER"));
    menuEditor->chosen(0);
    EXPECT_EQ(midi.learningParameter(), MidiControl::nothing);
    menuEditor->chosen(MidiLearnMenu::learnItem);
    EXPECT_EQ(editor->getStatus(), "Move a MIDI control for Power");
    rightClick(button("POWER"));
    menuEditor->chosen(MidiLearnMenu::learnItem);
    EXPECT_EQ(midi.learningParameter(), MidiControl::nothing);
    EXPECT_EQ(editor->getStatus(), "");
    sendController(*processor, 1, 20, 127);
    editor->timerCallback();
    EXPECT_EQ(midi.controllerFor(orx::index(Param::power)), MidiControl::noController);
    EXPECT_EQ(editor->getStatus(), "");

    // Learning goes on while the editor is closed: a new editor says so, and shows the binding
    // that arrives. A menu answered after its editor closed does nothing.
    rightClick(knob("REFERENCE"));
    auto lateAnswer = menuEditor->chosen;
    midi.learn(orx::index(Param::bass));
    editor = std::make_unique<ORXEditor>(*processor);
    EXPECT_EQ(editor->getStatus(), "Move a MIDI control for Bass");
    lateAnswer(MidiLearnMenu::learnItem);
    EXPECT_EQ(midi.learningParameter(), orx::index(Param::bass));
    sendController(*processor, 3, 74, 10);
    editor->timerCallback();
    EXPECT_EQ(editor->getStatus(), "Bass follows MIDI CC 74");
}

TEST_F(EditorMidiTest, TheChannelBoxSetsAndFollowsTheMidiChannel)
{
    auto& midi = processor->getMidiControl();
    auto& box = channelBox();
    ASSERT_EQ(box.getNumItems(), 17);
    EXPECT_EQ(box.getItemText(0), "Omni");
    for (int channel = 1; channel <= 16; ++channel)
        EXPECT_EQ(box.getItemText(channel), juce::String(channel));
    EXPECT_EQ(box.getText(), "Omni");

    // Chosen in the box: the processor listens on that channel only.
    box.setSelectedId(ORXEditor::midiChannelItemId(10), juce::sendNotificationSync);
    EXPECT_EQ(midi.getChannel(), 10);
    midi.learn(orx::index(Param::treble));
    sendController(*processor, 9, 21, 64);
    EXPECT_EQ(midi.controllerFor(orx::index(Param::treble)), MidiControl::noController);
    sendController(*processor, 10, 21, 64);
    EXPECT_EQ(midi.controllerFor(orx::index(Param::treble)), 21);

    // Set elsewhere (the host's state, the standalone app): the box follows at the next tick.
    for (int channel : { 3, 16, MidiControl::omni, 1 })
    {
        midi.setChannel(channel);
        editor->timerCallback();
        EXPECT_EQ(box.getSelectedId(), ORXEditor::midiChannelItemId(channel));
    }
    midi.setChannel(7);
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    midi.setChannel(MidiControl::omni);
    editor->timerCallback();
    EXPECT_EQ(box.getText(), "Omni");
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    editor->timerCallback();
    EXPECT_EQ(box.getText(), "7");

    // A pick waiting for its notification is not undone by a tick.
    box.setSelectedId(ORXEditor::midiChannelItemId(12), juce::sendNotificationAsync);
    editor->timerCallback();
    EXPECT_EQ(box.getText(), "12");
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(midi.getChannel(), 12);
    EXPECT_EQ(box.getText(), "12");
}

// Frames painted in parts while the sound bar steps, the MIDI channel changes and MIDI learn
// writes the status line have the pixels of the whole face drawn directly. (The reference learns
// of the learning from its ticks, as an editor opened meanwhile does.)
TEST_F(EditorMidiTest, FramesWithTheNewControlsMatchTheWholeFaceDrawnDirectly)
{
    ORXEditor reference(*processor);
    reference.setFaceCached(false);
    reference.stopTimer();
    editor->stopTimer();

    for (const auto& size : paintedSizes)
    {
        SCOPED_TRACE(testing::Message()
                     << size.w << " x " << size.h << " at display scale " << size.displayScale);
        PaintedWindow window(*editor, size.displayScale);
        window.resize(size.w, size.h);
        reference.setSize(size.w, size.h);

        const std::vector<std::function<void()>> changes{
            [&] { processor->selectSound(1); },
            [&] { processor->getMidiControl().setChannel(9); },
            [&] { editor->getMidiLearnMenu().itemChosen(Param::wall, MidiLearnMenu::learnItem); },
            [&] { sendController(*processor, 9, 11, 90); },
            [&] { channelBox().setSelectedId(ORXEditor::midiChannelItemId(16), juce::sendNotificationSync); },
            [&] { processor->selectSound(3); },
            [&] { processor->getMidiControl().learn(orx::index(Param::mid)); },
            [&] { sendController(*processor, 16, 12, 30); },
            [&] { processor->getMidiControl().setChannel(MidiControl::omni); },
        };
        int tick = 0;
        for (const auto& change : changes)
        {
            change();
            ASSERT_TRUE(processor->waitForSound());
            editor->timerCallback();
            reference.timerCallback();
            EXPECT_FALSE(window.paintAsked().isEmpty()) << "tick " << tick;
            const auto d = differenceFromWholeFace(window.image(), reference, size.displayScale);
            ASSERT_EQ(d.count, 0) << "tick " << tick << ": first difference at " << d.first.toString();
            ++tick;
        }
    }
}

} // namespace
