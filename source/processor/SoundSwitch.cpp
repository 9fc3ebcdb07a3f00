/*
 * Runs the audio thread's side of the switch fade and the control thread's wait for it. prepare
 * sets the fade and the wait limit, advance moves the fade one sample, and endBlock reports
 * silence or the end of the switch. fadeOut sleeps until that report or the limit.
 */
#include "SoundSwitch.h"

#include "amp/OnePole.h"

#include <juce_core/juce_core.h>

#include <algorithm>

void SoundSwitch::prepare(double sampleRate, int maximumBlockSize) noexcept
{
    fade = phase.load() == fadesOut ? 0.0f : 1.0f;
    // The fade takes 10 ms of audio; a host that processes gives it within a few blocks.
    const double blockMs = 1000.0 * static_cast<double>(std::max(1, maximumBlockSize)) / std::max(1.0, sampleRate);
    // At 48 kHz with 512-sample blocks, blockMs is about 10.67, so the wait is 40 + 42.67,
    // truncated to 82 ms.
    waitMilliseconds.store(static_cast<int>(40.0 + 4.0 * blockMs));
}

float SoundSwitch::advance(float target, float step) noexcept
{
    fade = amp::onepole::rampToward(fade, target, step);
    return fade;
}

void SoundSwitch::endBlock() noexcept
{
    if (blockPhase == fadesOut && fade == 0.0f)
        silent.store(true, std::memory_order_release);
    else if (blockPhase == fadesIn && fade == 1.0f)
    {
        int expected = fadesIn;
        // Only a fade in becomes plays; a fadesOut stored since by the control thread is left in
        // place.
        phase.compare_exchange_strong(expected, plays);
    }
}

void SoundSwitch::fadeOut(bool playing)
{
    if (!playing)
        return;
    // Cleared before the phase is published, so a true seen afterwards comes from this fade out.
    silent.store(false);
    phase.store(fadesOut, std::memory_order_release);
    const auto limit = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(std::max(0, waitMilliseconds.load()));
    while (!silent.load(std::memory_order_acquire) && juce::Time::getMillisecondCounter() < limit)
        juce::Thread::sleep(1);
}
