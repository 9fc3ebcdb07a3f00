#include "amp/StereoOutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

struct Stereo
{
    std::vector<float> left, right;
};

// Runs M and S through the stage in blocks of `blockSize` and returns left and right.
Stereo run(amp::StereoOutputStage& stage, std::vector<float> m, std::vector<float> s, int blockSize)
{
    Stereo out { std::move(m), std::move(s) };
    for (std::size_t start = 0; start < out.left.size(); start += static_cast<std::size_t>(blockSize))
    {
        const auto n = std::min(static_cast<std::size_t>(blockSize), out.left.size() - start);
        stage.process(out.left.data() + start, out.right.data() + start, static_cast<int>(n));
    }
    return out;
}

TEST(StereoOutputStage, PolesAndLookAheadFollowTheRate)
{
    struct Case
    {
        double rate;
        std::size_t lookAhead;
    };
    for (const Case c : { Case { 44100.0, 180 }, Case { 48000.0, 192 }, Case { 96000.0, 384 } })
    {
        amp::StereoOutputStage stage;
        stage.prepare(c.rate, 256);
        EXPECT_EQ(stage.getLookAheadLength(), c.lookAhead) << c.rate;
        const auto& l = stage.getLeftLimiter();
        EXPECT_EQ(l.release, static_cast<float>(std::exp(-1.0 / (0.08 * 4.0 * c.rate))));
        EXPECT_EQ(l.attack, static_cast<float>(std::exp(-1.0 / (5e-05 * 4.0 * c.rate))));
        EXPECT_EQ(l.gain, 1.0f);
        EXPECT_EQ(l.envelope, 0.0f);
    }
    amp::StereoOutputStage stage;
    stage.prepare(48000.0, 64);
    EXPECT_NEAR(stage.getLeftLimiter().release, 0.99993491f, 1e-8f);
    EXPECT_NEAR(stage.getLeftLimiter().attack, 0.90107512f, 1e-7f);
    EXPECT_EQ(amp::StereoOutputStage::lookAheadHostSamples(1000.0), 1);
    EXPECT_EQ(amp::StereoOutputStage::lookAheadHostSamples(1500.0), 2);
}

TEST(StereoOutputStage, MatrixWithoutGainReductionBelowCeiling)
{
    // M = 0.5 and S = 0.2 (as a 100 Hz tone, so the oversampler's filters do not ring) give
    // left 0.7 and right 0.3, below the ceiling: the limiter never moves.
    amp::StereoOutputStage stage;
    stage.prepare(48000.0, 128);
    const std::size_t n = 9600;
    std::vector<float> m(n), s(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float w = static_cast<float>(std::sin(6.283185307179586 * 100.0 * static_cast<double>(i) / 48000.0));
        m[i] = 0.5f * w;
        s[i] = 0.2f * w;
    }
    Stereo out { m, s };
    float lowestGain = 1.0f;
    for (std::size_t start = 0; start < n; start += 128)
    {
        stage.process(out.left.data() + start, out.right.data() + start, 128);
        lowestGain = std::min({ lowestGain, stage.getLeftLimiter().gain, stage.getRightLimiter().gain });
    }
    EXPECT_EQ(lowestGain, 1.0f);
    float peakLeft = 0.0f, peakRight = 0.0f;
    for (std::size_t i = 4800; i < n; ++i)
    {
        peakLeft = std::max(peakLeft, std::fabs(out.left[i]));
        peakRight = std::max(peakRight, std::fabs(out.right[i]));
        // In phase with each other: right is 3/7 of left, sample by sample.
        ASSERT_NEAR(out.right[i], out.left[i] * (0.3f / 0.7f), 2e-4f) << i;
    }
    EXPECT_NEAR(peakLeft, 0.7f, 2e-3f);
    EXPECT_NEAR(peakRight, 0.3f, 1e-3f);
}

TEST(StereoOutputStage, LinkedLimitingLowersBothChannelsAlike)
{
    amp::StereoOutputStage stage;
    stage.prepare(48000.0, 128);
    const std::size_t n = 9600;
    // A 200 Hz tone whose left channel peaks at 1.6 and whose right channel at 0.4: M = 1.0,
    // S = 0.6 in amplitude.
    std::vector<float> m(n), s(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float w = static_cast<float>(std::sin(6.283185307179586 * 200.0 * static_cast<double>(i) / 48000.0));
        m[i] = 1.0f * w;
        s[i] = 0.6f * w;
    }
    const auto out = run(stage, m, s, 100);
    float peakLeft = 0.0f, peakRight = 0.0f;
    for (std::size_t i = 4800; i < n; ++i)
    {
        peakLeft = std::max(peakLeft, std::fabs(out.left[i]));
        peakRight = std::max(peakRight, std::fabs(out.right[i]));
    }
    EXPECT_NEAR(peakLeft, 0.8f, 0.02f);
    EXPECT_NEAR(peakRight, 0.2f, 0.01f); // lowered by the same factor of about a half
    EXPECT_NEAR(stage.getLeftLimiter().gain, stage.getRightLimiter().gain, 1e-6f);
    EXPECT_LT(stage.getLeftLimiter().gain, 0.52f);

    // Then silence: both gains recover toward 1 with the 80 ms release.
    run(stage, std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f), 128);
    EXPECT_GT(stage.getLeftLimiter().gain, 0.99f);
}

TEST(StereoOutputStage, NothingAboveTheFinalClipAndNonFiniteLeavesAsZero)
{
    amp::StereoOutputStage stage;
    stage.prepare(44100.0, 512);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> m(44100), s(44100);
    for (std::size_t i = 0; i < m.size(); ++i)
    {
        // Hard square waves far above full scale with bursts of non-finite samples.
        m[i] = (i / 37) % 2 ? 40.0f : -40.0f;
        s[i] = (i / 11) % 2 ? 25.0f : -3.0f;
        if (i % 997 == 0)
            m[i] = nan;
        if (i % 1499 == 0)
            s[i] = inf;
        if (i % 2003 == 0)
            m[i] = -inf;
    }
    const auto out = run(stage, m, s, 512);
    for (std::size_t i = 0; i < m.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
        ASSERT_LE(std::fabs(out.left[i]), 0.98f) << i;
        ASSERT_LE(std::fabs(out.right[i]), 0.98f) << i;
    }
    // The stage keeps working, without being prepared again: once the limiter has recovered from
    // the square waves (its 80 ms release), a quiet signal passes.
    const auto after = run(stage, std::vector<float>(44100, 0.25f), std::vector<float>(44100, 0.0f), 512);
    EXPECT_NEAR(after.left.back(), 0.25f, 1e-3f);
}

} // namespace
