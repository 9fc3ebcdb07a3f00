#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// How a room of the editor reports to the status line without holding it: `say` shows a new line;
// `withdraw` takes back a line that no longer applies, which clears it if it is still the one shown.
struct StatusReport
{
    std::function<void(const juce::String&)> say;
    std::function<void(const juce::String&)> withdraw;

    void tell(const juce::String& text) const
    {
        if (say)
            say(text);
    }
    void takeBack(const juce::String& text) const
    {
        if (withdraw)
            withdraw(text);
    }
};
