#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The sound list bar in the editor's header: the name of the sound that plays between a previous
// and a next button. The bar shows the name it is handed and reports the buttons through onStep;
// what the name is and where a step goes is its owner's business.
class SoundBar : public juce::Component
{
public:
    SoundBar();
    ~SoundBar() override;

    // Called with -1 for the previous button, 1 for the next one.
    std::function<void(int direction)> onStep;

    // As the buttons do.
    void previous();
    void next();

    // Shows `name`; repaints only when it differs from the name shown.
    void show(const juce::String& name);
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

    juce::Rectangle<float> nameArea() const;

    StepButton previousButton{ "Previous sound", false };
    StepButton nextButton{ "Next sound", true };
    juce::String shownName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SoundBar)
};
