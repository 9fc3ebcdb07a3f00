#include "HybridEnergy.h"

#include "OnePole.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace amp
{

namespace pd001
{
// clang-format off
// Hidden layer: row j is hidden unit j, column i is feature i.
const float a_weight[12][8] = {
    //            f0              f1              f2              f3              f4              f5              f6              f7
    {   0.040971056f,    0.28067753f,   -0.12100799f,   -0.05986444f,    0.47139755f,   -0.44875532f,     0.7359918f,    0.04194945f }, // unit 0
    {    -0.7652916f,    -0.8474146f,    -0.7860292f,    0.63589305f,   -0.50805455f,     0.7488813f,     1.2853347f,    -0.5521979f }, // unit 1
    {    0.10371059f,     0.4666812f,    0.54055095f,    0.32427692f,    0.63947344f,     0.4422046f,      0.451228f,    0.15782632f }, // unit 2
    {   -0.47896993f,     -0.194289f,   -0.41812018f,   -0.12309575f,   -0.38489258f,    -0.3261512f,    0.04820924f,   -0.20172636f }, // unit 3
    {    0.17610915f,    0.18056887f,   -0.13163956f,   -0.17353928f,   0.034637082f,  -0.078189634f,   -0.19827896f,   0.102132805f }, // unit 4
    {   -0.08460141f,    0.17436594f,    0.03399217f,      0.577422f,    0.16947138f,        0.2677f,    -1.3469115f,    -0.5542867f }, // unit 5
    {   -0.40532297f,   0.040996056f,    -0.5318668f,    0.09727481f,   -0.37598494f,   -0.31028756f,   -0.49965712f,   -0.25668165f }, // unit 6
    {   -0.30878747f,    0.08723316f,    0.39247128f,   0.032778855f,    0.37865192f,    -0.2687139f,    0.52911806f,    0.33678305f }, // unit 7
    {    -0.4037027f,   -0.51842296f,    -0.6334418f,    -0.2920754f,   -0.25593978f,   -0.11315022f,    -0.2445217f,    -0.3777567f }, // unit 8
    {     0.5289947f,    0.49423465f,     0.4914226f,    -0.7944976f,      0.931109f,    -0.9793606f,    0.36455786f,    0.11976858f }, // unit 9
    {    0.24111141f,       0.17873f,    0.28865477f,   -0.62220347f,    0.47283715f,     -0.592993f,     0.2675622f,    -0.5835508f }, // unit 10
    {   -0.46489817f,   -0.28264874f,    -0.4023057f,     0.2981617f,   -0.16051668f,     0.3367374f,    0.42528018f,   -0.09953671f }, // unit 11
};

const float a_bias[12] = {
      0.098350585f, // unit 0
       -0.5932879f, // unit 1
        0.5576428f, // unit 2
       -0.4260739f, // unit 3
     0.0121222595f, // unit 4
      0.052113246f, // unit 5
      -0.58797854f, // unit 6
       0.38904008f, // unit 7
      -0.62031853f, // unit 8
       0.17881249f, // unit 9
       0.47748712f, // unit 10
      -0.17427713f, // unit 11
};

// Output layer: row k is output k, column j is hidden unit j.
const float out_weight[6][12] = {
    //            h0              h1              h2              h3              h4              h5              h6              h7              h8              h9             h10             h11
    {    -0.2635436f,     1.3525683f,   -0.42544982f,     0.4231263f,  -0.025419628f,   -0.13061923f,    0.48676914f,   -0.19041033f,    0.31630546f,   -0.38961533f,    0.10970844f,     0.4663082f }, // output 0
    {   0.056902654f,     0.8878392f,   -0.56334126f,    0.14777967f,   -0.04506678f,    -0.5653267f,    0.33913186f,  0.0067453217f,    0.23752734f,   -0.45148155f,    -0.5827957f,    0.64347094f }, // output 1
    {   0.110272504f,      0.894916f,   -0.13703339f,    0.46568412f,   -0.32675716f,   -0.61213976f,    0.20404248f,   -0.08338153f,    0.43329644f,   -0.44965985f,   -0.71053696f,    0.61669165f }, // output 2
    {    -0.4902283f,    0.27561456f,  -0.122624025f,     0.5744826f,   -0.13079388f,    0.77070165f,   0.056130335f,   -0.38351887f,    0.33776742f,    -0.5970612f,    -0.2299225f,    0.16684148f }, // output 3
    {   -0.74240464f,   0.003527582f,  -0.005523441f,    0.39026126f,      0.144896f,    0.37078136f,    0.16340749f,   -0.09773555f,     0.4517674f,    -0.7176102f,   -0.51885444f,    0.14168356f }, // output 4
    {    -0.7084969f,   0.030617122f,   -0.31629214f,     0.2985049f,    0.04270406f,    0.36854586f,    0.45383635f,   -0.32834616f,    0.09396292f,    -0.6127892f,   -0.71213496f,    0.11792819f }, // output 5
};

const float out_bias[6] = {
      0.057714485f, // output 0
      -0.42804945f, // output 1
      -0.33109248f, // output 2
      -0.39735553f, // output 3
      -0.41357464f, // output 4
      0.029920725f, // output 5
};
// clang-format on
} // namespace pd001

namespace
{
using onepole::clamp01;
using onepole::cornerCoefficient;
using onepole::onePole;
using onepole::timeCoefficient;
using onepole::twoPi;

constexpr double lowSplitHz = 250.0;   // low band below, mid band above
constexpr double highSplitHz = 1500.0; // mid band below, high band above
constexpr double fastFollowerSeconds = 0.003;
constexpr double slowFollowerSeconds = 0.18;
constexpr double bandEnvelopeSeconds = 0.02;
constexpr double weightGlideSeconds = 0.003;
constexpr double dcBlockerHz = 20.0;

constexpr float startWeight = 0.35f;      // weights and targets before the first evaluation
constexpr float silenceGuard = 1e-08f;    // keeps the feature divisions finite in silence
constexpr float levelFeatureScale = 4.0f; // envelope sum that counts as full level: 0.25
constexpr float fullDriveDb = 36.0f;      // top of the drive control

} // namespace

void HybridEnergy::prepare(double sampleRate, double evaluationsPerSecond) noexcept
{
    const double fs = sampleRate;
    dcPole = std::exp(-(twoPi * dcBlockerHz) / fs);
    splitCoeff[0] = cornerCoefficient(lowSplitHz, fs);
    splitCoeff[1] = cornerCoefficient(highSplitHz, fs);
    splitCoeff[2] = timeCoefficient(fastFollowerSeconds, fs);
    splitCoeff[3] = timeCoefficient(slowFollowerSeconds, fs);
    bandEnvelopeCoeff = timeCoefficient(bandEnvelopeSeconds, fs);
    weightCoeff = timeCoefficient(weightGlideSeconds, fs);

    // About `evaluationsPerSecond` evaluations a second whatever the rate (6000: every call below
    // 12 kHz).
    const double callsPerEvaluation = fs / evaluationsPerSecond;
    if (!(callsPerEvaluation >= 2.0))
        period = 1;
    else if (callsPerEvaluation >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        period = std::numeric_limits<std::int32_t>::max();
    else
        period = static_cast<std::int32_t>(callsPerEvaluation);

    reset();
}

void HybridEnergy::reset() noexcept
{
    for (float& s : split)
        s = 0.0f;
    dcInput = 0.0;
    dcOutput = 0.0;
    countdown = 0; // the first call after a reset evaluates the network
    for (float& e : bandEnvelope)
        e = 0.0f;
    for (AdaaTanh& s : shaper)
        s.reset();
    weights.fill(startWeight);
    targets.fill(startWeight);
}

HybridEnergy::Features HybridEnergy::currentFeatures(float gainDb, float balance, float memory) const noexcept
{
    const float sum = ((bandEnvelope[0] + bandEnvelope[1]) + bandEnvelope[2]) + silenceGuard;
    const float fast = split[3];
    const float slow = split[2];

    Features f;
    f[0] = bandEnvelope[0] / sum; // shares of the three bands in the energy
    f[1] = bandEnvelope[1] / sum;
    f[2] = bandEnvelope[2] / sum;
    f[3] = clamp01(levelFeatureScale * sum);               // overall level
    f[4] = clamp01((fast - slow) / (fast + silenceGuard)); // attack
    f[5] = clamp01(gainDb / fullDriveDb);
    f[6] = clamp01(balance);
    f[7] = clamp01(memory);
    return f;
}

float HybridEnergy::process(float input, float drive, float gainDb, float balance, float memory) noexcept
{
    const float x = input;
    const float magnitude = std::fabs(x);

    // Band split and the two magnitude followers (state [2] slow, [3] fast).
    split[0] = onePole(split[0], x, splitCoeff[0]);
    split[1] = onePole(split[1], x, splitCoeff[1]);
    split[2] = onePole(split[2], magnitude, splitCoeff[3]);
    split[3] = onePole(split[3], magnitude, splitCoeff[2]);

    const float low = split[0];
    const float mid = split[1] - split[0];
    const float high = x - split[1];

    bandEnvelope[0] = onePole(bandEnvelope[0], std::fabs(low), bandEnvelopeCoeff);
    bandEnvelope[1] = onePole(bandEnvelope[1], std::fabs(mid), bandEnvelopeCoeff);
    bandEnvelope[2] = onePole(bandEnvelope[2], std::fabs(high), bandEnvelopeCoeff);

    // The network runs once per period; in between the weights glide towards its latest answer
    // so that a new answer never clicks.
    const std::int32_t callsLeft = countdown;
    countdown = callsLeft - 1;
    if (callsLeft <= 1)
    {
        countdown = period;
        targets = infer(currentFeatures(gainDb, balance, memory));
    }

    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = onePole(weights[i], targets[i], weightCoeff);

    const float bands[3] = { low, mid, high };
    float even[3], odd[3];
    for (int b = 0; b < 3; ++b)
    {
        const AdaaTanh::Outputs o = shaper[b].process(bands[b] * drive);
        even[b] = static_cast<float>(o.o2);
        odd[b] = static_cast<float>(o.o3);
    }
    return blockDc(mix(weights.data(), even, odd), dcInput, dcOutput, dcPole);
}

namespace
{
constexpr int bandCount = 3;

typedef float Quad __attribute__((vector_size(16))); // four single-precision lanes (SSE2, NEON)
constexpr int weightCount = 6;

template <class T>
bool sameBits(const T& a, const T& b) noexcept
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool sameShaper(const AdaaTanh& a, const AdaaTanh& b) noexcept
{
    return sameBits(a.previousInput, b.previousInput) && sameBits(a.a1, b.a1) && sameBits(a.a2, b.a2) &&
           sameBits(a.a3, b.a3);
}
} // namespace

bool HybridEnergy::sharesSignalStateWith(const HybridEnergy& other) const noexcept
{
    for (int b = 0; b < bandCount; ++b)
        if (!sameShaper(shaper[b], other.shaper[b]))
            return false;
    return sameBits(split, other.split) && sameBits(splitCoeff, other.splitCoeff) &&
           sameBits(bandEnvelope, other.bandEnvelope) && sameBits(bandEnvelopeCoeff, other.bandEnvelopeCoeff) &&
           sameBits(weightCoeff, other.weightCoeff) && countdown == other.countdown && period == other.period;
}

// Per pass: the band split, envelopes, network and weight glides sample by sample (none of them
// depends on a shaper), then the three band shapers over the whole pass, then the mix and the DC
// blocker sample by sample. Each operation is the one process performs.
void HybridEnergy::processBlock(const float* input, const float* drive, float gainDb, const float* balance,
                                const float* memory, float* output, int n) noexcept
{
    HybridEnergy* const stages[1] = { this };
    Pass pass;
    for (int start = 0; start < n; start += maxPassLength)
    {
        const int length = n - start < maxPassLength ? n - start : maxPassLength;
        const float* const balances[1] = { balance + start };
        beginPass(pass, stages, 1, input + start, drive + start, gainDb, balances, memory + start, length);
        auto dc = pass.blocker(0);
        for (int i = 0; i < length; ++i)
            output[start + i] = pass.output(0, i, dc);
        pass.keep(0, dc);
        endPass(pass);
    }
}

// The first stage carries the shared signal state; every stage has its own network answer,
// weights and DC blocker.
void HybridEnergy::beginPass(Pass& pass, HybridEnergy* const* stages, int count, const float* x, const float* drive,
                             float gainDb, const float* const* balances, const float* memory, int length) noexcept
{
    if (count == 2)
        beginPassOf<2>(pass, stages, x, drive, gainDb, balances, memory, length);
    else
        beginPassOf<1>(pass, stages, x, drive, gainDb, balances, memory, length);
}

// The split filters, envelopes and weights live in locals during the loop, and the stages' weights
// glide side by side. The loop runs from one network evaluation to the next, so that the
// evaluation (a call) sits between the stretches of samples and every local stays in a register
// within them.
template <int count>
void HybridEnergy::beginPassOf(Pass& pass, HybridEnergy* const* stages, const float* x, const float* drive,
                               float gainDb, const float* const* balances, const float* memory, int length) noexcept
{
    HybridEnergy& lead = *stages[0];
    pass.count = count;
    const float kEnvelope = lead.bandEnvelopeCoeff;

    // The stages' six weights each, packed: stage s's weight w in lane 6 s + w of the row (one
    // stage: two vectors with two idle lanes; two stages: three full vectors).
    constexpr int quads = (count * weightCount + 3) / 4;
    Quad weightNow[quads] = {};
    Quad targetNow[quads] = {};
    Quad weightK[quads] = {};
    for (int s = 0; s < count; ++s)
    {
        pass.stages[s] = stages[s];
        for (int w = 0; w < weightCount; ++w)
        {
            const int lane = s * weightCount + w;
            weightNow[lane / 4][lane % 4] = stages[s]->weights[static_cast<std::size_t>(w)];
            targetNow[lane / 4][lane % 4] = stages[s]->targets[static_cast<std::size_t>(w)];
            weightK[lane / 4][lane % 4] = stages[s]->weightCoeff;
        }
        pass.dcIn[s] = stages[s]->dcInput;
        pass.dcOut[s] = stages[s]->dcOutput;
        pass.dcPole[s] = stages[s]->dcPole;
    }

    float shaperInput[bandCount][maxPassLength];

    // The four split filters, the three band envelopes and the weights glide side by side, lane by
    // lane the one-pole of process, four lanes to a vector (SSE2, NEON).
    Quad split = { lead.split[0], lead.split[1], lead.split[2], lead.split[3] };
    const Quad splitK = { lead.splitCoeff[0], lead.splitCoeff[1], lead.splitCoeff[3], lead.splitCoeff[2] };
    Quad envelope = { lead.bandEnvelope[0], lead.bandEnvelope[1], lead.bandEnvelope[2], 0.0f };
    const Quad envelopeK = { kEnvelope, kEnvelope, kEnvelope, kEnvelope };
    std::int32_t countdownNow = lead.countdown;

    // One sample up to the network (`evaluate` runs it in between), then the weights.
    const auto step = [&](int i, auto evaluate) {
        const float xi = x[i];
        const float magnitude = std::fabs(xi);
        const Quad splitIn = { xi, xi, magnitude, magnitude };
        split = (splitIn - split) * splitK + split;

        const float low = split[0];
        const float mid = split[1] - split[0];
        const float high = xi - split[1];

        const Quad envelopeIn = { std::fabs(low), std::fabs(mid), std::fabs(high), 0.0f };
        envelope = (envelopeIn - envelope) * envelopeK + envelope;

        evaluate();

        for (int q = 0; q < quads; ++q)
        {
            weightNow[q] = (targetNow[q] - weightNow[q]) * weightK[q] + weightNow[q];
            std::memcpy(&pass.weightsAt[i][4 * q], &weightNow[q], sizeof(Quad));
        }

        const float g = drive[i];
        shaperInput[0][i] = low * g;
        shaperInput[1][i] = mid * g;
        shaperInput[2][i] = high * g;
    };

    for (int i = 0; i < length;)
    {
        // The samples before the next evaluation: those with more than one call left.
        const std::int64_t callsLeft = countdownNow;
        const int quiet = callsLeft > 1 ? static_cast<int>(std::min<std::int64_t>(callsLeft - 1, length - i)) : 0;
        for (const int end = i + quiet; i < end; ++i)
            step(i, [] {});
        countdownNow = static_cast<std::int32_t>(callsLeft - quiet);
        if (i == length)
            break;

        // The evaluation's sample.
        step(i, [&] {
            countdownNow = lead.period;
            // The features read the stage's members: bring them up to date first.
            for (int j = 0; j < 4; ++j)
                lead.split[j] = split[j];
            for (int b = 0; b < bandCount; ++b)
                lead.bandEnvelope[b] = envelope[b];
            Features features[count];
            for (int s = 0; s < count; ++s)
                features[s] = lead.currentFeatures(gainDb, balances[s][i], memory[i]);
            Weights answers[count];
            inferTogether(features, answers, count);
            for (int s = 0; s < count; ++s)
                for (int w = 0; w < weightCount; ++w)
                {
                    const int lane = s * weightCount + w;
                    targetNow[lane / 4][lane % 4] = answers[s][static_cast<std::size_t>(w)];
                }
        });
        ++i;
    }

    for (int j = 0; j < 4; ++j)
        lead.split[j] = split[j];
    for (int b = 0; b < bandCount; ++b)
        lead.bandEnvelope[b] = envelope[b];
    lead.countdown = countdownNow;

    for (int b = 0; b < bandCount; ++b)
        lead.shaper[b].processBlock(shaperInput[b], length, nullptr, pass.even[b], pass.odd[b]);

    for (int s = 0; s < count; ++s)
    {
        HybridEnergy& stage = *stages[s];
        for (int w = 0; w < weightCount; ++w)
        {
            const int lane = s * weightCount + w;
            stage.weights[static_cast<std::size_t>(w)] = weightNow[lane / 4][lane % 4];
            stage.targets[static_cast<std::size_t>(w)] = targetNow[lane / 4][lane % 4];
        }
        if (s > 0)
        {
            std::memcpy(stage.split, lead.split, sizeof lead.split);
            std::memcpy(stage.bandEnvelope, lead.bandEnvelope, sizeof lead.bandEnvelope);
            stage.countdown = lead.countdown;
            for (int b = 0; b < bandCount; ++b)
                stage.shaper[b] = lead.shaper[b];
        }
    }
}

void HybridEnergy::endPass(Pass& pass) noexcept
{
    for (int s = 0; s < pass.count; ++s)
    {
        pass.stages[s]->dcInput = pass.dcIn[s];
        pass.stages[s]->dcOutput = pass.dcOut[s];
    }
}

namespace
{
constexpr int featureCount = 8;
constexpr int hiddenCount = 12;
constexpr int outputCount = 6;

} // namespace

// The hidden units' tanh and the outputs' exponentials come from the vector kernels in double
// precision (VectorMath.h, the same bits at every level), rounded to single precision: a few
// vector steps instead of eighteen calls into the C library.
HybridEnergy::Weights HybridEnergy::infer(const Features& features) noexcept
{
    Weights out;
    inferTogether(&features, &out, 1);
    return out;
}

namespace
{
// The weights by columns, so that the units' (or outputs') sums run side by side, one lane each,
// every lane adding its terms in one fixed order: the first weighted term plus the bias, then the
// others in turn.
constexpr int hiddenQuads = hiddenCount / 4;
constexpr int outputQuads = (outputCount + 3) / 4;

struct Columns
{
    Quad hidden[featureCount][hiddenQuads];
    Quad hiddenBias[hiddenQuads];
    Quad output[hiddenCount][outputQuads];
    Quad outputBias[outputQuads];

    Columns() noexcept
    {
        for (int j = 0; j < hiddenCount; ++j)
        {
            for (int i = 0; i < featureCount; ++i)
                hidden[i][j / 4][j % 4] = pd001::a_weight[j][i];
            hiddenBias[j / 4][j % 4] = pd001::a_bias[j];
        }
        for (int q = 0; q < outputQuads; ++q)
        {
            outputBias[q] = Quad {};
            for (int j = 0; j < hiddenCount; ++j)
                output[j][q] = Quad {};
        }
        for (int k = 0; k < outputCount; ++k)
        {
            for (int j = 0; j < hiddenCount; ++j)
                output[j][k / 4][k % 4] = pd001::out_weight[k][j];
            outputBias[k / 4][k % 4] = pd001::out_bias[k];
        }
    }
};

const Columns columns;
} // namespace

// Up to two feature sets at once (the stereo stage's pair evaluate on the same sample): one
// kernel call for all their tanh and one for all their exponentials, so that the two chains of
// dependent steps overlap instead of following one another.
void HybridEnergy::inferTogether(const Features* features, Weights* out, int count) noexcept
{
    constexpr int most = Pass::maxStages;
    double activation[most * hiddenCount] = {};
    for (int c = 0; c < count; ++c)
    {
        const Features& f = features[c];
        for (int q = 0; q < hiddenQuads; ++q)
        {
            Quad sum = columns.hidden[0][q] * f[0] + columns.hiddenBias[q];
            for (int i = 1; i < featureCount; ++i)
                sum = columns.hidden[i][q] * f[static_cast<std::size_t>(i)] + sum;
            for (int l = 0; l < 4; ++l)
                activation[c * hiddenCount + 4 * q + l] = static_cast<double>(sum[l]);
        }
    }
    double hiddenWide[most * hiddenCount];
    vectormath::tanh(activation, hiddenWide, count * hiddenCount);

    double minusZ[most * outputCount];
    for (int c = 0; c < count; ++c)
    {
        float hidden[hiddenCount];
        for (int j = 0; j < hiddenCount; ++j)
            hidden[j] = static_cast<float>(hiddenWide[c * hiddenCount + j]);
        for (int q = 0; q < outputQuads; ++q)
        {
            Quad sum = columns.output[0][q] * hidden[0] + columns.outputBias[q];
            for (int j = 1; j < hiddenCount; ++j)
                sum = columns.output[j][q] * hidden[j] + sum;
            for (int l = 0; l < 4 && 4 * q + l < outputCount; ++l)
                minusZ[c * outputCount + 4 * q + l] = -static_cast<double>(sum[l]);
        }
    }
    double e[most * outputCount];
    vectormath::exp(minusZ, e, count * outputCount);
    for (int c = 0; c < count; ++c)
        for (int k = 0; k < outputCount; ++k)
            out[c][static_cast<std::size_t>(k)] = 1.0f / (1.0f + static_cast<float>(e[c * outputCount + k]));
}

} // namespace amp
