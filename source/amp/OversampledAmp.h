#pragma once

#include "Engine.h"
#include "HalfBandOversampler.h"
#include "Parameters.h"
#include "Quality.h"
#include "StereoEnergy.h"

namespace amp
{

// The amplifier at one oversampling factor: the guitar signal goes up to the engine rate (four,
// eight or sixteen times the host rate, as the quality says), through the mono engine and, beside
// it on the same samples, the stereo energy stage, and comes back down to the host rate as the
// mono signal M and the side signal S.
//
// Preparing allocates; nothing else allocates, locks or throws.
class OversampledAmp
{
public:
    // Sets the oversampler's filters for the quality (allocates).
    explicit OversampledAmp(Quality quality = Quality::standard);

    Quality getQuality() const noexcept { return quality; }
    int getFactor() const noexcept { return oversamplingFactor(quality); }

    // Not on the audio thread: the engine and the stereo stage at the engine rate, the oversampler
    // for at most maximumHostSamples per call. Clears every signal state.
    void prepare(double hostRate, int maximumHostSamples);
    // Clears every signal state, so that the amplifier starts from silence; the engine's glides
    // snap to the targets last set. Allocates nothing.
    void reset() noexcept;
    // As reset(), and the stereo stage's glides (width, colour, drive, level) snap too: the record
    // last set plays from the next sample as if it had always held. Allocates nothing.
    void settle() noexcept;

    // The chunk's parameter record, before every process: the engine takes it sanitised, with the
    // linear gains it glides toward; the stereo stage takes it as it is.
    void setParameters(const Parameters& p) noexcept;

    // n host samples of guitar in (at most the prepared size), M into mid and S into side. `in`
    // may be `mid`; beyond the prepared size nothing is written.
    void process(const float* in, float* mid, float* side, int n) noexcept;

    // The oversampler's delay, up and down, in host samples (a whole number).
    float getLatencyInSamples() const noexcept { return oversampler.getLatencyInSamples(); }
    int getPreparedLength() const noexcept { return oversampler.getPreparedLength(); }

    const Engine& getEngine() const noexcept { return engine; }
    const StereoEnergy& getStereoEnergy() const noexcept { return stereoEnergy; }

private:
    Quality quality;
    Engine engine;
    StereoEnergy stereoEnergy;
    HalfBandOversampler oversampler;
    Parameters stereoParameters;
};

} // namespace amp
