// The whole plug-in with the vector kernels against the same plug-in with the C library's tanh,
// exp and log1p (amp::vectormath::Level::reference). With those, the engine's and the stereo
// stage's block paths are their per-sample paths bit for bit (amp_tests, OptimisedPath), so this
// bounds how far the kernels move what a host hears.
#include "ORXProcessor.h"
#include "TestSignals.h"
#include "amp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace
{

using amp::vectormath::Level;

struct Stereo
{
    std::vector<float> left, right;
};

// Three seconds of playing with the controls moving every quarter second: the four voices, the
// cabinets including the built-in filter and "Cabinet off", drive, sustain, wall, width and tone,
// and broken input samples now and then.
Stereo render(Level level, double rate, int block)
{
    EXPECT_TRUE(amp::vectormath::useLevel(level));
    ORXProcessor p;
    p.setCurrentProgram(0);
    p.prepareToPlay(rate, block);

    std::vector<float> in = orxtest::pluckedString(rate, 3.0, 110.0, 0.6, 0.4f);
    orxtest::Lcg random;
    for (int k = 0; k < 12; ++k)
        in[random.next() % in.size()] = k % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                   : (k % 3 == 1 ? 2e6f : -std::numeric_limits<float>::infinity());

    const auto quarter = static_cast<std::size_t>(rate / 4.0);
    const int cabinets[] = { 1, 0, 3, 5, 2, 4 };
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    Stereo out;
    for (std::size_t start = 0; start < in.size(); start += static_cast<std::size_t>(block))
    {
        if (start / quarter != (start + static_cast<std::size_t>(block)) / quarter)
        {
            const auto step = static_cast<int>(start / quarter);
            p.setCurrentProgram(step % 4);
            p.set("cab", static_cast<float>(cabinets[step % 6]));
            p.set("gain", 6.0f + 2.5f * static_cast<float>(step));
            p.set("sustain", step % 3 == 0 ? 0.0f : 0.9f);
            p.set("wall", step % 2 == 0 ? 0.0f : 0.7f);
            p.set("width", step % 5 == 0 ? 0.0f : 0.6f);
            p.set("treble", step % 2 == 0 ? -6.0f : 9.0f);
        }
        const int n = static_cast<int>(std::min(in.size() - start, static_cast<std::size_t>(block)));
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        buffer.copyFrom(0, 0, in.data() + start, n);
        p.processBlock(buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back(buffer.getSample(0, i));
            out.right.push_back(buffer.getSample(1, i));
        }
    }
    return out;
}

TEST(OptimisedProcessor, KernelsKeepThePlugInWithinMinus120DecibelsOfTheCLibrarysArithmetic)
{
    struct Case
    {
        double rate;
        int block;
    };
    const Level saved = amp::vectormath::currentLevel();
    for (const Case c : { Case { 48000.0, 128 }, Case { 44100.0, 512 }, Case { 96000.0, 32 } })
    {
        const Stereo reference = render(Level::reference, c.rate, c.block);
        const Stereo optimised = render(amp::vectormath::bestLevel(), c.rate, c.block);
        ASSERT_EQ(reference.left.size(), optimised.left.size());

        double peak = 0.0;
        double largest = 0.0;
        for (std::size_t i = 0; i < reference.left.size(); ++i)
        {
            peak = std::max({ peak, std::fabs(static_cast<double>(reference.left[i])),
                              std::fabs(static_cast<double>(reference.right[i])) });
            largest = std::max({ largest, std::fabs(static_cast<double>(reference.left[i]) - optimised.left[i]),
                                 std::fabs(static_cast<double>(reference.right[i]) - optimised.right[i]) });
        }
        ASSERT_GT(peak, 0.1) << "the plug-in must be heard";
        EXPECT_LE(largest, 1e-6 * peak) << c.rate << " Hz, blocks of " << c.block;
        const char* kernels = amp::vectormath::levelName(amp::vectormath::bestLevel());
        if (largest == 0.0)
            std::printf("[          ] %g Hz, blocks of %d, %s kernels: identical on every sample\n", c.rate, c.block,
                        kernels);
        else
            std::printf("[          ] %g Hz, blocks of %d, %s kernels: largest deviation %.3g of the peak (%.1f dB)\n",
                        c.rate, c.block, kernels, largest / peak, 20.0 * std::log10(largest / peak));
    }
    amp::vectormath::useLevel(saved);
}

} // namespace
