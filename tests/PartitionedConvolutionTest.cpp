// The cabinets' convolution: what it computes against a direct convolution in double precision,
// for responses that end inside each size of piece and at their edges, with the sizes it chooses
// and with every size there is, on one and two channels, whatever blocks the host hands it; and
// its transform against a discrete Fourier transform.
#include "amp/PartitionedConvolution.h"
#include "amp/VectorFft.h"
#include "processor/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

using amp::PartitionedConvolution;
using amp::VectorFft;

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
    // Inside the direct part, at its end and one sample past it, inside and at the ends of the
    // pieces the lengths choose (a 4,800-sample response, a built-in cabinet at 48 kHz, takes
    // 512-sample pieces from 1,024 on, whose seventh ends at 4,608), and the lengths of earlier
    // piece tables' edges.
    const Case cases[] = { { 1, false },    { 64, true },    { 65, true },     { 100, true },
                           { 128, false },  { 129, true },   { 2048, false },  { 2049, true },
                           { 4608, false }, { 4609, true },  { 4800, false },  { 8192, true },
                           { 8193, false }, { 20000, true } };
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

namespace
{

// A long response mostly of zeros, so that a direct convolution stays quick: every tap within a
// sample of a multiple of 64 (where every piece of every size starts and ends), the last three and
// about one in 40 of the rest are noise.
std::vector<float> sparseResponse(std::size_t n, std::uint64_t seed)
{
    orxtest::Lcg random;
    random.state ^= seed;
    std::vector<float> h(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
    {
        const bool edge = i % 64 <= 1 || i % 64 == 63 || i + 3 >= n;
        const bool chosen = random.next() % 40 == 0;
        const float value = random.uniform() - 0.5f;
        if (edge || chosen)
            h[i] = value * std::exp(-3.0f * static_cast<float>(i) / static_cast<float>(n));
    }
    return h;
}

std::vector<double> sparseConvolution(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t j = 0; j < h.size(); ++j)
        if (h[j] != 0.0f)
            for (std::size_t i = j; i < x.size(); ++i)
                y[i] += static_cast<double>(h[j]) * x[i - j];
    return y;
}

} // namespace

TEST(PartitionedConvolution, EverySizeOfPieceMatchesDirectConvolutionForAnyBlocks)
{
    struct Case
    {
        std::vector<int> sizes;
        int length;
        int responses;
        int channels;
    };
    // Each larger size alone (the frame-long pieces then reach up to where it starts), ending
    // where its first piece would start, one sample into it, at its end and one sample into the
    // second; and several sizes together, up to the largest.
    const Case cases[] = {
        { { 128 }, 256, 1, 2 },
        { { 128 }, 257, 2, 2 },
        { { 128 }, 384, 1, 1 },
        { { 128 }, 385, 2, 2 },
        { { 256 }, 768, 2, 2 },
        { { 256 }, 769, 1, 2 },
        { { 512 }, 1025, 2, 2 },
        { { 512 }, 2049, 1, 2 },
        { { 1024 }, 2049, 1, 2 },
        { { 1024 }, 3072, 2, 2 },
        { { 2048 }, 4097, 2, 2 },
        { { 2048 }, 6145, 1, 1 },
        { { 4096 }, 8193, 1, 2 },
        { { 4096 }, 12288, 2, 2 },
        { { 8192 }, 16385, 2, 2 },
        { { 8192 }, 24577, 1, 2 },
        { { 16384 }, 32769, 1, 2 },
        { { 16384 }, 49153, 2, 2 },
        { { 128, 512, 2048, 16384 }, 49153, 2, 2 },
        { { 256, 1024, 4096 }, 20487, 1, 2 },
        { { 128, 256, 512, 1024, 2048, 4096, 8192 }, 30000, 2, 1 },
    };
    const std::vector<int> hostBlocks = { 128, 1, 64, 300, 17, 512, 127, 129 };
    for (const auto& c : cases)
    {
        std::string sizes;
        for (const int size : c.sizes)
            sizes += " " + std::to_string(size);
        SCOPED_TRACE("response of " + std::to_string(c.length) + " samples, " + std::to_string(c.responses) +
                     " response(s), " + std::to_string(c.channels) + " channel(s), pieces of" + sizes);
        const auto h0 = sparseResponse(static_cast<std::size_t>(c.length), 6);
        const auto h1 = sparseResponse(static_cast<std::size_t>(c.length), 7);
        std::vector<const float*> responses { h0.data() };
        if (c.responses == 2)
            responses.push_back(h1.data());
        const std::size_t frames = static_cast<std::size_t>(c.length) + 3000;
        const std::vector<std::vector<float>> x { noise(frames, 8), noise(frames, 9) };

        PartitionedConvolution conv;
        conv.prepare(responses, c.length, c.channels, c.sizes);
        const auto y = run(conv, x, hostBlocks);
        EXPECT_LT(errorDecibels(y[0], sparseConvolution(x[0], h0)), -120.0);
        if (c.channels == 2)
        {
            EXPECT_LT(errorDecibels(y[1], sparseConvolution(x[1], c.responses == 2 ? h1 : h0)), -120.0);
        }
        else
        {
            EXPECT_EQ(y[1], x[1]); // the second channel is left alone
        }

        conv.reset();
        EXPECT_EQ(run(conv, x, { 64 }), y);
        PartitionedConvolution single;
        single.prepare(responses, c.length, c.channels, c.sizes);
        EXPECT_EQ(run(single, x, { 3, 1000, 1, 61 }), y);
    }
}

TEST(PartitionedConvolution, ChosenPiecesRiseInPowersOfTwoAndAllStartInsideTheResponse)
{
    std::vector<int> lengths;
    for (int length = 0; length < 70000; length += 97)
        lengths.push_back(length);
    for (const int length : { 64, 65, 128, 129, 256, 257, 4400, 4800, 9600, 19200, 480000, 2000000 })
        lengths.push_back(length);
    bool sawLargest = false;
    for (const int length : lengths)
    {
        const auto sizes = PartitionedConvolution::choosePieceSizes(length);
        int previous = PartitionedConvolution::frameLength;
        for (const int size : sizes)
        {
            EXPECT_GE(size, 2 * previous) << length;
            EXPECT_EQ(size & (size - 1), 0) << length;
            EXPECT_LE(size, 16384) << length;
            EXPECT_LT(2 * size, length) << length;
            previous = size;
            sawLargest = sawLargest || size == 16384;
        }
        if (length <= 2 * PartitionedConvolution::frameLength)
        {
            EXPECT_TRUE(sizes.empty()) << length;
        }
    }
    // A response of many seconds is worth the largest pieces.
    EXPECT_TRUE(sawLargest);
}

namespace
{

// The transform of x at one frequency, in double precision, straight from its definition.
void discreteTransform(const std::vector<float>& re, const std::vector<float>& im, int frequency, double& outRe,
                       double& outIm)
{
    const auto n = re.size();
    outRe = outIm = 0.0;
    for (std::size_t t = 0; t < n; ++t)
    {
        const double angle = -6.283185307179586 * static_cast<double>((static_cast<std::size_t>(frequency) * t) % n) /
                             static_cast<double>(n);
        outRe += re[t] * std::cos(angle) - im[t] * std::sin(angle);
        outIm += re[t] * std::sin(angle) + im[t] * std::cos(angle);
    }
}

} // namespace

TEST(PartitionedConvolutionTransform, MatchesTheDiscreteFourierTransformAndComesBack)
{
    for (int points = 16; points <= 32768; points *= 2)
    {
        SCOPED_TRACE(std::to_string(points) + " points");
        VectorFft fft;
        fft.prepare(points);
        auto re = noise(static_cast<std::size_t>(points), 10 + static_cast<std::uint64_t>(points));
        auto im = noise(static_cast<std::size_t>(points), 11 + static_cast<std::uint64_t>(points));
        const auto inRe = re, inIm = im;
        fft.forward(re.data(), im.data());

        // Every position holds one frequency and every frequency has one position.
        std::vector<int> seen(static_cast<std::size_t>(points), 0);
        for (int p = 0; p < points; ++p)
        {
            const int k = fft.frequencyAt(p);
            ASSERT_GE(k, 0);
            ASSERT_LT(k, points);
            ++seen[static_cast<std::size_t>(k)];
            EXPECT_EQ(fft.positionOf(k), p);
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), points);

        // Against the definition: every frequency of the smaller transforms, a spread of the larger.
        double err = 0.0, ref = 0.0;
        const int step = points <= 1024 ? 1 : points / 256 + 1;
        for (int k = 0; k < points; k += (k == 0 || k + step >= points ? 1 : step))
        {
            double dr, di;
            discreteTransform(inRe, inIm, k, dr, di);
            const auto p = static_cast<std::size_t>(fft.positionOf(k));
            err += (re[p] - dr) * (re[p] - dr) + (im[p] - di) * (im[p] - di);
            ref += dr * dr + di * di;
        }
        EXPECT_LT(10.0 * std::log10(err / ref), -130.0);

        fft.inverse(re.data(), im.data());
        err = ref = 0.0;
        for (std::size_t t = 0; t < re.size(); ++t)
        {
            const double r = re[t] / static_cast<double>(points) - inRe[t];
            const double i = im[t] / static_cast<double>(points) - inIm[t];
            err += r * r + i * i;
            ref += static_cast<double>(inRe[t]) * inRe[t] + static_cast<double>(inIm[t]) * inIm[t];
        }
        EXPECT_LT(10.0 * std::log10(err / ref), -130.0);
    }
}

TEST(PartitionedConvolutionTransform, PassesDoneInAnyPartsGiveTheSameBits)
{
    orxtest::Lcg random;
    for (const int points : { 16, 128, 2048, 8192 })
    {
        SCOPED_TRACE(std::to_string(points) + " points");
        VectorFft fft;
        fft.prepare(points);
        const auto re = noise(static_cast<std::size_t>(points), 20);
        const auto im = noise(static_cast<std::size_t>(points), 21);
        auto wholeRe = re, wholeIm = im;
        fft.forward(wholeRe.data(), wholeIm.data());
        auto partsRe = re, partsIm = im;
        const auto inParts = [&](bool forward, int pass)
        {
            for (int u = 0; u < fft.getNumUnits();)
            {
                const int end = std::min(fft.getNumUnits(), u + 1 + static_cast<int>(random.next() % 7));
                if (forward)
                    fft.forwardPass(partsRe.data(), partsIm.data(), pass, u, end);
                else
                    fft.inversePass(partsRe.data(), partsIm.data(), pass, u, end);
                u = end;
            }
        };
        for (int pass = 0; pass < fft.getNumPasses(); ++pass)
            inParts(true, pass);
        EXPECT_EQ(partsRe, wholeRe);
        EXPECT_EQ(partsIm, wholeIm);

        fft.inverse(wholeRe.data(), wholeIm.data());
        for (int pass = fft.getNumPasses() - 1; pass >= 0; --pass)
            inParts(false, pass);
        EXPECT_EQ(partsRe, wholeRe);
        EXPECT_EQ(partsIm, wholeIm);
    }
}

TEST(PartitionedConvolutionTransform, TwiddleFactorsAreRoundedCosinesAndSinesWithTheirSymmetries)
{
    for (const long long n : { 4LL, 16LL, 128LL, 4096LL, 32768LL })
        for (long long k = 0; k < n; ++k)
        {
            float re, im;
            VectorFft::twiddle(k, n, re, im);
            const double angle = 6.283185307179586 * static_cast<double>(k) / static_cast<double>(n);
            // Rounded to the nearest single-precision number (the reference itself being off by a
            // unit of double precision at most).
            const auto halfUnit = [](float v)
            {
                const float a = std::fabs(v);
                return 0.5 * static_cast<double>(std::nextafter(a, 2.0f) - a) + 1.0e-15;
            };
            EXPECT_LE(std::fabs(re - std::cos(angle)), halfUnit(re)) << k << " of " << n;
            EXPECT_LE(std::fabs(im + std::sin(angle)), halfUnit(im)) << k << " of " << n;
            // The angle and its mirror images give the same values, exactly.
            float mirrorRe, mirrorIm, turnedRe, turnedIm;
            VectorFft::twiddle(n - k, n, mirrorRe, mirrorIm);
            EXPECT_EQ(mirrorRe, re);
            EXPECT_EQ(mirrorIm, -im);
            VectorFft::twiddle(k + n / 4, n, turnedRe, turnedIm);
            EXPECT_EQ(turnedRe, im);
            EXPECT_EQ(turnedIm, -re);
        }
    float re, im;
    VectorFft::twiddle(0, 64, re, im);
    EXPECT_EQ(re, 1.0f);
    EXPECT_EQ(im, 0.0f);
    VectorFft::twiddle(32, 64, re, im);
    EXPECT_EQ(re, -1.0f);
    EXPECT_EQ(im, 0.0f);
}
