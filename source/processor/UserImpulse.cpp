/*
 * Builds a checked, trimmed UserImpulse from decoded samples, from a file through the shared audio
 * reader, or from a saved XML element, and writes it back as XML. The file and XML paths both end
 * in make, so its rules on channels, rate, length, finite samples and silence, and its trimming,
 * hold for each. toXml and fromXml form a pair. The samples go out channel after channel as floats
 * in base 64, beside their counts and checksum. fromXml checks all of these before it rebuilds the
 * buffer.
 */
#include "UserImpulse.h"

#include "AudioFile.h"

#include <algorithm>
#include <cmath>

namespace orx
{

const juce::Identifier UserImpulse::elementType { "USERCAB" };

namespace
{

juce::String quoted(const juce::String& name)
{
    return "\"" + name + "\"";
}

// The checksum stored with the samples, which finds bytes changed or lost on the way: the 64-bit
// FNV-1a hash of their bytes, as hex.
juce::String checksumOf(const juce::MemoryBlock& bytes)
{
    constexpr juce::uint64 offsetBasis = 14695981039346656037ull;
    constexpr juce::uint64 prime = 1099511628211ull;
    juce::uint64 hash = offsetBasis;
    const auto* data = static_cast<const juce::uint8*>(bytes.getData());
    for (std::size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ data[i]) * prime;
    // The cast keeps all 64 bits, and padding to 16 hex digits makes a hash with leading zero
    // nibbles compare as text with the stored one.
    return juce::String::toHexString(static_cast<juce::int64>(hash)).paddedLeft('0', 16);
}

} // namespace

std::optional<UserImpulse> UserImpulse::make(const juce::String& name, double rate, const juce::AudioBuffer<float>& decoded,
                                             juce::String& error)
{
    const int channels = decoded.getNumChannels();
    const int frames = decoded.getNumSamples();
    // Checked before emptiness, so a buffer with three or more channels gets the channel-count
    // reason even when it holds no frames.
    if (channels > 2)
    {
        error = quoted(name) + " has " + juce::String(channels) + " channels; a cabinet response has one or two";
        return std::nullopt;
    }
    if (channels < 1 || frames < 1)
    {
        error = quoted(name) + " holds no samples";
        return std::nullopt;
    }
    // Written as a negation so a NaN rate fails as well as one out of range.
    if (!(rate >= minimumRate && rate <= maximumRate))
    {
        error = quoted(name) + " is sampled at " + juce::String(rate, 0) + " Hz; responses from 22050 to 384000 Hz can be loaded";
        return std::nullopt;
    }
    // At 48 kHz the limit is 480000 frames, so 480001 frames are refused.
    if (static_cast<double>(frames) > maximumSeconds * rate)
    {
        error = quoted(name) + " is longer than 10 seconds";
        return std::nullopt;
    }

    float peak = 0.0f;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = decoded.getReadPointer(c);
        for (int i = 0; i < frames; ++i)
        {
            if (!std::isfinite(x[i]))
            {
                error = quoted(name) + " holds samples that are not numbers";
                return std::nullopt;
            }
            peak = std::max(peak, std::fabs(x[i]));
        }
    }
    // An all-zero buffer stops here. This also ensures the trim below finds at least one sample at
    // the threshold, so first is never past last.
    if (!(peak > 0.0f))
    {
        error = quoted(name) + " is silent";
        return std::nullopt;
    }

    // Silence at both ends: the first and last samples of any channel that reach -80 dB below the
    // peak bound what is kept.
    const float threshold = peak * trimBelowPeak;
    // first starts past the end and last before the start. Taking the min and max over channels
    // keeps the widest span any channel needs, so both channels are cut alike and stay aligned.
    // With a peak of 0.5 the threshold is 5e-5. If channel 0 reaches it from 100 to 900 and
    // channel 1 from 80 to 950, frames 80 to 950 are kept, which is 871 frames.
    int first = frames;
    int last = -1;
    for (int c = 0; c < channels; ++c)
    {
        const float* x = decoded.getReadPointer(c);
        for (int i = 0; i < frames; ++i)
            if (std::fabs(x[i]) >= threshold)
            {
                first = std::min(first, i);
                break;
            }
        for (int i = frames - 1; i >= 0; --i)
            if (std::fabs(x[i]) >= threshold)
            {
                last = std::max(last, i);
                break;
            }
    }

    UserImpulse result;
    result.name = name;
    result.sampleRate = rate;
    result.samples.setSize(channels, last - first + 1);
    for (int c = 0; c < channels; ++c)
        result.samples.copyFrom(c, 0, decoded, c, first, last - first + 1);
    return result;
}

std::optional<UserImpulse> UserImpulse::fromFile(const juce::File& file, juce::String& error)
{
    const auto name = file.getFileName();
    if (file.isDirectory())
    {
        error = quoted(name) + " is a folder, not an impulse response file";
        return std::nullopt;
    }
    if (!file.existsAsFile())
    {
        error = quoted(name) + " does not exist";
        return std::nullopt;
    }
    // Every audio file ORX640 reads goes through one reader, with one table of formats and one set
    // of reasons for refusing a file.
    audiofile::Decoded decoded;
    std::string why;
    if (!audiofile::readWholeFile(file.getFullPathName().toStdString(), decoded, why))
    {
        error = quoted(name) + " cannot be used: " + juce::String::fromUTF8(why.c_str());
        return std::nullopt;
    }
    const int channels = static_cast<int>(decoded.channels.size());
    // The frame count is taken from the first channel; with no channels it is 0, and make then
    // refuses the file as holding no samples.
    const std::size_t frames = decoded.channels.empty() ? 0 : decoded.channels.front().size();
    if (channels > 2)
    {
        error = quoted(name) + " has " + juce::String(channels) + " channels; a cabinet response has one or two";
        return std::nullopt;
    }
    // A rate of 0 skips this check, which leaves the refusal of that rate to make. A known rate
    // lets an overlong file be refused before its samples are copied.
    if (decoded.sampleRate > 0.0 && static_cast<double>(frames) > maximumSeconds * decoded.sampleRate)
    {
        error = quoted(name) + " is longer than 10 seconds";
        return std::nullopt;
    }
    juce::AudioBuffer<float> samples(channels, static_cast<int>(frames));
    for (int c = 0; c < channels; ++c)
        std::copy(decoded.channels[static_cast<std::size_t>(c)].begin(), decoded.channels[static_cast<std::size_t>(c)].end(),
                  samples.getWritePointer(c));
    // make repeats the checks on the decoded rate and samples, then trims.
    return make(name, decoded.sampleRate, samples, error);
}

std::unique_ptr<juce::XmlElement> UserImpulse::toXml() const
{
    juce::MemoryOutputStream bytes;
    // All of channel 0's frames come first, then channel 1's, the order fromXml reads them back
    // in.
    for (int c = 0; c < samples.getNumChannels(); ++c)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            bytes.writeFloat(samples.getSample(c, i)); // little-endian
    const auto block = bytes.getMemoryBlock();

    auto element = std::make_unique<juce::XmlElement>(elementType);
    element->setAttribute("name", name);
    element->setAttribute("rate", sampleRate);
    element->setAttribute("channels", samples.getNumChannels());
    element->setAttribute("frames", samples.getNumSamples());
    // The checksum covers the raw float bytes, not the base 64 text.
    element->setAttribute("checksum", checksumOf(block));
    element->addTextElement(juce::Base64::toBase64(block.getData(), block.getSize()));
    return element;
}

std::optional<UserImpulse> UserImpulse::fromXml(const juce::XmlElement& element, juce::String& error)
{
    // Set first, so every early return below carries it; it is cleared only when make succeeds.
    error = "The user cabinet saved with this sound is damaged";
    const auto name = element.getStringAttribute("name");
    const double rate = element.getDoubleAttribute("rate");
    const int channels = element.getIntAttribute("channels");
    const int frames = element.getIntAttribute("frames");
    // Counts and rate are checked before decoding, so a damaged element cannot ask for a huge
    // buffer; the negated rate test also refuses NaN or a missing rate.
    if (!(rate >= minimumRate && rate <= maximumRate) || channels < 1 || channels > 2 || frames < 1
        || static_cast<double>(frames) > maximumSeconds * rate)
        return std::nullopt;

    juce::MemoryOutputStream decoded;
    if (!juce::Base64::convertFromBase64(decoded, element.getAllSubText().trim()))
        return std::nullopt;
    const auto block = decoded.getMemoryBlock();
    // Two channels of 1000 frames expect 2 × 1000 × 4 = 8000 bytes; any other size means the text
    // was cut short or padded.
    const auto expectedBytes = static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames) * sizeof(float);
    // The comparison is on text, so it matches only the 16-digit form that checksumOf produces.
    if (block.getSize() != expectedBytes || checksumOf(block) != element.getStringAttribute("checksum"))
        return std::nullopt;

    juce::AudioBuffer<float> buffer(channels, frames);
    // false: the stream reads straight from block, which outlives it.
    juce::MemoryInputStream in(block, false);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, in.readFloat());

    juce::String reason;
    // make's own reason is set aside; the caller sees only the damaged-state message. Samples
    // saved by toXml were already trimmed, and their first and last frames reach the threshold, so
    // make keeps them whole.
    auto result = make(name, rate, buffer, reason);
    if (result)
        error = {};
    return result;
}

} // namespace orx
