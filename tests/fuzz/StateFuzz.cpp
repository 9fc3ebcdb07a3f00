// libFuzzer target: arbitrary bytes handed to ORX640 as a host's saved state and as a sound file.
//
// Whatever the bytes, loading them must not crash, leak or trip a sanitizer, and must leave the
// plug-in usable: every parameter a host can read is a finite normalised value, the next block
// of guitar comes out finite and within +-0.98, and the state the plug-in then saves loads back
// to the same values. A failed check aborts, so libFuzzer keeps the input that caused it.
#include "ORXProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 64;

[[noreturn]] void fail(const char* what, int index = -1)
{
    std::fprintf(stderr, "state fuzz: %s (parameter %d)\n", what, index);
    std::abort();
}

struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    ORXProcessor processor;
    juce::MemoryBlock defaults;
    juce::File file = juce::File::createTempFile(".orx640");
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    Harness()
    {
        processor.getStateInformation(defaults);
        processor.prepareToPlay(rate, blockSize);
    }

    ~Harness() { file.deleteFile(); }
};

Harness& harness()
{
    // Lives until the fuzzer exits; one processor serves every input, reset to the defaults
    // before each, so an input's outcome does not depend on the ones before it.
    static auto* h = new Harness();
    return *h;
}

std::vector<float> hostValues(ORXProcessor& p)
{
    std::vector<float> values;
    const auto& params = p.getParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        const float v = params[i]->getValue();
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f)
            fail("a host reads a parameter outside 0..1 after loading", i);
        values.push_back(v);
    }
    return values;
}

void checkUsable(Harness& h)
{
    auto& p = h.processor;
    const auto before = hostValues(p);

    // A plucked-string-like block: the output stays finite and in range.
    for (int i = 0; i < blockSize; ++i)
    {
        const float t = static_cast<float>(i) / static_cast<float>(rate);
        h.buffer.setSample(0, i, 0.3f * std::sin(6.2831853f * 110.0f * t) * std::exp(-20.0f * t));
        h.buffer.setSample(1, i, 0.0f);
    }
    p.processBlock(h.buffer, h.midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
        {
            const float v = h.buffer.getSample(c, i);
            if (!std::isfinite(v) || std::fabs(v) > 0.98f)
                fail("output sample not finite or over range after loading");
        }

    // What the plug-in saves now loads back to the same values.
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    p.setStateInformation(h.defaults.getData(), static_cast<int>(h.defaults.getSize()));
    p.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto after = hostValues(p);
    for (std::size_t i = 0; i < before.size(); ++i)
        if (after[i] != before[i])
            fail("saved state does not load back to the same values", static_cast<int>(i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& h = harness();
    auto& p = h.processor;
    const int length = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);

    // As the state chunk a host hands back from its project.
    p.setStateInformation(h.defaults.getData(), static_cast<int>(h.defaults.getSize()));
    p.setStateInformation(data, length);
    checkUsable(h);

    // As a sound file the user opens.
    p.setStateInformation(h.defaults.getData(), static_cast<int>(h.defaults.getSize()));
    if (!h.file.replaceWithData(data, size))
        fail("cannot write the scratch sound file");
    const bool loaded = p.loadPreset(h.file);
    const auto values = hostValues(p);
    if (!loaded)
    {
        // A refused file changes nothing.
        p.setStateInformation(h.defaults.getData(), static_cast<int>(h.defaults.getSize()));
        if (hostValues(p) != values)
            fail("a refused sound file changed parameters");
    }
    checkUsable(h);
    return 0;
}
