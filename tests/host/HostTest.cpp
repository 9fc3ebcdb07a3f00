// Loads the built ORX640.vst3 bundle through JUCE's VST3 hosting, the way a host does, and talks
// to it only through the module.
#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

void pump(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

std::unique_ptr<juce::PluginDescription> describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, ORX_VST3_PATH);
    if (found.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription>(*found[0]);
}

std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int block = 512)
{
    auto description = describe();
    if (description == nullptr)
        return nullptr;
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*description, rate, block, error);
    pump();
    return instance;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(100) == name)
            return param;
    return nullptr;
}

// The latency ORX640 should report: both oversamplers' latencies plus the limiter's 1 ms look-ahead.
int expectedLatency(double rate, int block)
{
    using OS = juce::dsp::Oversampling<float>;
    OS engineSide(2, 3, OS::filterHalfBandPolyphaseIIR, true, true);
    OS outputSide(2, 2, OS::filterHalfBandPolyphaseIIR, true, true);
    engineSide.initProcessing(static_cast<size_t>(block));
    outputSide.initProcessing(static_cast<size_t>(block));
    const double lookAhead = std::ceil(0.001 * rate);
    return static_cast<int>(std::ceil(engineSide.getLatencyInSamples() + outputSide.getLatencyInSamples() + lookAhead));
}

float pluck(double rate, std::int64_t i)
{
    const double t = static_cast<double>(i) / rate;
    const double tn = std::fmod(t, 0.5);
    double v = 0.0;
    for (int h = 1; h <= 10; ++h)
        v += std::sin(6.283185307179586 * 110.0 * h * t) / h * std::exp(-tn * (2.0 + 0.5 * h));
    return static_cast<float>(0.2 * v);
}

TEST(Vst3Host, ModuleDescribesItself)
{
    auto d = describe();
    ASSERT_NE(d, nullptr) << "no plug-in found in " << ORX_VST3_PATH;
    EXPECT_EQ(d->name, "ORX640");
    EXPECT_EQ(d->manufacturerName, "Maltrec Labs");
    EXPECT_EQ(d->version, "0.1.2");
    EXPECT_EQ(d->category, "Fx");
    EXPECT_EQ(d->pluginFormatName, "VST3");
    EXPECT_FALSE(d->isInstrument);
    EXPECT_EQ(d->numInputChannels, 1);
    EXPECT_EQ(d->numOutputChannels, 2);
}

TEST(Vst3Host, BusesParametersAndPrograms)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "ORX640");
    ASSERT_EQ(p->getBusCount(true), 1);
    ASSERT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getBus(true, 0)->getName(), "Guitar");
    EXPECT_EQ(p->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::mono());
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_TRUE(p->hasEditor());
    EXPECT_NEAR(p->getTailLengthSeconds(), 1.0, 1e-9);

    // The fourteen parameters in order, then the host's bypass and program parameters.
    const auto& params = p->getParameters();
    ASSERT_GE(params.size(), orx::numParameters + 2);
    for (int i = 0; i < orx::numParameters; ++i)
    {
        const auto& info = orx::parameterTable[static_cast<size_t>(i)];
        auto* param = params[i];
        EXPECT_EQ(param->getName(100), info.name) << i;
        const float normalisedDefault = (info.defaultValue - info.minimum) / (info.maximum - info.minimum);
        EXPECT_NEAR(param->getDefaultValue(), normalisedDefault, 1e-5f) << info.id;
        EXPECT_NEAR(param->getValue(), normalisedDefault, 1e-5f) << info.id;
        EXPECT_TRUE(param->isAutomatable()) << info.id;
        // The range's ends as the plug-in prints them.
        const auto low = param->getText(0.0f, 100);
        const auto high = param->getText(1.0f, 100);
        if (info.kind == orx::ParamKind::floating)
        {
            EXPECT_NEAR(low.getFloatValue(), info.minimum, 1e-3f) << info.id;
            EXPECT_NEAR(high.getFloatValue(), info.maximum, 1e-3f) << info.id;
        }
    }
    EXPECT_EQ(params[orx::index(orx::Param::voice)]->getText(1.0f, 100), "Tight");
    EXPECT_EQ(params[orx::index(orx::Param::cab)]->getText(0.0f, 100), "Original filter");
    EXPECT_EQ(params[orx::index(orx::Param::cab)]->getText(1.0f, 100), "Cabinet off");
    EXPECT_EQ(params[orx::index(orx::Param::voice)]->getNumSteps(), 4);
    EXPECT_EQ(params[orx::index(orx::Param::cab)]->getNumSteps(), 6);
    EXPECT_NE(p->getBypassParameter(), nullptr);
    EXPECT_NE(findParameter(*p, "Program"), nullptr);

    ASSERT_EQ(p->getNumPrograms(), 4);
    const char* names[] = { "PD001", "Lead", "Bite", "Tight" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p->getProgramName(i), names[i]);
}

TEST(Vst3Host, ProcessesAtEveryRateAndBlockSize)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const int block : { 1, 64, 480, 4096, 0 }) // 0: varying sizes up to 1024
        {
            const int maxBlock = block == 0 ? 1024 : block;
            auto p = load(rate, maxBlock);
            ASSERT_NE(p, nullptr);
            p->prepareToPlay(rate, maxBlock);
            pump(20);
            EXPECT_EQ(p->getLatencySamples(), expectedLatency(rate, maxBlock)) << rate << " / " << maxBlock;

            juce::AudioBuffer<float> buffer(2, maxBlock);
            juce::MidiBuffer midi;
            const auto total = static_cast<std::int64_t>(rate * 0.5);
            std::int64_t done = 0;
            float peak = 0.0f;
            bool finite = true;
            juce::Random sizes(42);
            while (done < total)
            {
                const int n = block == 0 ? 1 + sizes.nextInt(maxBlock) : maxBlock;
                buffer.setSize(2, n, false, false, true);
                for (int i = 0; i < n; ++i)
                {
                    buffer.setSample(0, i, pluck(rate, done + i));
                    buffer.setSample(1, i, 0.0f);
                }
                p->processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        const float v = buffer.getSample(c, i);
                        finite = finite && std::isfinite(v);
                        peak = std::max(peak, std::fabs(v));
                    }
                done += n;
            }
            p->releaseResources();
            EXPECT_TRUE(finite) << rate << " / " << block;
            EXPECT_LE(peak, 0.98f) << rate << " / " << block;
            EXPECT_GT(peak, 0.01f) << rate << " / " << block;
        }
    }
}

TEST(Vst3Host, StateRoundTripAndProgramChange)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    auto* gain = p->getParameters()[orx::index(orx::Param::gain)];
    auto* cab = p->getParameters()[orx::index(orx::Param::cab)];
    gain->setValueNotifyingHost(30.0f / 36.0f);
    cab->setValueNotifyingHost(1.0f);
    pump();

    juce::MemoryBlock state;
    p->getStateInformation(state);
    ASSERT_GT(state.getSize(), 9u);

    gain->setValueNotifyingHost(0.0f);
    cab->setValueNotifyingHost(0.0f);
    pump();
    EXPECT_NEAR(gain->getValue(), 0.0f, 1e-6f);

    p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    pump(200);
    EXPECT_NEAR(gain->getValue(), 30.0f / 36.0f, 1e-4f);
    EXPECT_NEAR(cab->getValue(), 1.0f, 1e-6f);

    // Selecting "PD001" as a program rewrites the knobs and the cabinet; the host sees them.
    // Hosts deliver a program change like any parameter change: with the next processing call.
    p->prepareToPlay(48000.0, 512);
    p->setCurrentProgram(0);
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    pump(300);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    auto* master = p->getParameters()[orx::index(orx::Param::master)];
    auto* voice = p->getParameters()[orx::index(orx::Param::voice)];
    EXPECT_NEAR(master->getValue(), (-11.7f + 60.0f) / 60.0f, 1e-4f);
    EXPECT_NEAR(voice->getValue(), 0.0f, 1e-6f);
    EXPECT_NEAR(cab->getValue(), 1.0f / 5.0f, 1e-6f);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
