// The input level: untouched at 0 dB, exact targets, limits for what a host may send, and a glide
// without steps when the control moves.
#include "amp/InputLevel.h"
#include "amp/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

std::vector<float> ones(std::size_t n)
{
    return std::vector<float>(n, 1.0f);
}

TEST(InputLevel, ZeroDecibelsLeavesEverySampleUntouched)
{
    amp::InputLevel level;
    level.prepare(48000.0);
    level.setDecibels(0.0f);
    ASSERT_TRUE(level.isIdentity());
    std::vector<float> x{ 0.3f, -1.0e-38f, 7.0f, -0.0f, 1.0e-45f };
    const auto before = x;
    level.process(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)), 0);
}

TEST(InputLevel, SettlesExactlyOnTheTargetAndLimitsWhatAHostSends)
{
    struct Case
    {
        float requested;
        float decibels; // what the stage applies: limited to the range, 0 dB for non-finite values
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto c :
         { Case{ 6.0f, 6.0f }, Case{ -24.0f, -24.0f }, Case{ 24.0f, 24.0f }, Case{ 100.0f, 24.0f },
           Case{ -1.0e9f, -24.0f }, Case{ inf, 0.0f }, Case{ -inf, 0.0f }, Case{ nan, 0.0f } })
    {
        amp::InputLevel level;
        level.prepare(44100.0);
        level.setDecibels(c.requested);
        auto x = ones(44100 / 2);
        level.process(x.data(), static_cast<int>(x.size()));
        EXPECT_EQ(x.back(), amp::decibelsToGain(c.decibels)) << c.requested;
    }
}

TEST(InputLevel, MovesWithoutStepsAndReturnsToUntouched)
{
    const double rate = 48000.0;
    amp::InputLevel level;
    level.prepare(rate);
    // From the bottom to the top of the range in one jump, then back to 0 dB.
    level.setDecibels(-24.0f);
    level.reset();
    level.setDecibels(24.0f);
    auto x = ones(static_cast<std::size_t>(rate / 2));
    level.process(x.data(), static_cast<int>(x.size()));
    const float k = static_cast<float>(1.0 - std::exp(-1.0 / (amp::InputLevel::glideSeconds * rate)));
    const float range = amp::decibelsToGain(24.0f) - amp::decibelsToGain(-24.0f);
    for (std::size_t i = 1; i < x.size(); ++i)
        ASSERT_LE(std::fabs(x[i] - x[i - 1]), k * range * 1.0001f) << i;
    EXPECT_GT(x[static_cast<std::size_t>(0.01 * rate)], 0.0f);
    EXPECT_LT(x[static_cast<std::size_t>(0.01 * rate)], 0.5f * amp::decibelsToGain(24.0f))
        << "a glide, not a jump";

    level.setDecibels(0.0f);
    auto y = ones(static_cast<std::size_t>(rate / 2));
    level.process(y.data(), static_cast<int>(y.size()));
    EXPECT_EQ(y.back(), 1.0f);
    EXPECT_TRUE(level.isIdentity());
}

} // namespace
