#include "amp/HalfBandOversampler.h"

#include "amp/HalfBandDesigns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// One path of a half-band stage as written out in the simplest way: a chain of first-order
// allpass steps, out = a x + s, then s = x - a out.
struct ReferencePath
{
    std::vector<float> a;
    std::vector<float> s;

    explicit ReferencePath(std::vector<float> coefficients) : a(std::move(coefficients)), s(a.size(), 0.0f) {}

    float step(float x)
    {
        for (std::size_t k = 0; k < a.size(); ++k)
        {
            const float y = a[k] * x + s[k];
            s[k] = x - a[k] * y;
            x = y;
        }
        return x;
    }
};

struct ReferenceStage
{
    ReferencePath upDirect, upDelayed, downDirect, downDelayed;
    float held = 0.0f;

    static std::vector<float> direct(const std::vector<float>& c)
    {
        return { c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() - c.size() / 2) };
    }
    static std::vector<float> delayed(const std::vector<float>& c)
    {
        return { c.begin() + static_cast<std::ptrdiff_t>(c.size() - c.size() / 2), c.end() };
    }

    ReferenceStage(const std::vector<float>& up, const std::vector<float>& down)
        : upDirect(direct(up)), upDelayed(delayed(up)), downDirect(direct(down)), downDelayed(delayed(down))
    {
    }
};

// A made-up design: `count` allpass coefficients per stage, spread over (0, 1) as a half-band
// design's are. Only the arithmetic is under test here, not the response.
std::vector<float> coefficients(int count, float offset)
{
    std::vector<float> c;
    for (int k = 0; k < count; ++k)
        c.push_back(offset + 0.9f * static_cast<float>(k + 1) / static_cast<float>(count + 1));
    return c;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

// Every cascade length the oversampler meets (up to eight steps a path runs with its length fixed
// at compile time, longer ones in the general loop), with the delayed path as long as the direct
// one or one step shorter, one and two channels, in blocks of changing size: each sample is the
// one the two paths give written out step by step, bit for bit.
TEST(HalfBandOversampler, EveryCascadeLengthGivesThePathsSamplesBitForBit)
{
    for (const int count : { 1, 2, 3, 4, 7, 8, 15, 16, 17, 18, 21 })
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE(testing::Message() << count << " coefficients, " << channels << " channels");
            amp::HalfBandOversampler::Design design;
            for (int s = 0; s < 2; ++s)
            {
                design.up.push_back(coefficients(count, 0.01f * static_cast<float>(s)));
                design.down.push_back(coefficients(count + (s == 0 ? 1 : 0), 0.02f));
            }
            amp::HalfBandOversampler own;
            own.setDesign(design);
            own.prepare(64);
            std::vector<ReferenceStage> reference[2];
            for (int c = 0; c < channels; ++c)
                for (int s = 0; s < 2; ++s)
                    reference[c].emplace_back(design.up[static_cast<std::size_t>(s)],
                                              design.down[static_cast<std::size_t>(s)]);

            int position = 0;
            for (const int n : { 64, 1, 17, 64, 3, 40 })
            {
                std::vector<float> input[2];
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < n; ++i)
                        input[c].push_back(0.7f * std::sin(0.05f * static_cast<float>(position + i) + static_cast<float>(c)));
                position += n;
                const float* in[2] = { input[0].data(), channels > 1 ? input[1].data() : nullptr };
                own.upsample(in, channels, n);

                for (int c = 0; c < channels; ++c)
                {
                    // Up through both stages, sample by sample.
                    std::vector<float> signal = input[c];
                    for (auto& stage : reference[c])
                    {
                        std::vector<float> up;
                        for (const float x : signal)
                        {
                            up.push_back(stage.upDirect.step(x));
                            up.push_back(stage.upDelayed.step(x));
                        }
                        signal = up;
                    }
                    const float* top = own.topRate(c);
                    for (std::size_t i = 0; i < signal.size(); ++i)
                        ASSERT_TRUE(sameBits(top[i], signal[i])) << "up, channel " << c << ", sample " << i;
                }

                // The top rate bent a little, as the amplifier does, then down again.
                for (int c = 0; c < channels; ++c)
                {
                    float* top = own.topRate(c);
                    for (int i = 0; i < 4 * n; ++i)
                        top[i] = std::tanh(2.0f * top[i]);
                }
                std::vector<float> topCopy[2];
                for (int c = 0; c < channels; ++c)
                    topCopy[c].assign(own.topRate(c), own.topRate(c) + 4 * n);
                std::vector<float> output[2] = { std::vector<float>(static_cast<std::size_t>(n)),
                                                 std::vector<float>(static_cast<std::size_t>(n)) };
                float* out[2] = { output[0].data(), output[1].data() };
                own.downsample(out, channels, n);

                for (int c = 0; c < channels; ++c)
                {
                    std::vector<float> signal = topCopy[c];
                    for (int s = 1; s >= 0; --s)
                    {
                        auto& stage = reference[c][static_cast<std::size_t>(s)];
                        std::vector<float> down;
                        for (std::size_t i = 0; i + 1 < signal.size(); i += 2)
                        {
                            const float direct = stage.downDirect.step(signal[i]);
                            down.push_back((stage.held + direct) * 0.5f);
                            stage.held = stage.downDelayed.step(signal[i + 1]);
                        }
                        signal = down;
                    }
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(sameBits(output[c][static_cast<std::size_t>(i)], signal[static_cast<std::size_t>(i)]))
                            << "down, channel " << c << ", sample " << i;
                }
            }
        }
}

// A sample beyond +-1.0e6, infinite or NaN, where the oversampler reads one (the host-rate input
// up, the top-rate input down), in the last channel of one or two: every sample out, up and down,
// before it and long after it, is bit for bit what the same signal with 0 there gives. A sample of
// +-1.0e6 itself is taken as it is.
TEST(HalfBandOversampler, ASampleBeyondTheLargestOrNotFiniteIsTakenAsZero)
{
    struct Case
    {
        const char* name;
        float value;
        bool takenAsZero;
    };
    const Case cases[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN(), true },
        { "+inf", std::numeric_limits<float>::infinity(), true },
        { "-inf", -std::numeric_limits<float>::infinity(), true },
        { "largest float", std::numeric_limits<float>::max(), true },
        { "-1e7", -1.0e7f, true },
        { "next above 1e6", std::nextafter(1.0e6f, 2.0e6f), true },
        { "1e6", 1.0e6f, false },
        { "-1e6", -1.0e6f, false },
    };
    const auto design = amp::engineOversamplerDesign(amp::Quality::standard);
    constexpr int block = 64;
    constexpr int blocks = 4;
    constexpr int hostIndex = 70; // in the second block, with 185 host samples after it

    struct Run
    {
        std::vector<float> top[2], out[2];
    };
    for (const auto& c : cases)
        for (const bool up : { true, false })
            for (const int channels : { 1, 2 })
            {
                SCOPED_TRACE(testing::Message()
                             << c.name << (up ? ", up" : ", down") << ", " << channels << " channels");
                const int last = channels - 1;
                amp::HalfBandOversampler withValue, withZero;
                for (auto* os : { &withValue, &withZero })
                {
                    os->setDesign(design);
                    os->prepare(block);
                }
                const int factor = withValue.getFactor();
                const int topIndex = factor * hostIndex + 3;

                // One block through an oversampler, with `value` at the chosen sample of the last
                // channel if it falls in this block.
                const auto run = [&](amp::HalfBandOversampler& os, int b, float value) {
                    Run r;
                    std::vector<float> input[2];
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < block; ++i)
                            input[ch].push_back(0.5f * std::sin(0.031f * static_cast<float>(b * block + i) +
                                                                static_cast<float>(ch)));
                    if (up && hostIndex / block == b)
                        input[last][static_cast<std::size_t>(hostIndex % block)] = value;
                    const float* in[2] = { input[0].data(), channels > 1 ? input[1].data() : nullptr };
                    os.upsample(in, channels, block);
                    float* out[2] = { nullptr, nullptr };
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        r.top[ch].assign(os.topRate(ch), os.topRate(ch) + factor * block);
                        r.out[ch].assign(static_cast<std::size_t>(block), 0.0f);
                        out[ch] = r.out[ch].data();
                    }
                    if (!up && topIndex / (factor * block) == b)
                        os.topRate(last)[topIndex % (factor * block)] = value;
                    os.downsample(out, channels, block);
                    return r;
                };

                bool anyDifference = false;
                for (int b = 0; b < blocks; ++b)
                {
                    const Run got = run(withValue, b, c.value);
                    const Run zero = run(withZero, b, 0.0f);
                    for (int ch = 0; ch < channels; ++ch)
                        for (const auto member : { &Run::top, &Run::out })
                        {
                            const auto& samples = (got.*member)[ch];
                            const auto& expected = (zero.*member)[ch];
                            for (std::size_t i = 0; i < samples.size(); ++i)
                            {
                                ASSERT_TRUE(std::isfinite(samples[i]))
                                    << "block " << b << ", channel " << ch << ", sample " << i;
                                const bool same = sameBits(samples[i], expected[i]);
                                if (c.takenAsZero)
                                    ASSERT_TRUE(same)
                                        << "block " << b << ", channel " << ch << ", sample " << i;
                                anyDifference = anyDifference || !same;
                            }
                        }
                }
                if (!c.takenAsZero)
                    EXPECT_TRUE(anyDifference) << "taken as 0";
            }
}
