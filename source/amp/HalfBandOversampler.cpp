#include "HalfBandOversampler.h"

#include "InputLimit.h"

#include <algorithm>
#include <cmath>

namespace amp
{

void HalfBandOversampler::Filters::set(const std::vector<float>& coefficients)
{
    const int count = static_cast<int>(coefficients.size());
    const int delayedSteps = count / 2;
    steps = count - delayedSteps;
    bothSteps = delayedSteps;
    coefficient.assign(static_cast<std::size_t>(steps), Lanes {});
    active.assign(static_cast<std::size_t>(steps), Mask {});
    state.assign(static_cast<std::size_t>(steps), Lanes {});
    for (int k = 0; k < steps; ++k)
    {
        const float direct = coefficients[static_cast<std::size_t>(k)];
        const bool hasDelayed = k < delayedSteps;
        const float delayed = hasDelayed ? coefficients[static_cast<std::size_t>(steps + k)] : 0.0f;
        coefficient[static_cast<std::size_t>(k)] = Lanes { direct, delayed, direct, delayed };
        active[static_cast<std::size_t>(k)] = Mask { -1, hasDelayed ? -1 : 0, -1, hasDelayed ? -1 : 0 };
    }
}

void HalfBandOversampler::setDesign(const Design& design)
{
    const auto count = std::min(design.up.size(), design.down.size());
    stages.assign(count, Stage {});
    for (std::size_t s = 0; s < count; ++s)
    {
        stages[s].up.set(design.up[s]);
        stages[s].down.set(design.down[s]);
    }
    latency = design.latency;

    // The Thiran allpass for a delay of d + f samples (f in (0.618, 1.618]): out = x[n - d - 1] +
    // alpha (x[n - d] - the previous out), alpha = (1 - f) / (1 + f).
    fractionalDelay = design.fractionalDelay > 0.0f ? design.fractionalDelay : 0.0f;
    delayWhole = static_cast<int>(std::floor(fractionalDelay));
    float fraction = fractionalDelay - static_cast<float>(delayWhole);
    if (fraction < 0.618f && delayWhole >= 1)
    {
        fraction = fraction + 1.0f;
        --delayWhole;
    }
    delayWhole = std::clamp(delayWhole, 0, 2);
    delayAlpha = (1.0f - fraction) / (1.0f + fraction);
    if (fraction == 0.0f)
        fractionalDelay = 0.0f;
    reset();
}

void HalfBandOversampler::prepare(int maximumHostSamples)
{
    preparedLength = std::max(1, maximumHostSamples);
    std::size_t length = static_cast<std::size_t>(preparedLength);
    for (auto& stage : stages)
    {
        length *= 2;
        for (auto& channel : stage.buffer)
            channel.assign(length, 0.0f);
    }
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        std::fill(stage.up.state.begin(), stage.up.state.end(), Lanes {});
        std::fill(stage.down.state.begin(), stage.down.state.end(), Lanes {});
        stage.heldDelayed = Lanes {};
    }
    for (int c = 0; c < maxChannels; ++c)
    {
        std::fill(std::begin(delayHistory[c]), std::end(delayHistory[c]), 0.0f);
        delayOutput[c] = 0.0f;
    }
}

float* HalfBandOversampler::topRate(int channel) noexcept
{
    return stages.empty() ? nullptr : stages.back().buffer[channel].data();
}

namespace
{
// A cascade of `steps` allpass steps, the last `steps - both` of them in the direct path's lanes
// only, with its coefficients and state in locals: what Filters::run computes, step by step.
template <class Lanes, class Mask, int steps, int both>
struct FixedCascade
{
    Lanes coefficient[steps];
    Lanes state[steps];
    Mask active[steps];

    template <class Filters>
    explicit FixedCascade(const Filters& f) noexcept
    {
        for (int k = 0; k < steps; ++k)
        {
            coefficient[k] = f.coefficient[static_cast<std::size_t>(k)];
            state[k] = f.state[static_cast<std::size_t>(k)];
            active[k] = f.active[static_cast<std::size_t>(k)];
        }
    }

    template <class Filters>
    void keep(Filters& f) const noexcept
    {
        for (int k = 0; k < steps; ++k)
            f.state[static_cast<std::size_t>(k)] = state[k];
    }

    inline Lanes run(Lanes x) noexcept
    {
        for (int k = 0; k < steps; ++k)
        {
            const Lanes y = coefficient[k] * x + state[k];
            state[k] = x - coefficient[k] * y;
            x = k < both ? y : (active[k] ? y : x);
        }
        return x;
    }
};

// Calls body with a FixedCascade of f's length (up to eight steps), then keeps its state; false
// for a longer cascade.
template <class Lanes, class Mask, class Filters, class Body>
bool withFixedCascade(Filters& f, Body body) noexcept
{
    const auto run = [&](auto cascade) {
        body(cascade);
        cascade.keep(f);
        return true;
    };
    const int steps = f.steps;
    const int both = f.bothSteps;
#define AMP_FIXED_CASCADE(n)                                                                                       \
    case n:                                                                                                        \
        if (both == n)                                                                                             \
            return run(FixedCascade<Lanes, Mask, n, n>(f));                                                        \
        if (both == n - 1)                                                                                         \
            return run(FixedCascade<Lanes, Mask, n, n - 1>(f));                                                    \
        return false;
    switch (steps)
    {
        AMP_FIXED_CASCADE(1)
        AMP_FIXED_CASCADE(2)
        AMP_FIXED_CASCADE(3)
        AMP_FIXED_CASCADE(4)
        AMP_FIXED_CASCADE(5)
        AMP_FIXED_CASCADE(6)
        AMP_FIXED_CASCADE(7)
        AMP_FIXED_CASCADE(8)
    default: return false;
    }
#undef AMP_FIXED_CASCADE
}
} // namespace

namespace
{
constexpr int largestAdmittedMagnitude = largestInputBits;

// The lanes with every sample beyond +-largestInput, infinite or NaN replaced by 0, the others bit
// for bit as they are: one compare and two ands per vector, no branch.
template <class Lanes, class Mask>
inline Lanes admitted(Lanes x) noexcept
{
    const Mask noSign = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    const Mask largest = { largestAdmittedMagnitude, largestAdmittedMagnitude, largestAdmittedMagnitude,
                           largestAdmittedMagnitude };
    const Mask magnitude = __builtin_bit_cast(Mask, x) & noSign;
    return magnitude <= largest ? x : Lanes {};
}

// Up through any cascade (fixed length or general): each input sample runs through both paths;
// the direct path's output is the even output sample and the delayed path's the odd one. With one
// channel the second channel's lanes run on silence. `checked`: the input is the caller's, and
// passes admitted() first.
template <class Lanes, class Mask, bool checked, class Cascade>
void upLoop(Cascade& cascade, const float* in0, const float* in1, float* out0, float* out1, int n) noexcept
{
    const auto check = [](Lanes x) {
        if constexpr (checked)
            return admitted<Lanes, Mask>(x);
        else
            return x;
    };
    if (out1 == nullptr)
        for (int i = 0; i < n; ++i)
        {
            const float x0 = in0[i];
            const Lanes x = cascade.run(check(Lanes { x0, x0, 0.0f, 0.0f }));
            out0[2 * i] = x[0];
            out0[2 * i + 1] = x[1];
        }
    else
        for (int i = 0; i < n; ++i)
        {
            const float x0 = in0[i];
            const float x1 = in1[i];
            const Lanes x = cascade.run(check(Lanes { x0, x0, x1, x1 }));
            out0[2 * i] = x[0];
            out0[2 * i + 1] = x[1];
            out1[2 * i] = x[2];
            out1[2 * i + 1] = x[3];
        }
}

// Down through any cascade: the direct path runs on the even input samples and the delayed path on
// the odd ones; each output is the mean of the direct path's newest output and the delayed path's
// previous one (`held`). `checked`: the input is the caller's, and passes admitted() first.
template <class Lanes, class Mask, bool checked, class Cascade>
void downLoop(Cascade& cascade, Lanes& held, const float* in0, const float* in1, float* out0, float* out1,
              int n) noexcept
{
    const auto check = [](Lanes x) {
        if constexpr (checked)
            return admitted<Lanes, Mask>(x);
        else
            return x;
    };
    if (out1 == nullptr)
        for (int i = 0; i < n; ++i)
        {
            const Lanes x = cascade.run(check(Lanes { in0[2 * i], in0[2 * i + 1], 0.0f, 0.0f }));
            out0[i] = (held[1] + x[0]) * 0.5f;
            held = x;
        }
    else
        for (int i = 0; i < n; ++i)
        {
            const Lanes x =
                cascade.run(check(Lanes { in0[2 * i], in0[2 * i + 1], in1[2 * i], in1[2 * i + 1] }));
            out0[i] = (held[1] + x[0]) * 0.5f;
            out1[i] = (held[3] + x[2]) * 0.5f;
            held = x;
        }
}
} // namespace

// A cascade of a length the fixed loops cover runs with its state in registers; a longer one
// through Filters itself. The checked and unchecked loops each go through withFixedCascade on their
// own: one lambda choosing between them is too large to be inlined into the fixed-length cascades,
// which then keep their state in memory (a sixth slower at 8x).
void HalfBandOversampler::upStage(Filters& f, const float* const* in, float* const* out, int channels, int n,
                                  bool checked) noexcept
{
    const float* in0 = in[0];
    const float* in1 = channels > 1 ? in[1] : nullptr;
    float* out0 = out[0];
    float* out1 = channels > 1 ? out[1] : nullptr;
    const auto run = [&](auto loop) {
        if (!withFixedCascade<Lanes, Mask>(f, loop))
            loop(f);
    };
    if (checked)
        run([&](auto& cascade) { upLoop<Lanes, Mask, true>(cascade, in0, in1, out0, out1, n); });
    else
        run([&](auto& cascade) { upLoop<Lanes, Mask, false>(cascade, in0, in1, out0, out1, n); });
}

void HalfBandOversampler::downStage(Stage& stage, const float* const* in, float* const* out, int channels,
                                    int n, bool checked) noexcept
{
    const float* in0 = in[0];
    const float* in1 = channels > 1 ? in[1] : nullptr;
    float* out0 = out[0];
    float* out1 = channels > 1 ? out[1] : nullptr;
    Lanes held = stage.heldDelayed;
    const auto run = [&](auto loop) {
        if (!withFixedCascade<Lanes, Mask>(stage.down, loop))
            loop(stage.down);
    };
    if (checked)
        run([&](auto& cascade) { downLoop<Lanes, Mask, true>(cascade, held, in0, in1, out0, out1, n); });
    else
        run([&](auto& cascade) { downLoop<Lanes, Mask, false>(cascade, held, in0, in1, out0, out1, n); });
    stage.heldDelayed = held;
}

void HalfBandOversampler::upsample(const float* const* in, int channels, int n) noexcept
{
    channels = std::clamp(channels, 1, maxChannels);
    n = std::clamp(n, 0, preparedLength);
    const float* from[maxChannels] = { in[0], channels > 1 ? in[1] : nullptr };
    int length = n;
    for (auto& stage : stages)
    {
        // Only the host-rate stage reads the caller's samples; the stages above read filters'
        // outputs of admitted samples.
        float* to[maxChannels] = { stage.buffer[0].data(), stage.buffer[1].data() };
        upStage(stage.up, from, to, channels, length, &stage == &stages.front());
        from[0] = to[0];
        from[1] = to[1];
        length *= 2;
    }
}

void HalfBandOversampler::downsample(float* const* out, int channels, int n) noexcept
{
    channels = std::clamp(channels, 1, maxChannels);
    n = std::clamp(n, 0, preparedLength);
    const int count = static_cast<int>(stages.size());
    for (int s = count - 1; s >= 0; --s)
    {
        auto& stage = stages[static_cast<std::size_t>(s)];
        const float* from[maxChannels] = { stage.buffer[0].data(), stage.buffer[1].data() };
        float* to[maxChannels] = { out[0], channels > 1 ? out[1] : nullptr };
        if (s > 0)
        {
            auto& below = stages[static_cast<std::size_t>(s - 1)];
            to[0] = below.buffer[0].data();
            to[1] = below.buffer[1].data();
        }
        // Only the top stage reads the caller's samples.
        downStage(stage, from, to, channels, n << s, s == count - 1);
    }

    if (fractionalDelay == 0.0f)
        return;
    for (int c = 0; c < channels; ++c)
    {
        float* x = out[c];
        float* past = delayHistory[c]; // past[j]: the input j + 1 samples ago
        float previous = delayOutput[c];
        for (int i = 0; i < n; ++i)
        {
            // The stages' outputs of admitted samples are finite; the delay keeps its state
            // finite whatever comes.
            const float input = std::isfinite(x[i]) ? x[i] : 0.0f;
            const float newer = delayWhole == 0 ? input : past[delayWhole - 1];
            const float older = past[delayWhole];
            const float y = older + delayAlpha * (newer - previous);
            past[2] = past[1];
            past[1] = past[0];
            past[0] = input;
            previous = y;
            x[i] = y;
        }
        delayOutput[c] = previous;
    }
}

} // namespace amp
