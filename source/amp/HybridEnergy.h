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

// The energy stage. Runs at the engine rate: the host rate times the quality's oversampling
// factor (Quality.h).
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

    // The network is evaluated this often a second, whatever the rate (every call when that is
    // more often than half the rate); between evaluations the weights glide toward the last
    // targets.
    static constexpr double standardEvaluationRate = 6000.0;
    void prepare(double sampleRate, double evaluationsPerSecond = standardEvaluationRate) noexcept;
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

    static Weights infer(const Features& features) noexcept;

    // One pass of processBlock (at most maxPassLength samples) cut in two, so that an owner can run
    // the per-sample end of the stage inside its own sample loop, where its filters and this
    // stage's DC blockers then run side by side: beginPass runs the band split, the network, the
    // weight glides and the shapers over the whole pass (and leaves the stages' state after the
    // pass, all but the DC blockers); output(s, i, blocker) then gives stage s's sample i, for
    // i = 0, 1, ... in order, with the stage's blocker taken from blocker(s) and handed back with
    // keep(s, ...); endPass stores the DC blockers. The samples are those of processBlock.
    static constexpr int maxPassLength = 256;

    // The three bands' even and odd terms, weighted (w: three even weights, then three odd) and
    // summed, as the stage mixes them.
    static inline float mix(const float* w, const float* even, const float* odd) noexcept
    {
        constexpr float mixScale = 0.25f; // three band terms of up to 3 each, brought near unit level
        float terms[3];
        for (int b = 0; b < 3; ++b)
        {
            const float evenWeight = w[b];
            const float oddWeight = w[b + 3];
            terms[b] = (evenWeight + evenWeight) * even[b] + oddWeight * odd[b];
        }
        return ((terms[0] + terms[1]) + terms[2]) * mixScale;
    }

    // One step of the 20 Hz DC blocker for the offset that the even terms carry.
    static inline float blockDc(float y, double& in, double& out, double pole) noexcept
    {
        const double yd = static_cast<double>(y);
        const double next = (yd - in) + pole * out;
        in = yd;
        out = next;
        return static_cast<float>(next);
    }

    struct Pass
    {
        static constexpr int maxStages = 2;
        static constexpr int bands = 3;

        HybridEnergy* stages[maxStages] {};
        int count = 0;
        float even[bands][maxPassLength];
        float odd[bands][maxPassLength];
        // Per sample, stage s's six weights from lane 6 s (one stage: two idle lanes after them).
        alignas(16) float weightsAt[maxPassLength][maxStages * 6];
        double dcIn[maxStages] {};
        double dcOut[maxStages] {};
        double dcPole[maxStages] {};

        // A stage's DC blocker, for the owner to keep in a local during its sample loop (so that
        // its writes elsewhere cannot force the blocker through memory).
        struct Blocker
        {
            double in;
            double out;
            double pole;
        };
        Blocker blocker(int s) const noexcept { return { dcIn[s], dcOut[s], dcPole[s] }; }
        void keep(int s, const Blocker& b) noexcept
        {
            dcIn[s] = b.in;
            dcOut[s] = b.out;
        }

        inline float output(int s, int i, Blocker& dc) const noexcept
        {
            const float evenAt[bands] = { even[0][i], even[1][i], even[2][i] };
            const float oddAt[bands] = { odd[0][i], odd[1][i], odd[2][i] };
            return blockDc(mix(weightsAt[i] + 6 * s, evenAt, oddAt), dc.in, dc.out, dc.pole);
        }
    };
    // stages: one stage, or two that share their signal state (sharesSignalStateWith); n at most
    // maxPassLength.
    static void beginPass(Pass& pass, HybridEnergy* const* stages, int count, const float* input, const float* drive,
                          float gainDb, const float* const* balances, const float* memory, int n) noexcept;
    static void endPass(Pass& pass) noexcept;

    // The eight features the network would read now, from the current band envelopes and
    // magnitude followers and the given controls. process() forms them the same way.
    Features currentFeatures(float gainDb, float balance, float memory) const noexcept;

    // Read-only views for tests and diagnostics.
    std::int32_t getPeriod() const noexcept { return period; }
    std::int32_t getCountdown() const noexcept { return countdown; }
    const Weights& getWeights() const noexcept { return weights; }
    const Weights& getTargets() const noexcept { return targets; }

private:
    // infer for count (1 or 2) feature sets at once.
    static void inferTogether(const Features* features, Weights* out, int count) noexcept;

    template <int count>
    static void beginPassOf(Pass& pass, HybridEnergy* const* stages, const float* input, const float* drive,
                            float gainDb, const float* const* balances, const float* memory, int n) noexcept;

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
