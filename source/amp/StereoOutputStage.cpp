/*
 * Converts the mid/side pair to left/right in place, upsamples both channels and runs them through
 * a stereo-linked look-ahead peak limiter. It then downsamples and clips each host-rate sample,
 * zeroing any that are not finite. One gain is computed per oversampled step from the louder
 * channel and applied to both delay lines. The left limiter holds that gain and envelope, and the
 * right limiter copies them after each block.
 */
#include "StereoOutputStage.h"

#include "HalfBandDesigns.h"

#include <algorithm>
#include <cmath>

namespace amp
{

namespace
{
// The gain aims at ceiling / envelope, so an envelope of 1.6 gives a target of 0.5.
constexpr float ceiling = 0.8f;       // the limiter holds peaks at this level
constexpr float hardClamp = 0.95f;    // what a limiter output can never exceed
constexpr float finalClip = 0.98f;    // safety clip after down-sampling
// Keeps the ceiling division finite in silence; there the target is capped at 1 anyway.
constexpr float smallestEnvelope = 1.0e-12f;
constexpr double releaseSeconds = 0.08;
constexpr double attackSeconds = 5.0e-05;

float finiteOrZero(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}
} // namespace

void StereoOutputStage::ChannelLimiter::prepare(double oversampledRate, std::size_t lookAhead)
{
    delay.assign(lookAhead, 0.0f);
    reset();
    // One-pole factors per oversampled sample: with a 48 kHz host (192 kHz here) the release
    // factor is exp(-1/15360), just below 1.
    release = static_cast<float>(std::exp(-1.0 / (releaseSeconds * oversampledRate)));
    attack = static_cast<float>(std::exp(-1.0 / (attackSeconds * oversampledRate)));
}

void StereoOutputStage::ChannelLimiter::reset() noexcept
{
    std::fill(delay.begin(), delay.end(), 0.0f);
    index = 0;
    envelope = 0.0f;
    gain = 1.0f;
}

float StereoOutputStage::ChannelLimiter::nextGain(float& envelope, float gain, float linkedLevel, float release,
                                                 float attack) noexcept
{
    // Instant attack on the detector, 80 ms release.
    envelope = std::max(envelope * release, linkedLevel);
    // With an envelope of 1.6 the target is 0.8 / 1.6 = 0.5; any envelope up to 0.8 gives a target
    // of 1.
    const float target = std::min(ceiling / std::max(smallestEnvelope, envelope), 1.0f);
    // A falling gain follows the fast attack pole and a rising gain the slow release pole, so
    // recovery is gradual.
    if (gain > target)
        return (gain - target) * attack + target;
    return (gain - target) * release + target;
}

float StereoOutputStage::ChannelLimiter::delayStep(float* line, std::size_t size, std::size_t& index, float x,
                                                  float sharedGain) noexcept
{
    // The slot at index holds the oldest sample, so it is read before being overwritten; the delay
    // equals the line's size.
    float out = sharedGain * line[index];
    line[index] = x;
    index = index + 1;
    if (index == size)
        index = 0;

    // Catches overshoot that the smoothed gain has not yet pulled down.
    if (std::fabs(out) > hardClamp)
        out = std::clamp(out, -hardClamp, hardClamp);
    return out;
}

StereoOutputStage::StereoOutputStage()
{
    oversampler.setDesign(outputStageOversamplerDesign());
}

int StereoOutputStage::lookAheadHostSamples(double hostRate) noexcept
{
    // 1 ms rounded up: 48000 Hz gives 48 and 44100 Hz gives 45.
    const double samples = std::ceil(0.001 * hostRate);
    int m = (std::isfinite(samples) && samples < 1.0e9) ? static_cast<int>(samples) : 1;
    // Values below 2, such as those from zero or negative rates, become 1, as do non-finite or
    // huge values.
    if (m < 2)
        m = 1;
    return m;
}

void StereoOutputStage::prepare(double hostRate, int maximumBlockSize)
{
    oversampler.prepare(std::max(1, maximumBlockSize));

    const double oversampledRate = hostRate * 4.0;
    // Look-ahead in oversampled samples: 4 × 48 = 192 at 48 kHz.
    const auto lookAhead = static_cast<std::size_t>(4 * lookAheadHostSamples(hostRate));
    left.prepare(oversampledRate, lookAhead);
    right.prepare(oversampledRate, lookAhead);
}

void StereoOutputStage::reset() noexcept
{
    oversampler.reset();
    left.reset();
    right.reset();
}

float StereoOutputStage::getOversamplerLatency() const noexcept
{
    return oversampler.getLatencyInSamples();
}

void StereoOutputStage::process(float* mid, float* side, int n) noexcept
{
    if (n <= 0 || mid == nullptr || side == nullptr)
        return;
    const auto numSamples = static_cast<std::size_t>(n);

    // M/S to L/R, without halving.
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const float a = mid[i];
        const float b = side[i];
        // Left = M + S and right = M - S, with no halving, so a sample can reach the sum of both
        // magnitudes before the limiter.
        mid[i] = a + b;
        side[i] = a - b;
    }

    float* const channels[] = { mid, side };
    float* upLeft = nullptr;
    float* upRight = nullptr;
    std::size_t numUp = 0;
    // A block longer than the prepared length is not upsampled: numUp stays 0, so the limiter and
    // the downsampling are skipped and only the final clip acts.
    if (numSamples <= static_cast<std::size_t>(oversampler.getPreparedLength()))
    {
        oversampler.upsample(channels, 2, static_cast<int>(numSamples));
        upLeft = oversampler.topRate(0);
        upRight = oversampler.topRate(1);
        numUp = numSamples * static_cast<std::size_t>(oversampler.getFactor());
    }

    // Both limiters are prepared together with the same poles and always see the same linked
    // level, so their envelopes and gains are equal at every step: the gain is worked out once,
    // by the left one, and the right one follows it.
    // The limiters' state lives in locals during the loop, so that the writes to the lines cannot
    // force it through memory. Before the first preparation there are no lines: nothing comes out.
    if (left.delay.empty() || right.delay.empty())
        for (std::size_t i = 0; i < numUp; ++i)
            upLeft[i] = upRight[i] = 0.0f;
    else
    {
        float envelope = left.envelope;
        float gain = left.gain;
        const float release = left.release;
        const float attack = left.attack;
        float* const lineLeft = left.delay.data();
        float* const lineRight = right.delay.data();
        const std::size_t sizeLeft = left.delay.size();
        const std::size_t sizeRight = right.delay.size();
        std::size_t indexLeft = left.index;
        std::size_t indexRight = right.index;
        for (std::size_t i = 0; i < numUp; ++i)
        {
            // Non-finite oversampled input enters the detector and the lines as 0, so it cannot
            // stick in the envelope or the gain.
            const float xl = finiteOrZero(upLeft[i]);
            const float xr = finiteOrZero(upRight[i]);
            const float linked = std::max(std::fabs(xl), std::fabs(xr));
            gain = ChannelLimiter::nextGain(envelope, gain, linked, release, attack);
            upLeft[i] = ChannelLimiter::delayStep(lineLeft, sizeLeft, indexLeft, xl, gain);
            upRight[i] = ChannelLimiter::delayStep(lineRight, sizeRight, indexRight, xr, gain);
        }
        left.envelope = envelope;
        left.gain = gain;
        left.index = indexLeft;
        right.index = indexRight;
    }
    // The right limiter mirrors the left state even when the limiter did not run.
    right.envelope = left.envelope;
    right.gain = left.gain;

    if (numUp > 0)
        oversampler.downsample(channels, 2, static_cast<int>(numSamples));

    for (float* channel : { mid, side })
    {
        for (std::size_t i = 0; i < numSamples; ++i)
        {
            float v = channel[i];
            // Zeroes non-finite host samples and clips the rest to ±0.98.
            if (!std::isfinite(v))
                v = 0.0f;
            else if (std::fabs(v) > finalClip)
                v = v < 0.0f ? -finalClip : finalClip;
            channel[i] = v;
        }
    }
}

} // namespace amp
