#pragma once

#include "HalfBandOversampler.h"

#include <cstddef>
#include <vector>

namespace amp
{

// The last stage of the chain. Runs at the host rate on the processor's two channels, which hold
// the amplifier's mono signal M and the side signal S. It turns them into left = M + S and
// right = M - S and keeps the pair below full scale with a stereo-linked look-ahead peak limiter
// that runs at four times the host rate, so peaks between host samples are caught and the
// limiter's gain changes do not alias. Fixed safety clips follow.
class StereoOutputStage
{
public:
    // One channel's look-ahead limiter at four times the host rate. The gain is computed from the
    // newest sample and applied to the sample L steps older, so the gain is already down when a
    // peak leaves the delay line.
    struct ChannelLimiter
    {
        std::vector<float> delay;
        std::size_t index = 0;
        float envelope = 0.0f;
        float gain = 1.0f;
        float release = 0.0f; // 80 ms pole
        float attack = 0.0f;  // 50 us pole

        void prepare(double oversampledRate, std::size_t lookAhead);
        void reset() noexcept;

        // One step on state handed in, so that the block's loop keeps it in locals: the detector
        // and the gain (returned), from the linked level of both channels.
        static float nextGain(float& envelope, float gain, float linkedLevel, float release,
                              float attack) noexcept;
        // The delay line's step, with the gain one limiter computed for both (the same poles and
        // the same linked level give both the same gain, bit for bit).
        static float delayStep(float* line, std::size_t size, std::size_t& index, float x,
                               float sharedGain) noexcept;
    };

    StereoOutputStage();

    // hostRate: the host sample rate; maximumBlockSize: the largest block process() will see.
    void prepare(double hostRate, int maximumBlockSize);
    // Clears the oversampler and both limiters as preparing does, without allocating.
    void reset() noexcept;

    // In place on n samples: `mid` holds M and `side` holds S on entry, left and right on return.
    // Beyond the prepared size only the safety clips act.
    void process(float* mid, float* side, int n) noexcept;

    // Latency of the 4x oversampler, in host samples.
    float getOversamplerLatency() const noexcept;
    // The look-ahead length L, in samples at four times the host rate.
    std::size_t getLookAheadLength() const noexcept { return left.delay.size(); }

    const ChannelLimiter& getLeftLimiter() const noexcept { return left; }
    const ChannelLimiter& getRightLimiter() const noexcept { return right; }

    // Look-ahead in host samples for a host rate: 1 ms rounded up, at least 2 (else 1).
    static int lookAheadHostSamples(double hostRate) noexcept;

private:
    HalfBandOversampler oversampler;
    ChannelLimiter left;
    ChannelLimiter right;
};

} // namespace amp
