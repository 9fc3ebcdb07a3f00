/*
 * Converts impulse responses between sample rates in two ways. resampleImpulse builds a table of
 * one half of a Kaiser-windowed sinc on its first call. For each output sample it interpolates
 * weights from that table across the input samples within reach of that output's position, sums
 * every channel with the same weights and scales the result. resampleAsFramework pads the response
 * with silence to the length one block reads. It then applies a second-order low-pass before
 * linear interpolation when the rate goes down and after it when the rate goes up, stepping a
 * fractional read position by the ratio.
 */
#include "ImpulseResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace amp
{
namespace
{

constexpr int zeroCrossings = 32;     // each side of the kernel's centre
constexpr int tableSteps = 512;       // kernel values per zero crossing, linearly interpolated
constexpr double passband = 0.95;     // of the lower rate's Nyquist frequency
constexpr double kaiserBeta = 9.0;    // stopband about 90 dB down
constexpr double pi = 3.141592653589793238;

// Modified Bessel function of order zero by its power series: each term is the last one times (x /
// 2k)^2, stopping once a term falls below 1e-17 of the sum, or after 49 terms.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1.0e-17 * sum)
            break;
    }
    return sum;
}

// sinc(u) * kaiser(u / zeroCrossings) at u = i / tableSteps, for i = 0 .. zeroCrossings * tableSteps.
std::vector<double> kernelTable()
{
    // Indices 0 .. zeroCrossings * tableSteps are written, plus one spare zero; interpolation
    // below reads at most index zeroCrossings * tableSteps.
    std::vector<double> table(static_cast<std::size_t>(zeroCrossings * tableSteps + 2), 0.0);
    const double norm = besselI0(kaiserBeta);
    for (int i = 0; i <= zeroCrossings * tableSteps; ++i)
    {
        const double u = static_cast<double>(i) / tableSteps;
        // At i == 0 the quotient would be 0 / 0; the sinc's limit there is 1.
        const double sinc = i == 0 ? 1.0 : std::sin(pi * u) / (pi * u);
        const double r = u / zeroCrossings;
        // The window is I0(beta sqrt(1 - r^2)) / I0(beta): 1 at the centre, 1 / I0(beta) at the
        // last zero crossing. The max keeps rounding at r = 1 from taking a negative root.
        table[static_cast<std::size_t>(i)] = sinc * besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    return table;
}

} // namespace

std::vector<std::vector<float>> resampleImpulse(const std::vector<const float*>& response, int frames,
                                                double fromRate, double toRate)
{
    const int channels = static_cast<int>(response.size());
    // Equal rates, no frames, or a rate that is not positive (NaN fails > 0 too) return each
    // channel copied unchanged; a negative frame count gives empty channels.
    if (fromRate == toRate || frames <= 0 || !(fromRate > 0.0) || !(toRate > 0.0))
    {
        std::vector<std::vector<float>> same;
        for (const float* x : response)
            same.emplace_back(x, x + std::max(0, frames));
        return same;
    }

    // Initialised once, on the first call, and reused by every later call.
    static const auto table = kernelTable();
    // The kernel in time: cutoff fc, sinc(2 fc t) scaled by 2 fc / fromRate so that a constant
    // input keeps its value; it spans zeroCrossings / (2 fc) each side.
    const double cutoff = 0.5 * passband * std::min(fromRate, toRate);
    const double unitsPerInputSample = 2.0 * cutoff / fromRate; // kernel argument u per input sample
    // For 48 kHz to 44.1 kHz, unitsPerInputSample is 41895 / 48000 = 0.8728, and scale is 0.8728 *
    // 1.0884 = 0.95.
    const double scale = unitsPerInputSample * (fromRate / toRate);
    // Input samples each side inside the kernel: 32 / 0.8728 = 36.7, rounded up to 37.
    const int reach = static_cast<int>(std::ceil(zeroCrossings / unitsPerInputSample));
    // Rounds up, at least 1: 1000 frames from 48 kHz to 44.1 kHz give ceil(918.75) = 919.
    const int outFrames = std::max(1, static_cast<int>(std::ceil(static_cast<double>(frames) * toRate / fromRate)));

    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels),
                                        std::vector<float>(static_cast<std::size_t>(outFrames), 0.0f));
    std::vector<double> weights;
    for (int n = 0; n < outFrames; ++n)
    {
        const double centre = static_cast<double>(n) * fromRate / toRate; // in input samples
        // Indices outside the response are left out of the sum, so the signal reads as zero past
        // either end.
        const int first = std::max(0, static_cast<int>(std::ceil(centre)) - reach);
        const int last = std::min(frames - 1, static_cast<int>(std::floor(centre)) + reach);
        weights.clear();
        for (int k = first; k <= last; ++k)
        {
            // Distance in table steps; the kernel is symmetric, so only its right half is
            // tabulated.
            const double position = std::abs(centre - k) * unitsPerInputSample * tableSteps;
            const auto index = static_cast<std::size_t>(position);
            // Because reach is rounded up, the outermost samples can lie at or past the last zero
            // crossing, where the kernel is zero.
            if (index >= static_cast<std::size_t>(zeroCrossings * tableSteps))
            {
                weights.push_back(0.0);
                continue;
            }
            const double fraction = position - static_cast<double>(index);
            weights.push_back(table[index] + fraction * (table[index + 1] - table[index]));
        }
        // The weights depend only on the output position, so they are computed once and shared by
        // every channel.
        for (int c = 0; c < channels; ++c)
        {
            const float* x = response[static_cast<std::size_t>(c)];
            double sum = 0.0;
            for (int k = first; k <= last; ++k)
                sum += weights[static_cast<std::size_t>(k - first)] * x[k];
            out[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)] = static_cast<float>(sum * scale);
        }
    }
    return out;
}

namespace
{
// The framework's roundToInt: to nearest, ties to even, through the rounding shifter 1.5 * 2^52.
int roundLikeFramework(double value)
{
    const double shifted = value + 6755399441055744.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &shifted, sizeof bits);
    // After the shift the integer sits in the mantissa's low bits, so the low 32 bits read as the
    // rounded value, negatives included.
    return static_cast<int>(static_cast<std::uint32_t>(bits & 0xffffffffu));
}

// Its second-order low-pass, with coefficients and steps in the framework's order.
struct FrameworkLowPass
{
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c4 = 0.0, c5 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    explicit FrameworkLowPass(double ratio)
    {
        constexpr double sqrt2 = 1.4142135623730950488;
        // The corner as a fraction of the input rate: 0.5 / ratio going down, 0.5 * ratio going
        // up, floored at 0.001 before the tangent.
        const double proportionalRate = ratio > 1.0 ? 0.5 / ratio : 0.5 * ratio;
        const double n = 1.0 / std::tan(pi * std::max(0.001, proportionalRate));
        const double nSquared = n * n;
        // Bilinear-transform Butterworth low-pass with n = cot(pi * corner).
        const double scale = 1.0 / (1.0 + sqrt2 * n + nSquared);
        c0 = scale;
        c1 = scale * 2.0;
        c2 = scale;
        c4 = scale * 2.0 * (1.0 - nSquared);
        c5 = scale * (1.0 - sqrt2 * n + nSquared);
    }

    void run(float* samples, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const double in = samples[i];
            double out = c0 * in + c1 * x1 + c2 * x2 - c4 * y1 - c5 * y2;
            // The negated form also turns NaN into 0, since both comparisons fail for it.
            if (!(out < -1.0e-8 || out > 1.0e-8)) // the framework's x86 snap, on every machine
                out = 0.0;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            samples[i] = static_cast<float>(out);
        }
    }
};
} // namespace

std::vector<float> resampleAsFramework(const float* response, int frames, double ratio, int length)
{
    const int count = std::max(0, length);
    // What the framework reads for one block of `count` outputs: the response, then silence.
    const int needed = roundLikeFramework(count * ratio) + 3;
    std::vector<float> input(static_cast<std::size_t>(std::max(needed, 2)), 0.0f);
    // At most `needed` samples are copied: a longer response is cut, and a shorter one leaves
    // zeros behind it.
    std::copy(response, response + std::clamp(frames, 0, needed), input.begin());

    FrameworkLowPass filter(ratio);
    // Going down in rate, the input is filtered first; within 0.0001 of 1, no filtering runs at
    // all.
    if (ratio > 1.0001)
        filter.run(input.data(), input.size());

    std::vector<float> out(static_cast<std::size_t>(count), 0.0f);
    std::size_t position = 0;
    double offset = 0.0;
    for (auto& y : out)
    {
        const float alpha = static_cast<float>(offset);
        y = input[position] + alpha * (input[position + 1] - input[position]);
        offset += ratio;
        // The position advances by the whole part of the accumulated offset: at ratio 2.5 it moves
        // 2, then 3, alternately.
        while (offset >= 1.0)
        {
            ++position;
            offset -= 1.0;
        }
    }

    if (ratio < 0.9999)
        filter.run(out.data(), out.size());
    return out;
}

} // namespace amp
