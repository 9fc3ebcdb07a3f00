#pragma once

#include <vector>

namespace amp
{

// Brings an impulse response from its own rate to the host rate so that it keeps its sound: a
// windowed-sinc resampler (Kaiser window, 32 zero crossings each side) whose passband reaches 95 %
// of the lower rate's Nyquist frequency, followed by the gain fromRate / toRate, which keeps the
// response's level at every frequency it passes. `channels` holds each channel's first sample,
// every channel `frames` long; the result holds the channels at the new rate, all of one length
// (the response unchanged when the rates are equal or not positive, or it is empty). Runs off the
// audio thread; about half a second for ten seconds of response at 384 kHz.
std::vector<std::vector<float>> resampleImpulse(const std::vector<const float*>& channels, int frames,
                                                double fromRate, double toRate);

} // namespace amp
