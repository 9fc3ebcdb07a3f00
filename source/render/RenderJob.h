#pragma once

#include "AudioFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// One offline render: a recorded guitar track through ORX640 into a stereo WAV or FLAC file.
//
// The input is any audio file ORX640 reads (AudioFile.h), mono or stereo, at any rate the plug-in supports; one channel
// of it (or the mix of both) is the guitar, as the plug-in reads only its first input channel.
// The output is stereo at the input's rate, aligned with the input: the plug-in's reported
// latency is removed from the start and its 1 s tail is rendered after the end, so the output
// is exactly the input's length plus the tail and drops back onto the same timeline. It is
// written to a hidden temporary file next to the output and moved into place only when complete;
// a failed or interrupted render leaves nothing behind.
namespace render
{

enum class ChannelChoice
{
    first,  // the plug-in's choice: the first (left) channel
    second, // the second (right) channel of a stereo file
    mix     // the mean of both channels
};

struct RenderSettings
{
    juce::MemoryBlock sound; // the plug-in state to render with (see Sound.h)
    ChannelChoice channel = ChannelChoice::first;
    int bitsPerSample = 24;    // 16 or 24: integer PCM (16 with dither); 32: floating point (WAV only)
    audiofile::Container container = audiofile::Container::wav;
    bool showProgress = false; // a progress bar on standard error for long renders
    juce::String progressLabel; // shown before the file's name in the progress bar
};

// Host rates the engine can run at, at every quality (up to sixteen times oversampled).
inline constexpr double lowestSampleRate = 8000.0;
inline constexpr double highestSampleRate = 384000.0;

struct RenderResult
{
    juce::File input;
    juce::File output;
    double sampleRate = 0.0;
    std::int64_t outputSamples = 0;
    int latencySamples = 0;
    juce::String voice;
    juce::String cabinet;
    double peakDecibels = 0.0;
    double rmsDecibels = 0.0;
    double realtimeFactor = 0.0; // seconds of audio rendered per second of wall-clock time

    double seconds() const noexcept { return sampleRate > 0.0 ? static_cast<double>(outputSamples) / sampleRate : 0.0; }
};

// Renders `input` into `output`. Throws a Failure with a one-line reason for anything it cannot
// do; in that case no output file and no temporary file remain.
RenderResult renderFile(const juce::File& input, const juce::File& output, const RenderSettings& settings);

// The one-line summary printed after a render.
juce::String summaryLine(const RenderResult& result);

// A path as the user would recognise it: relative to the working folder when inside it.
juce::String displayPath(const juce::File& file);

// Asks a running render to stop at its next block (safe to call from a signal handler); the
// render then fails with exitInterrupted.
void requestStop() noexcept;
bool isStopRequested() noexcept;

} // namespace render
