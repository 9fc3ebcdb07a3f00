#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Peak and RMS of a stereo signal, accumulated block by block, in dBFS. Both channels count
// together: RMS is taken over every sample of both, so a full-scale sine on both channels reads
// 0 dBFS peak and -3.01 dBFS RMS.
namespace render
{

class LevelMeter
{
public:
    void add(const float* left, const float* right, int numSamples) noexcept;

    float peak() const noexcept { return peakValue; }
    double rms() const noexcept;
    // Silence reads as minus infinity.
    double peakDecibels() const noexcept;
    double rmsDecibels() const noexcept;

private:
    float peakValue = 0.0f;
    double sumOfSquares = 0.0;
    std::int64_t count = 0;
};

double toDecibels(double linear) noexcept;
// "-12.3" with one decimal, or "-inf" for silence.
juce::String formatDecibels(double decibels);

} // namespace render
