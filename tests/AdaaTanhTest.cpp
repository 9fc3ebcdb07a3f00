/*
 * Checks amp::AdaaTanh, which from each input and the previous one returns o1, o2 and o3. Over a
 * long enough segment o1 and o2 are the means of tanh and tanh² along it, and a held input gives
 * tanh, its square and its cube. A segment of 0.001 or less takes the midpoint branch, using tanh
 * of the mean of the two inputs.
 */
#include "amp/AdaaTanh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

TEST(AdaaTanh, ZeroAfterResetTakesMidpointAndGivesZero)
{
    amp::AdaaTanh s;
    s.process(0.7f);
    s.reset();
    const auto o = s.process(0.0f);
    EXPECT_EQ(o.o1, 0.0);
    EXPECT_EQ(o.o2, 0.0);
    EXPECT_EQ(o.o3, 0.0);
}

TEST(AdaaTanh, HeldInputReturnsExactPowersOfTanh)
{
    for (float u : { -3.0f, -0.25f, 0.5f, 2.0f })
    {
        amp::AdaaTanh s;
        // The first call moves previousInput from 0 to u, so only the second call sees a segment
        // of zero length.
        s.process(u);
        const auto o = s.process(u);
        const double t = std::tanh(static_cast<double>(u));
        EXPECT_EQ(o.o1, t) << u;
        EXPECT_EQ(o.o2, t * t) << u;
        EXPECT_EQ(o.o3, (t * t) * t) << u;
    }
}

TEST(AdaaTanh, ThresholdIsStrictlyGreaterThanOneThousandth)
{
    // 0.001 is not exactly representable; build the double step through the float input so the
    // segment length is exactly 0.001 in double and then just above it.
    struct Case
    {
        double from;
        float to;
        bool quotient;
    };
    // The float just after 0.001f, so this case surely lies above the threshold.
    const float justAbove = std::nextafter(0.001f, 1.0f);
    for (const Case c : { Case { 0.0, 0.0005f, false }, Case { 0.0, justAbove, true }, Case { 0.0, 0.01f, true } })
    {
        amp::AdaaTanh s;
        const auto o = s.process(c.to);
        const double u = c.to;
        const double midpoint = std::tanh(u * 0.5);
        if (c.quotient)
            EXPECT_NE(o.o1, midpoint) << c.to;
        else
            EXPECT_EQ(o.o1, midpoint) << c.to;
    }

    // A segment of exactly 0.001 (in double) takes the midpoint branch; anything longer does not.
    for (const float to : { 0.0f, 1e-6f })
    {
        amp::AdaaTanh exact;
        // Setting previousInput directly gives a segment of exactly 0.001 in double when the input
        // is 0.
        exact.previousInput = -0.001;
        const auto o = exact.process(to);
        const double midpoint = std::tanh((-0.001 + static_cast<double>(to)) * 0.5);
        if (to == 0.0f)
            EXPECT_EQ(o.o1, midpoint);
        else
            EXPECT_NE(o.o1, midpoint);
    }
}

TEST(AdaaTanh, StepFromZeroToTenIsSegmentMeanNotEndValue)
{
    amp::AdaaTanh s;
    const auto o = s.process(10.0f);
    // The mean of tanh over [0, 10] is ln cosh 10 / 10, about 0.9307, well below tanh 10.
    const double lnCosh10 = std::log(std::cosh(10.0));
    EXPECT_NEAR(o.o1, lnCosh10 / 10.0, 1e-12);
    EXPECT_LT(o.o1, std::tanh(10.0) - 0.05);
    // Mean of tanh^2 over [0, 10] is (10 - tanh 10) / 10.
    EXPECT_NEAR(o.o2, (10.0 - std::tanh(10.0)) / 10.0, 1e-12);
}

TEST(AdaaTanh, HugeInputsStayFinite)
{
    amp::AdaaTanh s;
    for (float x : { 1e6f, -1e6f, 1e6f, 3.0e38f, -3.0e38f, 0.0f })
    {
        const auto o = s.process(x);
        EXPECT_TRUE(std::isfinite(o.o1) && std::isfinite(o.o2) && std::isfinite(o.o3)) << x;
        EXPECT_LE(std::fabs(o.o1), 1.0 + 1e-12);
    }
    s.reset();
    s.process(1e6f);
    // The expected value is ln cosh 1e6, which equals 1e6 - ln 2 at double precision; cosh itself
    // would overflow.
    EXPECT_DOUBLE_EQ(s.a1, 1e6 - 0.6931471805599453);
}

TEST(AdaaTanh, NanInputTakesMidpointBranch)
{
    amp::AdaaTanh s;
    // A NaN length fails the strictly-greater test, so it lands in the midpoint branch and NaN
    // passes through.
    const auto o = s.process(std::nanf(""));
    EXPECT_TRUE(std::isnan(o.o1));
    EXPECT_TRUE(std::isnan(s.previousInput));
}

} // namespace
