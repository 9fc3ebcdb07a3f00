// The quality choice: what each one does to aliasing, timing and level, how a switch while playing
// sounds, and how the choice travels in states and sound files.
#include "ORXProcessor.h"
#include "QualityMeasures.h"
#include "TestScale.h"
#include "TestSignals.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

using amp::Quality;
constexpr Quality qualities[] = { Quality::eco, Quality::standard, Quality::high };

const char* nameOf(Quality q)
{
    return orx::qualityNames[static_cast<std::size_t>(q)];
}

// A 48 kHz sine, cabinet off, Wall 0: High leaves at least 10 dB less aliasing than Standard at
// each tone, Eco stays below -58 dB.
TEST(Quality, AliasingOfEachChoice)
{
    for (const double tone : { 2500.0, 4100.0, 6700.0 })
    {
        const double eco = orxtest::aliasingDecibels(Quality::eco, tone);
        const double standard = orxtest::aliasingDecibels(Quality::standard, tone);
        const double high = orxtest::aliasingDecibels(Quality::high, tone);
        std::printf("%.0f Hz: Eco %.1f dB, Standard %.1f dB, High %.1f dB\n", tone, eco, standard, high);
        EXPECT_LT(eco, -58.0) << tone;
        EXPECT_LE(high, standard - 10.0) << tone;
    }
}

// Every quality's latency is what its output is late by: with each one's reported latency taken
// off, the output lines up with Standard's to the sample (the lag of the best match is 0) and
// plays within 0.5 dB of its level, at every common rate.
TEST(Quality, EveryChoiceLinesUpWithStandardAndPlaysAtItsLevel)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto guitar = orxtest::pluckedString(rate, 1.2, 110.0, 0.6, 0.3f);
        const std::vector<std::pair<const char*, float>> settings { { "cab", 1.0f } };
        std::vector<std::vector<float>> aligned;
        for (const auto q : qualities)
        {
            ORXProcessor probe;
            probe.prepareToPlay(rate, 512);
            const int latency = probe.computeLatency(q);
            auto out = orxtest::playAtQuality(guitar, rate, q, settings)[0];
            out.erase(out.begin(), out.begin() + latency);
            out.resize(guitar.size() / 2);
            aligned.push_back(out);
            std::printf("%.1f kHz, %s: latency %d samples\n", rate / 1000.0, nameOf(q), latency);
        }
        const auto& standard = aligned[1];
        const auto energy = [](const std::vector<float>& x, const std::vector<float>& y, int lag) {
            double sum = 0.0;
            for (std::size_t i = 16; i + 16 < x.size(); ++i)
                sum += static_cast<double>(x[i]) * y[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + lag)];
            return sum;
        };
        for (std::size_t k = 0; k < aligned.size(); ++k)
        {
            int bestLag = 0;
            for (int lag = -8; lag <= 8; ++lag)
                if (energy(standard, aligned[k], lag) > energy(standard, aligned[k], bestLag))
                    bestLag = lag;
            EXPECT_EQ(bestLag, 0) << rate << " Hz, " << nameOf(qualities[k]);
            const double decibels = 10.0 * std::log10(energy(aligned[k], aligned[k], 0) / energy(standard, standard, 0));
            EXPECT_LT(std::abs(decibels), 0.5) << rate << " Hz, " << nameOf(qualities[k]);
            std::printf("%.1f kHz, %s: level %+.2f dB against Standard\n", rate / 1000.0, nameOf(qualities[k]), decibels);
        }
    }
}

void play(ORXProcessor& p, const std::vector<float>& signal, std::size_t& pos, int blocks, int blockSize,
          std::vector<float>* out = nullptr)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(0, i, signal[(pos + static_cast<std::size_t>(i)) % signal.size()]);
        pos += static_cast<std::size_t>(blockSize);
        p.processBlock(buffer, midi);
        if (out != nullptr)
            out->insert(out->end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
    }
}

// A switch while playing fades the output out over 10 ms, lets the new quality take over from
// silence at the next chunk and fades it back in, as a cabinet switch does; the output never
// leaves the fade's envelope.
TEST(Quality, SwitchWhilePlayingFadesLikeACabinetSwitch)
{
    const auto signal = orxtest::pluckedString(48000.0, 2.0);
    ORXProcessor p;
    p.prepareToPlay(48000.0, 64);
    std::size_t pos = 0;
    play(p, signal, pos, 20, 64);
    ASSERT_EQ(p.getPlayingQuality(), Quality::standard);
    ASSERT_EQ(p.getQualityFade(), 1.0f);

    p.set("quality", 2.0f);
    EXPECT_EQ(p.getRequestedQuality(), Quality::high);
    int samples = 0;
    int reachedZeroAt = -1;
    std::vector<float> out;
    while (p.getPlayingQuality() == Quality::standard && samples < 2000)
    {
        play(p, signal, pos, 1, 64, &out);
        samples += 64;
        if (reachedZeroAt < 0 && p.getQualityFade() == 0.0f)
            reachedZeroAt = samples;
    }
    // 1/480 per sample: zero inside the eighth block, the new quality from the ninth.
    EXPECT_EQ(reachedZeroAt, 512);
    EXPECT_EQ(p.getPlayingQuality(), Quality::high);
    EXPECT_EQ(samples, 576);
    EXPECT_NEAR(p.getQualityFade(), 64.0f / 480.0f, 1e-5f);
    // Nothing beyond the envelope: below the amplifier's ceiling times the fade, silent at zero.
    for (int i = 0; i < 512; ++i)
        ASSERT_LE(std::fabs(out[static_cast<std::size_t>(i)]), 0.98f * std::max(0.0f, 1.0f - static_cast<float>(i) / 480.0f) + 1e-6f) << i;
    for (int i = 480; i < 512; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    play(p, signal, pos, 7, 64);
    EXPECT_EQ(p.getQualityFade(), 1.0f);
}

// The quality in states and sound files: saved and restored; states saved before it existed and
// values it cannot hold load Standard; a sound loaded, a factory voice and a program change
// leave it as it is; a fraction from a host becomes the nearest step.
TEST(Quality, TravelsInStatesAndStaysWithTheMachineAcrossSounds)
{
    ORXProcessor p;
    EXPECT_EQ(p.getRequestedQuality(), Quality::standard);
    EXPECT_FALSE(p.getParameters()[orx::index(orx::Param::quality)]->isAutomatable());
    EXPECT_TRUE(p.getParameters()[orx::index(orx::Param::gain)]->isAutomatable());

    p.set("quality", 0.0f);
    juce::MemoryBlock ecoState;
    p.getStateInformation(ecoState);
    ORXProcessor restored;
    restored.setStateInformation(ecoState.getData(), static_cast<int>(ecoState.getSize()));
    EXPECT_EQ(restored.getRequestedQuality(), Quality::eco);

    // Hand-written values: whole steps are taken, anything else plays Standard.
    const auto withQuality = [&](const juce::String& value) {
        auto xml = juce::AudioProcessor::getXmlFromBinary(ecoState.getData(), static_cast<int>(ecoState.getSize()));
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            if (param->getStringAttribute("id") == "quality")
                param->setAttribute("value", value);
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary(*xml, bytes);
        ORXProcessor q;
        q.set("quality", 2.0f);
        q.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        return q.getRequestedQuality();
    };
    EXPECT_EQ(withQuality("2"), Quality::high);
    EXPECT_EQ(withQuality("0.0"), Quality::eco);
    for (const char* unknown : { "7", "-1", "1.5", "nan", "inf", "Eco", "" })
        EXPECT_EQ(withQuality(unknown), Quality::standard) << unknown;

    // A state saved before the choice existed.
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary(ecoState.getData(), static_cast<int>(ecoState.getSize()));
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            if (param->getStringAttribute("id") == "quality")
            {
                xml->removeChildElement(param, true);
                break;
            }
        juce::MemoryBlock bytes;
        juce::AudioProcessor::copyXmlToBinary(*xml, bytes);
        ORXProcessor q;
        q.set("quality", 2.0f);
        q.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        EXPECT_EQ(q.getRequestedQuality(), Quality::standard);
    }

    // A sound file saved at Eco, loaded where High is chosen: the sound, not the quality.
    const auto file = juce::File::createTempFile(".orx640");
    p.set("gain", 12.0f);
    ASSERT_TRUE(p.savePreset(file));
    ORXProcessor player;
    player.set("quality", 2.0f);
    ASSERT_TRUE(player.loadPreset(file));
    EXPECT_EQ(player.value("gain"), 12.0f);
    EXPECT_EQ(player.getRequestedQuality(), Quality::high);
    file.deleteFile();
    player.setCurrentProgram(1);
    EXPECT_EQ(player.getRequestedQuality(), Quality::high);

    // A host's fraction: the nearest step; a value that is not a number keeps the step.
    auto* parameter = player.getParameters()[orx::index(orx::Param::quality)];
    parameter->setValueNotifyingHost(0.3f);
    EXPECT_EQ(player.getRequestedQuality(), Quality::standard);
    parameter->setValueNotifyingHost(0.8f);
    EXPECT_EQ(player.getRequestedQuality(), Quality::high);
    parameter->setValueNotifyingHost(std::nanf(""));
    EXPECT_EQ(player.getRequestedQuality(), Quality::high);
    parameter->setValueNotifyingHost(0.2f);
    EXPECT_EQ(player.getRequestedQuality(), Quality::eco);
}

// A quality chosen on the message thread reaches the host's latency once the message loop runs.
TEST(Quality, LatencyFollowsTheChoice)
{
    ORXProcessor p;
    p.prepareToPlay(48000.0, 256);
    EXPECT_EQ(p.getLatencySamples(), p.computeLatency(Quality::standard));
    for (const auto q : { Quality::high, Quality::eco, Quality::standard })
    {
        p.set("quality", static_cast<float>(q));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(p.getLatencySamples(), p.computeLatency(q)) << nameOf(q);
    }
    EXPECT_GT(p.computeLatency(Quality::high), p.computeLatency(Quality::standard));
}

} // namespace
