#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <optional>

namespace orx
{

// A guitarist's own cabinet response as ORX640 keeps it: the samples at their own rate, one
// channel (both sides alike) or two (left and right), with the silence at both ends trimmed, and
// the name of the file they came from. It travels inside the saved state and sound files, so a
// project sounds the same on a machine that never had the file.
//
// Everything here runs on the message thread or a loader's thread, never on the audio thread.
struct UserImpulse
{
    juce::String name;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> samples;

    static constexpr double minimumRate = 22050.0;
    static constexpr double maximumRate = 384000.0;
    static constexpr double maximumSeconds = 10.0;
    // Leading and trailing samples quieter than this, relative to the response's peak, are silence.
    static constexpr float trimBelowPeak = 1.0e-4f; // -80 dB

    // Checks decoded samples and trims them; nothing, with a one-line reason for the user, when
    // they cannot be a cabinet (no samples, silent, not numbers, too long, too many channels, a
    // rate outside 22.05 to 384 kHz).
    static std::optional<UserImpulse> make(const juce::String& name, double rate, const juce::AudioBuffer<float>& decoded,
                                           juce::String& error);

    // Reads and checks an impulse response file.
    static std::optional<UserImpulse> fromFile(const juce::File& file, juce::String& error);

    // The element a saved state carries: the name, rate, channel and frame counts, a checksum and
    // the samples as 32-bit little-endian floats in base 64.
    static const juce::Identifier elementType;
    std::unique_ptr<juce::XmlElement> toXml() const;
    // Reads the element back; nothing, with the reason, when it is damaged or cut short.
    static std::optional<UserImpulse> fromXml(const juce::XmlElement& element, juce::String& error);
};

} // namespace orx
