#pragma once

#include "ORXProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The sound list bar in the editor's header: the name of the sound that plays between a previous
// and a next button, which step through the sound list (the factory voices, then the sound
// folder's files) and wrap around at its ends. A sound that was not chosen from the list (a
// restored state) steps to the list's first entry with next and to its last with previous.
//
// The bar follows the folder: at every tick of the editor's timer it shows the name of what
// plays, and about once a second it reads the folder again. A file the list had to skip and a
// sound that could not be loaded are put into the editor's status line, each once, when they
// are new.
class SoundBar : public juce::Component
{
public:
    // Ticks of the editor's 30 Hz timer between two looks at the folder: about a second.
    static constexpr int ticksPerRefresh = 30;

    // `statusLine` is the editor's status line, which outlives the bar.
    SoundBar(ORXProcessor& processorToShow, juce::String& statusLine);
    ~SoundBar() override;

    // Plays the list entry before or after the one that plays, as the buttons do.
    void previous();
    void next();

    // The editor's timer: follows the sound that plays, the folder and the problems. Repaints
    // only when the name shown changes.
    void tick();
    // Reads the folder at the next tick rather than up to a second later: after a sound was
    // saved or loaded through the editor, which may have been in the sound folder.
    void refreshSoon() noexcept { ticksToRefresh = 0; }

    // The name shown: the sound's that plays, else the voice's.
    const juce::String& getShownName() const noexcept { return shownName; }
    juce::Button& getPreviousButton() noexcept { return previousButton; }
    juce::Button& getNextButton() noexcept { return nextButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // A button with a triangle pointing left or right on the editor's button face.
    class StepButton : public juce::Button
    {
    public:
        StepButton(const juce::String& name, bool pointsRight);
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    private:
        bool right;
    };

    void step(int direction);
    juce::String nameToShow() const;
    void showProblems();
    juce::Rectangle<float> nameArea() const;

    ORXProcessor& processor;
    juce::String& status;
    StepButton previousButton{ "Previous sound", false };
    StepButton nextButton{ "Next sound", true };
    juce::String shownName;
    int ticksToRefresh = 0;
    // The list's version and problems, and the sound problem, as last shown.
    int shownVersion = -1;
    juce::StringArray shownProblems;
    juce::String shownSoundProblem;
    // The entry asked for last, which a quick second step starts from while it is being loaded.
    int askedSound = -1;
    juce::uint32 askedAt = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoundBar)
};
