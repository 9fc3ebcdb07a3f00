#include "OversampledAmp.h"

#include "HalfBandDesigns.h"

#include <algorithm>
#include <cstddef>

namespace amp
{
namespace
{
constexpr double ecoNetworkRate = 3000.0;
constexpr double highNetworkRate = 48000.0;

// Engine-rate samples per call of the engine and the stereo stage (1 KB of stack).
constexpr int piece = 256;

// How often a second the energy stages evaluate their network. The weights step at each
// evaluation (gliding over 3 ms), which leaves faint sidebands of every note at multiples of this
// rate, about as loud as Standard's aliasing: High evaluates eight times as often, so that they
// fall with its aliasing (20 dB and more on a sine). Eco, whose aliasing at four times the rate
// lies some 20 dB above them, evaluates half as often, which saves a tenth of its time.
double networkRate(Quality quality) noexcept
{
    switch (quality)
    {
    case Quality::eco: return ecoNetworkRate;
    case Quality::high: return highNetworkRate;
    case Quality::standard: break;
    }
    return HybridEnergy::standardEvaluationRate;
}
} // namespace

OversampledAmp::OversampledAmp(Quality q) : quality(q)
{
    oversampler.setDesign(engineOversamplerDesign(quality));
}

void OversampledAmp::prepare(double hostRate, int maximumHostSamples)
{
    const double engineRate = static_cast<double>(getFactor()) * hostRate;
    engine.prepare(engineRate, networkRate(quality));
    stereoEnergy.prepare(engineRate, networkRate(quality));
    oversampler.prepare(maximumHostSamples);
}

void OversampledAmp::reset() noexcept
{
    engine.reset();
    stereoEnergy.reset();
    oversampler.reset();
}

void OversampledAmp::settle() noexcept
{
    reset();
    stereoEnergy.settleOn(stereoParameters);
}

void OversampledAmp::setParameters(const Parameters& record) noexcept
{
    stereoParameters = record;
    engine.setParameters(record);
}

void OversampledAmp::process(const float* in, float* mid, float* side, int n) noexcept
{
    if (n <= 0 || n > oversampler.getPreparedLength())
        return;

    // Only the guitar goes up; the stereo stage writes its whole output into the second channel's
    // top-rate buffer.
    const float* const mono[] = { in };
    oversampler.upsample(mono, 1, n);
    float* up0 = oversampler.topRate(0);
    float* up1 = oversampler.topRate(1);
    const int numUp = n * getFactor();

    // The engine and the stereo stage read the same up-sampled input: each piece of it is copied
    // once, then each stage runs over the whole piece, its shapers in vector code.
    for (int j = 0; j < numUp; j += piece)
    {
        const int length = std::min(piece, numUp - j);
        float input[piece];
        std::copy(up0 + j, up0 + j + length, input);
        engine.processBlock(input, up0 + j, length);
        stereoEnergy.processBlock(input, up1 + j, length, stereoParameters);
    }

    float* const both[] = { mid, side };
    oversampler.downsample(both, 2, n);
}

} // namespace amp
