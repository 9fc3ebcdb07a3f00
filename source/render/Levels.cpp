/*
 * LevelMeter accumulates a running peak, a sum of squares and a sample count over any number of
 * add calls. Its RMS and dB readings are worked out from these when asked. toDecibels turns zero
 * into minus infinity, which formatDecibels prints as "-inf".
 */
#include "Levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render
{

void LevelMeter::add(const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        peakValue = std::max(peakValue, std::max(std::fabs(l), std::fabs(r)));
        // Summed in double so long files do not lose precision.
        sumOfSquares += static_cast<double>(l) * l + static_cast<double>(r) * r;
    }
    // Counts both channels' samples, so RMS is taken over both together.
    count += 2 * static_cast<std::int64_t>(numSamples);
}

double LevelMeter::rms() const noexcept
{
    // With nothing added yet, it reads zero, which is minus infinity in dB.
    return count > 0 ? std::sqrt(sumOfSquares / static_cast<double>(count)) : 0.0;
}

double LevelMeter::peakDecibels() const noexcept
{
    return toDecibels(peakValue);
}

double LevelMeter::rmsDecibels() const noexcept
{
    return toDecibels(rms());
}

double toDecibels(double linear) noexcept
{
    // For example, 0.5 gives about -6.02 dB.
    return linear > 0.0 ? 20.0 * std::log10(linear) : -std::numeric_limits<double>::infinity();
}

juce::String formatDecibels(double decibels)
{
    return std::isfinite(decibels) ? juce::String(decibels, 1) : juce::String("-inf");
}

} // namespace render
