// amp::resampleAsFramework, which brings the built-in cabinets to the host rate, against the
// framework's ResamplingAudioSource that did it up to release 0.2.0, bit for bit, on x86-64,
// where the framework's filter takes an output within 1e-8 of zero as zero (on ARM it does not,
// which is why the built-in cabinets no longer go through it): the four built-in responses and a
// response that decays through the snap's threshold, to every common host rate and a few odd
// ones, including ratios within 1e-4 of one (no filter), downwards (filter first) and upwards
// (filter last).
#include "amp/ImpulseResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// What CabinetStage did: a memory source of the whole response, resampled in one block.
std::vector<float> throughFramework(const std::vector<float>& response, double ratio, int length)
{
    juce::AudioBuffer<float> original(1, static_cast<int>(response.size()));
    original.copyFrom(0, 0, response.data(), static_cast<int>(response.size()));
    juce::MemoryAudioSource memorySource(original, false);
    juce::ResamplingAudioSource resampler(&memorySource, false, 1);
    resampler.setResamplingRatio(ratio);
    resampler.prepareToPlay(length, 48000.0);
    juce::AudioBuffer<float> result(1, length);
    resampler.getNextAudioBlock({ &result, 0, length });
    return { result.getReadPointer(0), result.getReadPointer(0) + length };
}

std::vector<float> readResponse(const char* name)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto file = juce::File(ORX_RESOURCE_DIR).getChildFile(name);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> samples(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&samples, 0, samples.getNumSamples(), 0, true, false);
    return { samples.getReadPointer(0), samples.getReadPointer(0) + samples.getNumSamples() };
}

// A response whose tail decays from full scale far below 1e-8, so that the filter's output
// crosses the threshold the framework snaps at.
std::vector<float> decayingResponse()
{
    std::vector<float> h(3000);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<float>(std::cos(0.37 * static_cast<double>(i)) *
                                  std::exp(-0.01 * static_cast<double>(i)));
    return h;
}

TEST(FrameworkResampler, BuiltInResponsesComeOutAsTheFrameworksBitForBit)
{
    std::vector<std::pair<const char*, std::vector<float>>> responses{ { "decaying", decayingResponse() } };
    for (const char* name : { "V30-SM57.wav", "DV77-SM57.wav", "Greenback-SM57.wav", "Greenback-e606.wav" })
    {
        responses.emplace_back(name, readResponse(name));
        ASSERT_FALSE(responses.back().second.empty()) << name;
    }
    constexpr double responseRate = 48000.0;
    constexpr double hostRates[] = { 22050.0, 24000.0, 32000.0,  44100.0,  47997.0, 48000.0, 48004.0,
                                     88200.0, 96000.0, 176400.0, 192000.0, 31250.0, 50000.0 };
    int compared = 0;
    for (const auto& [name, response] : responses)
        for (const double hostRate : hostRates)
        {
            const double ratio = responseRate / hostRate;
            const int length =
                juce::roundToInt(juce::jmax(1.0, static_cast<double>(response.size()) / ratio));
            const auto expected = throughFramework(response, ratio, length);
            const auto actual =
                amp::resampleAsFramework(response.data(), static_cast<int>(response.size()), ratio, length);
            ASSERT_EQ(actual.size(), expected.size()) << name << " at " << hostRate;
            int differing = 0;
            for (std::size_t i = 0; i < expected.size(); ++i)
                differing += std::memcmp(&actual[i], &expected[i], sizeof(float)) != 0 ? 1 : 0;
            EXPECT_EQ(differing, 0) << name << " at " << hostRate << " Hz: " << differing << " of " << length
                                    << " samples differ";
            ++compared;
        }
    EXPECT_EQ(compared, 5 * static_cast<int>(std::size(hostRates)));
}

} // namespace
