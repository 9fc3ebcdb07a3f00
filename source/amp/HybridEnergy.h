#pragma once

#include "AdaaTanh.h"

#include <array>
#include <cstdint>

namespace amp
{

// The network that sets the energy stage's six harmonic weights: 8 features -> 12 tanh units
// -> 6 logistic outputs. Row j of a_weight is hidden unit j, column i feature i; row k of
// out_weight is output k, column j hidden unit j.
namespace pd001
{
extern const float a_weight[12][8];
extern const float a_bias[12];
extern const float out_weight[6][12];
extern const float out_bias[6];
} // namespace pd001

// The energy stage. Runs at the engine rate (eight times the host rate).
//
// Splits the input into three bands (below 250 Hz, 250 Hz to 1.5 kHz, above 1.5 kHz), drives
// each into its own antialiased tanh and mixes only their even (mean of tanh^2) and odd (mean of
// tanh^3) outputs, weighted by six values that a small network derives from the playing and the
// controls about 6000 times a second. A 20 Hz DC blocker removes the offset of the even terms.
// In: one sample plus drive, gain (dB), balance and memory controls. Out: one sample.
class HybridEnergy
{
public:
    using Features = std::array<float, 8>;
    using Weights = std::array<float, 6>;

    void prepare(double sampleRate) noexcept;
    void reset() noexcept;
    float process(float input, float drive, float gainDb, float balance, float memory) noexcept;

    // n samples at once: the same as n calls of process with the i-th input, drive, balance and
    // memory, except that the three band shapers run over the whole block together in vector code
    // (AdaaTanh::processBlock). The two ways of processing share the state and can be mixed freely.
    void processBlock(const float* input, const float* drive, float gainDb, const float* balance,
                      const float* memory, float* output, int n) noexcept;

    // Two stages that have seen the same inputs and drives since they were last reset together
    // hold the same band split, envelopes, network schedule and shapers, and differ only in their
    // weights and DC blockers (the stereo stage's pair, which differ in balance alone). This
    // checks that, bit for bit.
    bool sharesSignalStateWith(const HybridEnergy& other) const noexcept;

    // processBlock for two such stages at the cost of little more than one: the band split and the
    // shapers run once, the network and the mix once per stage. Requires sharesSignalStateWith.
    static void processPairBlock(HybridEnergy& first, HybridEnergy& second, const float* input, const float* drive,
                                 float gainDb, const float* firstBalance, const float* secondBalance,
                                 const float* memory, float* firstOutput, float* secondOutput, int n) noexcept;

    static Weights infer(const Features& features) noexcept;

    // The eight features the network would read now, from the current band envelopes and
    // magnitude followers and the given controls. process() forms them the same way.
    Features currentFeatures(float gainDb, float balance, float memory) const noexcept;

    // Read-only views for tests and diagnostics.
    std::int32_t getPeriod() const noexcept { return period; }
    std::int32_t getCountdown() const noexcept { return countdown; }
    const Weights& getWeights() const noexcept { return weights; }
    const Weights& getTargets() const noexcept { return targets; }

private:
    static void processSharedBlock(HybridEnergy* const* stages, int count, const float* input, const float* drive,
                                   float gainDb, const float* const* balances, const float* memory,
                                   float* const* outputs, int n) noexcept;

    // split[0]: input at 250 Hz, [1]: input at 1.5 kHz, [2]: |input| slow (180 ms),
    // [3]: |input| fast (3 ms).
    float split[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    double dcInput = 0.0;
    double dcOutput = 0.0;
    double dcPole = 0.0;
    // Coefficients in the order 250 Hz, 1.5 kHz, 3 ms, 180 ms: split[2] uses splitCoeff[3]
    // and split[3] uses splitCoeff[2].
    float splitCoeff[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float bandEnvelopeCoeff = 0.0f;
    float weightCoeff = 0.0f;
    std::int32_t countdown = 0;
    std::int32_t period = 128;
    float bandEnvelope[3] = { 0.0f, 0.0f, 0.0f };
    AdaaTanh shaper[3];
    Weights weights {};
    Weights targets {};
};

} // namespace amp
