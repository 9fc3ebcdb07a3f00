#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>

namespace render
{

// One line of progress on standard error, drawn over itself and wiped before anything else is
// printed. It shows only when asked to (on a terminal, not with --quiet); otherwise it does
// nothing at all.
class TerminalLine
{
public:
    explicit TerminalLine(bool shown) : enabled(shown) {}
    ~TerminalLine() { clear(); }
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    bool isShown() const noexcept { return enabled; }
    bool isDrawn() const noexcept { return drawn; }

    // Replaces what the line shows.
    void draw(const juce::String& text)
    {
        if (!enabled)
            return;
        std::fprintf(stderr, "\r\033[K%s", text.toRawUTF8());
        std::fflush(stderr);
        drawn = true;
    }

    // Wipes the line, so that what is printed next starts at the left.
    void clear()
    {
        if (!drawn)
            return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        drawn = false;
    }

private:
    bool enabled;
    bool drawn = false;
};

} // namespace render
