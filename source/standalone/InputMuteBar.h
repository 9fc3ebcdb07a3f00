#pragma once

#include "StandaloneHolder.h"

// The bar over the editor while the standalone app keeps the guitar input muted: one sentence
// saying why, and one button that unmutes at once.
//
// The input starts muted because an amplifier played through the speakers it sits next to can
// howl. The button clears the holder's mute, which takes effect with the next audio block, and
// stores the choice in the app's settings ("shouldMuteInput", the holder's own key, written to
// disk at once), so the next start plays straight away. Muting again from the Audio/MIDI
// settings dialog brings the bar back.
class InputMuteBar : public juce::Component
{
public:
    static constexpr int height = 40;
    static constexpr const char* reason =
        "Guitar input muted: an amplifier next to its own speakers can howl, so plug in "
        "headphones or turn the volume down before unmuting.";
    static constexpr const char* buttonText = "Unmute input";

    explicit InputMuteBar(juce::StandalonePluginHolder& holder);
    ~InputMuteBar() override;

    // What the button does: unmutes now and remembers it. Message thread.
    void unmute();

    juce::TextButton& getUnmuteButton() noexcept { return unmuteButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // The button's caption in the editor's typeface.
    struct Look : juce::LookAndFeel_V4
    {
        juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    };

    juce::StandalonePluginHolder& holder;
    Look look;
    juce::TextButton unmuteButton{ buttonText };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InputMuteBar)
};
