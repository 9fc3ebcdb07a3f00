#pragma once

// Running the built orx640-render as a process on small generated files, and reading back
// what it wrote.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace rendertest
{

using Channels = std::vector<std::vector<float>>;

inline const juce::File& renderer()
{
    static const juce::File file { ORX_RENDER_PATH };
    return file;
}

struct RunResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;

    juce::StringArray errorLines() const
    {
        juce::StringArray lines;
        lines.addLines(err.trimEnd());
        lines.removeEmptyStrings();
        return lines;
    }
};

// Runs orx640-render with `arguments` in `folder`, keeping standard output and standard error
// apart (JUCE's ChildProcess would merge them): a shell enters the folder, sends standard error
// to a file and replaces itself with the renderer.
inline RunResult runRenderer(const juce::StringArray& arguments, const juce::File& folder)
{
    const auto errors = juce::File::createTempFile(".orx-render-stderr");
    juce::StringArray command { "/bin/sh", "-c", "cd \"$1\" && err=\"$2\" && shift 2 && exec \"$@\" 2>\"$err\"",
                                "sh", folder.getFullPathName(), errors.getFullPathName(),
                                renderer().getFullPathName() };
    command.addArray(arguments);

    RunResult result;
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "could not start " << renderer().getFullPathName();
        return result;
    }
    result.out = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    result.exitCode = static_cast<int>(process.getExitCode());
    result.err = errors.loadFileAsString();
    errors.deleteFile();
    return result;
}

// What a render interrupted as Ctrl-C would interrupt it left: whether it was seen rendering
// first ("yes" or "no"), then its exit status, as "yes 130"; and what it wrote on standard error.
struct Interrupted
{
    juce::String report;
    juce::String message;
};

// Starts orx640-render with `arguments` in `folder`, waits until `wanted` of its hidden
// temporary outputs matching `pattern` exist in `outputFolder` (so it is rendering), sends its
// own process SIGINT, as `kill -INT` or Ctrl-C would, and waits for it to end.
inline Interrupted interruptWhileRendering(const juce::File& folder, const juce::StringArray& arguments,
                                           const juce::String& outputFolder, const juce::String& pattern,
                                           int wanted)
{
    const auto errors = juce::File::createTempFile(".orx-render-stderr");
    const char* script = R"sh(cd "$1" || exit 99
dir="$2"; pattern="$3"; wanted="$4"; err="$5"
shift 5
"$@" 2>"$err" &
pid=$!
seen=no
i=0
while [ $i -lt 3000 ]; do
    if [ "$(find "$dir" -maxdepth 1 -name "$pattern" 2>/dev/null | wc -l)" -ge "$wanted" ]; then seen=yes; break; fi
    sleep 0.01
    i=$((i + 1))
done
kill -INT $pid
wait $pid
echo "$seen $?")sh";
    juce::StringArray command{ "/bin/sh",
                               "-c",
                               script,
                               "sh",
                               folder.getFullPathName(),
                               outputFolder,
                               pattern,
                               juce::String(wanted),
                               errors.getFullPathName(),
                               renderer().getFullPathName() };
    command.addArray(arguments);

    Interrupted result;
    juce::ChildProcess process;
    if (!process.start(command, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "could not start " << renderer().getFullPathName();
        return result;
    }
    result.report = process.readAllProcessOutput().trim();
    process.waitForProcessToFinish(60000);
    result.message = errors.loadFileAsString();
    errors.deleteFile();
    return result;
}

struct Audio
{
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    Channels channels;

    std::size_t length() const { return channels.empty() ? 0 : channels.front().size(); }
};

inline void writeAudio(const juce::File& file, double rate, const Channels& channels, int bits = 32,
                       bool aiff = false)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (aiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk()) << file.getFullPathName();
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), rate, static_cast<unsigned int>(channels.size()), bits, {}, 0));
    ASSERT_NE(writer, nullptr) << file.getFullPathName();
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    pointers.push_back(nullptr);
    const auto length = channels.empty() ? 0 : channels.front().size();
    if (length > 0)
    {
        ASSERT_TRUE(writer->writeFromFloatArrays(pointers.data(), static_cast<int>(channels.size()),
                                                 static_cast<int>(length)));
    }
}

inline Audio readAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat(), true);
    formats.registerFormat(new juce::AiffAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    Audio audio;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return audio;
    }
    audio.rate = reader->sampleRate;
    audio.bits = static_cast<int>(reader->bitsPerSample);
    audio.isFloat = reader->usesFloatingPointData;
    const auto length = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), length);
    reader->read(&buffer, 0, length, 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + length);
    return audio;
}

//==============================================================================
// Signals.

inline std::vector<float> sine(double rate, double seconds, double hz, float amplitude = 0.3f)
{
    std::vector<float> out(static_cast<std::size_t>(std::lround(seconds * rate)));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * static_cast<float>(std::sin(6.283185307179586 * hz * static_cast<double>(i) / rate));
    return out;
}

// A decaying, harmonic-rich note like a picked string, restruck every quarter second.
inline std::vector<float> picked(double rate, double seconds, double hz = 110.0, float level = 0.3f)
{
    std::vector<float> out(static_cast<std::size_t>(std::lround(seconds * rate)));
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double sinceStrike = std::fmod(t, 0.25);
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin(6.283185307179586 * hz * h * t) / h * std::exp(-sinceStrike * (3.0 + h));
        out[i] = static_cast<float>(level * 0.6 * v);
    }
    return out;
}

inline std::vector<float> impulseAt(std::size_t length, std::size_t position, float height)
{
    std::vector<float> out(length, 0.0f);
    out[position] = height;
    return out;
}

//==============================================================================
// Measures.

// Energy of x[from, to), or of the whole of x.
inline double energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    const float* data = x.data();
    const std::size_t end = std::min(to, x.size());
    for (std::size_t i = from; i < end; ++i)
        sum += static_cast<double>(data[i]) * data[i];
    return sum;
}

inline double energy(const std::vector<float>& x)
{
    return energy(x, 0, x.size());
}

inline double rmsDecibels(const Audio& audio)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& c : audio.channels)
        sum += energy(c), count += c.size();
    return 10.0 * std::log10(sum / static_cast<double>(std::max<std::size_t>(count, 1)) + 1.0e-30);
}

inline float peak(const Audio& audio)
{
    float p = 0.0f;
    for (const auto& c : audio.channels)
        for (float v : c)
            p = std::max(p, std::fabs(v));
    return p;
}

// Energy of the difference relative to the energy of `b`, over every channel.
inline double relativeDifference(const Audio& a, const Audio& b)
{
    if (a.channels.size() != b.channels.size() || a.length() != b.length())
        return HUGE_VAL;
    double difference = 0.0, reference = 0.0;
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        for (std::size_t i = 0; i < a.length(); ++i)
        {
            const double d = static_cast<double>(a.channels[c][i]) - b.channels[c][i];
            difference += d * d;
            reference += static_cast<double>(b.channels[c][i]) * b.channels[c][i];
        }
    return difference / std::max(reference, 1.0e-30);
}

inline bool identical(const Audio& a, const Audio& b)
{
    return a.rate == b.rate && a.channels == b.channels;
}

// Every file below a folder with its bytes: two snapshots are equal only if nothing was
// created, removed or changed.
inline std::map<juce::String, juce::MemoryBlock> snapshot(const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    // Hidden files count: the renderer's unfinished output is hidden.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, true, "*", juce::File::findFilesAndDirectories))
    {
        juce::MemoryBlock bytes;
        if (!entry.isDirectory())
            entry.getFile().loadFileAsData(bytes);
        files[entry.getFile().getRelativePathFrom(folder)] = bytes;
    }
    return files;
}

inline bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// A fresh scratch folder per test, removed afterwards.
class ScratchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A random name: ctest runs tests in parallel processes, which must not share a folder.
        scratch = juce::File::createTempFile("orx-render-test");
        ASSERT_TRUE(scratch.createDirectory().wasOk());
    }

    void TearDown() override
    {
        // Folders made read-only by a test must be writable again to be removed.
        for (const auto& entry : juce::RangedDirectoryIterator(scratch, true, "*", juce::File::findDirectories))
            entry.getFile().setReadOnly(false);
        scratch.deleteRecursively();
    }

    juce::File file(const juce::String& name) const { return scratch.getChildFile(name); }

    RunResult run(const juce::StringArray& arguments) const { return runRenderer(arguments, scratch); }

    juce::File scratch;
};

} // namespace rendertest
