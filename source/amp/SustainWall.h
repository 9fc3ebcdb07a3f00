#pragma once

#include <cstddef>
#include <vector>

namespace amp
{

// Sustain and wall: the stage between the engine's voice mix and its tone stack.
//
// Runs at the engine rate (the host rate times the quality's oversampling factor, Quality.h). In:
// the voice mix, the sustain control and the wall control (both 0..1, unsmoothed; the stage ramps
// them over 10 ms). Out: one sample.
//
// Sustain lifts a decaying note back toward its held peak with an envelope-driven gain of up to
// 3 (about 9.5 dB), gated so that near-silence is never lifted. Wall thickens the sound with four
// slowly wobbling short echoes between 11 and 31 ms, read from the sustained signal and added to
// it. The delay line, the taps and their modulation run all the time, so turning the wall up
// starts from a line that already holds the recent signal.
class SustainWall
{
public:
    struct TapConstants
    {
        double baseDelaySeconds;  // centre of the echo
        double modulationHz;      // rate of its triangle wobble of +-0.18 ms
        double startPhase;        // phase of the wobble after reset, 0..1
        float weight;             // weight in the wall sum
    };

    static constexpr int numTaps = 4;

    // One row per tap: base delay, modulation rate, start phase, weight. The rates are unrelated
    // so the four echoes never wobble in step.
    static constexpr TapConstants taps[numTaps] = {
        { 0.011, 0.19, 0.0, 1.0f },
        { 0.017, 0.27, 0.21, 0.85f },
        { 0.023, 0.33, 0.53, 1.0f },
        { 0.031, 0.41, 0.78, 0.85f },
    };

    // Stores the rate, sizes the delay line to hold 60 ms, computes the coefficients and resets.
    // The only allocation of the stage.
    void prepare(double sampleRate);
    // Clears the line, the envelopes, the ramps and the taps and restarts the wobbles.
    void reset() noexcept;
    // x: voice mix; sustain, wall: controls 0..1. Requires a prepared stage.
    float process(float x, float sustain, float wall) noexcept;
    // n samples at once with the same controls: exactly what n calls of process return.
    void processBlock(const float* x, float sustain, float wall, float* out, int n) noexcept;

    // Read-only views for tests and diagnostics.
    double getRate() const noexcept { return rate; }
    std::size_t getDelayLineSize() const noexcept { return delayLine.size(); }
    float getEnvelope() const noexcept { return envelope; }
    float getHold() const noexcept { return hold; }
    float getSustainRamp() const noexcept { return sustainRamp; }
    float getWallRamp() const noexcept { return wallRamp; }

private:
    std::vector<float> delayLine; // the sustained signal, ceil(fs * 0.06) + 4 samples
    std::size_t writePosition = 0;
    double rate = 48000.0;
    float envelope = 0.0f; // peak follower of |x|
    float hold = 0.0f;     // slowly decaying maximum of the envelope
    float sustainRamp = 0.0f;
    float wallRamp = 0.0f;
    float envelopeAttack = 0.0f;  // 3 ms
    float envelopeRelease = 0.0f; // 30 ms
    float holdDecay = 0.0f;       // per-sample factor, 650 ms time constant
    float rampStep = 0.0f;        // 0 to 1 in 10 ms
    float tapCoeff = 0.0f;        // one-pole low-pass at 3.5 kHz on every tap
    float tap[numTaps] = { 0.0f, 0.0f, 0.0f, 0.0f };
    double phase[numTaps] = { 0.0, 0.0, 0.0, 0.0 };
};

} // namespace amp
