#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The demo's picture: one row per track (the DI first, then each voice), with the waveform on
// the left and the long-term average spectrum on the right. Drawn into an image with JUCE's
// software renderer, so it needs no display.
namespace render
{

struct PictureTrack
{
    juce::String title;    // "Lead"
    juce::String subtitle; // "V30 / SM57"
    juce::String levels;   // "peak -6.8 dBFS, RMS -20.9 dBFS"
    std::vector<float> mono; // the mean of left and right
};

// The first track is the reference (the DI); its spectrum is drawn faintly under the others.
juce::Image drawDemoPicture(const std::vector<PictureTrack>& tracks, double sampleRate);

// Long-term average spectrum: the power of Hann-windowed, half-overlapping frames averaged over
// the whole track, in dB where a sine of amplitude A reads 20 log10(A). There are
// 2^fftOrder / 2 + 1 bins; bin k is at k * sampleRate / 2^fftOrder Hz.
std::vector<float> longTermSpectrum(const std::vector<float>& signal, int fftOrder);

} // namespace render
