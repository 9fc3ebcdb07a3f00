#pragma once

// The guitar's input level: a gain from -24 to +24 dB applied before anything else, at the host
// rate, so that a hot humbucker and a weak single coil both reach the amplifier at its designed
// level.
//
// The gain glides toward its target with a 20 ms time constant, so turning the control never
// clicks, and lands exactly on the target: the glide runs in double precision, where it does not
// stall short of the target as a single-precision one-pole would. At 0 dB, settled, the stage does nothing at
// all: the samples pass untouched.
namespace amp
{

class InputLevel
{
public:
    static constexpr float minimumDecibels = -24.0f;
    static constexpr float maximumDecibels = 24.0f;
    static constexpr double glideSeconds = 0.02;

    // Starts settled on the current target.
    void prepare(double sampleRate) noexcept;
    void reset() noexcept;

    // The level in dB; limited to the range, a non-finite value means 0 dB.
    void setDecibels(float decibels) noexcept;

    // Scales n samples in place.
    void process(float* samples, int n) noexcept;

    // True while the stage leaves samples untouched (settled at 0 dB).
    bool isIdentity() const noexcept { return gain == 1.0 && target == 1.0; }
    float getGain() const noexcept { return static_cast<float>(gain); }
    float getTarget() const noexcept { return static_cast<float>(target); }

private:
    double gain = 1.0;
    double target = 1.0;
    double coefficient = 1.0;
};

} // namespace amp
