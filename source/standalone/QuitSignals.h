#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <functional>
#include <signal.h>

// Quits the standalone app the way its close button does when the system or the terminal asks it
// to stop: SIGTERM (a logout or a shutdown, a session or service manager, `kill`), SIGHUP (its
// terminal went away) and SIGINT (Ctrl+C). The request reaches the message thread, which saves
// the state and the settings and quits through the message loop.
//
// A signal may arrive on any of the app's threads, between any two instructions of it, so the
// handler does only what is safe there: it writes one byte to a non-blocking pipe (write() is
// async-signal-safe; a full pipe just fails, the byte before it already wakes the reader) and puts
// errno back. The pipe's other end is watched by the message thread's event loop, which sleeps in
// poll() on it beside the display connection: it wakes at once, whichever thread took the signal,
// and calls `onQuitRequest`. Nothing runs at rest: no timer, no polling.
//
// JUCE sets its own SIGINT handler when the message manager starts (a flag its loop reads when it
// next wakes); this one takes its place while it lives. A signal that was ignored when the app was
// started (`nohup` ignores SIGHUP) stays ignored. The handlers before are put back on destruction.
class QuitSignals
{
public:
    static constexpr std::array<int, 3> handled{ SIGTERM, SIGHUP, SIGINT };

    // Message thread, with the message manager running; `onQuitRequest` is called there.
    explicit QuitSignals(std::function<void()> onQuitRequest);
    ~QuitSignals();

private:
    void takeRequests(int fd);

    std::function<void()> onQuitRequest;
    std::array<struct sigaction, handled.size()> previous{};
    std::array<bool, handled.size()> installed{};
    bool watching = false;

    JUCE_DECLARE_NON_COPYABLE(QuitSignals)
};
