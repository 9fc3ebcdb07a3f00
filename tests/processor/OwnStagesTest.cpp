// The oversamplers on the plug-in's own code against the framework's filters of the same design,
// and the whole plug-in at every quality: every kernel level and every division into blocks gives
// the same bits. (Release 0.1.2's output is kept as renders, which DefaultsReference compares with
// today's.)
#include "HardeningSupport.h"
#include "ORXProcessor.h"
#include "TestSignals.h"
#include "amp/HalfBandDesigns.h"
#include "amp/StereoOutputStage.h"
#include "amp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// The difference's RMS over the reference's RMS, in dB.
double differenceDecibels(const std::vector<float>& out, const std::vector<float>& reference)
{
    double difference = 0.0, level = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        const double d = static_cast<double>(out[i]) - reference[i];
        difference += d * d;
        level += static_cast<double>(reference[i]) * reference[i];
    }
    return 10.0 * std::log10(std::max(difference, 1.0e-300) / level);
}

// Notes from low E to the high frets, restruck every 0.6 s, with a few broken samples.
std::vector<float> guitar(double rate, double seconds)
{
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 440.0, 659.26 };
    std::vector<float> out;
    for (int k = 0; out.size() < static_cast<std::size_t>(seconds * rate); ++k)
    {
        const auto note = orxtest::pluckedString(rate, 0.6, notes[k % 8], 0.6, k % 3 == 0 ? 0.45f : 0.25f);
        out.insert(out.end(), note.begin(), note.end());
    }
    out.resize(static_cast<std::size_t>(seconds * rate));
    orxtest::Lcg random;
    for (int k = 0; k < 4; ++k)
        out[random.next() % out.size()] = k % 2 == 0 ? std::nanf("") : 5.0e6f;
    return out;
}

struct Automation
{
    bool move = false;
    int voice = 3;
    int cabinet = 1;
    int quality = 1;
};

// Both output channels, interleaved. Host blocks take their sizes from `blocks` in turn; with
// automation the cabinet steps through every choice and the controls move every quarter second.
std::vector<float> play(double rate, int prepared, const std::vector<int>& blocks, const std::vector<float>& in,
                        const Automation& a)
{
    ORXProcessor p;
    p.setCurrentProgram(a.voice);
    p.set("cab", static_cast<float>(a.cabinet));
    p.set("quality", static_cast<float>(a.quality));
    p.prepareToPlay(rate, prepared);
    const auto quarter = static_cast<std::size_t>(rate / 4.0);
    std::vector<float> out;
    out.reserve(2 * in.size());
    juce::AudioBuffer<float> buffer(2, prepared);
    juce::MidiBuffer midi;
    std::size_t k = 0;
    for (std::size_t start = 0; start < in.size();)
    {
        const auto n = std::min(in.size() - start, static_cast<std::size_t>(blocks[k++ % blocks.size()]));
        if (a.move && start / quarter != (start + n) / quarter)
        {
            const auto step = static_cast<int>((start + n) / quarter);
            p.set("cab", static_cast<float>((a.cabinet + step / 2) % 6));
            p.set("gain", 6.0f + 3.0f * static_cast<float>(step % 9));
            p.set("bass", static_cast<float>(step % 5) - 2.0f);
            p.set("treble", 2.0f - static_cast<float>(step % 4));
            p.set("width", step % 3 == 0 ? 0.0f : 0.2f * static_cast<float>(step % 5));
            p.set("sustain", 0.1f * static_cast<float>(step % 8));
            p.set("wall", 0.15f * static_cast<float>(step % 6));
            p.set("power", step % 11 == 10 ? 0.0f : 1.0f);
        }
        buffer.setSize(2, static_cast<int>(n), false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, in.data() + start, static_cast<int>(n));
        p.processBlock(buffer, midi);
        for (std::size_t i = 0; i < n; ++i)
        {
            out.push_back(buffer.getSample(0, static_cast<int>(i)));
            out.push_back(buffer.getSample(1, static_cast<int>(i)));
        }
        start += n;
    }
    return out;
}

// The own oversampler against the framework's with the same design, one and two channels, 4x and
// 8x, with a shaper between up and down as the amplifier has: the same latency, and the same
// samples but for the framework's snapping of tiny filter states to zero.
TEST(OwnStages, OversamplerMatchesTheFrameworksFilters)
{
    const auto signal = guitar(48000.0, 2.0);
    for (const int stages : { 2, 3 })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE(testing::Message() << stages << " stages, " << channels << " channels");
            using Oversampling = juce::dsp::Oversampling<float>;
            Oversampling framework(static_cast<std::size_t>(channels), static_cast<std::size_t>(stages),
                                   Oversampling::filterHalfBandPolyphaseIIR, true, true);
            const int block = 128;
            framework.initProcessing(block);
            amp::HalfBandOversampler own;
            own.setDesign(stages == 3 ? amp::engineOversamplerDesign(amp::Quality::standard)
                                      : amp::outputStageOversamplerDesign());
            own.prepare(block);
            EXPECT_EQ(own.getLatencyInSamples(), framework.getLatencyInSamples());
            EXPECT_EQ(own.getFactor(), static_cast<int>(framework.getOversamplingFactor()));

            std::vector<float> expected, got;
            juce::AudioBuffer<float> a(2, block), b(2, block);
            for (std::size_t start = 0; start + block <= signal.size(); start += block)
            {
                for (int c = 0; c < 2; ++c)
                {
                    a.copyFrom(c, 0, signal.data() + start, block, c == 0 ? 1.0f : -0.5f);
                    for (int i = 0; i < block; ++i)
                        if (!std::isfinite(a.getSample(c, i)) || std::fabs(a.getSample(c, i)) > 1.0f)
                            a.setSample(c, i, 0.0f);
                }
                b.makeCopyOf(a);
                juce::dsp::AudioBlock<float> frameworkBlock(a.getArrayOfWritePointers(), static_cast<std::size_t>(channels),
                                                            block);
                auto up = framework.processSamplesUp(frameworkBlock);
                for (std::size_t c = 0; c < up.getNumChannels(); ++c)
                    for (std::size_t i = 0; i < up.getNumSamples(); ++i)
                        up.setSample(static_cast<int>(c), static_cast<int>(i), std::tanh(4.0f * up.getSample(static_cast<int>(c), static_cast<int>(i))));
                framework.processSamplesDown(frameworkBlock);

                own.upsample(b.getArrayOfReadPointers(), channels, block);
                for (int c = 0; c < channels; ++c)
                {
                    float* top = own.topRate(c);
                    for (int i = 0; i < block * own.getFactor(); ++i)
                        top[i] = std::tanh(4.0f * top[i]);
                }
                own.downsample(b.getArrayOfWritePointers(), channels, block);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        expected.push_back(a.getSample(c, i));
                        got.push_back(b.getSample(c, i));
                    }
            }
            EXPECT_LT(differenceDecibels(got, expected), -140.0);
        }
}

// Calls beyond the prepared size, or before any preparation, read and write nothing past the
// buffers (the sanitizer builds run this too) and leave the samples they cannot take untouched.
TEST(OwnStages, OversamplerTakesNoMoreThanItWasPreparedFor)
{
    for (const int prepared : { 0, 64 })
    {
        amp::HalfBandOversampler os;
        os.setDesign(amp::engineOversamplerDesign(amp::Quality::standard));
        if (prepared > 0)
            os.prepare(prepared);
        EXPECT_EQ(os.getPreparedLength(), prepared);
        std::vector<float> left(128, 0.25f), right(128, -0.25f);
        float* channels[] = { left.data(), right.data() };
        os.upsample(channels, 2, 128);
        os.downsample(channels, 2, 128);
        for (std::size_t i = static_cast<std::size_t>(prepared); i < 128; ++i)
        {
            ASSERT_EQ(left[i], 0.25f) << prepared << " " << i;
            ASSERT_EQ(right[i], -0.25f) << prepared << " " << i;
        }
    }

    // The output stage before its preparation still forms left and right and clips them.
    amp::StereoOutputStage stage;
    std::vector<float> mid(32, 0.6f), side(32, 0.2f);
    stage.process(mid.data(), side.data(), 32);
    EXPECT_FLOAT_EQ(mid[31], 0.8f);
    EXPECT_FLOAT_EQ(side[31], 0.4f);
}

// Every kernel level the machine runs and every division into blocks give the same bits, at every
// quality: Standard with each built-in cabinet at two rates, Eco and High with one.
TEST(OwnStages, EveryKernelLevelAndBlockDivisionGivesTheSameBits)
{
    const auto before = amp::vectormath::currentLevel();
    struct Case
    {
        double rate;
        int cabinet;
        int quality;
    };
    std::vector<Case> cases;
    for (const double rate : { 44100.0, 48000.0 })
        for (int cabinet = 1; cabinet <= 4; ++cabinet)
            cases.push_back({ rate, cabinet, 1 });
    cases.push_back({ 44100.0, 2, 0 });
    cases.push_back({ 48000.0, 4, 2 });
    for (const auto& c : cases)
    {
        const double rate = c.rate;
        const int cabinet = c.cabinet;
        const auto in = guitar(rate, std::max(0.6, 2.0 * orxtest::longRunScale()));
        {
            const Automation a { false, cabinet - 1, cabinet, c.quality };
            const auto expected = play(rate, 128, { 128 }, in, a);
            struct Division
            {
                int prepared;
                std::vector<int> blocks;
            };
            const Division divisions[] = { { 512, { 1, 511, 7, 64, 300, 2, 129 } }, { 64, { 64 } }, { 480, { 480, 17 } } };
            for (const auto level : amp::vectormath::allLevels)
            {
                if (level == amp::vectormath::Level::reference || !amp::vectormath::useLevel(level))
                    continue;
                for (const auto& d : divisions)
                    EXPECT_TRUE(play(rate, d.prepared, d.blocks, in, a) == expected)
                        << rate << " Hz, cabinet " << cabinet << ", quality " << c.quality << ", "
                        << amp::vectormath::levelName(level)
                        << ", prepared " << d.prepared;
            }
            amp::vectormath::useLevel(before);
        }
    }
}

} // namespace
