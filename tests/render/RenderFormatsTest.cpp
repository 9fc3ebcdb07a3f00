// Every audio file type orx640-render reads and writes, made at test time by sox and ffmpeg (the
// reference encoders), and what it does with damaged ones; batches rendered several at once.

#include "AudioFile.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using namespace rendertest;

constexpr int fileFailed = 1;
constexpr int interrupted = 130;

// Runs a shell command in `folder`; true when it succeeded. Its output is kept for the failure
// message.
bool shell(const juce::String& command, const juce::File& folder, juce::String* output = nullptr)
{
    juce::ChildProcess process;
    const auto line = "cd '" + folder.getFullPathName() + "' && " + command + " 2>&1";
    if (!process.start(juce::StringArray{ "/bin/sh", "-c", line }))
        return false;
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish(60000);
    if (output != nullptr)
        *output = text;
    return process.getExitCode() == 0;
}

// Any file ORX640 reads, through the renderer's own reader.
Audio decode(const juce::File& file)
{
    audiofile::Decoded decoded;
    std::string error;
    Audio audio;
    if (!audiofile::readWholeFile(file.getFullPathName().toStdString(), decoded, error))
    {
        ADD_FAILURE() << file.getFullPathName() << ": " << error;
        return audio;
    }
    audio.rate = decoded.sampleRate;
    audio.channels = decoded.channels;
    return audio;
}

class RenderFormats : public ScratchTest
{
protected:
    // A short guitar-like take as 32-bit float WAV, the source every format is made from.
    void writeSource(const juce::String& name, double rate, int channels, double seconds = 0.3)
    {
        Channels take;
        for (int c = 0; c < channels; ++c)
            take.push_back(picked(rate, seconds, 110.0 * (c + 1), 0.4f));
        writeAudio(file(name), rate, take);
    }

    void make(const juce::String& command)
    {
        juce::String output;
        ASSERT_TRUE(shell(command, scratch, &output)) << command << "\n" << output;
    }

    Audio render(const juce::String& input, const juce::String& output, const juce::StringArray& options = {})
    {
        auto arguments = options;
        arguments.addArray({ input, output });
        const auto result = run(arguments);
        EXPECT_EQ(result.exitCode, 0) << input << ": " << result.err;
        return file(output).existsAsFile() ? decode(file(output)) : Audio{};
    }
};

//==============================================================================
// Lossless files render to exactly the samples of a float WAV holding the same values (decoded
// by sox); lossy ones to the length of their source and within the codec's error of it.
TEST_F(RenderFormats, EveryInputFormatRendersLikeItsWavTwin)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        const char* encode; // makes in.<ext> from source.wav
        const char* extension;
        bool lossy;
        double allowedDifference; // energy of the difference over the energy, lossy only
    };
    // Through the amplifier, Vorbis at quality 8 differs from its source by about 2e-3 of the
    // energy, Opus at 160 kbit/s and MP3 at 192 kbit/s by about 3e-4: the bounds leave room for
    // other encoder versions, and still catch a misread file (a wrong scale, a lost channel, noise).
    // clang-format off
    const Case cases[] = {
        { "WAV 8-bit unsigned",   22050.0, 1, "sox source.wav -D -b 8 -e unsigned-integer in.wav",   ".wav",  false, 0.0 },
        { "WAV 16-bit",           44100.0, 2, "sox source.wav -D -b 16 in.wav",                      ".wav",  false, 0.0 },
        { "WAV 24-bit extensible",48000.0, 1, "sox source.wav -D -b 24 in.wav",                      ".wav",  false, 0.0 },
        // 24-bit values in wider words, which a float WAV holds exactly too.
        { "WAV 32-bit integer",   96000.0, 1, "sox source.wav -D -b 24 mid.wav && sox mid.wav -b 32 -e signed-integer in.wav", ".wav", false, 0.0 },
        { "WAV 64-bit float",     44100.0, 2, "sox source.wav -D -b 24 mid.wav && sox mid.wav -b 64 -e floating-point in.wav", ".wav", false, 0.0 },
        { "AIFF 16-bit",          44100.0, 1, "sox source.wav -D -b 16 in.aiff",                     ".aiff", false, 0.0 },
        { "AIFF 24-bit",          96000.0, 2, "sox source.wav -D -b 24 in.aiff",                     ".aiff", false, 0.0 },
        { "FLAC 16-bit",          44100.0, 2, "sox source.wav -D -b 16 in.flac",                     ".flac", false, 0.0 },
        { "FLAC 24-bit",          48000.0, 1, "sox source.wav -D -b 24 in.flac",                     ".flac", false, 0.0 },
        { "FLAC 24-bit 96 kHz",   96000.0, 2, "sox source.wav -D -b 24 in.flac",                     ".flac", false, 0.0 },
        { "Ogg Vorbis",           44100.0, 1, "ffmpeg -v error -y -i source.wav -c:a libvorbis -q:a 8 in.ogg",    ".ogg",  true, 2.0e-2 },
        { "Opus",                 48000.0, 2, "ffmpeg -v error -y -i source.wav -c:a libopus -b:a 160k in.opus",  ".opus", true, 1.0e-2 },
        { "MP3 44.1 kHz",         44100.0, 2, "ffmpeg -v error -y -i source.wav -c:a libmp3lame -b:a 192k in.mp3", ".mp3", true, 1.0e-2 },
        { "MP3 48 kHz",           48000.0, 1, "ffmpeg -v error -y -i source.wav -c:a libmp3lame -b:a 192k in.mp3", ".mp3", true, 1.0e-2 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        writeSource("source.wav", c.rate, c.channels);
        make(c.encode);
        const auto input = juce::String("in") + c.extension;
        // The twin: the source itself for a lossy file, or the same values decoded by sox into a
        // float WAV for a lossless one.
        if (!c.lossy)
            make("sox " + input + " -b 32 -e floating-point twin.wav");
        const auto twin = c.lossy ? juce::String("source.wav") : juce::String("twin.wav");

        const juce::StringArray options{ "--channel", "mix", "--bits", "32" };
        const auto rendered = render(input, "out.wav", options);
        const auto expected = render(twin, "twin-out.wav", options);
        ASSERT_EQ(rendered.channels.size(), 2u);
        EXPECT_EQ(rendered.rate, c.rate);
        ASSERT_EQ(rendered.length(), expected.length()) << "same length as the source";
        if (c.lossy)
        {
            const auto difference = relativeDifference(rendered, expected);
            EXPECT_LT(difference, c.allowedDifference);
            EXPECT_GT(difference, 0.0) << "a lossy file that decodes to the source exactly is not lossy";
        }
        else
            EXPECT_TRUE(identical(rendered, expected));
    }
}

// FLAC output holds the very samples of the WAV output of the same depth (16-bit with the same
// dither), named by --format or by the output's extension.
TEST_F(RenderFormats, FlacOutputHoldsTheSamplesOfTheWavOutput)
{
    writeSource("take.wav", 44100.0, 1);
    for (const char* bits : { "24", "16" })
    {
        SCOPED_TRACE(bits);
        const juce::StringArray options{ "--voice", "Bite", "--bits", bits };
        const auto wav = render("take.wav", "out.wav", options);
        const auto byName = render("take.wav", "out.flac", options);
        auto withFormat = options;
        withFormat.addArray({ "--format", "flac" });
        const auto byOption = render("take.wav", "out.FLAC", withFormat);

        ASSERT_TRUE(file("out.flac").loadFileAsString().startsWith("fLaC"))
            << "a FLAC stream, not a WAV file";
        EXPECT_TRUE(identical(byName, wav));
        EXPECT_TRUE(identical(byOption, wav));
        EXPECT_EQ(readAudio(file("out.wav")).bits, juce::String(bits).getIntValue());
        EXPECT_LT(file("out.flac").getSize(), file("out.wav").getSize()) << "FLAC packs the samples";
    }

    // A batch names its files after the format.
    const auto batch = run(
        { "-q", "--voice", "Bite", "--bits", "16", "--format", "flac", "--out-dir", "amped", "take.wav" });
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_TRUE(identical(decode(file("amped/take.flac")), decode(file("out.flac"))));
}

//==============================================================================
// A file of any type that is cut short, holds only its first bytes, or is something else under
// the type's name: one line, exit status 1, nothing written.
TEST_F(RenderFormats, DamagedFilesOfEveryTypeAreRefused)
{
    struct Case
    {
        const char* format; // as the message names it
        const char* encode; // makes good<ext> from source.wav
        const char* extension;
    };
    // clang-format off
    const Case cases[] = {
        { "WAV",        "sox source.wav -b 24 good.wav",                                     ".wav"  },
        { "AIFF",       "sox source.wav -b 16 good.aiff",                                    ".aiff" },
        { "FLAC",       "sox source.wav -b 24 good.flac",                                    ".flac" },
        { "Ogg Vorbis", "ffmpeg -v error -y -i source.wav -c:a libvorbis good.ogg",          ".ogg"  },
        { "Opus",       "ffmpeg -v error -y -i source.wav -c:a libopus good.opus",           ".opus" },
        { "MP3",        "ffmpeg -v error -y -i source.wav -c:a libmp3lame good.mp3",         ".mp3"  },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.format);
        TearDown();
        SetUp();
        writeSource("source.wav", 48000.0, 1, 1.0);
        make(c.encode);
        const auto good = file(juce::String("good") + c.extension);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(good.loadFileAsData(bytes));
        ASSERT_GT(bytes.getSize(), 2000u);

        const auto damaged = [&](const char* name, std::size_t keep)
        { file(name + juce::String(c.extension)).replaceWithData(bytes.getData(), keep); };
        damaged("cut", bytes.getSize() * 6 / 10);
        damaged("head", 300);
        juce::Random noise(0x0a7);
        juce::MemoryBlock garbage(4000);
        for (std::size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = static_cast<char>(noise.nextInt(256));
        file(juce::String("noise") + c.extension).replaceWithData(garbage.getData(), garbage.getSize());

        ASSERT_EQ(run({ "-q", good.getFileName(), "good-out.wav" }).exitCode, 0)
            << "the undamaged file renders";

        for (const char* name : { "cut", "head", "noise" })
        {
            SCOPED_TRACE(name);
            const auto before = snapshot(scratch);
            const auto input = name + juce::String(c.extension);
            const auto result = run({ input, "out.wav" });
            EXPECT_EQ(result.exitCode, fileFailed) << result.err;
            const auto lines = result.errorLines();
            ASSERT_EQ(lines.size(), 1) << result.err;
            EXPECT_TRUE(lines[0].startsWith("orx640-render: " + input + ": ")) << lines[0];
            // Noise is not audio, though MP3's weak frame marks may pass it for a broken MP3.
            if (juce::String(name) == "noise" && juce::String(c.format) != "MP3")
                EXPECT_TRUE(lines[0].contains("not a WAV or AIFF file, nor FLAC, Ogg Vorbis, Opus or MP3"))
                    << lines[0];
            else
                EXPECT_TRUE(lines[0].contains(c.format) &&
                            (lines[0].contains("damaged") || lines[0].contains("cut short")))
                    << lines[0];
            EXPECT_TRUE(result.out.isEmpty());
            EXPECT_TRUE(snapshot(scratch) == before) << "nothing written or left behind";
        }
    }
}

//==============================================================================
// Several files at once come out exactly as one at a time, reported in the order given.
TEST_F(RenderFormats, BatchRenderedInParallelMatchesOneAtATime)
{
    writeSource("a.wav", 44100.0, 1);
    writeSource("b.wav", 48000.0, 2, 0.5);
    make("sox b.wav -D -b 16 c.flac");
    make("ffmpeg -v error -y -i a.wav -c:a libmp3lame d.mp3");
    file("e.wav").replaceWithText("not audio\n");
    writeSource("f.wav", 22050.0, 1, 0.2);
    const juce::StringArray files{ "a.wav", "b.wav", "c.flac", "d.mp3", "e.wav", "f.wav" };

    std::map<juce::String, RunResult> results;
    for (const char* jobs : { "1", "2", "3" })
    {
        auto arguments = juce::StringArray{ "--voice", "Tight", "--set",     "gain=30",
                                            "--jobs",  jobs,    "--out-dir", juce::String("jobs") + jobs };
        arguments.addArray(files);
        results[jobs] = run(arguments);
    }
    const auto& single = results["1"];
    EXPECT_EQ(single.exitCode, fileFailed);
    ASSERT_EQ(single.errorLines().size(), 2) << single.err;
    EXPECT_TRUE(single.errorLines()[0].startsWith("orx640-render: e.wav: not a WAV or AIFF file"))
        << single.err;
    EXPECT_TRUE(single.errorLines()[1].contains("1 of 6 files could not be rendered")) << single.err;

    for (const char* jobs : { "2", "3" })
    {
        SCOPED_TRACE(jobs);
        const auto& parallel = results[jobs];
        EXPECT_EQ(parallel.exitCode, single.exitCode);
        EXPECT_EQ(parallel.err, single.err) << "the same messages in the same order";
        // Summaries name the output folder and end with the speed, which differ; the rest is equal.
        const auto outLines = juce::StringArray::fromLines(parallel.out.trimEnd());
        const auto singleLines = juce::StringArray::fromLines(single.out.trimEnd());
        ASSERT_EQ(outLines.size(), 5) << parallel.out;
        ASSERT_EQ(singleLines.size(), 5) << single.out;
        for (int i = 0; i < outLines.size(); ++i)
        {
            EXPECT_EQ(outLines[i].upToFirstOccurrenceOf(" -> ", false, false),
                      singleLines[i].upToFirstOccurrenceOf(" -> ", false, false));
            EXPECT_EQ(outLines[i]
                          .fromFirstOccurrenceOf(": ", false, false)
                          .upToLastOccurrenceOf(", ", false, false),
                      singleLines[i]
                          .fromFirstOccurrenceOf(": ", false, false)
                          .upToLastOccurrenceOf(", ", false, false));
        }
        for (const char* name : { "a.wav", "b.wav", "c.wav", "d.wav", "f.wav" })
        {
            SCOPED_TRACE(name);
            const auto one = file("jobs1").getChildFile(name);
            const auto many = file(juce::String("jobs") + jobs).getChildFile(name);
            ASSERT_TRUE(one.existsAsFile() && many.existsAsFile());
            EXPECT_TRUE(identical(decode(one), decode(many)));
        }
        EXPECT_EQ(snapshot(file(juce::String("jobs") + jobs)).size(), 5u) << "nothing else in the folder";
    }
}

// Ctrl-C stops every running render of a batch: exit status 130, one line, and no partial file.
TEST_F(RenderFormats, InterruptedBatchLeavesNoPartialFile)
{
    writeSource("one.wav", 48000.0, 1, 40.0);
    writeSource("two.wav", 48000.0, 1, 40.0);
    // The batch starts; once both hidden temporary outputs exist (both are rendering), the
    // batch's own process alone is interrupted, as `kill -INT` would: it must stop its renders.
    const auto [report, message] = interruptWhileRendering(
        scratch, { "-q", "--jobs", "2", "--out-dir", "amped", "one.wav", "two.wav" }, "amped", ".*_temp*", 2);

    EXPECT_EQ(report, "yes " + juce::String(interrupted)) << message;
    EXPECT_TRUE(message.startsWith("orx640-render: --out-dir: interrupted")) << message;
    EXPECT_EQ(juce::StringArray::fromLines(message.trimEnd()).size(), 1) << message;
    EXPECT_TRUE(snapshot(file("amped")).empty()) << "no output and no temporary file";
}

// On a terminal a batch shows how many files are done and which are rendering.
TEST_F(RenderFormats, BatchProgressOnATerminal)
{
    const juce::File script("/usr/bin/script");
    if (!script.existsAsFile())
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    for (const char* name : { "one.wav", "two.wav", "three.wav" })
        writeSource(name, 48000.0, 1, 2.0);

    juce::ChildProcess process;
    const auto command = "cd '" + scratch.getFullPathName() + "' && '" + renderer().getFullPathName() +
                         "' --jobs 2 --out-dir amped one.wav two.wav three.wav";
    ASSERT_TRUE(process.start(juce::StringArray{ script.getFullPathName(), "-qec", command, "/dev/null" }));
    const auto terminal = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    EXPECT_EQ(process.getExitCode(), 0u) << terminal;
    EXPECT_TRUE(terminal.contains("0 of 3 done, rendering one.wav, two.wav")) << terminal;
    // The third file starts when one of the first two is done.
    juce::StringArray redraws;
    redraws.addTokens(terminal, "\r", "");
    EXPECT_TRUE(std::any_of(redraws.begin(), redraws.end(),
                            [](const juce::String& line)
                            { return line.contains("of 3 done, rendering") && line.contains("three.wav"); }))
        << terminal;
    EXPECT_TRUE(terminal.contains("three.wav -> amped/three.wav")) << terminal;
}

// The whole-file reader a loader in the plug-in uses (for a cabinet response) accepts and
// refuses files in the renderer's words.
TEST_F(RenderFormats, WholeFileReaderSharesTheRenderersMessages)
{
    writeSource("source.wav", 48000.0, 2);
    make("sox source.wav -D -b 24 response.flac");
    file("notes.txt").replaceWithText("not audio\n");
    file("sub").createDirectory();
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file("source.wav").loadFileAsData(bytes));
    file("cut.wav").replaceWithData(bytes.getData(), bytes.getSize() / 2);

    audiofile::Decoded decoded;
    std::string error;
    ASSERT_TRUE(
        audiofile::readWholeFile(file("response.flac").getFullPathName().toStdString(), decoded, error))
        << error;
    EXPECT_EQ(decoded.sampleRate, 48000.0);
    EXPECT_EQ(decoded.formatName, "FLAC");
    ASSERT_EQ(decoded.channels.size(), 2u);
    EXPECT_EQ(decoded.channels[0].size(), static_cast<std::size_t>(0.3 * 48000.0));
    // The source within 24-bit rounding.
    EXPECT_LT(relativeDifference(Audio{ 48000.0, 0, false, decoded.channels }, decode(file("source.wav"))),
              1.0e-9);

    // clang-format off
    const std::pair<const char*, const char*> refused[] = {
        { "missing.wav", "no such file" },
        { "sub",         "is a folder, not an audio file" },
        { "notes.txt",   "not a WAV or AIFF file, nor FLAC, Ogg Vorbis, Opus or MP3" },
        { "cut.wav",     "the WAV file is cut short: it ends before the audio its header announces" },
    };
    // clang-format on
    for (const auto& [name, message] : refused)
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(audiofile::readWholeFile(file(name).getFullPathName().toStdString(), decoded, error));
        EXPECT_EQ(error, message);
        const auto rendered = run({ name, "out.wav" });
        EXPECT_EQ(rendered.err.trimEnd(), "orx640-render: " + juce::String(name) + ": " + message);
    }
}

} // namespace
