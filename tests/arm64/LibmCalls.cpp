// What the C library's mathematical functions answer ORX640, as exact bits, so that two machines'
// answers can be compared (tests/arm64/arm64.sh runs it on x86-64 and under qemu-aarch64 and
// compares the two lists). The C library promises its exp, pow, sin and the others to within an
// ulp or so, not to the bit, and each architecture has its own implementation: where ORX640
// computes filter coefficients, envelopes, resampling kernels and gains with them, a difference in
// the last bit would be a difference in the samples.
//
// The program is linked with -Wl,--wrap for each function, so that every call from ORX640's code
// and the framework's code linked with it passes through a recorder here. It then does what
// prepares and plays the plug-in: the processor made (the built-in cabinets read and normalised),
// every voice, cabinet and quality, a user cabinet, preparation at every common host rate, blocks
// with every parameter moved; then the single-precision pow for every value a decibel parameter
// can take (its hundredths). It prints each distinct call once: the function, the argument's
// bits and the result's bits, sorted.
#include "ORXProcessor.h"
#include "ParameterTable.h"
#include "UserImpulse.h"
#include "amp/Parameters.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace
{
std::mutex recordLock;
std::set<std::string>& records()
{
    static std::set<std::string> all;
    return all;
}

std::uint64_t bitsOf(double x)
{
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::uint32_t bitsOf(float x)
{
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

template <typename... Values> void record(const char* name, Values... values)
{
    std::string line = name;
    char text[24];
    for (const auto v : { static_cast<std::uint64_t>(values)... })
    {
        std::snprintf(text, sizeof text, " %016llx", static_cast<unsigned long long>(v));
        line += text;
    }
    const std::lock_guard<std::mutex> guard(recordLock);
    records().insert(line);
}
} // namespace

// The recorders: the real function (__real_NAME, resolved by the linker), then the record.
#define ORX_WRAP_1(type, name)                                                                               \
    extern "C" type __real_##name(type);                                                                     \
    extern "C" type __wrap_##name(type x)                                                                    \
    {                                                                                                        \
        const type y = __real_##name(x);                                                                     \
        record(#name, bitsOf(x), bitsOf(y));                                                                 \
        return y;                                                                                            \
    }
#define ORX_WRAP_2(type, name)                                                                               \
    extern "C" type __real_##name(type, type);                                                               \
    extern "C" type __wrap_##name(type x, type z)                                                            \
    {                                                                                                        \
        const type y = __real_##name(x, z);                                                                  \
        record(#name, bitsOf(x), bitsOf(z), bitsOf(y));                                                      \
        return y;                                                                                            \
    }
#define ORX_WRAP_SINCOS(type, name)                                                                          \
    extern "C" void __real_##name(type, type*, type*);                                                       \
    extern "C" void __wrap_##name(type x, type* s, type* c)                                                  \
    {                                                                                                        \
        __real_##name(x, s, c);                                                                              \
        record(#name, bitsOf(x), bitsOf(*s), bitsOf(*c));                                                    \
    }

ORX_WRAP_1(double, exp)
ORX_WRAP_1(double, exp2)
ORX_WRAP_1(double, expm1)
ORX_WRAP_1(double, log)
ORX_WRAP_1(double, log2)
ORX_WRAP_1(double, log10)
ORX_WRAP_1(double, log1p)
ORX_WRAP_1(double, sin)
ORX_WRAP_1(double, cos)
ORX_WRAP_1(double, tan)
ORX_WRAP_1(double, atan)
ORX_WRAP_1(double, tanh)
ORX_WRAP_1(double, sinh)
ORX_WRAP_1(double, cosh)
ORX_WRAP_2(double, pow)
ORX_WRAP_2(double, atan2)
ORX_WRAP_SINCOS(double, sincos)
ORX_WRAP_1(float, expf)
ORX_WRAP_1(float, exp2f)
ORX_WRAP_1(float, logf)
ORX_WRAP_1(float, log2f)
ORX_WRAP_1(float, log10f)
ORX_WRAP_1(float, sinf)
ORX_WRAP_1(float, cosf)
ORX_WRAP_1(float, tanf)
ORX_WRAP_1(float, tanhf)
ORX_WRAP_2(float, powf)
ORX_WRAP_2(float, atan2f)
ORX_WRAP_SINCOS(float, sincosf)

namespace
{
// A plucked, decaying tone with a little noise: something for every stage to work on.
void fillGuitar(juce::AudioBuffer<float>& buffer, double rate, int offset)
{
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(offset);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = (offset + i) / rate;
        const double tone = 0.4 * std::sin(2.0 * 3.141592653589793 * 110.0 * t) * (1.0 / (1.0 + 8.0 * t));
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.01;
        buffer.setSample(0, i, static_cast<float>(tone + noise));
        buffer.setSample(1, i, 0.0f);
    }
}

// A stereo response at 44.1 kHz: decaying noise, resampled to every host rate.
orx::UserImpulse userResponse()
{
    juce::AudioBuffer<float> h(2, 4410);
    std::uint32_t seed = 777u;
    for (int i = 0; i < h.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            seed = seed * 1664525u + 1013904223u;
            const float decay = static_cast<float>(i) / static_cast<float>(h.getNumSamples());
            h.setSample(
                c, i, (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * (1.0f - decay) * (1.0f - decay));
        }
    juce::String error;
    return *orx::UserImpulse::make("room.wav", 44100.0, h, error);
}

void play(ORXProcessor& p, double rate, int blocks)
{
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        fillGuitar(buffer, rate, b * 256);
        p.processBlock(buffer, midi);
    }
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rates[] = { 22050.0, 24000.0, 32000.0,  44100.0, 48000.0,
                                 88200.0, 96000.0, 176400.0, 192000.0 };
    for (const double rate : rates)
    {
        ORXProcessor p;
        p.loadUserCabinet(userResponse());
        p.waitForUserCabinet();
        p.prepareToPlay(rate, 256);
        p.waitForUserCabinet();
        for (int program = 0; program < 4; ++program)
        {
            p.setCurrentProgram(program);
            p.waitForSound();
            play(p, rate, 2);
        }
        // Every parameter to its ends and its middle (the choices through every item), one at a
        // time, with blocks between; the cabinets and qualities come with them.
        for (const auto& info : orx::parameterTable)
        {
            const float span = info.maximum - info.minimum;
            const int steps = info.kind == orx::ParamKind::floating ? 4 : static_cast<int>(span);
            for (int k = 0; k <= steps; ++k)
            {
                p.set(info.id,
                      info.minimum + span * static_cast<float>(k) / static_cast<float>(std::max(1, steps)));
                play(p, rate, 1);
            }
            p.set(info.id, info.defaultValue);
        }
        p.waitForUserCabinet();
        play(p, rate, 2);
    }

    // The decibel parameters' conversion to a gain, for each hundredth of their ranges, as the
    // framework's snapping computes them, and one float either side.
    for (const auto& info : orx::parameterTable)
    {
        if (!info.decibels)
            continue;
        const int steps = static_cast<int>(std::lround((info.maximum - info.minimum) / orx::floatInterval));
        for (int k = 0; k <= steps; ++k)
        {
            const float value = info.minimum + orx::floatInterval * static_cast<float>(k);
            for (const float v : { std::nextafter(value, -1.0e9f), value, std::nextafter(value, 1.0e9f) })
                amp::decibelsToGain(v);
        }
    }

    for (const auto& line : records())
        std::printf("%s\n", line.c_str());
    return 0;
}
