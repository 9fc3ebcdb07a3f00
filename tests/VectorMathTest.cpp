#include "amp/AdaaTanh.h"
#include "amp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using amp::vectormath::Level;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double smallestDenormal = std::numeric_limits<double>::denorm_min();
constexpr double smallestNormal = std::numeric_limits<double>::min();

// Restores the level the tests found, whatever a test switched to.
class VectorMath : public ::testing::Test
{
protected:
    void TearDown() override { amp::vectormath::useLevel(saved); }
    Level saved = amp::vectormath::currentLevel();
};

// The levels with hand-written kernels that this machine runs.
std::vector<Level> kernelLevels()
{
    std::vector<Level> out;
    for (const Level level : amp::vectormath::allLevels)
        if (level != Level::reference && amp::vectormath::isAvailable(level))
            out.push_back(level);
    return out;
}

// Distance in representable doubles; equal values (also +0 and -0) are 0 apart.
double ulpDistance(double a, double b)
{
    if (a == b)
        return 0.0;
    const auto ordered = [](double v) {
        std::int64_t i;
        std::memcpy(&i, &v, sizeof v);
        return i < 0 ? static_cast<__int128>(std::numeric_limits<std::int64_t>::min()) - i : static_cast<__int128>(i);
    };
    const __int128 d = ordered(a) - ordered(b);
    return static_cast<double>(d < 0 ? -d : d);
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Arguments for each function: named hard cases, then dense and random sweeps of the range the
// function is used in and of the rest of its domain.
std::vector<double> expArguments()
{
    std::vector<double> x = { 0.0, -0.0, smallestDenormal, -smallestDenormal, 1e-300, -1e-300, 1e-17, -1e-17,
                              0.5 * 0.6931471805599453, -0.5 * 0.6931471805599453, 1.0, -1.0, 709.0, 709.78,
                              709.79, 710.0, -708.0, -708.4, -709.0, -720.0, -740.0, -745.0, -745.13, -745.2,
                              -746.0, -1e6, 1e6 };
    for (double v = -750.0; v <= 715.0; v += 0.0137)
        x.push_back(v);
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i)
        x.push_back(unit(random) * 3.0);
    for (int i = 0; i < 2000; ++i)
        x.push_back(std::ldexp(unit(random), -static_cast<int>(random() % 60)));
    return x;
}

std::vector<double> log1pArguments()
{
    std::vector<double> x = { 0.0, -0.0, smallestDenormal, -smallestDenormal, smallestNormal, 1e-300, -1e-300,
                              1e-17, -1e-17, 0.41421356237309503, 0.4142135623730951, -0.2928932188134524,
                              -0.29289321881345254, -0.5, -0.75, -1.0 + 1.0 / 4503599627370496.0, -0.999999,
                              0.5, 1.0, 2.0, 3.0, 1e6, 1e15, 1e300, std::numeric_limits<double>::max() };
    for (double v = -0.999; v <= 1.0; v += 0.000731)
        x.push_back(v);
    std::mt19937_64 random(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 20000; ++i)
        x.push_back(unit(random)); // e^(-2|u|), what the shaper feeds it
    for (int i = 0; i < 4000; ++i)
        x.push_back(std::ldexp(unit(random), static_cast<int>(random() % 120) - 60));
    return x;
}

std::vector<double> tanhArguments()
{
    std::vector<double> x = { 0.0, -0.0, smallestDenormal, -smallestDenormal, smallestNormal, 1e-300, -1e-300,
                              1e-9, -1e-9, 0.17328679513998632, 0.3465735902799726, 0.44, 18.0, 19.06, 19.07,
                              22.0, 40.0, 372.0, 373.0, 1e6, -1e6, 1e300, -1e300 };
    for (double v = -25.0; v <= 25.0; v += 0.00313)
        x.push_back(v);
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i)
        x.push_back(unit(random) * 4.0);
    for (int i = 0; i < 2000; ++i)
        x.push_back(std::ldexp(unit(random), -static_cast<int>(random() % 80)));
    return x;
}

struct KernelCase
{
    const char* name;
    void (*kernel)(const double*, double*, int) noexcept;
    double (*library)(double);
    std::vector<double> (*arguments)();
    double ulpBound; // largest distance from the C library's result, in units in the last place
};

const KernelCase kernelCases[] = {
    { "exp", &amp::vectormath::exp, [](double v) { return std::exp(v); }, &expArguments, 1.0 },
    { "log1p", &amp::vectormath::log1p, [](double v) { return std::log1p(v); }, &log1pArguments, 1.0 },
    // A quotient of two rounded values: a little more than the others.
    { "tanh", &amp::vectormath::tanh, [](double v) { return std::tanh(v); }, &tanhArguments, 3.0 },
};

TEST_F(VectorMath, KernelsAgreeWithTheCLibraryWithinAFewUnitsInTheLastPlace)
{
    ASSERT_TRUE(amp::vectormath::useLevel(Level::scalar));
    for (const KernelCase& c : kernelCases)
    {
        const std::vector<double> x = c.arguments();
        std::vector<double> y(x.size());
        c.kernel(x.data(), y.data(), static_cast<int>(x.size()));
        double worst = 0.0;
        double worstAt = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double expected = c.library(x[i]);
            const double d = ulpDistance(y[i], expected);
            if (d > worst)
            {
                worst = d;
                worstAt = x[i];
            }
        }
        EXPECT_LE(worst, c.ulpBound) << c.name << " worst at x = " << worstAt;
    }
}

TEST_F(VectorMath, KernelsGiveTheCLibrarysSpecialValues)
{
    struct Case
    {
        const char* name;
        void (*kernel)(const double*, double*, int) noexcept;
        double x;
        double expected;
    };
    const Case cases[] = {
        { "exp", &amp::vectormath::exp, 0.0, 1.0 },
        { "exp", &amp::vectormath::exp, infinity, infinity },
        { "exp", &amp::vectormath::exp, -infinity, 0.0 },
        { "exp", &amp::vectormath::exp, 1e6, infinity },
        { "exp", &amp::vectormath::exp, -1e6, 0.0 },
        { "exp", &amp::vectormath::exp, nan, nan },
        { "log1p", &amp::vectormath::log1p, 0.0, 0.0 },
        { "log1p", &amp::vectormath::log1p, -1.0, -infinity },
        { "log1p", &amp::vectormath::log1p, -2.0, nan },
        { "log1p", &amp::vectormath::log1p, infinity, infinity },
        { "log1p", &amp::vectormath::log1p, nan, nan },
        { "tanh", &amp::vectormath::tanh, 0.0, 0.0 },
        { "tanh", &amp::vectormath::tanh, -0.0, -0.0 },
        { "tanh", &amp::vectormath::tanh, infinity, 1.0 },
        { "tanh", &amp::vectormath::tanh, -infinity, -1.0 },
        { "tanh", &amp::vectormath::tanh, nan, nan },
    };
    for (const Level level : kernelLevels())
    {
        amp::vectormath::useLevel(level);
        for (const Case& c : cases)
        {
            double y = 0.0;
            c.kernel(&c.x, &y, 1);
            if (std::isnan(c.expected))
                EXPECT_TRUE(std::isnan(y)) << c.name << "(" << c.x << ") at " << amp::vectormath::levelName(level);
            else
                EXPECT_TRUE(sameBits(y, c.expected))
                    << c.name << "(" << c.x << ") = " << y << " at " << amp::vectormath::levelName(level);
        }
    }
}

// The same inputs through every variant this machine runs give the same bits, for array lengths
// that leave every possible tail.
TEST_F(VectorMath, EveryInstructionSetGivesTheSameBits)
{
    const std::vector<Level> levels = kernelLevels();
    ASSERT_GE(levels.size(), 2u) << "scalar and SSE2 always run";
    for (const Level level : levels)
        std::printf("[          ] kernels available: %s\n", amp::vectormath::levelName(level));

    for (const KernelCase& c : kernelCases)
    {
        std::vector<double> x = c.arguments();
        x.resize(x.size() - x.size() % 16 + 13); // a tail for every width
        amp::vectormath::useLevel(Level::scalar);
        std::vector<double> expected(x.size());
        c.kernel(x.data(), expected.data(), static_cast<int>(x.size()));
        for (const Level level : levels)
        {
            amp::vectormath::useLevel(level);
            std::vector<double> y(x.size());
            c.kernel(x.data(), y.data(), static_cast<int>(x.size()));
            std::size_t differing = 0;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!sameBits(y[i], expected[i]) && !(std::isnan(y[i]) && std::isnan(expected[i])))
                    ++differing;
            EXPECT_EQ(differing, 0u) << c.name << " at " << amp::vectormath::levelName(level);
        }
    }

    // The read positions of a wobbling delay tap, over a line that wraps within the arrays.
    {
        constexpr std::int32_t lineLength = 23044; // 60 ms and 4 samples at 384 kHz
        constexpr int n = 1021;
        std::vector<double> phase(n);
        std::vector<std::int32_t> write(n);
        for (int i = 0; i < n; ++i)
        {
            phase[i] = std::fmod(0.97 + 0.0007 * i, 1.0);
            write[i] = (lineLength - 500 + i) % lineLength;
        }
        const auto positions = [&](std::vector<std::int32_t>& index, std::vector<std::int32_t>& next,
                                   std::vector<float>& fraction) {
            index.assign(n, -1);
            next.assign(n, -1);
            fraction.assign(n, -1.0f);
            amp::vectormath::tapPositions(phase.data(), write.data(), n, 0.011, 0.00018, 384000.0, lineLength,
                                          index.data(), next.data(), fraction.data());
        };
        amp::vectormath::useLevel(Level::scalar);
        std::vector<std::int32_t> index, next, expectedIndex, expectedNext;
        std::vector<float> fraction, expectedFraction;
        positions(expectedIndex, expectedNext, expectedFraction);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE(expectedIndex[i] >= 0 && expectedIndex[i] < lineLength) << i;
            ASSERT_EQ(expectedNext[i], expectedIndex[i] + 1 == lineLength ? 0 : expectedIndex[i] + 1) << i;
            ASSERT_TRUE(expectedFraction[i] >= 0.0f && expectedFraction[i] < 1.0f) << i;
        }
        for (const Level level : levels)
        {
            amp::vectormath::useLevel(level);
            positions(index, next, fraction);
            EXPECT_TRUE(index == expectedIndex && next == expectedNext) << amp::vectormath::levelName(level);
            std::size_t differing = 0;
            for (int i = 0; i < n; ++i)
                differing += !sameBits(fraction[i], expectedFraction[i]);
            EXPECT_EQ(differing, 0u) << amp::vectormath::levelName(level);
        }
    }

    // The shaper over a long drive-like signal with every output requested.
    std::vector<float> in(5003);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 6.0f * std::sin(0.003f * static_cast<float>(i)) + noise(random);
    in[700] = 1e6f;
    in[701] = -1e6f;
    std::vector<float> expected1(in.size()), expected2(in.size()), expected3(in.size());
    amp::vectormath::useLevel(Level::scalar);
    amp::AdaaTanh reference;
    reference.processBlock(in.data(), static_cast<int>(in.size()), expected1.data(), expected2.data(),
                           expected3.data());
    for (const Level level : levels)
    {
        amp::vectormath::useLevel(level);
        amp::AdaaTanh shaper;
        std::vector<float> o1(in.size()), o2(in.size()), o3(in.size());
        shaper.processBlock(in.data(), static_cast<int>(in.size()), o1.data(), o2.data(), o3.data());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            differing += !sameBits(o1[i], expected1[i]) + !sameBits(o2[i], expected2[i]) +
                         !sameBits(o3[i], expected3[i]);
        EXPECT_EQ(differing, 0u) << amp::vectormath::levelName(level);
        EXPECT_TRUE(sameBits(shaper.previousInput, reference.previousInput) && sameBits(shaper.a1, reference.a1) &&
                    sameBits(shaper.a2, reference.a2) && sameBits(shaper.a3, reference.a3))
            << amp::vectormath::levelName(level);
    }
}

TEST_F(VectorMath, TheBestLevelIsTheWidestThisMachineRuns)
{
    const Level best = amp::vectormath::bestLevel();
    EXPECT_TRUE(amp::vectormath::isAvailable(best));
    if (amp::vectormath::isAvailable(Level::avx512))
        EXPECT_EQ(best, Level::avx512);
    else if (amp::vectormath::isAvailable(Level::avx2))
        EXPECT_EQ(best, Level::avx2);
    else
        EXPECT_EQ(best, Level::sse2);
}

// ---------------------------------------------------------------------------------------------
// The shaper over a block against the per-sample shaper.

// Inputs that take both branches of the shaper: slow and fast segments, held values, steps of
// exactly and just over 0.001, huge values, a near-silent tail and, if asked for, non-finite ones.
std::vector<float> shaperInputs(bool withNonFinite)
{
    std::vector<float> in;
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int i = 0; i < 3000; ++i)
        in.push_back(3.0f * std::sin(0.0004f * static_cast<float>(i))); // short segments
    for (int i = 0; i < 3000; ++i)
        in.push_back(20.0f * std::sin(0.05f * static_cast<float>(i))); // long segments
    for (int i = 0; i < 500; ++i)
        in.push_back(0.25f); // held
    for (int i = 0; i < 500; ++i)
        in.push_back(static_cast<float>(i % 2) * 0.001f); // the threshold
    for (int i = 0; i < 3000; ++i)
        in.push_back(unit(random) * (i % 7 == 0 ? 1e4f : 2.0f)); // jumps
    for (const float v : { 1e6f, -1e6f, 6.3e7f, 0.0f, -6.3e7f })
        in.push_back(v);
    for (int i = 0; i < 400; ++i)
        in.push_back(1e-30f * static_cast<float>(i)); // near silence
    if (withNonFinite)
        for (const float v : { std::numeric_limits<float>::infinity(), 0.0f, std::numeric_limits<float>::quiet_NaN(),
                               0.5f, -std::numeric_limits<float>::infinity(), 0.25f })
            in.push_back(v);
    return in;
}

struct Requested
{
    bool o1, o2, o3;
};

const Requested requestedOutputs[] = {
    { true, false, false }, { false, true, true }, { true, true, false }, { true, true, true }, { false, false, false },
};

// Runs the block shaper on `in` in pieces of the given lengths (cycled) with the outputs chosen.
struct BlockRun
{
    std::vector<float> o1, o2, o3;
    amp::AdaaTanh state;
};

BlockRun runBlocks(const std::vector<float>& in, Requested want, const std::vector<int>& pieces)
{
    BlockRun r;
    r.o1.assign(in.size(), -7.0f);
    r.o2.assign(in.size(), -7.0f);
    r.o3.assign(in.size(), -7.0f);
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < in.size(); ++k)
    {
        const int n = std::min<int>(pieces[k % pieces.size()], static_cast<int>(in.size() - pos));
        r.state.processBlock(in.data() + pos, n, want.o1 ? r.o1.data() + pos : nullptr,
                             want.o2 ? r.o2.data() + pos : nullptr, want.o3 ? r.o3.data() + pos : nullptr);
        pos += static_cast<std::size_t>(n);
    }
    return r;
}

// With the C library's arithmetic the block shaper is the per-sample shaper, bit for bit, outputs
// and state, whichever outputs are asked for and however the input is cut into blocks.
TEST_F(VectorMath, ReferenceArithmeticReproducesThePerSampleShaperExactly)
{
    ASSERT_TRUE(amp::vectormath::useLevel(Level::reference));
    const std::vector<float> in = shaperInputs(true);
    amp::AdaaTanh perSample;
    std::vector<amp::AdaaTanh::Outputs> expected;
    for (const float x : in)
        expected.push_back(perSample.process(x));

    for (const Requested want : requestedOutputs)
        for (const std::vector<int>& pieces : { std::vector<int> { static_cast<int>(in.size()) },
                                                std::vector<int> { 1, 63, 64, 65, 7, 200, 3 } })
        {
            const BlockRun r = runBlocks(in, want, pieces);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < in.size(); ++i)
            {
                differing += want.o1 && !sameBits(r.o1[i], static_cast<float>(expected[i].o1));
                differing += want.o2 && !sameBits(r.o2[i], static_cast<float>(expected[i].o2));
                differing += want.o3 && !sameBits(r.o3[i], static_cast<float>(expected[i].o3));
            }
            EXPECT_EQ(differing, 0u) << want.o1 << want.o2 << want.o3 << " in " << pieces.size() << " piece sizes";
            EXPECT_TRUE(sameBits(r.state.previousInput, perSample.previousInput));
            EXPECT_TRUE(sameBits(r.state.a1, perSample.a1));
            EXPECT_TRUE(sameBits(r.state.a2, perSample.a2));
            EXPECT_TRUE(sameBits(r.state.a3, perSample.a3));
            // Unrequested outputs are left alone.
            EXPECT_TRUE(want.o1 || r.o1[5] == -7.0f);
            EXPECT_TRUE(want.o2 || r.o2[5] == -7.0f);
            EXPECT_TRUE(want.o3 || r.o3[5] == -7.0f);
        }
}

// With the hand-written kernels the outputs stay within a unit or two of the last float place of
// the per-sample shaper's, and cutting the input into blocks changes nothing at all. Where an
// output is tiny, the bound is absolute: the antiderivatives agree to a few units in their last
// place, and a quotient divides that by a segment of at least 0.001.
TEST_F(VectorMath, KernelShaperMatchesThePerSampleShaper)
{
    // Finite inputs only: after a NaN both shapers carry NaN state.
    const std::vector<float> in = shaperInputs(false);

    amp::AdaaTanh perSample;
    std::vector<amp::AdaaTanh::Outputs> expected;
    for (const float x : in)
        expected.push_back(perSample.process(x));

    const auto close = [&in](std::size_t i, float got, double want) {
        const double previous = i > 0 ? std::fabs(static_cast<double>(in[i - 1])) : 0.0;
        const double size = std::max({ 1.0, std::fabs(static_cast<double>(in[i])), previous });
        const double bound = 2.5 * std::numeric_limits<float>::epsilon() * std::fabs(want) + 1e-12 * size;
        return std::fabs(static_cast<double>(got) - want) <= bound;
    };

    for (const Level level : kernelLevels())
    {
        amp::vectormath::useLevel(level);
        const Requested all { true, true, true };
        const BlockRun whole = runBlocks(in, all, { static_cast<int>(in.size()) });
        std::size_t far = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            far += !close(i, whole.o1[i], expected[i].o1) + !close(i, whole.o2[i], expected[i].o2) +
                   !close(i, whole.o3[i], expected[i].o3);
        EXPECT_EQ(far, 0u) << amp::vectormath::levelName(level);
        EXPECT_EQ(whole.state.previousInput, perSample.previousInput);
        // The per-sample shaper forms A1 = |u| + log1p(e^(-2|u|)) - ln 2, which near u = 0 is
        // only as close as 1e-16 of ln 2 (it gives 0 where u^2 / 2 is 1e-55); the kernels give
        // small u's A1 and A2 from rational functions, so states agree to 1e-15 of at least 1.
        const auto nearState = [](double got, double want) {
            return std::fabs(got - want) <= 1e-15 * std::max(1.0, std::fabs(want));
        };
        EXPECT_TRUE(nearState(whole.state.a1, perSample.a1)) << whole.state.a1 << " vs " << perSample.a1;
        EXPECT_TRUE(nearState(whole.state.a2, perSample.a2)) << whole.state.a2 << " vs " << perSample.a2;
        EXPECT_TRUE(nearState(whole.state.a3, perSample.a3)) << whole.state.a3 << " vs " << perSample.a3;

        for (const Requested want : requestedOutputs)
        {
            const BlockRun pieces = runBlocks(in, want, { 1, 63, 64, 65, 7, 200, 3 });
            std::size_t differing = 0;
            for (std::size_t i = 0; i < in.size(); ++i)
            {
                differing += want.o1 && !sameBits(pieces.o1[i], whole.o1[i]);
                differing += want.o2 && !sameBits(pieces.o2[i], whole.o2[i]);
                differing += want.o3 && !sameBits(pieces.o3[i], whole.o3[i]);
            }
            EXPECT_EQ(differing, 0u) << amp::vectormath::levelName(level);
            EXPECT_TRUE(sameBits(pieces.state.a2, whole.state.a2) && sameBits(pieces.state.a3, whole.state.a3))
                << "state advances with all four values whatever is requested";
        }
    }
}

TEST_F(VectorMath, SettlingAShaperLeavesTheStateAStepWouldLeave)
{
    for (const Level level : amp::vectormath::allLevels)
    {
        if (!amp::vectormath::isAvailable(level))
            continue;
        amp::vectormath::useLevel(level);
        for (const float x : { 0.0f, 0.37f, -4.0f, 1e6f })
        {
            amp::AdaaTanh stepped;
            amp::AdaaTanh settled;
            stepped.processBlock(&x, 1, nullptr, nullptr, nullptr);
            settled.a1 = 99.0; // whatever was there before does not matter
            settled.settle(x);
            EXPECT_TRUE(sameBits(settled.previousInput, stepped.previousInput) && sameBits(settled.a1, stepped.a1) &&
                        sameBits(settled.a2, stepped.a2) && sameBits(settled.a3, stepped.a3))
                << x << " at " << amp::vectormath::levelName(level);
        }
    }
}

TEST_F(VectorMath, ShaperStateIsExactInDoublePrecisionOnBothSidesOfOne)
{
    // Within +-1 the kernels take tanh and ln cosh from rational functions, beyond it from an
    // exponential and a logarithm: both ways, and at the seam, the state a step leaves (A1 = ln
    // cosh u, A2 = u - tanh u) is as exact as double precision allows.
    std::vector<float> inputs;
    for (int i = -1600; i <= 1600; ++i)
        inputs.push_back(static_cast<float>(i) / 1024.0f + 1.0f / 4096.0f);
    for (const float edge : { 1.0f, -1.0f })
        for (const float x : { std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 2.0f * edge) })
            inputs.push_back(x);
    for (const float x : { 1e-30f, 3e-4f, 0.5f, 2.5f, 9.0f })
        inputs.push_back(x);

    for (const Level level : kernelLevels())
    {
        amp::vectormath::useLevel(level);
        std::size_t far = 0;
        for (const float x : inputs)
        {
            amp::AdaaTanh shaper;
            shaper.settle(x);
            const long double u = x;
            const long double a1 = std::log(std::cosh(u));
            const long double a2 = u - std::tanh(u);
            const auto within = [](double got, long double want) {
                return std::fabs(static_cast<long double>(got) - want) <=
                       4e-16L * std::max(1.0L, std::fabs(want));
            };
            if (!within(shaper.a1, a1) || !within(shaper.a2, a2))
            {
                ++far;
                ADD_FAILURE() << x << ": A1 " << shaper.a1 << " vs " << static_cast<double>(a1) << ", A2 " << shaper.a2
                              << " vs " << static_cast<double>(a2) << " at " << amp::vectormath::levelName(level);
            }
        }
        EXPECT_EQ(far, 0u);
    }
}

} // namespace
