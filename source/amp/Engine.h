#pragma once

#include "AdaaTanh.h"
#include "BaseVoice.h"
#include "HybridEnergy.h"
#include "Parameters.h"
#include "SustainWall.h"

namespace amp
{

// The linear targets the engine's smoothed controls glide to: 10^(dB / 20) of gain, master and the
// three tone bands, and the asymmetry unchanged.
struct EngineTargets
{
    float gain = 1.0f;
    float asymmetry = 0.0f;
    float master = 0.126f;
    float bass = 1.0f;
    float mid = 1.0f;
    float treble = 1.0f;
};

// The targets of a sanitised record.
EngineTargets targetsFor(const Parameters& sanitised) noexcept;

// The mono amplifier.
//
// Runs at the engine rate (the host rate times the quality's oversampling factor) on the
// oversampled guitar signal. In: one oversampled input sample, plus the parameter record the owner
// sets before every processing chunk. Out: one sample, the first channel of the oversampled
// block.
//
// The four voices run side by side and are mixed with smoothed weights, so a change of voice
// crossfades in about 5 ms: "PD001" is half a soft-clipped drive plus the energy stage, "Lead",
// "Bite" and "Tight" are a preamp voice stage plus the energy stage. The mix passes the sustain
// and wall stage, a three-band tone stack split at 250 Hz and 2.5 kHz, the optional built-in
// 5 kHz two-pole low-pass ("Original filter"), a 15 Hz DC blocker and the master gain. Gain,
// asymmetry, master, the tone bands, memory and the built-in filter's amount glide with 5 ms.
// A non-finite or absurdly large input, or a non-finite output, resets everything and gives
// silence for that sample.
class Engine
{
public:
    // Takes the engine rate; a rate that is not finite or outside 8 kHz..6.144 MHz becomes
    // 384 kHz. Computes the coefficients, prepares every stage (the only allocation) and resets.
    // networkRate: how often a second the energy stage evaluates its network.
    void prepare(double sampleRate, double networkRate = HybridEnergy::standardEvaluationRate);
    // Clears all signal state, snaps every smoother to its target and puts the whole weight on
    // the selected voice. Coefficients and the sustain stage's line size stay.
    void reset() noexcept;
    // The record the next samples play: sanitised, with the targets that follow from it.
    void setParameters(const Parameters& record) noexcept;
    // A record taken as it is (already sanitised) with targets of the caller's own, such as ones no
    // record reaches.
    void setParameters(const Parameters& sanitised, const EngineTargets& targets) noexcept;
    const Parameters& getParameters() const noexcept { return params; }
    EngineTargets getTargets() const noexcept
    {
        return { gainTarget, asymmetryTarget, masterTarget, bassTarget, midTarget, trebleTarget };
    }

    // One engine sample in, one out.
    float process(float x) noexcept;
    // n engine samples in, n out: exactly what n calls of process return, except for the
    // arithmetic of the shapers' tanh, exp and log1p (see VectorMath.h), which runs over whole
    // blocks in vector code. Shares the state with process; the two can be mixed freely between
    // calls. The input guard and the output guard act on the same samples as in process.
    // in and out must not overlap.
    void processBlock(const float* in, float* out, int n) noexcept;

    // Read-only views for tests and diagnostics.
    double getRate() const noexcept { return rate; }
    float getGain() const noexcept { return gain; }
    float getAsymmetry() const noexcept { return asymmetry; }
    float getMaster() const noexcept { return master; }
    float getBass() const noexcept { return bass; }
    float getMid() const noexcept { return mid; }
    float getTreble() const noexcept { return treble; }
    float getMemory() const noexcept { return memory; }
    float getFilterAmount() const noexcept { return filterAmount; }
    float getSmoothingCoefficient() const noexcept { return smoothing; }
    // Weight of voice code 4, 7, 8 or 9 in the mix; 0 for any other code.
    float getVoiceWeight(int voiceCode) const noexcept;
    // The voice stage of kind 0 ("Lead"), 1 ("Bite") or 2 ("Tight").
    const BaseVoice& getVoiceStage(int kind) const noexcept { return voiceStages[kind]; }
    const SustainWall& getSustainStage() const noexcept { return sustainStage; }

private:
    // A run of at most 256 good input samples; returns how many it consumed: all of them, or up
    // to and including the first whose output was not finite (that output is 0, the engine reset).
    int processGoodRun(const float* in, float* out, int n) noexcept;

    // The members keep one fixed order.
    double rate = 192000.0;
    float toneLow = 0.0f;  // one-pole low-pass at 250 Hz
    float toneHigh = 0.0f; // one-pole low-pass at 2.5 kHz
    float filterStage1 = 0.0f; // built-in filter: two one-pole low-passes at 5 kHz
    float filterStage2 = 0.0f;
    double dcInput = 0.0;
    double dcOutput = 0.0;
    double dcPole = 0.0; // 15 Hz

    Parameters params; // sanitised
    HybridEnergy energyStage;
    SustainWall sustainStage;
    BaseVoice voiceStages[3]; // kinds 0, 1, 2 for voice codes 7, 8, 9
    AdaaTanh driveTanh;       // the "PD001" voice's soft clipper on g * x
    float toneLowCoeff = 0.0f;
    float toneHighCoeff = 0.0f;
    float filterCoeff = 0.0f;
    float smoothing = 0.0f; // 5 ms one-pole
    float gain = 1.0f;

    float gainTarget = 1.0f; // the targets (EngineTargets) beside their smoothed values
    float asymmetry = 0.0f;
    float asymmetryTarget = 0.0f;
    float master = 0.126f;
    float masterTarget = 0.126f;
    float bass = 1.0f;
    float mid = 1.0f;
    float treble = 1.0f;
    float bassTarget = 1.0f;
    float midTarget = 1.0f;
    float trebleTarget = 1.0f;
    float memory = 0.0f;
    float filterAmount = 1.0f;
    float voiceWeights[4] = { 0.0f, 0.0f, 0.0f, 0.0f }; // voice codes 4, 7, 8, 9
};

} // namespace amp
