#pragma once

#include "HybridEnergy.h"
#include "Parameters.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace amp
{

// The stereo energy stage. Runs at the engine rate (the host rate times the quality's
// oversampling factor, Quality.h), next to the engine and independently of it.
//
// In: the same up-sampled input sample the engine receives, and the chunk's parameter record
// (gain, memory, master, width, colour). Out: the side sample S; the output stage later forms
// left = M + S and right = M - S from it and the engine's mono sample M.
//
// S is the difference of two energy stages that differ only in their balance control (colour
// minus and plus 0.2), the upper one heard 2.3 ms later, band-limited to 180 Hz .. 5 kHz and
// scaled by the width and the master level.
class StereoEnergy
{
public:
    // networkRate: how often a second the two energy stages evaluate their network.
    void prepare(double sampleRate, double networkRate = HybridEnergy::standardEvaluationRate);
    // Clears the signal state as preparing does (the gain and level glides carry on), without
    // allocating.
    void reset() noexcept;
    // Puts the width, the colour, the drive and the level on the record's values at once, as if it
    // had always held; the signal state stays as it is. Allocates nothing.
    void settleOn(const Parameters& p) noexcept;
    float process(float input, const Parameters& p) noexcept;
    // n samples at once with the same record: exactly what n calls of process return, except for
    // the arithmetic of the shapers' tanh, exp and log1p (see VectorMath.h). The two energy stages
    // share their band split and shapers (they see the same input and drive), so those run once,
    // over the whole block in vector code. Shares the state with process; the two can be mixed
    // freely between calls. in and out must not overlap.
    void processBlock(const float* in, float* out, int n, const Parameters& p) noexcept;

    // Read-only views for tests and diagnostics.
    const HybridEnergy& getLowerEnergy() const noexcept { return lowerEnergy; }
    const HybridEnergy& getUpperEnergy() const noexcept { return upperEnergy; }
    std::size_t getDelayLength() const noexcept { return delay.size(); }
    float getWidth() const noexcept { return width; }
    float getColour() const noexcept { return colour; }
    float getDrive() const noexcept { return drive; }
    float getLevel() const noexcept { return level; }
    float getDriveTarget() const noexcept { return driveTarget; }
    float getLevelTarget() const noexcept { return levelTarget; }
    // How often a dB value has been converted to a linear gain (drive and level together).
    std::uint64_t getDecibelConversions() const noexcept { return decibelConversions; }

private:
    void followControls(const Parameters& p, std::uint64_t samples) noexcept;

    HybridEnergy lowerEnergy; // balance = colour - 0.2
    HybridEnergy upperEnergy; // balance = colour + 0.2, heard through the delay line
    std::vector<float> delay;
    std::uint64_t writeIndex = 0;
    float width = 0.0f;    // slewed width, 0..1
    float colour = 0.5f;   // smoothed colour, 0..1
    float highPass = 0.0f; // 180 Hz low-pass whose output is subtracted
    float lowPass1 = 0.0f; // 5 kHz
    float lowPass2 = 0.0f; // 5 kHz
    // -999 dB lies outside both controls' ranges, so the first call converts both.
    float lastGain = -999.0f;
    float lastMaster = -999.0f;
    float drive = 1.0f;
    float level = 1.0f;
    float driveTarget = 1.0f;
    float levelTarget = 1.0f;
    float smoothingCoeff = 0.0f; // 10 ms
    float widthStep = 0.0f;      // largest width change per sample: 0 to 1 in 10 ms
    float highPassCoeff = 0.0f;
    float lowPassCoeff = 0.0f;
    std::uint64_t decibelConversions = 0;
};

} // namespace amp
