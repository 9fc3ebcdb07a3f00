#include "RenderJob.h"

#include "Failure.h"
#include "Levels.h"
#include "ORXProcessor.h"
#include "Sound.h"
#include "TerminalLine.h"

#include "AudioFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

namespace render
{

namespace
{

volatile std::sig_atomic_t stopRequested = 0;

// Host block size of the render. The processor cuts nothing smaller, so this only trades memory
// for call overhead.
constexpr int renderBlockSize = 512;

// The progress bar appears for files of this length and longer (they take a second or more),
// and redraws ten times a second at most.
constexpr double longFileSeconds = 5.0;
constexpr double progressRedrawSeconds = 0.1;
constexpr int progressBarWidth = 30;

// Seed of the 16-bit dither noise, so that a render is the same every time.
constexpr std::uint32_t ditherSeed = 0x6f727836u;

double now() noexcept
{
    return juce::Time::getMillisecondCounterHiRes() * 0.001;
}

// Two paths naming one file: the same spelling, another spelling, a symbolic or a hard link.
bool sameFile(const juce::File& a, const juce::File& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat(b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A long render's progress: the file's name, a bar and the percentage.
class ProgressBar
{
public:
    ProgressBar(bool shown, juce::String name) : line(shown), label(std::move(name)) {}

    void update(double fraction)
    {
        if (!line.isShown())
            return;
        const double t = now();
        if (line.isDrawn() && t - lastDrawn < progressRedrawSeconds && fraction < 1.0)
            return;
        lastDrawn = t;
        const int filled = juce::jlimit(0, progressBarWidth, static_cast<int>(fraction * progressBarWidth));
        const auto bar = juce::String::repeatedString("#", filled) +
                         juce::String::repeatedString("-", progressBarWidth - filled);
        line.draw(label + " [" + bar + "] " +
                  juce::String(juce::roundToInt(fraction * 100.0)).paddedLeft(' ', 3) + "%");
    }

    void clear() { line.clear(); }

private:
    TerminalLine line;
    juce::String label;
    double lastDrawn = 0.0;
};

// Triangular dither of one 16-bit step, added before the writer rounds.
class Dither
{
public:
    void apply(juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
    {
        constexpr float step = 1.0f / 32768.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* data = buffer.getWritePointer(c, start);
            for (int i = 0; i < numSamples; ++i)
                data[i] += (uniform() - uniform()) * step;
        }
    }

private:
    float uniform() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
    }

    std::uint32_t state = ditherSeed;
};

std::unique_ptr<audiofile::Reader> openInput(const juce::File& input, const juce::String& what)
{
    auto reader = std::make_unique<audiofile::Reader>();
    if (!reader->open(input.getFullPathName().toStdString()))
        throw fileFailure(what, juce::String(reader->error()));
    return reader;
}

void checkInputFormat(const audiofile::Reader& reader, ChannelChoice channel, const juce::String& what)
{
    if (reader.channels() < 1 || reader.channels() > 2)
        throw fileFailure(what, "has " + juce::String(reader.channels()) + " channels; ORX640 renders mono or stereo files");
    if (channel == ChannelChoice::second && reader.channels() < 2)
        throw fileFailure(what, "is mono, so it has no second channel for --channel second");
    if (!(reader.sampleRate() >= lowestSampleRate && reader.sampleRate() <= highestSampleRate))
        throw fileFailure(what, "sample rate " + juce::String(reader.sampleRate(), 0) +
                                    " Hz is outside what ORX640 supports (8000 to 384000 Hz)");
    if (reader.frames() <= 0)
        throw fileFailure(what, "holds no audio");
}

void checkOutput(const juce::File& input, const juce::File& output, const juce::String& what)
{
    if (output.isDirectory())
        throw fileFailure(what, "is a folder; name a .wav or .flac file, or use --out-dir for a folder");
    const auto folder = output.getParentDirectory();
    if (!folder.exists())
        throw fileFailure(what, "its folder does not exist");
    if (!folder.isDirectory())
        throw fileFailure(what, displayPath(folder) + " is not a folder");
    if (sameFile(input, output))
        throw fileFailure(what, "is the input file; the input is never overwritten");
}

// Copies the guitar channel of `source` (numSamples from the start) into channel 0 of `io`.
void takeGuitar(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& io, int numSamples,
                ChannelChoice channel)
{
    if (source.getNumChannels() < 2 || channel == ChannelChoice::first)
    {
        io.copyFrom(0, 0, source, 0, 0, numSamples);
        return;
    }
    if (channel == ChannelChoice::second)
    {
        io.copyFrom(0, 0, source, 1, 0, numSamples);
        return;
    }
    const float* left = source.getReadPointer(0);
    const float* right = source.getReadPointer(1);
    float* out = io.getWritePointer(0);
    for (int i = 0; i < numSamples; ++i)
        out[i] = (left[i] + right[i]) * 0.5f;
}

// The processor prepared for the file's rate, then given the requested sound, as a host prepares
// the plug-in and then restores its project: the first block plays the sound from its first
// sample, every control and the cabinet as set, nothing gliding there from the defaults the
// preparation found. prepareToPlay decodes every built-in cabinet response; that is checked here
// rather than assumed, so a sound is never rendered without its cabinet.
std::unique_ptr<ORXProcessor> prepareProcessor(const RenderSettings& settings, double sampleRate,
                                               const juce::String& what)
{
    auto processor = std::make_unique<ORXProcessor>();
    processor->setRateAndBufferSizeDetails(sampleRate, renderBlockSize);
    processor->prepareToPlay(sampleRate, renderBlockSize);
    for (int slot = 0; slot < 4; ++slot)
        if (processor->getBuiltInCabinetLength(slot) <= 0)
            throw fileFailure(what, "the cabinet responses did not load");
    processor->setStateInformation(settings.sound.getData(), static_cast<int>(settings.sound.getSize()));
    // A user cabinet is made ready in the background for the prepared rate; a render waits for it,
    // so it is heard from the first sample too.
    if (processor->getUserCabinetName().isNotEmpty() && !processor->waitForUserCabinet())
        throw fileFailure(what, "the user cabinet did not load");
    return processor;
}

audiofile::Encoding encodingFor(int bitsPerSample)
{
    if (bitsPerSample == 16)
        return audiofile::Encoding::pcm16;
    if (bitsPerSample == 24)
        return audiofile::Encoding::pcm24;
    return audiofile::Encoding::float32;
}

} // namespace

void requestStop() noexcept
{
    stopRequested = 1;
}

bool isStopRequested() noexcept
{
    return stopRequested != 0;
}

juce::String displayPath(const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf(here) ? file.getRelativePathFrom(here) : file.getFullPathName();
}

RenderResult renderFile(const juce::File& input, const juce::File& output, const RenderSettings& settings)
{
    const auto inputName = displayPath(input);
    const auto outputName = displayPath(output);

    auto reader = openInput(input, inputName);
    checkInputFormat(*reader, settings.channel, inputName);
    checkOutput(input, output, outputName);

    const double sampleRate = reader->sampleRate();
    auto processor = prepareProcessor(settings, sampleRate, outputName);

    RenderResult result;
    result.input = input;
    result.output = output;
    result.sampleRate = sampleRate;
    result.voice = currentVoiceName(*processor);
    result.cabinet = currentCabinetName(*processor);
    // The latency of the sound's quality: the one reported when preparing is the default quality's,
    // and the message loop that would report the new one does not run here.
    result.latencySamples = processor->computeLatency();

    const std::int64_t inputLength = reader->frames();
    const auto tailLength = static_cast<std::int64_t>(std::llround(processor->getTailLengthSeconds() * sampleRate));
    result.outputSamples = inputLength + tailLength;
    // The processor is fed `latency` samples more than are written; the first `latency` samples
    // it returns are the delay, and are dropped.
    const std::int64_t feedLength = result.outputSamples + result.latencySamples;

    juce::TemporaryFile temporary(output, juce::TemporaryFile::useHiddenFile);
    audiofile::Writer writer;
    {
        // Opening the file first tells a folder nobody may write in apart from a bad format.
        juce::FileOutputStream probe(temporary.getFile());
        if (probe.failedToOpen())
            throw fileFailure(outputName, "cannot write in its folder (" + probe.getStatus().getErrorMessage() + ")");
    }
    if (!writer.open(temporary.getFile().getFullPathName().toStdString(), settings.container,
                     encodingFor(settings.bitsPerSample), sampleRate, 2, result.outputSamples))
    {
        temporary.getFile().deleteFile();
        throw fileFailure(outputName, "cannot write a " + juce::String(settings.bitsPerSample) + "-bit " +
                                          audiofile::containerName(settings.container) + " file (" +
                                          juce::String(writer.error()) + ")");
    }

    const int inputChannels = reader->channels();
    juce::AudioBuffer<float> source(inputChannels, renderBlockSize);
    std::vector<float> interleaved(static_cast<std::size_t>(inputChannels * renderBlockSize));
    juce::AudioBuffer<float> io(2, renderBlockSize);
    juce::MidiBuffer noMidi;
    LevelMeter meter;
    Dither dither;
    ProgressBar progress(settings.showProgress && static_cast<double>(inputLength) >= longFileSeconds * sampleRate,
                         settings.progressLabel + input.getFileName());

    const double started = now();
    for (std::int64_t position = 0; position < feedLength; position += renderBlockSize)
    {
        if (stopRequested != 0)
            throw Failure { outputName, "interrupted; nothing was written", exitInterrupted };

        const int n = static_cast<int>(std::min<std::int64_t>(renderBlockSize, feedLength - position));
        io.setSize(2, n, false, false, true);
        io.clear();
        if (position < inputLength)
        {
            const int available = static_cast<int>(std::min<std::int64_t>(n, inputLength - position));
            if (!reader->read(interleaved.data(), available))
                throw fileFailure(inputName, juce::String(reader->error()));
            for (int c = 0; c < inputChannels; ++c)
            {
                float* channelData = source.getWritePointer(c);
                for (int i = 0; i < available; ++i)
                    channelData[i] = interleaved[static_cast<std::size_t>(i * inputChannels + c)];
            }
            takeGuitar(source, io, available, settings.channel);
        }

        processor->processBlock(io, noMidi);

        const int skip = static_cast<int>(juce::jlimit<std::int64_t>(0, n, result.latencySamples - position));
        const int keep = n - skip;
        if (keep > 0)
        {
            meter.add(io.getReadPointer(0, skip), io.getReadPointer(1, skip), keep);
            if (settings.bitsPerSample == 16)
                dither.apply(io, skip, keep);
            const float* const kept[] = { io.getReadPointer(0, skip), io.getReadPointer(1, skip) };
            if (!writer.write(kept, keep))
                throw fileFailure(outputName, "writing failed (is the disk full?)");
        }
        progress.update(static_cast<double>(position + n) / static_cast<double>(feedLength));
    }
    const bool flushed = writer.close();
    const double elapsed = now() - started;
    progress.clear();

    // Read the finished file's header back: a full disk shows here, before anything is replaced.
    {
        audiofile::Reader check;
        if (!flushed || !check.open(temporary.getFile().getFullPathName().toStdString()) ||
            check.frames() != result.outputSamples || check.channels() != 2)
            throw fileFailure(outputName, "could not be written completely (is the disk full?)");
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        throw fileFailure(outputName, "could not be moved into place");

    result.peakDecibels = meter.peakDecibels();
    result.rmsDecibels = meter.rmsDecibels();
    result.realtimeFactor = elapsed > 0.0 ? result.seconds() / elapsed : 0.0;
    return result;
}

juce::String summaryLine(const RenderResult& result)
{
    juce::String line;
    line << displayPath(result.input) << " -> " << displayPath(result.output) << ": "
         << juce::String(result.seconds(), 2) << " s at " << juce::String(result.sampleRate, 0) << " Hz, voice "
         << result.voice << ", cabinet " << result.cabinet << ", peak " << formatDecibels(result.peakDecibels)
         << " dBFS, RMS " << formatDecibels(result.rmsDecibels) << " dBFS, " << juce::String(result.realtimeFactor, 1)
         << "x real time";
    return line;
}

} // namespace render
