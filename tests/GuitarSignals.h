#pragma once

// Guitar-like test signals for the live-rig stages: plucked notes built from their partials, with
// hum and hiss between them, as a pickup straight into an interface delivers them.

#include <cmath>
#include <cstdint>
#include <vector>

namespace guitar
{

inline constexpr double twoPi = 6.283185307179586;

// The frequency of a MIDI note (69 = A4) in equal temperament at a reference pitch, detuned by
// `cents`.
inline double noteFrequency(int midiNote, double cents = 0.0, double reference = 440.0)
{
    return reference * std::pow(2.0, (midiNote - 69 + cents / 100.0) / 12.0);
}

struct Pluck
{
    double frequency = 110.0; // of the fundamental, Hz
    double peak = 0.3;        // roughly the first peak's height
    // Each partial's deviation from k times the fundamental, in cents; empty for harmonic
    // partials. Strings are stiff: their upper partials run sharp.
    std::vector<double> partialCents;
    double phaseSeed = 0.0;
};

// n samples of one plucked note from its first sample: up to 16 partials below 45 % of the rate,
// amplitude 1/k, each decaying faster than the one below (a string's upper partials die first),
// and 2 ms of pick noise at the start.
inline std::vector<float> pluck(const Pluck& p, double rate, std::size_t n)
{
    std::vector<float> out(n, 0.0f);
    std::uint64_t noise = 0x2545f4914f6cdd1dull;
    for (int k = 1; k <= 16; ++k)
    {
        const double cents = static_cast<std::size_t>(k - 1) < p.partialCents.size()
                                 ? p.partialCents[static_cast<std::size_t>(k - 1)]
                                 : 0.0;
        const double f = k * p.frequency * std::pow(2.0, cents / 1200.0);
        if (f > 0.45 * rate)
            break;
        const double phase = p.phaseSeed * k * 1.7;
        const double decay = 1.2 + 0.5 * k; // per second
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(i) / rate;
            out[i] += static_cast<float>(0.55 * p.peak / k * std::exp(-decay * t) *
                                         std::sin(twoPi * f * t + phase));
        }
    }
    const auto pickSamples = static_cast<std::size_t>(0.002 * rate);
    for (std::size_t i = 0; i < pickSamples && i < n; ++i)
    {
        noise = noise * 6364136223846793005ull + 1442695040888963407ull;
        const double white = static_cast<double>(noise >> 11) / 9007199254740992.0 * 2.0 - 1.0;
        out[i] += static_cast<float>(0.1 * p.peak * white * (1.0 - static_cast<double>(i) / pickSamples));
    }
    return out;
}

// Hum (the mains at 50 Hz with its odd harmonics) and white hiss, at RMS levels in dBFS.
inline std::vector<float> humAndHiss(double rate, std::size_t n, double humDecibels, double hissDecibels,
                                     std::uint64_t seed = 1)
{
    std::vector<float> out(n);
    const double hum = std::pow(10.0, humDecibels / 20.0) * std::sqrt(2.0) / std::sqrt(1.0 + 0.25 + 0.0625);
    // Uniform white noise has an RMS of 1/sqrt(3) of its peak.
    const double hiss = std::pow(10.0, hissDecibels / 20.0) * std::sqrt(3.0);
    std::uint64_t state = 0x9e3779b97f4a7c15ull ^ seed;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double white = static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
        out[i] = static_cast<float>(hum * (std::sin(twoPi * 50.0 * t) + 0.5 * std::sin(twoPi * 150.0 * t) +
                                           0.25 * std::sin(twoPi * 250.0 * t)) +
                                    hiss * white);
    }
    return out;
}

// A phrase: notes struck at the given times over hum and hiss, each note lasting `noteSeconds`
// and then stopped by the hand (a 30 ms fade), silence of the strings but not of the pickup
// between them.
struct Phrase
{
    std::vector<float> samples;
    std::vector<std::size_t> onsets; // first sample of each note
    std::vector<std::size_t> ends;   // first sample after each note's fade
    std::vector<float> clean;        // the notes alone, without hum and hiss
};

inline Phrase phrase(double rate, double seconds, const std::vector<double>& onsetsSeconds,
                     double noteSeconds, const std::vector<double>& frequencies, double peak,
                     double humDecibels, double hissDecibels)
{
    Phrase result;
    const auto n = static_cast<std::size_t>(seconds * rate);
    result.samples = humAndHiss(rate, n, humDecibels, hissDecibels);
    result.clean.assign(n, 0.0f);
    const auto length = static_cast<std::size_t>(noteSeconds * rate);
    const auto fade = static_cast<std::size_t>(0.03 * rate);
    for (std::size_t k = 0; k < onsetsSeconds.size(); ++k)
    {
        Pluck p;
        p.frequency = frequencies[k % frequencies.size()];
        p.peak = peak;
        p.phaseSeed = 0.37 * static_cast<double>(k);
        const auto note = pluck(p, rate, length + fade);
        const auto onset = static_cast<std::size_t>(onsetsSeconds[k] * rate);
        for (std::size_t i = 0; i < note.size() && onset + i < n; ++i)
        {
            const double g = i < length ? 1.0 : 1.0 - static_cast<double>(i - length) / fade;
            result.clean[onset + i] += static_cast<float>(g * note[i]);
            result.samples[onset + i] += static_cast<float>(g * note[i]);
        }
        result.onsets.push_back(onset);
        result.ends.push_back(std::min(n, onset + note.size()));
    }
    return result;
}

} // namespace guitar
