#pragma once

// What the quality choices are measured by, for the tests and the bench: aliasing on a sine, and
// the plug-in's output at a quality for a signal.
#include "ORXProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <complex>
#include <vector>

namespace orxtest
{

// The discrete Fourier transform of any length whose factors are 2, 3 and 5 (48000, 44100 = 2^2 3^2
// 5^2 7^2 is not one), in double precision; other factors fall back to the plain sum.
inline std::vector<std::complex<double>> transform(const std::vector<std::complex<double>>& x)
{
    const std::size_t n = x.size();
    if (n <= 1)
        return x;
    std::size_t radix = 0;
    for (const std::size_t r : { std::size_t { 2 }, std::size_t { 3 }, std::size_t { 5 } })
        if (n % r == 0)
        {
            radix = r;
            break;
        }
    const double twoPi = 6.283185307179586476925286766559;
    if (radix == 0)
    {
        std::vector<std::complex<double>> out(n);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t j = 0; j < n; ++j)
                out[k] += x[j] * std::polar(1.0, -twoPi * static_cast<double>((j * k) % n) / static_cast<double>(n));
        return out;
    }
    const std::size_t m = n / radix;
    std::vector<std::vector<std::complex<double>>> parts(radix);
    for (std::size_t r = 0; r < radix; ++r)
    {
        std::vector<std::complex<double>> sub(m);
        for (std::size_t j = 0; j < m; ++j)
            sub[j] = x[j * radix + r];
        parts[r] = transform(sub);
    }
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (std::size_t r = 0; r < radix; ++r)
            sum += parts[r][k % m] * std::polar(1.0, -twoPi * static_cast<double>((r * k) % n) / static_cast<double>(n));
        out[k] = sum;
    }
    return out;
}

// The plug-in's output (both channels) for a mono signal at a rate and quality, with the
// settings given as parameter IDs and plain values, in blocks of 512.
inline std::vector<std::vector<float>> playAtQuality(const std::vector<float>& in, double rate, amp::Quality quality,
                                                     const std::vector<std::pair<const char*, float>>& settings = {})
{
    ORXProcessor p;
    p.set("quality", static_cast<float>(quality));
    for (const auto& [id, value] : settings)
        p.set(id, value);
    constexpr int block = 512;
    p.prepareToPlay(rate, block);
    std::vector<std::vector<float>> out(2, std::vector<float>(in.size()));
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < in.size(); start += block)
    {
        const int n = static_cast<int>(std::min<std::size_t>(block, in.size() - start));
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, in.data() + start, n);
        p.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n, out[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(start));
    }
    return out;
}

// The aliasing figure: a 4 s sine at -12 dBFS at `tone` Hz (a whole number) into the plug-in at
// 48 kHz, cabinet off, Wall at 0, everything else at its default; over 2 s to 3 s of both
// channels, the energy below 20 kHz that is not a harmonic of the sine (each harmonic, the one
// just above 20 kHz too, takes the three bins either side of it), relative to the whole energy,
// in dB. One second at a whole rate puts every harmonic and every product of the sine with the
// oversampling rates on a bin of its own, so nothing leaks from one to another.
inline double aliasingDecibels(amp::Quality quality, double tone)
{
    constexpr double rate = 48000.0;
    const auto length = static_cast<std::size_t>(4.0 * rate);
    std::vector<float> sine(length);
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    for (std::size_t i = 0; i < length; ++i)
        sine[i] = static_cast<float>(amplitude * std::sin(6.283185307179586 * tone * static_cast<double>(i) / rate));
    const auto out = playAtQuality(sine, rate, quality,
                                   { { "cab", static_cast<float>(orx::cabinetOffChoice) }, { "wall", 0.0f } });

    const auto second = static_cast<std::size_t>(rate);
    double aliasing = 0.0, total = 0.0;
    for (const auto& channel : out)
    {
        std::vector<std::complex<double>> x(second);
        for (std::size_t i = 0; i < second; ++i)
            x[i] = channel[2 * second + i];
        const auto spectrum = transform(x);
        for (std::size_t k = 0; k <= second / 2; ++k)
        {
            const double power = std::norm(spectrum[k]) * (k == 0 || k == second / 2 ? 1.0 : 2.0);
            total += power;
            if (static_cast<double>(k) >= 20000.0)
                continue;
            const double nearest = std::round(static_cast<double>(k) / tone) * tone;
            if (std::abs(static_cast<double>(k) - nearest) > 3.0)
                aliasing += power;
        }
    }
    return 10.0 * std::log10(std::max(aliasing, 1.0e-300) / total);
}

} // namespace orxtest
