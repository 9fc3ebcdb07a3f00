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

// Brings a built-in cabinet's response to the host rate exactly as release 0.1.2's convolution
// did through the framework's resampler (ResamplingAudioSource over a MemoryAudioSource): linear
// interpolation at `ratio` input samples per output sample, after a second-order low-pass at the
// output's Nyquist frequency going down in rate, before it on the output going up. `length`
// samples come out; past its `frames` the response reads as silence. The framework takes a filter
// output within 1e-8 of zero as zero on x86 processors only; this does so on every machine, so
// that an ARM machine computes the very samples of an x86 one, and those of release 0.1.2.
std::vector<float> resampleAsFramework(const float* response, int frames, double ratio, int length);

} // namespace amp
