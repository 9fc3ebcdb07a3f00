#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace orxtest
{

// A plucked low-E string as a guitar pickup delivers it: a decaying sawtooth-rich tone with a
// bright attack, about 0.3 peak, restruck every `noteSeconds`.
inline std::vector<float> pluckedString(double rate, double seconds, double frequency = 82.41,
                                        double noteSeconds = 1.0, float level = 0.3f)
{
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(n);
    const double twoPi = 6.283185307179586;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double tn = std::fmod(t, noteSeconds);
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin(twoPi * frequency * h * t) / h * std::exp(-tn * (1.5 + 0.6 * h));
        out[i] = static_cast<float>(level * 0.6 * v);
    }
    return out;
}

// Deterministic pseudo-random numbers for tests.
struct Lcg
{
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    float uniform() { return static_cast<float>(next()) / 2147483648.0f; } // [0, 1)
};

} // namespace orxtest
