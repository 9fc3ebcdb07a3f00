#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace orx
{

// Brings an impulse response from its own rate to the host rate so that it keeps its sound: a
// windowed-sinc resampler (Kaiser window, 32 zero crossings each side) whose passband reaches 95 %
// of the lower rate's Nyquist frequency, followed by the gain fromRate / toRate, which keeps the
// response's level at every frequency it passes. Runs off the audio thread; about half a second
// for ten seconds of response at 384 kHz.
juce::AudioBuffer<float> resampleImpulse(const juce::AudioBuffer<float>& response, double fromRate, double toRate);

} // namespace orx
