#include "QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The pipe from the signal handler to the message thread. It is made once and never closed: a
// handler still running on another thread while the app shuts down must not write to a descriptor
// that was closed, and perhaps opened again for a file meanwhile.
struct WakePipe
{
    int readEnd = -1;
    int writeEnd = -1;
};

const WakePipe& wakePipe()
{
    static const WakePipe pipe = [] {
        WakePipe made;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0)
        {
            made.readEnd = ends[0];
            made.writeEnd = ends[1];
        }
        return made;
    }();
    return pipe;
}

// The write end while a QuitSignals lives, else -1. The handler reads it: a lock-free atomic is
// safe to read there.
std::atomic<int> handlerTarget{ -1 };
static_assert(std::atomic<int>::is_always_lock_free);

void wakeMessageThread(int)
{
    const int savedErrno = errno;
    const int fd = handlerTarget.load(std::memory_order_relaxed);
    if (fd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals(std::function<void()> callback) : onQuitRequest(std::move(callback))
{
    const auto& pipe = wakePipe();
    if (pipe.readEnd < 0)
        return; // no pipe (out of descriptors): the signals keep the handlers they have

    juce::LinuxEventLoop::registerFdCallback(pipe.readEnd, [this](int fd) { takeRequests(fd); });
    watching = true;
    handlerTarget.store(pipe.writeEnd);

    struct sigaction action{};
    action.sa_handler = wakeMessageThread;
    sigemptyset(&action.sa_mask);
    // The thread a signal lands on (the audio thread, a device's) carries on with the call it was
    // in rather than see it fail with EINTR.
    action.sa_flags = SA_RESTART;

    for (std::size_t i = 0; i < handled.size(); ++i)
    {
        if (sigaction(handled[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN)
            continue;
        installed[i] = sigaction(handled[i], &action, nullptr) == 0;
    }
}

QuitSignals::~QuitSignals()
{
    for (std::size_t i = 0; i < handled.size(); ++i)
        if (installed[i])
            sigaction(handled[i], &previous[i], nullptr);

    if (watching)
    {
        handlerTarget.store(-1);
        juce::LinuxEventLoop::unregisterFdCallback(wakePipe().readEnd);
    }
}

void QuitSignals::takeRequests(int fd)
{
    // All the bytes waiting are one request: a second signal while quitting asks for nothing more.
    bool requested = false;
    char bytes[64];
    while (::read(fd, bytes, sizeof bytes) > 0)
        requested = true;

    if (requested && onQuitRequest)
        onQuitRequest();
}
