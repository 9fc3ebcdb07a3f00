#pragma once

#include <atomic>

// The fade around a sound switch: the control thread asks for the output to fade out, waits until
// the audio thread has faded it to silence, lets the new sound take over, and asks for it to fade
// back in, which the audio thread does once the new sound's cabinet plays. Neither thread waits
// for the other but the control thread for the fade out, and that no longer than a few blocks
// (a host that does not process leaves nothing to fade).
//
// Between switches the fade is exactly 1, so the output is bit for bit what it is without it.
class SoundSwitch
{
public:
    // Not on the audio thread while it runs. The fade for a preparation: 1, or 0 in the middle of
    // a fade out; how long a fade out may be waited for at this rate and block size.
    void prepare(double sampleRate, int maximumBlockSize) noexcept;

    // Audio thread, at the start of each host block: takes what the control thread asked for.
    void beginBlock() noexcept { blockPhase = phase.load(std::memory_order_acquire); }
    // Audio thread, per chunk: the fade's target, given the cabinet's (1 once it plays).
    float target(float cabinetTarget) const noexcept
    {
        return blockPhase == fadesOut || (blockPhase == fadesIn && cabinetTarget < 1.0f) ? 0.0f : 1.0f;
    }
    // Audio thread, per output sample: the fade moved one step toward `target`.
    float advance(float target, float step) noexcept;
    // Audio thread, at the end of each host block: says when the fade out is complete, and when
    // the fade in is, that the switch is over.
    void endBlock() noexcept;
    float getFade() const noexcept { return fade; }

    // Control thread: fades out and waits until the output is silent; returns at once when
    // `playing` is false.
    void fadeOut(bool playing);
    // Control thread: the new sound plays; fades back in.
    void fadeIn() noexcept { phase.store(fadesIn, std::memory_order_release); }

private:
    enum Phase { plays = 0, fadesOut = 1, fadesIn = 2 };

    std::atomic<int> phase { plays };
    std::atomic<bool> silent { false };
    std::atomic<int> waitMilliseconds { 60 };
    int blockPhase = plays; // the audio thread's own
    float fade = 1.0f;      // the audio thread's own
};
