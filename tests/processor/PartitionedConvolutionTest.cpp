// The user cabinet's convolution: what it computes against a direct convolution in double
// precision, for responses that end inside each size of piece and at their edges, on one and two
// channels, whatever blocks the host hands it.
#include "PartitionedConvolution.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

std::vector<float> noise(std::size_t n, std::uint64_t seed, float decay = 0.0f)
{
    orxtest::Lcg random;
    random.state ^= seed;
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (random.uniform() - 0.5f) * std::exp(-decay * static_cast<float>(i));
    return v;
}

std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = 0; j < h.size() && j <= i; ++j)
            y[i] += static_cast<double>(h[j]) * x[i - j];
    return y;
}

double errorDecibels(const std::vector<float>& actual, const std::vector<double>& reference)
{
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        err += (actual[i] - reference[i]) * (actual[i] - reference[i]);
        ref += reference[i] * reference[i];
    }
    return 10.0 * std::log10(err / ref + 1.0e-30);
}

// Runs both channels through `conv` in blocks whose sizes come from `blockSizes` in turn.
std::vector<std::vector<float>> run(PartitionedConvolution& conv, std::vector<std::vector<float>> x,
                                    const std::vector<int>& blockSizes)
{
    std::size_t k = 0;
    for (std::size_t pos = 0; pos < x[0].size();)
    {
        const int n = static_cast<int>(std::min<std::size_t>(
            static_cast<std::size_t>(blockSizes[k++ % blockSizes.size()]), x[0].size() - pos));
        float* channels[] = { x[0].data() + pos, x[1].data() + pos };
        conv.process(channels, n);
        pos += static_cast<std::size_t>(n);
    }
    return x;
}

} // namespace

TEST(PartitionedConvolution, MatchesDirectConvolutionWithinMinus120DecibelsForAnyBlocks)
{
    struct Case
    {
        int length;
        bool stereo;
    };
    // Inside the direct part, at its end, inside and at the ends of the 128-, 1,024- and
    // 4,096-sample pieces.
    const Case cases[] = { { 1, false },   { 100, true },  { 128, false },  { 129, true },  { 2048, false },
                           { 2049, true }, { 8192, true }, { 8193, false }, { 20000, true } };
    const std::vector<int> hostBlocks = { 128, 1, 64, 300, 17, 512, 127, 129 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("response of " + std::to_string(c.length) +
                     (c.stereo ? " samples per channel" : " samples"));
        const auto h0 = noise(static_cast<std::size_t>(c.length), 1, 4.0f / static_cast<float>(c.length));
        const auto h1 = noise(static_cast<std::size_t>(c.length), 2, 4.0f / static_cast<float>(c.length));
        std::vector<const float*> responses{ h0.data() };
        if (c.stereo)
            responses.push_back(h1.data());
        const std::size_t frames = static_cast<std::size_t>(c.length) + 12000;
        const std::vector<std::vector<float>> x{ noise(frames, 3), noise(frames, 4) };

        PartitionedConvolution conv;
        conv.prepare(responses, c.length, 2);
        const auto y = run(conv, x, hostBlocks);
        EXPECT_LT(errorDecibels(y[0], directConvolution(x[0], h0)), -120.0);
        EXPECT_LT(errorDecibels(y[1], directConvolution(x[1], c.stereo ? h1 : h0)), -120.0);

        // Every division into blocks gives the same bits, and so does a reset instance.
        conv.reset();
        const auto again = run(conv, x, { 128 });
        EXPECT_EQ(again, y);
        PartitionedConvolution single;
        single.prepare(responses, c.length, 2);
        EXPECT_EQ(run(single, x, { 1, 2, 3, 1000 }), y);
    }
}

TEST(PartitionedConvolution, SilenceAndAnImpulseGiveTheResponseAndNothingElse)
{
    const int length = 10000;
    const auto h = noise(length, 5, 0.0005f);
    PartitionedConvolution conv;
    conv.prepare({ h.data() }, length, 1);
    std::vector<std::vector<float>> x{ std::vector<float>(30000, 0.0f), std::vector<float>(30000, 0.0f) };
    x[0][5000] = 1.0f;
    const auto y = run(conv, x, { 128 });
    double before = 0.0, after = 0.0, err = 0.0, energy = 0.0;
    for (std::size_t i = 0; i < y[0].size(); ++i)
    {
        if (i < 5000)
            before = std::max(before, static_cast<double>(std::fabs(y[0][i])));
        else if (i >= 5000 + static_cast<std::size_t>(length))
            after = std::max(after, static_cast<double>(std::fabs(y[0][i])));
        else
        {
            const double d = y[0][i] - h[i - 5000];
            err += d * d;
            energy += static_cast<double>(h[i - 5000]) * h[i - 5000];
        }
    }
    EXPECT_EQ(before, 0.0);
    EXPECT_LT(after, 1.0e-6);
    EXPECT_LT(10.0 * std::log10(err / energy), -120.0);
}
