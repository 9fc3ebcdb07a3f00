#include "Engine.h"

#include <cmath>

namespace amp
{

namespace
{
constexpr double twoPi = 2.0 * 3.141592653589793;

constexpr double lowestRate = 8000.0;
constexpr double highestRate = 3072000.0;
constexpr double fallbackRate = 384000.0; // eight times 48 kHz

constexpr double toneLowHz = 250.0;   // bass below, mid above
constexpr double toneHighHz = 2500.0; // mid below, treble above
constexpr double filterHz = 5000.0;   // the built-in speaker-like low-pass
constexpr double dcBlockerHz = 15.0;
constexpr double smoothingSeconds = 0.005;

constexpr float largestInput = 1000000.0f;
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
} // namespace

float Engine::getVoiceWeight(int voiceCode) const noexcept
{
    for (int c = 0; c < 4; ++c)
        if (voiceCodes[c] == voiceCode)
            return voiceWeights[c];
    return 0.0f;
}

void Engine::prepare(double sampleRate)
{
    const bool usable = std::isfinite(sampleRate) && sampleRate >= lowestRate && sampleRate <= highestRate;
    const double fs = usable ? sampleRate : fallbackRate;
    rate = fs;

    toneHighCoeff = lowPassCoeff(toneHighHz, fs);
    filterCoeff = lowPassCoeff(filterHz, fs);
    dcPole = std::exp(-twoPi * dcBlockerHz / fs);
    smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (fs * smoothingSeconds)));
    toneLowCoeff = lowPassCoeff(toneLowHz, fs);

    energyStage.prepare(fs);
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

float Engine::process(float x) noexcept
{
    if (!std::isfinite(x) || std::fabs(x) > largestInput)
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

} // namespace amp
