/*
 * Finds the app's window among the root window's viewable children by its WM name, and drives it
 * through XTEST. Each public function opens its own display connection through Connection, which
 * closes it when the function returns, so calls share no state. waitForWindow polls every 50 ms
 * until the window appears or its deadline passes. clickInWindow turns window coordinates into
 * root coordinates, then fakes a move, a press and a release, syncing after each so the server
 * gets them in that order.
 */
#include "ProbeDisplay.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace probe
{
namespace
{
struct Connection
{
    // Null when $DISPLAY cannot be opened; every caller checks this before using the connection.
    Display* display = XOpenDisplay(nullptr);
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

// The title's bytes, whatever text type the window names it in (JUCE's are UTF-8): an ASCII title
// compares the same in all of them.
bool hasTitle(Display* display, Window window, const char* title)
{
    XTextProperty name{};
    if (XGetWMName(display, window, &name) == 0 || name.value == nullptr)
        return false;
    // Format 8 means nitems counts bytes, and the length is compared first, so memcmp never reads
    // past either buffer.
    const bool same = name.format == 8 && name.nitems == std::strlen(title) &&
                      std::memcmp(name.value, title, name.nitems) == 0;
    XFree(name.value);
    return same;
}

// The root's mapped child titled `title`, or 0.
Window findWindow(Display* display, const char* title)
{
    Window root = DefaultRootWindow(display), parent = 0, found = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are searched, not their descendants; root is overwritten
    // with the root the server reports.
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
        return 0;
    // The found == 0 test stops the loop at the first match.
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && hasTitle(display, children[i], title))
            found = children[i];
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

void pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace

bool waitForWindow(const char* title, double seconds, int& width, int& height)
{
    Connection d;
    if (d.display == nullptr)
        return false;
    // The deadline is checked only after a failed search, so zero seconds still searches once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        if (const auto window = findWindow(d.display, title))
        {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(d.display, window, &attributes) != 0)
            {
                width = attributes.width;
                height = attributes.height;
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > until)
            return false;
        pause(50);
    }
}

bool clickInWindow(const char* title, int x, int y)
{
    Connection d;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (d.display == nullptr || !XTestQueryExtension(d.display, &eventBase, &errorBase, &major, &minor))
        return false;
    const auto window = findWindow(d.display, title);
    if (window == 0)
        return false;

    int rootX = 0, rootY = 0;
    Window child = 0;
    // x and y are relative to the window's origin; the child output is not used.
    XTranslateCoordinates(d.display, window, DefaultRootWindow(d.display), x, y, &rootX, &rootY, &child);

    // Over the spot first, as a hand would, then down and up.
    XTestFakeMotionEvent(d.display, DefaultScreen(d.display), rootX, rootY, CurrentTime);
    XSync(d.display, False);
    // The pause gives the app time to see the pointer at the spot before the press.
    pause(100);
    XTestFakeButtonEvent(d.display, Button1, True, CurrentTime);
    XSync(d.display, False);
    pause(50);
    XTestFakeButtonEvent(d.display, Button1, False, CurrentTime);
    XSync(d.display, False);
    return true;
}
} // namespace probe
