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

// A second step within this time of the first starts from the entry the first asked for, while
// that one is still being loaded (a sound with a user cabinet takes a moment).
constexpr juce::uint32 askedHoldMilliseconds = 2000;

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

SoundBar::SoundBar(ORXProcessor& processorToShow, juce::String& statusLine)
    : processor(processorToShow), status(statusLine)
{
    addAndMakeVisible(previousButton);
    addAndMakeVisible(nextButton);
    previousButton.onClick = [this] { previous(); };
    nextButton.onClick = [this] { next(); };
    shownName = nameToShow();
}

SoundBar::~SoundBar() = default;

void SoundBar::previous()
{
    step(-1);
}

void SoundBar::next()
{
    step(1);
}

void SoundBar::step(int direction)
{
    const int size = processor.getSoundList().size();
    if (size <= 0)
        return;
    int from = processor.getCurrentSound();
    if (askedSound >= 0 && from != askedSound &&
        juce::Time::getMillisecondCounter() - askedAt < askedHoldMilliseconds)
        from = askedSound;
    // A sound from elsewhere (or an entry the list no longer has) steps onto one of the list's ends.
    const int to =
        from < 0 || from >= size ? (direction > 0 ? 0 : size - 1) : (from + direction + size) % size;
    askedSound = to;
    askedAt = juce::Time::getMillisecondCounter();
    processor.selectSound(to);
}

juce::String SoundBar::nameToShow() const
{
    const auto name = processor.getCurrentSoundName();
    if (name.isNotEmpty())
        return name;
    return ORXProcessor::voiceName(static_cast<int>(processor.value(orx::info(orx::Param::voice).id)));
}

void SoundBar::tick()
{
    auto& list = processor.getSoundList();
    if (--ticksToRefresh < 0)
    {
        list.refresh();
        ticksToRefresh = ticksPerRefresh - 1;
    }
    if (list.getVersion() != shownVersion)
    {
        shownVersion = list.getVersion();
        showProblems();
    }

    const auto soundProblem = processor.getSoundProblem();
    if (soundProblem != shownSoundProblem)
    {
        if (soundProblem.isNotEmpty())
            status = soundProblem;
        else if (status == shownSoundProblem)
            status = {};
        shownSoundProblem = soundProblem;
        askedSound = -1; // the entry asked for did not load
    }

    if (processor.getCurrentSound() == askedSound)
        askedSound = -1;

    const auto name = nameToShow();
    if (name != shownName)
    {
        shownName = name;
        // The whole bar: a clip that ends exactly on the inset's outline may shade its edge
        // differently from a whole frame.
        repaint();
    }
}

void SoundBar::showProblems()
{
    // A new line goes into the status line; a line that no longer applies (the file was mended
    // or removed) is taken out again if it is still shown.
    const auto problems = processor.getSoundList().problems();
    for (const auto& line : problems)
        if (!shownProblems.contains(line))
        {
            status = line;
            break;
        }
    if (shownProblems.contains(status) && !problems.contains(status))
        status = {};
    shownProblems = problems;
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
