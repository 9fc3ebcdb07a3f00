#pragma once

// The noise gate in front of the amplifier, at the host rate, on the guitar after the input
// level: it silences the hiss and hum between phrases, which high gain would otherwise raise to
// the level of the playing.
//
// Detector: the sample magnitude. The gate opens on the first sample above the threshold and
// stays open while the signal comes back above the closing level (the threshold less
// `hysteresisDecibels`) at least once every `holdSeconds`, which is longer than the period of the
// lowest note of an eight-string guitar: a note decaying through the threshold keeps the gate open
// until it is really gone.
//
// Gain: a ramp over `attackSeconds` when opening (a pick attack passes whole within a fraction
// of a millisecond) and over `releaseSeconds` when closing, shaped with a smoothstep so that the
// gain starts and ends its travel without a corner. Each sample's gain moves by at most 1.5 ramp
// steps, so the gate never puts a step into the signal larger than the signal itself.
//
// At `offDecibels` and below the gate is off: it opens along its attack ramp and then leaves the
// samples untouched. Threshold changes take effect at the next sample; the gain ramps keep them
// click-free.
namespace amp
{

class NoiseGate
{
public:
    static constexpr float offDecibels = -100.0f;
    static constexpr float maximumDecibels = -20.0f;
    static constexpr float hysteresisDecibels = 6.0f;
    static constexpr double attackSeconds = 0.0005;
    static constexpr double holdSeconds = 0.05;
    static constexpr double releaseSeconds = 0.12;

    void prepare(double sampleRate) noexcept;
    // Open, at full gain.
    void reset() noexcept;

    // The threshold in dBFS; limited to the range, a non-finite value switches the gate off.
    void setThreshold(float decibels) noexcept;

    // Gates n samples in place; returns the lowest gain applied to any of them (1 when open).
    float process(float* samples, int n) noexcept;

    // True while the gate leaves samples untouched (off and fully open).
    bool isIdentity() const noexcept { return off && phase == 1.0f; }
    bool isOpen() const noexcept { return open; }
    // The gain the last sample received, 0 (shut) to 1 (open).
    float getGain() const noexcept;

private:
    bool off = true;
    bool open = true;
    float openLevel = 0.0f;
    float closeLevel = 0.0f;
    int holdSamples = 0;
    int holdLeft = 0;
    float phase = 1.0f; // position on the ramp, 0 shut .. 1 open; the gain is its smoothstep
    float attackStep = 1.0f;
    float releaseStep = 1.0f;
};

} // namespace amp
