#include "CabinetStage.h"

#include "CabinetIRs.h"
#include "amp/ImpulseResampler.h"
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

// A built-in response at the host rate exactly as release 0.1.2's convolution made it: the
// framework's resampler over the whole response, its arithmetic done by amp::resampleAsFramework
// so that every machine computes the same samples, scaled by the response's rate over the host
// rate so that it keeps its sound.
juce::AudioBuffer<float> builtInAtRate(const juce::AudioBuffer<float>& response, double responseRate,
                                       double hostRate)
{
    if (responseRate == hostRate)
        return response;
    const auto ratio = responseRate / hostRate;
    const auto length = juce::roundToInt(juce::jmax(1.0, response.getNumSamples() / ratio));
    juce::AudioBuffer<float> result(response.getNumChannels(), length);
    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        const auto samples =
            amp::resampleAsFramework(response.getReadPointer(c), response.getNumSamples(), ratio, length);
        result.copyFrom(c, 0, samples.data(), length);
    }
    result.applyGain(static_cast<float>(responseRate / hostRate));
    return result;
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
    {
        const std::lock_guard<std::mutex> guard(dataLock);
        ++newestRequest;
    }
    builder.removeAllJobs(true, -1);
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
            builtInResponses[slot] = trimmed;
            builtInResponseRates[slot] = reader->sampleRate;
        }
    }
}

void CabinetStage::prepare(double hostRate, int /*maximumBlockSize*/, int requested)
{
    for (std::size_t slot = 0; slot < builtIns.size(); ++slot)
    {
        const auto& response = builtInResponses[slot];
        if (response.getNumSamples() == 0)
            continue;
        if (builtInsAtHostRate[slot].getNumSamples() == 0 || hostRate != builtInsRate)
            builtInsAtHostRate[slot] = builtInAtRate(response, builtInResponseRates[slot], hostRate);
        const auto& atRate = builtInsAtHostRate[slot];
        builtIns[slot].prepare({ atRate.getReadPointer(0) }, atRate.getNumSamples(), 2);
    }
    builtInsRate = hostRate;

    {
        const std::lock_guard<std::mutex> guard(buildLock);
        userRate = hostRate;
        collectRetired();
        if (auto* pending = pendingUser.load(std::memory_order_acquire))
            pending->prepare(userRate);
        if (user != nullptr)
            user->prepare(userRate);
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
    const bool held = holding.load(std::memory_order_acquire);
    const bool userReplaced = active == userCabinet && !held && pendingUser.load(std::memory_order_acquire) != nullptr;
    if ((requested != active || userReplaced) && fade == 0.0f)
    {
        if (requested == userCabinet)
        {
            // The previous slot goes back to be freed off this thread; if the one before has not
            // been collected yet, or a newer slot is being published right now, the switch waits
            // for a later chunk.
            auto* pending = held ? nullptr : pendingUser.load(std::memory_order_acquire);
            if (pending != nullptr && retiredUser.load(std::memory_order_acquire) == nullptr &&
                pendingUser.compare_exchange_strong(pending, nullptr, std::memory_order_acq_rel))
            {
                retiredUser.store(user.release(), std::memory_order_release);
                user.reset(pending);
            }
            if (user != nullptr && (held || pendingUser.load(std::memory_order_acquire) == nullptr))
            {
                active = userCabinet;
                user->reset();
            }
        }
        else
        {
            active = requested;
            if (isBuiltIn(active))
            {
                builtIns[static_cast<std::size_t>(active - 1)].reset();
            }
        }
    }
    const bool waiting = active == userCabinet && !held && pendingUser.load(std::memory_order_acquire) != nullptr;
    return active == requested && !waiting ? 1.0f : 0.0f;
}

void CabinetStage::jumpTo(int requested) noexcept
{
    // The switch beginChunk makes once the fade has reached silence, made now, with nothing to
    // fade out yet.
    const float before = fade;
    fade = 0.0f;
    fade = beginChunk(requested) == 1.0f ? 1.0f : before;
}

void CabinetStage::process(juce::dsp::AudioBlock<float>& block) noexcept
{
    if (isBuiltIn(active))
    {
        const auto slot = static_cast<std::size_t>(active - 1);
        float* channels[] = { block.getChannelPointer(0), block.getChannelPointer(1) };
        builtIns[slot].process(channels, static_cast<int>(block.getNumSamples()));
        block.multiplyBy(gains[slot]);
    }
    else if (active == userCabinet && user != nullptr)
    {
        user->process(block);
        block.multiplyBy(userGain);
    }
}

void CabinetStage::resetActive() noexcept
{
    if (isBuiltIn(active))
        builtIns[static_cast<std::size_t>(active - 1)].reset();
    else if (active == userCabinet && user != nullptr)
        user->reset();
}

int CabinetStage::builtInLength(int slot) const noexcept
{
    if (slot < 0 || slot >= static_cast<int>(builtIns.size()))
        return 0;
    return builtInsAtHostRate[static_cast<std::size_t>(slot)].getNumSamples();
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
    std::uint64_t request = 0;
    {
        const std::lock_guard<std::mutex> guard(dataLock);
        userImpulse = impulse;
        request = ++newestRequest;
    }
    builder.addJob([this, impulse, request] { buildAndPublish(impulse, request); });
}

void CabinetStage::buildAndPublish(std::shared_ptr<const orx::UserImpulse> impulse, std::uint64_t request)
{
    const auto current = [&]
    {
        const std::lock_guard<std::mutex> guard(dataLock);
        return request == newestRequest;
    };
    const std::lock_guard<std::mutex> guard(buildLock);
    if (!current())
        return;
    collectRetired();
    auto slot = build(std::move(impulse), userRate);
    const std::lock_guard<std::mutex> data(dataLock);
    if (request != newestRequest)
        return;
    // A slot published before and not yet taken by the audio thread is never seen by it.
    delete pendingUser.exchange(slot.release(), std::memory_order_acq_rel);
    userLoaded.store(true, std::memory_order_release);
}

void CabinetStage::clearUserImpulse()
{
    {
        const std::lock_guard<std::mutex> data(dataLock);
        ++newestRequest; // a build under way is not published
        userImpulse = nullptr;
        userLoaded.store(false, std::memory_order_release);
    }
    // A slot waiting for the audio thread is freed only while no preparation holds it.
    const std::lock_guard<std::mutex> build(buildLock);
    delete pendingUser.exchange(nullptr, std::memory_order_acq_rel);
}

bool CabinetStage::waitForUserImpulse(int timeoutMilliseconds)
{
    const auto until = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMilliseconds);
    while (builder.getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep(1);
    }
    return true;
}

std::shared_ptr<const orx::UserImpulse> CabinetStage::getUserImpulse() const
{
    const std::lock_guard<std::mutex> guard(dataLock);
    return userImpulse;
}

void CabinetStage::collectRetired()
{
    delete retiredUser.exchange(nullptr, std::memory_order_acq_rel);
}

std::unique_ptr<CabinetStage::UserSlot> CabinetStage::build(std::shared_ptr<const orx::UserImpulse> impulse,
                                                            double hostRate)
{
    auto slot = std::make_unique<UserSlot>();
    slot->stereo = impulse->samples.getNumChannels() == 2;
    slot->source = std::move(impulse);
    slot->prepare(hostRate);
    return slot;
}

// The response is normalised at its own rate to the energy a normalised built-in response has
// at the reference rate (in proportion to its rate: a response sampled more densely has more
// energy for the same sound), then resampled to the host rate keeping its sound.
void CabinetStage::UserSlot::prepare(double hostRate)
{
    if (source != nullptr && hostRate != loadedRate)
    {
        const auto& samples = source->samples;
        double largestEnergy = 0.0;
        for (int c = 0; c < samples.getNumChannels(); ++c)
        {
            double energy = 0.0;
            const float* h = samples.getReadPointer(c);
            for (int i = 0; i < samples.getNumSamples(); ++i)
                energy += static_cast<double>(h[i]) * h[i];
            largestEnergy = std::max(largestEnergy, energy);
        }
        const double targetEnergy = normalisedEnergy * referenceRate / source->sampleRate;
        const auto scale =
            static_cast<float>(largestEnergy > 0.0 ? std::sqrt(targetEnergy / largestEnergy) : 1.0);
        std::vector<const float*> channels;
        for (int c = 0; c < samples.getNumChannels(); ++c)
            channels.push_back(samples.getReadPointer(c));
        auto atHostRate = amp::resampleImpulse(channels, samples.getNumSamples(), source->sampleRate, hostRate);
        for (auto& channel : atHostRate)
            for (float& h : channel)
                h *= scale;
        std::vector<const float*> responses;
        for (int c = 0; c < (stereo ? 2 : 1); ++c)
            responses.push_back(atHostRate[static_cast<std::size_t>(std::min(c, static_cast<int>(atHostRate.size()) - 1))].data());
        convolution.prepare(responses, static_cast<int>(atHostRate.front().size()), 2);
        loadedRate = hostRate;
    }
    else
        convolution.reset();
}

void CabinetStage::UserSlot::reset() noexcept
{
    convolution.reset();
}

// A mono response plays on M and S alike. A stereo one (left h1, right h2) plays on left and
// right: the block's M and S become left = M + S and right = M - S, are convolved, and go back as
// M = (left + right) / 2 and S = (left - right) / 2, which the output stage turns into the same
// left and right again.
void CabinetStage::UserSlot::process(juce::dsp::AudioBlock<float>& block) noexcept
{
    float* m = block.getChannelPointer(0);
    float* s = block.getChannelPointer(1);
    const auto n = block.getNumSamples();
    if (stereo)
        for (std::size_t i = 0; i < n; ++i)
        {
            const float left = m[i] + s[i];
            const float right = m[i] - s[i];
            m[i] = left;
            s[i] = right;
        }
    float* channels[] = { m, s };
    convolution.process(channels, static_cast<int>(n));
    if (stereo)
        for (std::size_t i = 0; i < n; ++i)
        {
            const float left = m[i];
            const float right = s[i];
            m[i] = 0.5f * (left + right);
            s[i] = 0.5f * (left - right);
        }
}
