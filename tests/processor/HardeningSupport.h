#pragma once

// Helpers for the hardening tests: a guitar that plays for as long as a test needs, a block
// driver that records what the host would receive, and the scale of the long tests.
#include "ORXProcessor.h"
#include "TestScale.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace orxtest
{

// A guitarist picking single notes and double stops for as long as asked: Karplus-Strong plucked
// strings between low E (82 Hz) and the 12th fret of the high E string (660 Hz), struck every
// 0.15 to 1.2 s at 0.05 to 0.5 peak, each ringing on as the next is struck. Deterministic for a
// seed; one sample at a time, so hours of it cost no memory.
class Guitar
{
public:
    explicit Guitar(double sampleRate, std::uint64_t seed = 1) : rate(sampleRate)
    {
        random.state ^= seed * 0x9e3779b97f4a7c15ull;
        for (auto& s : strings)
            s.line.assign(static_cast<std::size_t>(rate / 60.0) + 2, 0.0f);
    }

    float next()
    {
        if (untilNextNote <= 0)
            strike();
        --untilNextNote;
        float sum = 0.0f;
        for (auto& s : strings)
        {
            if (s.length == 0)
                continue;
            const std::size_t i = s.position;
            const std::size_t j = i + 1 == s.length ? 0 : i + 1;
            // Averaging two neighbours is the string's loss; 0.998 its slow decay.
            const float y = 0.998f * 0.5f * (s.line[i] + s.line[j]);
            s.line[i] = y;
            s.position = j;
            sum += y;
        }
        return sum;
    }

    // Fills `out` with the next samples.
    void fill(float* out, int n)
    {
        for (int i = 0; i < n; ++i)
            out[i] = next();
    }

private:
    struct String
    {
        std::vector<float> line;
        std::size_t length = 0;
        std::size_t position = 0;
    };

    void strike()
    {
        const int notes = random.uniform() < 0.3f ? 2 : 1;
        for (int k = 0; k < notes; ++k)
        {
            auto& s = strings[nextString];
            nextString = (nextString + 1) % strings.size();
            const int semitones = static_cast<int>(random.uniform() * 36.0f); // E2 .. E5
            const double frequency = 82.41 * std::pow(2.0, semitones / 12.0);
            s.length = std::min(s.line.size(), static_cast<std::size_t>(rate / frequency));
            s.position = 0;
            const float level = 0.05f + 0.45f * random.uniform();
            // A pick attack: white noise, slightly smoothed.
            float previous = 0.0f;
            for (std::size_t i = 0; i < s.length; ++i)
            {
                const float noise = 2.0f * random.uniform() - 1.0f;
                previous = 0.5f * (noise + previous);
                s.line[i] = level * previous;
            }
        }
        untilNextNote = static_cast<long>(rate * (0.15 + 1.05 * random.uniform()));
    }

    double rate;
    Lcg random;
    std::vector<String> strings = std::vector<String>(4);
    std::size_t nextString = 0;
    long untilNextNote = 0;
};

// One host block through the processor on a two-channel buffer; the input goes in channel 0.
inline void processInto(ORXProcessor& p, juce::AudioBuffer<float>& buffer, const float* input, int n)
{
    juce::MidiBuffer midi;
    buffer.setSize(2, n, false, false, true);
    for (int i = 0; i < n; ++i)
    {
        buffer.setSample(0, i, input[i]);
        buffer.setSample(1, i, 0.0f);
    }
    p.processBlock(buffer, midi);
}

// The largest |sample| of both channels, or infinity when any sample is not finite.
inline float peakOrInfinity(const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample(c, i);
            if (!std::isfinite(v))
                return std::numeric_limits<float>::infinity();
            peak = std::max(peak, std::fabs(v));
        }
    return peak;
}

// Writes a plain value the way a host's automation does: normalised, notifying listeners.
inline void automate(ORXProcessor& p, int parameterIndex, float normalised)
{
    p.getParameters()[parameterIndex]->setValueNotifyingHost(normalised);
}

} // namespace orxtest
