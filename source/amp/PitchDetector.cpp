#include "PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace amp
{

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 2.0 * pi;

// Fourth-order Butterworth low-pass as two second-order sections, corner at 30 % of the analysis
// rate: the highest fundamental passes untouched, and whatever would fold back below the corner
// (from 70 % of the analysis rate up) is 29 dB or more down.
constexpr double butterworthQ1 = 0.5411961001461970;
constexpr double butterworthQ2 = 1.3065629648763766;
constexpr double lowPassFraction = 0.3;

// Analysis-rate samples kept: the longest stretch analysed (two windows of five periods of 40 Hz
// at 22050 Hz, a quarter window apart) is about 3500.
constexpr std::size_t historyCapacity = 8192;

// YIN: a normalised dip below this shows a note; once shown, the note stays while the dip is
// below the second.
constexpr double appearingDip = 0.15;
constexpr double remainingDip = 0.3;
// Levels, as RMS with full scale 1: -60 dBFS to show a note, -66 dBFS to keep it.
constexpr double appearingLevel = 0.001;
constexpr double remainingLevel = 0.0005;

// The fine step: windows of this many periods, and no shorter than this.
constexpr double periodsPerWindow = 5.0;
constexpr double shortestWindowSeconds = 0.04;
// The fine step trusts the fundamental only when its amplitude is at least this fraction of the
// stretch's RMS and its answer lands within this fraction of the first step's; otherwise the
// first step's answer stands.
constexpr double weakestFundamental = 0.05;
constexpr double largestCorrection = 0.03;

// Answers averaged: only while all lie within this many cents of the newest.
constexpr double averagedCents = 3.0;

// Blackman-Harris, four terms (-92 dB side lobes).
constexpr double bh0 = 0.35875, bh1 = 0.48829, bh2 = 0.14128, bh3 = 0.01168;

// Filter states below this are set to zero, so that silence never reaches subnormal numbers.
constexpr double negligible = 1.0e-30;

// Coefficients of a second-order low-pass (bilinear transform, corner prewarped).
void designLowPass(double fc, double fs, double q, double& b0, double& b1, double& b2, double& a1, double& a2)
{
    const double w = twoPi * fc / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    b0 = (1.0 - c) / 2.0 / a0;
    b1 = (1.0 - c) / a0;
    b2 = b0;
    a1 = -2.0 * c / a0;
    a2 = (1.0 - alpha) / a0;
}

// Phase difference wrapped to [-pi, pi].
double wrapped(double phase) noexcept
{
    return std::remainder(phase, twoPi);
}
} // namespace

double PitchDetector::Biquad::process(double x) noexcept
{
    // Transposed direct form II.
    const double y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}

void PitchDetector::prepare(double hostRate)
{
    const double rate = hostRate > 0.0 && std::isfinite(hostRate) ? hostRate : 48000.0;
    decimation = std::max(1, static_cast<int>(std::floor(rate / lowestAnalysisRate)));
    analysisRate = rate / decimation;
    const double corner = lowPassFraction * analysisRate;
    designLowPass(corner, rate, butterworthQ1, lowPass1.b0, lowPass1.b1, lowPass1.b2, lowPass1.a1,
                  lowPass1.a2);
    designLowPass(corner, rate, butterworthQ2, lowPass2.b0, lowPass2.b1, lowPass2.b2, lowPass2.a1,
                  lowPass2.a2);

    history.assign(historyCapacity, 0.0);
    historyMask = historyCapacity - 1;
    latest.assign(historyCapacity, 0.0);
    const int maxLag = static_cast<int>(std::ceil(analysisRate / lowestHz));
    difference.assign(static_cast<std::size_t>(maxLag) + 2, 0.0);
    window.assign(historyCapacity, 0.0);
    windowLength = 0;
    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0);
    written = 0;
    phaseOfDecimation = 0;
    lowPass1.s1 = lowPass1.s2 = lowPass2.s1 = lowPass2.s2 = 0.0;
    pitched = false;
    recent[0] = recent[1] = recent[2] = 0.0;
}

void PitchDetector::push(const float* samples, int n) noexcept
{
    if (history.empty())
        return;
    for (int i = 0; i < n; ++i)
    {
        const double x = std::isfinite(samples[i]) ? static_cast<double>(samples[i]) : 0.0;
        const double y = lowPass2.process(lowPass1.process(x));
        if (++phaseOfDecimation >= decimation)
        {
            phaseOfDecimation = 0;
            history[written & historyMask] = y;
            ++written;
        }
    }
    for (auto* s : { &lowPass1.s1, &lowPass1.s2, &lowPass2.s1, &lowPass2.s2 })
        if (std::fabs(*s) < negligible)
            *s = 0.0;
}

void PitchDetector::copyLatest(int n) noexcept
{
    const std::size_t count = std::min(static_cast<std::size_t>(n), historyCapacity);
    const std::size_t first = written - count; // wraps like the index itself
    for (std::size_t i = 0; i < count; ++i)
        latest[i] = history[(first + i) & historyMask];
}

double PitchDetector::coarsePeriod(int maxLag, int minLag, int span, double& aperiodicity) noexcept
{
    // latest[0 .. span + maxLag) holds the stretch: `span` samples compared with the same number `lag` later.
    const double* x = latest.data();
    double running = 0.0;
    difference[0] = 1.0;
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int j = 0; j < span; ++j)
        {
            const double d = x[j] - x[j + lag];
            sum += d * d;
        }
        running += sum;
        // Cumulative mean normalised difference.
        difference[static_cast<std::size_t>(lag)] = running > 0.0 ? sum * lag / running : 1.0;
    }

    int best = -1;
    for (int lag = minLag; lag < maxLag; ++lag)
    {
        if (difference[static_cast<std::size_t>(lag)] < appearingDip)
        {
            while (lag + 1 < maxLag &&
                   difference[static_cast<std::size_t>(lag) + 1] < difference[static_cast<std::size_t>(lag)])
                ++lag;
            best = lag;
            break;
        }
    }
    if (best < 0)
    {
        best = minLag;
        for (int lag = minLag; lag < maxLag; ++lag)
            if (difference[static_cast<std::size_t>(lag)] < difference[static_cast<std::size_t>(best)])
                best = lag;
    }
    aperiodicity = difference[static_cast<std::size_t>(best)];

    const double before = difference[static_cast<std::size_t>(best) - 1];
    const double at = difference[static_cast<std::size_t>(best)];
    const double after = difference[static_cast<std::size_t>(best) + 1];
    const double curvature = before - 2.0 * at + after;
    double shift = curvature > 0.0 ? 0.5 * (before - after) / curvature : 0.0;
    shift = std::clamp(shift, -0.5, 0.5);
    return best + shift;
}

double PitchDetector::fundamentalFrequency(double coarseHz) noexcept
{
    const double period = analysisRate / coarseHz;
    int length = static_cast<int>(
        std::lround(std::max(periodsPerWindow * period, shortestWindowSeconds * analysisRate)));
    int hop = std::max(static_cast<int>(std::lround(period)), length / 4);
    if (length + hop > static_cast<int>(historyCapacity))
        return coarseHz;
    copyLatest(length + hop);

    if (length != windowLength)
    {
        for (int n = 0; n < length; ++n)
        {
            const double t = twoPi * n / (length - 1);
            window[static_cast<std::size_t>(n)] =
                bh0 - bh1 * std::cos(t) + bh2 * std::cos(2.0 * t) - bh3 * std::cos(3.0 * t);
        }
        windowLength = length;
    }

    double omega = twoPi * coarseHz / analysisRate;
    double energy = 0.0;
    for (int n = 0; n < length + hop; ++n)
        energy += latest[static_cast<std::size_t>(n)] * latest[static_cast<std::size_t>(n)];
    const double rms = std::sqrt(energy / (length + hop));
    double windowSum = 0.0;
    for (int n = 0; n < length; ++n)
        windowSum += window[static_cast<std::size_t>(n)];

    // Two passes: the second demodulates at the first one's answer.
    for (int pass = 0; pass < 2; ++pass)
    {
        const double stepRe = std::cos(omega), stepIm = -std::sin(omega);
        double re = 1.0, im = 0.0;
        double re1 = 0.0, im1 = 0.0, re2 = 0.0, im2 = 0.0;
        for (int n = 0; n < length; ++n)
        {
            const double w = window[static_cast<std::size_t>(n)];
            const double a = w * latest[static_cast<std::size_t>(n)];
            const double b = w * latest[static_cast<std::size_t>(n + hop)];
            re1 += a * re;
            im1 += a * im;
            re2 += b * re;
            im2 += b * im;
            const double nextRe = re * stepRe - im * stepIm;
            im = re * stepIm + im * stepRe;
            re = nextRe;
        }
        const double amplitude = 2.0 * std::sqrt(re1 * re1 + im1 * im1) / windowSum;
        if (!(amplitude >= weakestFundamental * rms))
            return coarseHz;
        const double advance = std::atan2(im2, re2) - std::atan2(im1, re1);
        omega += wrapped(advance - omega * hop) / hop;
    }

    const double fine = omega * analysisRate / twoPi;
    if (!(std::fabs(fine / coarseHz - 1.0) <= largestCorrection))
        return coarseHz;
    return fine;
}

PitchDetector::Estimate PitchDetector::analyse() noexcept
{
    Estimate result;
    if (history.empty())
        return result;

    const int maxLag = static_cast<int>(std::ceil(analysisRate / lowestHz));
    const int minLag = std::max(2, static_cast<int>(std::floor(analysisRate / highestHz)));
    const int yinWindow = maxLag;
    copyLatest(yinWindow + maxLag);

    double energy = 0.0;
    for (int n = 0; n < yinWindow + maxLag; ++n)
        energy += latest[static_cast<std::size_t>(n)] * latest[static_cast<std::size_t>(n)];
    result.level = std::sqrt(energy / (yinWindow + maxLag));

    const double neededLevel = pitched ? remainingLevel : appearingLevel;
    const double neededDip = pitched ? remainingDip : appearingDip;
    if (result.level < neededLevel)
    {
        pitched = false;
        return result;
    }

    double aperiodicity = 1.0;
    const double lag = coarsePeriod(maxLag, minLag, yinWindow, aperiodicity);
    result.aperiodicity = aperiodicity;
    const double coarseHz = analysisRate / lag;
    if (aperiodicity > neededDip || coarseHz < lowestHz || coarseHz > highestHz)
    {
        pitched = false;
        return result;
    }

    const double fine = fundamentalFrequency(coarseHz);
    if (!pitched)
        recent[0] = recent[1] = recent[2] = 0.0;
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = fine;
    double sum = fine;
    int count = 1;
    for (int k = 1; k < 3; ++k)
    {
        if (!(recent[k] > 0.0) || std::fabs(1200.0 * std::log2(recent[k] / fine)) > averagedCents)
            break;
        sum += recent[k];
        ++count;
    }
    pitched = true;
    result.pitched = true;
    result.frequency = sum / count;
    return result;
}

} // namespace amp
