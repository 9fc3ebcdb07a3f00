#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// How a room of the editor reports to the status line without holding it, in the status line's
// own words: `say` shows a new line; `withdraw` takes back a line that no longer applies, which
// clears it if it is still the one shown.
struct StatusReport
{
    std::function<void(const juce::String&)> onSay;
    std::function<void(const juce::String&)> onWithdraw;

    void say(const juce::String& text) const
    {
        if (onSay)
            onSay(text);
    }
    void withdraw(const juce::String& text) const
    {
        if (onWithdraw)
            onWithdraw(text);
    }
};
