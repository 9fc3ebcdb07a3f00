#pragma once

#include "AdaaTanh.h"

#include <cstdint>

namespace amp
{

// The analytic preamp voice behind "Lead" (kind 0), "Bite" (kind 1) and "Tight" (kind 2).
//
// Runs at the engine rate (the host rate times the quality's oversampling factor, Quality.h). In:
// the engine's input sample before any gain, the engine's smoothed linear drive gain g and its
// smoothed asymmetry b. Out: one sample, to which the engine adds its energy stage.
//
// A two-stage preamp: the input is high-passed and its treble pre-emphasised, driven into a
// first antialiased tanh whose mean of tanh^2 adds even harmonics in proportion to the
// asymmetry, band-limited, driven into a second antialiased tanh (and, for "Lead" and "Tight", a
// third), and finally shaped by a low-band and a high-band correction. The voice takes half of
// the engine's gain in decibels (sqrt g) before each of its first two stages.
class BaseVoice
{
public:
    // The three kinds share the structure and differ only in these corners and mix constants.
    struct KindConstants
    {
        double inputHighPassHz;    // f0: input high-pass, keeps the low strings from flubbing
        double emphasisHz;         // f1: above it the band gets the pre-emphasis
        double bandHighPassHz;     // f2: high-pass between the first and the second stage
        double bandLowPassHz;      // f3: low-pass between the first and the second stage
        float emphasis;            // E: band above f1 raised by the factor 1 + E
        float secondDrive;         // D: drive into the second stage
        bool hasThirdStage;        // kind 1 ("Bite") stops after two stages
        float highBandMix;         // H: presence added from above 1.8 kHz
        float lowBandWeight;       // L: body added from below 180 Hz
    };

    static constexpr int numKinds = 3;

    // One row per kind: f0, f1, f2, f3, E, D, third stage, H, L.
    static constexpr KindConstants kinds[numKinds] = {
        { 65.0, 650.0, 85.0, 4200.0, 0.55f, 1.9f, true, 0.16f, 0.38f },   // 0, code 7, "Lead"
        { 85.0, 650.0, 120.0, 6200.0, 0.55f, 1.5f, false, 0.38f, 0.38f },  // 1, code 8, "Bite"
        { 115.0, 850.0, 180.0, 5200.0, 1.0f, 1.9f, true, 0.16f, 0.18f },   // 2, code 9, "Tight"
    };

    // Sets the kind (0, 1 or 2) and the six filter coefficients for the engine rate, then resets.
    void prepare(double sampleRate, int kind) noexcept;
    // Clears the six filter states and the three shapers; kind and coefficients stay.
    void reset() noexcept;
    // x: input sample before any gain; g: linear drive gain (>= 1); b: asymmetry, 0..1.
    float process(float x, float g, float b) noexcept;
    // n samples at once: the same as n calls of process with the i-th x, g and b, except that
    // each shaper runs over the whole block in vector code between the filters that feed it
    // (AdaaTanh::processBlock). Shares the state with process; the two can be mixed freely.
    void processBlock(const float* x, const float* g, const float* b, float* out, int n) noexcept;

    // Read-only views for tests and diagnostics.
    std::int32_t getKind() const noexcept { return kind; }
    const AdaaTanh& getFirstShaper() const noexcept { return firstShaper; }
    const AdaaTanh& getSecondShaper() const noexcept { return secondShaper; }
    const AdaaTanh& getThirdShaper() const noexcept { return thirdShaper; }

private:
    float inputCoeff = 0.0f; // one-pole low-pass at f0, subtracted: the input high-pass
    float inputState = 0.0f;
    float emphasisCoeff = 0.0f; // one-pole low-pass at f1 separating the emphasised band
    float emphasisState = 0.0f;
    float bandHighPassCoeff = 0.0f; // one-pole low-pass at f2, subtracted: high-pass after stage 1
    float bandHighPassState = 0.0f;
    float bandLowPassCoeff = 0.0f; // one-pole low-pass at f3 after that high-pass
    float bandLowPassState = 0.0f;
    float lowBandCoeff = 0.0f; // one-pole low-pass at 180 Hz on the output
    float lowBandState = 0.0f;
    float highBandCoeff = 0.0f; // one-pole low-pass at 1800 Hz on the output
    float highBandState = 0.0f;
    AdaaTanh firstShaper;
    AdaaTanh secondShaper;
    AdaaTanh thirdShaper;
    std::int32_t kind = 0;
};

} // namespace amp
