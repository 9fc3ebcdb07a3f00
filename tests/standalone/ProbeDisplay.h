#pragma once

// The standalone app's window on an X display, for standalone_probe: found by its title and
// clicked through the XTEST extension, the way a user's mouse would. Plain Xlib, no JUCE.

namespace probe
{
// Waits up to `seconds` for a mapped top-level window titled `title` on $DISPLAY; true when one is
// there. Its size goes to `width` and `height`.
bool waitForWindow(const char* title, double seconds, int& width, int& height);

// Moves the pointer to (x, y) in the window titled `title` and clicks the left button there.
bool clickInWindow(const char* title, int x, int y);
} // namespace probe
