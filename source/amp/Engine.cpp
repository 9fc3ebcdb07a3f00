#include "Engine.h"

#include "InputLimit.h"
#include "OnePole.h"

#include <cmath>
#include <cstring>

namespace amp
{

namespace
{
using onepole::fillGlide;
using onepole::sameBits;
using onepole::twoPi;

constexpr double lowestRate = 8000.0;
constexpr double highestRate = 6144000.0; // sixteen times 384 kHz
constexpr double fallbackRate = 384000.0; // eight times 48 kHz

constexpr double toneLowHz = 250.0;   // bass below, mid above
constexpr double toneHighHz = 2500.0; // mid below, treble above
constexpr double filterHz = 5000.0;   // the built-in speaker-like low-pass
constexpr double dcBlockerHz = 15.0;
constexpr double smoothingSeconds = 0.005;

constexpr float idleWeight = 0.00001f; // below this a fading voice stage stops and rests

constexpr int firstStageVoiceCode = 7; // codes 7, 8, 9 are the voice stages of kind 0, 1, 2
constexpr int voiceCodes[4] = { 4, 7, 8, 9 };

float lowPassCoeff(double hz, double sampleRate) noexcept
{
    return static_cast<float>(1.0 - std::exp(-twoPi * hz / sampleRate));
}

float smooth(float value, float target, float k) noexcept
{
    return (target - value) * k + value;
}

constexpr int blockLength = 256; // samples per pass of processBlock; sizes its scratch arrays

} // namespace

float Engine::getVoiceWeight(int voiceCode) const noexcept
{
    for (int c = 0; c < 4; ++c)
        if (voiceCodes[c] == voiceCode)
            return voiceWeights[c];
    return 0.0f;
}

void Engine::prepare(double sampleRate, double networkRate)
{
    const bool usable = std::isfinite(sampleRate) && sampleRate >= lowestRate && sampleRate <= highestRate;
    const double fs = usable ? sampleRate : fallbackRate;
    rate = fs;

    toneHighCoeff = lowPassCoeff(toneHighHz, fs);
    filterCoeff = lowPassCoeff(filterHz, fs);
    dcPole = std::exp(-twoPi * dcBlockerHz / fs);
    smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (fs * smoothingSeconds)));
    toneLowCoeff = lowPassCoeff(toneLowHz, fs);

    energyStage.prepare(fs, networkRate);
    sustainStage.prepare(fs);
    for (int kind = 0; kind < 3; ++kind)
        voiceStages[kind].prepare(fs, kind);
    reset();
}

void Engine::reset() noexcept
{
    energyStage.reset();
    sustainStage.reset();
    for (BaseVoice& stage : voiceStages)
        stage.reset();
    driveTanh.reset();

    toneLow = 0.0f;
    toneHigh = 0.0f;
    filterStage1 = 0.0f;
    filterStage2 = 0.0f;
    dcInput = 0.0;
    dcOutput = 0.0;

    gain = gainTarget;
    asymmetry = asymmetryTarget;
    master = masterTarget;
    bass = bassTarget;
    mid = midTarget;
    treble = trebleTarget;
    memory = params.memory;
    filterAmount = params.builtInFilter ? 1.0f : 0.0f;

    for (int c = 0; c < 4; ++c)
        voiceWeights[c] = voiceCodes[c] == params.voice ? 1.0f : 0.0f;
}

EngineTargets targetsFor(const Parameters& p) noexcept
{
    return { decibelsToGain(p.gain), p.asymmetry, decibelsToGain(p.master),
             decibelsToGain(p.bass), decibelsToGain(p.mid), decibelsToGain(p.treble) };
}

void Engine::setParameters(const Parameters& record) noexcept
{
    const auto p = sanitize(record);
    setParameters(p, targetsFor(p));
}

void Engine::setParameters(const Parameters& sanitised, const EngineTargets& targets) noexcept
{
    params = sanitised;
    gainTarget = targets.gain;
    asymmetryTarget = targets.asymmetry;
    masterTarget = targets.master;
    bassTarget = targets.bass;
    midTarget = targets.mid;
    trebleTarget = targets.treble;
}

float Engine::process(float x) noexcept
{
    if (isBrokenInput(x))
    {
        reset();
        return 0.0f;
    }

    const float k = smoothing;
    gain = smooth(gain, gainTarget, k);
    asymmetry = smooth(asymmetry, asymmetryTarget, k);
    master = smooth(master, masterTarget, k);
    bass = smooth(bass, bassTarget, k);
    mid = smooth(mid, midTarget, k);
    treble = smooth(treble, trebleTarget, k);
    memory = smooth(memory, params.memory, k);
    filterAmount = smooth(filterAmount, params.builtInFilter ? 1.0f : 0.0f, k);

    const float g = gain;
    const float b = asymmetry;
    const float gx = g * x;

    // The energy stage and the drive tanh run on every sample, whatever the voice.
    const float e = energyStage.process(x, g, params.gain, b, memory);
    const float od = static_cast<float>(driveTanh.process(gx).o1);

    float values[4];
    values[0] = od * 0.5f + e; // "PD001"

    // A voice stage runs while its voice is selected or still audible in the crossfade; once
    // faded out it is held at rest, so selecting it again starts it from silence.
    for (int kind = 0; kind < 3; ++kind)
    {
        const int code = firstStageVoiceCode + kind;
        if (params.voice == code || voiceWeights[kind + 1] > idleWeight)
        {
            values[kind + 1] = e + voiceStages[kind].process(x, g, b);
        }
        else
        {
            voiceStages[kind].reset();
            values[kind + 1] = 0.0f;
        }
    }

    for (int c = 0; c < 4; ++c)
        voiceWeights[c] = smooth(voiceWeights[c], params.voice == voiceCodes[c] ? 1.0f : 0.0f, k);

    float mix = 0.0f;
    for (int c = 0; c < 4; ++c)
        mix = voiceWeights[c] * values[c] + mix;

    const float r = sustainStage.process(mix, params.sustain, params.wall);

    // Tone stack: three complementary bands that sum back to r when all gains are 1.
    toneLow = (r - toneLow) * toneLowCoeff + toneLow;
    toneHigh = (r - toneHigh) * toneHighCoeff + toneHigh;
    const float y = (bass * toneLow + mid * (toneHigh - toneLow)) + treble * (r - toneHigh);

    // Built-in filter: both stages always run, so fading it in starts from a settled filter.
    filterStage1 = (y - filterStage1) * filterCoeff + filterStage1;
    filterStage2 = (filterStage1 - filterStage2) * filterCoeff + filterStage2;
    const float z = (filterStage2 - y) * filterAmount + y;

    // DC blocker and master gain in double precision.
    const double u = static_cast<double>(z);
    const double h = (u - dcInput) + dcPole * dcOutput;
    dcInput = u;
    dcOutput = h;
    const float out = static_cast<float>(static_cast<double>(master) * h);

    if (!std::isfinite(out))
    {
        reset();
        return 0.0f;
    }
    return out;
}

void Engine::processBlock(const float* in, float* out, int n) noexcept
{
    int position = 0;
    while (position < n)
    {
        if (isBrokenInput(in[position]))
        {
            reset();
            out[position] = 0.0f;
            ++position;
            continue;
        }
        int length = 1;
        while (length < blockLength && position + length < n && !isBrokenInput(in[position + length]))
            ++length;
        position += processGoodRun(in + position, out + position, length);
    }
}

// The order of process, stage by stage over the run instead of sample by sample: the smoothers
// first (they do not depend on the signal), then the energy stage, the drive tanh and the voice
// stages over the whole run, then the mix, sustain and wall, tone stack, filter, DC blocker and
// master sample by sample.
int Engine::processGoodRun(const float* x, float* out, int n) noexcept
{
    constexpr int voiceCount = 4;
    const float k = smoothing;
    const float filterTarget = params.builtInFilter ? 1.0f : 0.0f;

    float g[blockLength];
    float b[blockLength];
    float masterAt[blockLength];
    float bassAt[blockLength];
    float midAt[blockLength];
    float trebleAt[blockLength];
    float memoryAt[blockLength];
    float filterAt[blockLength];
    fillGlide(gain, gainTarget, k, g, n);
    fillGlide(asymmetry, asymmetryTarget, k, b, n);
    fillGlide(master, masterTarget, k, masterAt, n);
    fillGlide(bass, bassTarget, k, bassAt, n);
    fillGlide(mid, midTarget, k, midAt, n);
    fillGlide(treble, trebleTarget, k, trebleAt, n);
    fillGlide(memory, params.memory, k, memoryAt, n);
    fillGlide(filterAmount, filterTarget, k, filterAt, n);

    // Voice weights after each sample's update, and how long each voice stage runs: while its
    // voice is selected or its weight before the update is above idleWeight. A fading weight
    // only falls, so that is a prefix of the run; after it the stage rests.
    float weightAt[voiceCount][blockLength];
    int running[voiceCount] = { 0, n, n, n };
    for (int c = 0; c < voiceCount; ++c)
    {
        const bool selected = params.voice == voiceCodes[c];
        if (c > 0 && !selected)
        {
            float before = voiceWeights[c];
            int i = 0;
            for (; i < n && before > idleWeight; ++i)
                before = smooth(before, 0.0f, k);
            running[c] = i;
        }
        fillGlide(voiceWeights[c], selected ? 1.0f : 0.0f, k, weightAt[c], n);
    }

    float e[blockLength];
    energyStage.processBlock(x, g, params.gain, b, memoryAt, e, n);

    // The drive tanh: only its state matters while "PD001" has no weight at all (a weight of
    // exactly 0 adds exactly 0 to the mix), and the state after a step depends on that step's
    // input alone.
    float driven[blockLength];
    float od[blockLength];
    bool driveHeard = false;
    for (int i = 0; i < n; ++i)
    {
        driven[i] = g[i] * x[i];
        driveHeard = driveHeard || weightAt[0][i] != 0.0f;
    }
    if (driveHeard)
        driveTanh.processBlock(driven, n, od, nullptr, nullptr);
    else
    {
        driveTanh.settle(driven[n - 1]);
        for (int i = 0; i < n; ++i)
            od[i] = 0.0f;
    }

    float voiceOut[3][blockLength];
    for (int kind = 0; kind < 3; ++kind)
    {
        const int length = running[kind + 1];
        if (length > 0)
            voiceStages[kind].processBlock(x, g, b, voiceOut[kind], length);
        if (length < n)
            voiceStages[kind].reset();
    }

    float mix[blockLength];
    for (int i = 0; i < n; ++i)
    {
        float values[voiceCount];
        values[0] = od[i] * 0.5f + e[i];
        for (int kind = 0; kind < 3; ++kind)
            values[kind + 1] = i < running[kind + 1] ? e[i] + voiceOut[kind][i] : 0.0f;
        float m = 0.0f;
        for (int c = 0; c < voiceCount; ++c)
            m = weightAt[c][i] * values[c] + m;
        mix[i] = m;
    }

    float r[blockLength];
    sustainStage.processBlock(mix, params.sustain, params.wall, r, n);

    // Tone stack, built-in filter, DC blocker and master, with the state in locals so that the
    // writes to out cannot force it through memory.
    float low = toneLow;
    float high = toneHigh;
    float stage1 = filterStage1;
    float stage2 = filterStage2;
    double dcIn = dcInput;
    double dcOut = dcOutput;
    for (int i = 0; i < n; ++i)
    {
        low = (r[i] - low) * toneLowCoeff + low;
        high = (r[i] - high) * toneHighCoeff + high;
        const float y = (bassAt[i] * low + midAt[i] * (high - low)) + trebleAt[i] * (r[i] - high);

        stage1 = (y - stage1) * filterCoeff + stage1;
        stage2 = (stage1 - stage2) * filterCoeff + stage2;
        const float z = (stage2 - y) * filterAt[i] + y;

        const double u = static_cast<double>(z);
        const double h = (u - dcIn) + dcPole * dcOut;
        dcIn = u;
        dcOut = h;
        const float o = static_cast<float>(static_cast<double>(masterAt[i]) * h);

        if (!std::isfinite(o))
        {
            reset();
            out[i] = 0.0f;
            return i + 1;
        }
        out[i] = o;
    }
    toneLow = low;
    toneHigh = high;
    filterStage1 = stage1;
    filterStage2 = stage2;
    dcInput = dcIn;
    dcOutput = dcOut;
    return n;
}

} // namespace amp
