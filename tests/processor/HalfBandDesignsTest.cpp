// The oversamplers' filter table (amp/HalfBandDesigns.cpp, written by halfband_designs.py) against
// JUCE's own design routine and oversampler, bit for bit: Standard and the output stage are the
// framework's maximum-quality oversamplers, and Eco and High come from the same routine with their
// own stage parameters.
#include "amp/HalfBandDesigns.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

using Design = amp::HalfBandOversampler::Design;
using Oversampling = juce::dsp::Oversampling<float>;

struct StageParameters
{
    float upWidth, upDecibels, downWidth, downDecibels;
};

// Stage n (host rate first) of the framework's polyphase IIR oversampler at maximum quality,
// computed as its constructor computes it.
StageParameters frameworkStage(int n)
{
    return { 0.10f * (n == 0 ? 0.5f : 1.0f), -90.0f + 10.0f * static_cast<float>(n),
             0.12f * (n == 0 ? 0.5f : 1.0f), -75.0f + 10.0f * static_cast<float>(n) };
}

// The framework's design, as the oversampler takes it: the direct path's coefficients, then the
// delayed path's after its leading unit delay.
std::vector<float> frameworkCoefficients(float width, float decibels)
{
    using FilterDesign = juce::dsp::FilterDesign<float>;
    auto structure = FilterDesign::designIIRLowpassHalfBandPolyphaseAllpassMethod(width, decibels);
    std::vector<float> coefficients;
    for (int i = 0; i < structure.directPath.size(); ++i)
        coefficients.push_back(structure.directPath.getObjectPointer(i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        coefficients.push_back(structure.delayedPath.getObjectPointer(i)->coefficients[0]);
    return coefficients;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// updateDelayLine's rule: the Thiran delay that rounds the framework's uncompensated latency up to
// whole host samples, never by less than 0.618 of a sample.
float fractionalDelayFor(float uncompensated)
{
    float fractional = 1.0f - (uncompensated - std::floor(uncompensated));
    if (fractional == 1.0f)
        fractional = 0.0f;
    else if (fractional < 0.618f)
        fractional += 1.0f;
    return fractional;
}

void expectFrameworkCoefficients(const Design& design, const std::vector<StageParameters>& stages)
{
    ASSERT_EQ(design.up.size(), stages.size());
    ASSERT_EQ(design.down.size(), stages.size());
    for (std::size_t s = 0; s < stages.size(); ++s)
    {
        const auto& p = stages[s];
        EXPECT_TRUE(sameBits(design.up[s], frameworkCoefficients(p.upWidth, p.upDecibels)))
            << "stage " << s << " up";
        EXPECT_TRUE(sameBits(design.down[s], frameworkCoefficients(p.downWidth, p.downDecibels)))
            << "stage " << s << " down";
    }
}

} // namespace

// The coefficients stage by stage, the Thiran delay and the whole latency: what the framework's
// FilterDesign and Oversampling give for 8x and 4x at maximum quality.
TEST(HalfBandDesigns, StandardAndOutputStageAreTheFrameworksOversamplersBitForBit)
{
    struct Case
    {
        const char* name;
        Design design;
        int stages;
    };
    const Case cases[] = {
        { "engine at Standard", amp::engineOversamplerDesign(amp::Quality::standard), 3 },
        { "output stage", amp::outputStageOversamplerDesign(), 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<StageParameters> stages;
        for (int n = 0; n < c.stages; ++n)
            stages.push_back(frameworkStage(n));
        expectFrameworkCoefficients(c.design, stages);

        const auto count = static_cast<std::size_t>(c.stages);
        Oversampling uncompensated(1, count, Oversampling::filterHalfBandPolyphaseIIR, true, false);
        const float fractional = fractionalDelayFor(uncompensated.getLatencyInSamples());
        EXPECT_TRUE(sameBits(c.design.fractionalDelay, fractional)) << c.design.fractionalDelay;
        Oversampling whole(1, count, Oversampling::filterHalfBandPolyphaseIIR, true, true);
        whole.initProcessing(64);
        EXPECT_TRUE(sameBits(c.design.latency, whole.getLatencyInSamples())) << c.design.latency;
    }
}

// Eco and High have stage parameters of their own (those halfband_designs.py designs them with:
// retuned there, retuned here): the framework's routine given them gives the table's coefficients,
// and its oversampler built of those stages the table's delays.
TEST(HalfBandDesigns, EcoAndHighAreTheFrameworksRoutineWithTheirOwnStages)
{
    struct Case
    {
        const char* name;
        amp::Quality quality;
        std::vector<StageParameters> stages;
    };
    const Case cases[] = {
        { "Eco", amp::Quality::eco, { { 0.05f, -90.0f, 0.06f, -75.0f }, { 0.10f, -60.0f, 0.12f, -45.0f } } },
        { "High",
          amp::Quality::high,
          { { 0.05f, -110.0f, 0.06f, -100.0f },
            { 0.10f, -100.0f, 0.12f, -90.0f },
            { 0.10f, -90.0f, 0.12f, -75.0f },
            { 0.10f, -80.0f, 0.12f, -60.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Design design = amp::engineOversamplerDesign(c.quality);
        expectFrameworkCoefficients(design, c.stages);

        Oversampling oversampling(1);
        oversampling.clearOversamplingStages();
        for (const auto& p : c.stages)
            oversampling.addOversamplingStage(Oversampling::filterHalfBandPolyphaseIIR, p.upWidth,
                                              p.upDecibels, p.downWidth, p.downDecibels);
        oversampling.setUsingIntegerLatency(false);
        EXPECT_TRUE(sameBits(design.fractionalDelay, fractionalDelayFor(oversampling.getLatencyInSamples())))
            << design.fractionalDelay;
        oversampling.setUsingIntegerLatency(true);
        oversampling.initProcessing(64);
        EXPECT_TRUE(sameBits(design.latency, oversampling.getLatencyInSamples())) << design.latency;
    }
}
