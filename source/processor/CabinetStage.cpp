#include "CabinetStage.h"

#include "CabinetIRs.h"
#include "ImpulseResampler.h"
#include "amp/OnePole.h"
#include "amp/Parameters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

namespace
{

// Level after convolution, per response file: the convolution normalises every response to the
// same energy, so each cabinet gets its own make-up gain.
struct CabinetTrim
{
    const char* file;
    float decibels;
};
// clang-format off
constexpr std::array<CabinetTrim, 4> cabinetTrims { {
    { "V30-SM57.wav",        10.5f },
    { "DV77-SM57.wav",        8.6f },
    { "Greenback-SM57.wav",  10.9f },
    { "Greenback-e606.wav",   8.9f },
} };
// clang-format on

// A user response gets the built-in responses' typical make-up gain (their trims average 9.7 dB),
// so switching between a built-in and a user cabinet keeps a similar loudness.
constexpr float userTrimDecibels = 9.7f;

// The energy the convolution gives every response it normalises (its factor 0.125 / sqrt(energy)),
// which a user response gets too, at the reference rate.
constexpr double normalisedEnergy = 0.125 * 0.125;

bool isBuiltIn(int cabinet) noexcept
{
    return cabinet >= 1 && cabinet <= 4;
}

} // namespace

CabinetStage::CabinetStage()
{
    for (std::size_t slot = 0; slot < gains.size(); ++slot)
        gains[slot] = trim(static_cast<int>(slot));
    loadBuiltIns();
}

CabinetStage::~CabinetStage()
{
    delete pendingUser.exchange(nullptr);
    delete retiredUser.exchange(nullptr);
}

float CabinetStage::trim(int slot) noexcept
{
    if (slot < 0 || slot >= static_cast<int>(files.size()))
        return 1.0f;
    for (const auto& t : cabinetTrims)
        if (std::strcmp(t.file, files[static_cast<std::size_t>(slot)]) == 0)
            return amp::decibelsToGain(t.decibels);
    return 1.0f;
}

float CabinetStage::userTrim() noexcept
{
    return amp::decibelsToGain(userTrimDecibels);
}

// The built-in responses are trimmed and normalised here, at their own rate, exactly as the
// convolution would do it at the reference rate (the same threshold, sums and products in single
// precision, so at 48 kHz the sound is the same to the bit). Left to the convolution, the
// normalisation would happen after resampling to the host rate, where a response sampled more
// densely has more energy for the same sound: the level would follow the rate. Told not to
// normalise, the convolution keeps a response's sound when it resamples it instead (it scales by
// the response's rate over the host rate).
void CabinetStage::loadBuiltIns()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (std::size_t slot = 0; slot < builtIns.size(); ++slot)
    {
        for (int k = 0; k < CabinetIRs::namedResourceListSize; ++k)
        {
            if (std::strcmp(CabinetIRs::originalFilenames[k], files[slot]) != 0)
                continue;
            int size = 0;
            const char* data = CabinetIRs::getNamedResource(CabinetIRs::namedResourceList[k], size);
            if (data == nullptr || size <= 0)
                continue;
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(
                std::make_unique<juce::MemoryInputStream>(data, static_cast<std::size_t>(size), false)));
            if (reader == nullptr || reader->lengthInSamples <= 0)
                continue;
            const int frames = static_cast<int>(reader->lengthInSamples);
            juce::AudioBuffer<float> response(1, frames);
            reader->read(&response, 0, frames, 0, true, false);

            // Silence at both ends: below -80 dB full scale.
            const float threshold = juce::Decibels::decibelsToGain(-80.0f);
            const float* x = response.getReadPointer(0);
            int first = 0;
            while (first < frames && std::abs(x[first]) < threshold)
                ++first;
            int end = frames;
            while (end > first && std::abs(x[end - 1]) < threshold)
                --end;
            if (end <= first)
                continue;
            juce::AudioBuffer<float> trimmed(1, end - first);
            trimmed.copyFrom(0, 0, response, 0, first, end - first);

            // One energy for every response: 0.125^2.
            float energy = 0.0f;
            for (int i = 0; i < trimmed.getNumSamples(); ++i)
                energy = energy + trimmed.getSample(0, i) * trimmed.getSample(0, i);
            if (!(energy < 1.0e-8f))
            {
                const float factor = 0.125f / std::sqrt(energy);
                float* h = trimmed.getWritePointer(0);
                for (int i = 0; i < trimmed.getNumSamples(); ++i)
                    h[i] = h[i] * factor;
            }
            builtIns[slot].loadImpulseResponse(std::move(trimmed), reader->sampleRate, juce::dsp::Convolution::Stereo::no,
                                               juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        }
    }
}

void CabinetStage::prepare(double hostRate, int maximumBlockSize, int requested)
{
    const juce::dsp::ProcessSpec newSpec { hostRate, static_cast<juce::uint32>(maximumBlockSize), 2 };
    for (auto& cabinet : builtIns)
        cabinet.prepare(newSpec);

    {
        const std::lock_guard<std::mutex> guard(userLock);
        spec = newSpec;
        collectRetired();
        if (auto* pending = pendingUser.load(std::memory_order_acquire))
            pending->prepare(spec);
        if (user != nullptr)
            user->prepare(spec);
    }

    active = requested;
    if (active == userCabinet)
    {
        if (auto* pending = pendingUser.exchange(nullptr, std::memory_order_acq_rel))
            user.reset(pending);
        if (user == nullptr)
            active = 1;
    }
    fade = 1.0f;
}

float CabinetStage::beginChunk(int requested) noexcept
{
    // A newly built user response replaces the playing one like any other switch: fade out first.
    const bool userReplaced = active == userCabinet && pendingUser.load(std::memory_order_acquire) != nullptr;
    if ((requested != active || userReplaced) && fade == 0.0f)
    {
        if (requested == userCabinet)
        {
            // The previous slot goes to the message thread to be freed; if it has not collected
            // the one before yet, the switch waits for a later chunk.
            if (auto* pending = pendingUser.load(std::memory_order_acquire);
                pending != nullptr && retiredUser.load(std::memory_order_acquire) == nullptr)
            {
                pendingUser.store(nullptr, std::memory_order_release);
                retiredUser.store(user.release(), std::memory_order_release);
                user.reset(pending);
            }
            if (user != nullptr && pendingUser.load(std::memory_order_acquire) == nullptr)
            {
                active = userCabinet;
                user->reset();
            }
        }
        else
        {
            active = requested;
            if (isBuiltIn(active))
                builtIns[static_cast<std::size_t>(active - 1)].reset();
        }
    }
    const bool waiting = active == userCabinet && pendingUser.load(std::memory_order_acquire) != nullptr;
    return active == requested && !waiting ? 1.0f : 0.0f;
}

void CabinetStage::process(juce::dsp::AudioBlock<float>& block) noexcept
{
    if (isBuiltIn(active))
    {
        const auto slot = static_cast<std::size_t>(active - 1);
        juce::dsp::ProcessContextReplacing<float> context(block);
        builtIns[slot].process(context);
        block.multiplyBy(gains[slot]);
    }
    else if (active == userCabinet && user != nullptr)
    {
        user->process(block);
        block.multiplyBy(userTrim());
    }
}

float CabinetStage::advanceFade(float target, float step) noexcept
{
    fade = amp::onepole::rampToward(fade, target, step);
    return fade;
}

//==============================================================================
void CabinetStage::setUserImpulse(std::shared_ptr<const orx::UserImpulse> impulse)
{
    if (impulse == nullptr)
    {
        clearUserImpulse();
        return;
    }
    const std::lock_guard<std::mutex> guard(userLock);
    collectRetired();
    auto slot = build(impulse, spec);
    userImpulse = std::move(impulse);
    // A slot published before and not yet taken by the audio thread is never seen by it.
    delete pendingUser.exchange(slot.release(), std::memory_order_acq_rel);
    userLoaded.store(true, std::memory_order_release);
}

void CabinetStage::clearUserImpulse()
{
    const std::lock_guard<std::mutex> guard(userLock);
    collectRetired();
    userImpulse = nullptr;
    userLoaded.store(false, std::memory_order_release);
    delete pendingUser.exchange(nullptr, std::memory_order_acq_rel);
}

std::shared_ptr<const orx::UserImpulse> CabinetStage::getUserImpulse() const
{
    const std::lock_guard<std::mutex> guard(userLock);
    return userImpulse;
}

void CabinetStage::collectRetired()
{
    delete retiredUser.exchange(nullptr, std::memory_order_acq_rel);
}

std::unique_ptr<CabinetStage::UserSlot> CabinetStage::build(std::shared_ptr<const orx::UserImpulse> impulse,
                                                            const juce::dsp::ProcessSpec& spec)
{
    auto slot = std::make_unique<UserSlot>();
    slot->stereo = impulse->samples.getNumChannels() == 2;
    slot->source = std::move(impulse);
    slot->prepare(spec);
    return slot;
}

// The response is normalised at its own rate to the energy a normalised built-in response has
// at the reference rate (in proportion to its rate: a response sampled more densely has more
// energy for the same sound), then resampled to the host rate keeping its sound.
// A stereo response (left h1, right h2) is played on M and S as M' = hp*M + hm*S and
// S' = hm*M + hp*S with hp = (h1 + h2) / 2 and hm = (h1 - h2) / 2, which is h1 on the left and h2
// on the right once the output stage forms left = M + S and right = M - S.
void CabinetStage::UserSlot::prepare(const juce::dsp::ProcessSpec& spec)
{
    using Conv = juce::dsp::Convolution;
    if (source != nullptr && spec.sampleRate != loadedRate)
    {
        const auto& samples = source->samples;
        const int channels = samples.getNumChannels();
        double largestEnergy = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            double energy = 0.0;
            const float* h = samples.getReadPointer(c);
            for (int i = 0; i < samples.getNumSamples(); ++i)
                energy += static_cast<double>(h[i]) * h[i];
            largestEnergy = std::max(largestEnergy, energy);
        }
        const double targetEnergy = normalisedEnergy * referenceRate / source->sampleRate;
        const auto scale = static_cast<float>(largestEnergy > 0.0 ? std::sqrt(targetEnergy / largestEnergy) : 1.0);
        auto atHostRate = orx::resampleImpulse(samples, source->sampleRate, spec.sampleRate);
        atHostRate.applyGain(scale);
        const int frames = atHostRate.getNumSamples();

        if (!stereo)
        {
            direct.loadImpulseResponse(std::move(atHostRate), spec.sampleRate, Conv::Stereo::no, Conv::Trim::no,
                                       Conv::Normalise::no);
        }
        else
        {
            juce::AudioBuffer<float> onMid(2, frames), onSide(2, frames);
            const float* h1 = atHostRate.getReadPointer(0);
            const float* h2 = atHostRate.getReadPointer(1);
            for (int i = 0; i < frames; ++i)
            {
                const float plus = 0.5f * (h1[i] + h2[i]);
                const float minus = 0.5f * (h1[i] - h2[i]);
                onMid.setSample(0, i, plus);
                onMid.setSample(1, i, minus);
                onSide.setSample(0, i, minus);
                onSide.setSample(1, i, plus);
            }
            direct.loadImpulseResponse(std::move(onMid), spec.sampleRate, Conv::Stereo::yes, Conv::Trim::no,
                                       Conv::Normalise::no);
            cross.loadImpulseResponse(std::move(onSide), spec.sampleRate, Conv::Stereo::yes, Conv::Trim::no,
                                      Conv::Normalise::no);
        }
        loadedRate = spec.sampleRate;
    }
    direct.prepare(spec);
    if (stereo)
    {
        cross.prepare(spec);
        mid.setSize(2, static_cast<int>(spec.maximumBlockSize));
        side.setSize(2, static_cast<int>(spec.maximumBlockSize));
    }
}

void CabinetStage::UserSlot::reset() noexcept
{
    direct.reset();
    if (stereo)
        cross.reset();
}

void CabinetStage::UserSlot::process(juce::dsp::AudioBlock<float>& block) noexcept
{
    if (!stereo)
    {
        juce::dsp::ProcessContextReplacing<float> context(block);
        direct.process(context);
        return;
    }
    const auto n = static_cast<int>(std::min(block.getNumSamples(), static_cast<std::size_t>(mid.getNumSamples())));
    const float* m = block.getChannelPointer(0);
    const float* s = block.getChannelPointer(1);
    for (int c = 0; c < 2; ++c)
    {
        std::copy(m, m + n, mid.getWritePointer(c));
        std::copy(s, s + n, side.getWritePointer(c));
    }
    juce::dsp::AudioBlock<float> midBlock(mid.getArrayOfWritePointers(), 2, static_cast<std::size_t>(n));
    juce::dsp::AudioBlock<float> sideBlock(side.getArrayOfWritePointers(), 2, static_cast<std::size_t>(n));
    juce::dsp::ProcessContextReplacing<float> midContext(midBlock);
    juce::dsp::ProcessContextReplacing<float> sideContext(sideBlock);
    direct.process(midContext);
    cross.process(sideContext);
    for (int c = 0; c < 2; ++c)
    {
        float* out = block.getChannelPointer(static_cast<std::size_t>(c));
        const float* a = mid.getReadPointer(c);
        const float* b = side.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            out[i] = a[i] + b[i];
    }
}
