#include "HalfBandDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace orx
{
namespace
{

// The allpass coefficients of one design, direct path first, then the delayed path after its
// leading unit delay.
std::vector<float> coefficientsOf(float transitionWidth, float stopbandDecibels)
{
    auto structure =
        juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod(transitionWidth, stopbandDecibels);
    std::vector<float> coefficients;
    for (int i = 0; i < structure.directPath.size(); ++i)
        coefficients.push_back(structure.directPath.getObjectPointer(i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        coefficients.push_back(structure.delayedPath.getObjectPointer(i)->coefficients[0]);
    return coefficients;
}

} // namespace

amp::HalfBandOversampler::Design halfBandDesign(int stages)
{
    amp::HalfBandOversampler::Design design;
    for (int n = 0; n < stages; ++n)
    {
        const float widthUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const float widthDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        design.up.push_back(coefficientsOf(widthUp, -90.0f + 10.0f * static_cast<float>(n)));
        design.down.push_back(coefficientsOf(widthDown, -75.0f + 10.0f * static_cast<float>(n)));
    }

    // The delay of the cascade is what the framework's oversampler of the same design reports; the
    // Thiran delay rounds it up to whole samples, never by less than 0.618 of a sample.
    using Oversampling = juce::dsp::Oversampling<float>;
    Oversampling plain(1, static_cast<std::size_t>(stages), Oversampling::filterHalfBandPolyphaseIIR, true, false);
    const float uncompensated = plain.getLatencyInSamples();
    float fractional = 1.0f - (uncompensated - std::floor(uncompensated));
    if (fractional == 1.0f)
        fractional = 0.0f;
    else if (fractional < 0.618f)
        fractional += 1.0f;
    design.fractionalDelay = fractional;
    design.latency = uncompensated + fractional;
    return design;
}

} // namespace orx
