#pragma once

#include "HalfBandOversampler.h"

#include <juce_dsp/juce_dsp.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace amp
{

// The last stage of the chain. Runs at the host rate on the processor's two-channel block, which
// holds the amplifier's mono signal M in channel 0 and the side signal S in channel 1. It turns
// them into left = M + S and right = M - S and keeps the pair below full scale with a
// stereo-linked look-ahead peak limiter that runs at four times the host rate, so peaks between
// host samples are caught and the limiter's gain changes do not alias. Fixed safety clips follow.
//
// The one amp stage that uses JUCE: the framework designs its 4x oversampler's filters (and, for
// comparisons only, can run them as release 0.1.2 did).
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

        // One step on state handed in, so that the block's loop keeps it in locals: the detector
        // and the gain (returned), from the linked level of both channels.
        static float nextGain(float& envelope, float gain, float linkedLevel, float release,
                              float attack) noexcept;
        // The delay line's step, with the gain one limiter computed for both (the same poles and
        // the same linked level give both the same gain, bit for bit).
        static float delayStep(float* line, std::size_t size, std::size_t& index, float x,
                               float sharedGain) noexcept;
    };

    // With useFrameworkOversampler the framework's oversampler runs instead of the own one: the
    // same filters, but with its state snapped to zero at the end of every call, as release 0.1.2
    // played.
    explicit StereoOutputStage(bool useFrameworkOversampler = false);

    // hostRate: the host sample rate; maximumBlockSize: the largest block process() will see.
    void prepare(double hostRate, int maximumBlockSize);

    // In place on the first two channels of the block (any start offset): channel 0 holds M and
    // channel 1 holds S on entry, left and right on return.
    void process(juce::dsp::AudioBlock<float>& block) noexcept;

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
    std::unique_ptr<juce::dsp::Oversampling<float>> frameworkOversampler;
    ChannelLimiter left;
    ChannelLimiter right;
};

} // namespace amp
