// What orx640-render refuses: one line on standard error, a non-zero exit status, and nothing
// written, changed or left behind.

#include "ORXProcessor.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace
{

using namespace rendertest;

// Exit status for a file that cannot be read or written; the batch tests expect it when any one
// file fails.
constexpr int fileFailed = 1;
// Exit status for a command line that is wrong before any file is touched.
constexpr int usage = 2;

class RenderErrors : public ScratchTest
{
protected:
    // Builds the files the cases name: in.wav, a 0.1 s mono 220 Hz sine at 48 kHz; notes.txt, a
    // text file; and sub, an empty folder.
    void SetUp() override
    {
        ScratchTest::SetUp();
        writeAudio(file("in.wav"), 48000.0, { sine(48000.0, 0.1, 220.0) });
        file("notes.txt").replaceWithText("not audio\n");
        file("sub").createDirectory();
    }
};

// One refused command: how to set up the scratch folder, what to run, and which status and message
// text to expect.
struct BadCase
{
    const char* name;
    // Runs after SetUp, so it can add to or damage the fresh fixture files.
    std::function<void(const juce::File& folder)> prepare; // may be empty
    juce::StringArray arguments;
    int exitCode;
    const char* reason; // part of the one-line message
    // Cases that rely on chmod are skipped under root, since the files would still be readable or
    // writable.
    bool needsNonRoot = false; // file permissions do not stop root
};

TEST_F(RenderErrors, BadInputGivesOneLineAnExitCodeAndNoFile)
{
    // Returns a closure that captures name and text by value, so it can run later, inside the
    // loop, against whatever folder it is given.
    const auto writeText = [](const char* name, const char* text) {
        return [=](const juce::File& folder) { folder.getChildFile(name).replaceWithText(text); };
    };
    // Writes channels identical copies of a sine, length samples long, for example 4800 at 48000
    // Hz is 0.1 s; a length of 0 makes a file that holds no samples.
    const auto writeWav = [](const char* name, double rate, int channels, std::size_t length) {
        return [=](const juce::File& folder) {
            writeAudio(folder.getChildFile(name), rate,
                       Channels(static_cast<std::size_t>(channels), sine(rate, static_cast<double>(length) / rate, 220.0)));
        };
    };

    // clang-format off
    const BadCase cases[] = {
        // The input.
        { "missing input",           {}, { "nowhere.wav", "out.wav" },                    fileFailed, "no such file" },
        { "input is a folder",       {}, { "sub", "out.wav" },                            fileFailed, "is a folder" },
        { "input is not audio",      writeText("notes.wav", "hello\n"),
                                         { "notes.wav", "out.wav" },                      fileFailed, "not a WAV or AIFF" },
        { "input is broken FLAC",    writeText("take.flac", "fLaC-ish bytes\n"),
                                         { "take.flac", "out.wav" },                      fileFailed, "a damaged or incomplete FLAC file" },
        { "six channels",            writeWav("six.wav", 48000.0, 6, 4800),
                                         { "six.wav", "out.wav" },                        fileFailed, "6 channels" },
        { "rate too low",            writeWav("low.wav", 4000.0, 1, 400),
                                         { "low.wav", "out.wav" },                        fileFailed, "sample rate 4000 Hz" },
        { "no samples",              writeWav("empty.wav", 48000.0, 1, 0),
                                         { "empty.wav", "out.wav" },                      fileFailed, "holds no audio" },
        { "second channel of mono",  {}, { "--channel", "second", "in.wav", "out.wav" },  fileFailed, "no second channel" },
        { "unreadable input",        [](const juce::File& s) { ::chmod(s.getChildFile("in.wav").getFullPathName().toRawUTF8(), 0); },
                                         { "in.wav", "out.wav" },                         fileFailed, "cannot read", true },
        // The sound.
        { "unknown voice",           {}, { "--voice", "Clean", "in.wav", "out.wav" },     usage, "unknown voice" },
        { "voice number too high",   {}, { "--voice", "4", "in.wav", "out.wav" },         usage, "unknown voice" },
        { "unknown parameter",       {}, { "--set", "volume=3", "in.wav", "out.wav" },    usage, "unknown parameter ID" },
        { "value above range",       {}, { "--set", "gain=50", "in.wav", "out.wav" },     usage, "out of range (0 to 36 dB)" },
        { "value below range",       {}, { "--set", "master=-61", "in.wav", "out.wav" },  usage, "out of range (-60 to 0 dB)" },
        { "value not a number",      {}, { "--set", "gain=loud", "in.wav", "out.wav" },   usage, "not a number" },
        { "unknown cabinet",         {}, { "--set", "cab=4x12", "in.wav", "out.wav" },    usage, "not a choice of cab" },
        { "cabinet number too high", {}, { "--set", "cab=6", "in.wav", "out.wav" },       usage, "not a choice of cab" },
        { "power not a switch",      {}, { "--set", "power=half", "in.wav", "out.wav" },  usage, "on or off" },
        { "setting without value",   {}, { "--set", "gain", "in.wav", "out.wav" },        usage, "expected ID=VALUE" },
        { "gate above range",        {}, { "--set", "gate=-10", "in.wav", "out.wav" },    usage, "out of range (Off (-100) to -20 dBFS)" },
        { "gate not a level",        {}, { "--set", "gate=quiet", "in.wav", "out.wav" },  usage, "not a number or off" },
        { "input below range",       {}, { "--set", "input=-30", "in.wav", "out.wav" },   usage, "out of range (-24 to 24 dB)" },
        { "reference out of range",  {}, { "--set", "tunerRef=415", "in.wav", "out.wav" }, usage, "out of range (430 to 450 Hz)" },
        { "tuner mute not a switch", {}, { "--set", "tunerMute=soft", "in.wav", "out.wav" }, usage, "on or off" },
        { "off only for the gate",   {}, { "--set", "input=off", "in.wav", "out.wav" },   usage, "not a number" },
        { "missing sound file",      {}, { "--sound", "none.orx640", "in.wav", "out.wav" }, usage, "no such file" },
        { "sound file not a sound",  writeText("bad.orx640", "<ORX640/>"),
                                         { "--sound", "bad.orx640", "in.wav", "out.wav" }, usage, "not an ORX640 sound file" },
        { "impulse not audio",       writeText("cab.wav", "not a sound"),
                                         { "--ir", "cab.wav", "in.wav", "out.wav" },     usage, "not a WAV or AIFF file" },
        { "impulse missing",         {}, { "--ir", "none.wav", "in.wav", "out.wav" },     usage, "does not exist" },
        { "impulse is a folder",     {}, { "--ir", "sub", "in.wav", "out.wav" },          usage, "is a folder" },
        // The output.
        { "output is the input",     {}, { "in.wav", "in.wav" },                          fileFailed, "is the input file" },
        { "input spelled otherwise", {}, { "in.wav", "sub/../in.wav" },                   fileFailed, "is the input file" },
        { "output links to input",   [](const juce::File& s) { s.getChildFile("in.wav").createSymbolicLink(s.getChildFile("link.wav"), false); },
                                         { "in.wav", "link.wav" },                        fileFailed, "is the input file" },
        { "input links to output",   [](const juce::File& s) { s.getChildFile("in.wav").createSymbolicLink(s.getChildFile("link.wav"), false); },
                                         { "link.wav", "in.wav" },                        fileFailed, "is the input file" },
        { "output hard-links input", [](const juce::File& s) { ::link(s.getChildFile("in.wav").getFullPathName().toRawUTF8(),
                                                                      s.getChildFile("hard.wav").getFullPathName().toRawUTF8()); },
                                         { "in.wav", "hard.wav" },                        fileFailed, "is the input file" },
        { "output folder missing",   {}, { "in.wav", "nowhere/out.wav" },                 fileFailed, "does not exist" },
        { "output folder is a file", {}, { "in.wav", "notes.txt/out.wav" },               fileFailed, "is not a folder" },
        { "output is a folder",      {}, { "in.wav", "sub" },                             fileFailed, "is a folder" },
        { "output folder read-only", [](const juce::File& s) { ::chmod(s.getChildFile("sub").getFullPathName().toRawUTF8(), 0555); },
                                         { "in.wav", "sub/out.wav" },                     fileFailed, "cannot write in its folder", true },
        // The command line.
        { "unknown option",          {}, { "--volume", "3", "in.wav", "out.wav" },        usage, "unknown option" },
        { "no output",               {}, { "in.wav" },                                    usage, "no OUTPUT given" },
        { "three files",             {}, { "in.wav", "out.wav", "more.wav" },             usage, "--out-dir" },
        { "bad bit depth",           {}, { "--bits", "8", "in.wav", "out.wav" },          usage, "expected 16, 24 or 32" },
        { "bad channel",             {}, { "--channel", "third", "in.wav", "out.wav" },   usage, "expected first, second or mix" },
        { "unknown output format",   {}, { "--format", "ogg", "in.wav", "out.ogg" },      usage, "expected wav or flac" },
        { "format against the name", {}, { "--format", "flac", "in.wav", "out.wav" },     usage, "the name says WAV but --format asks for FLAC" },
        { "float in FLAC",           {}, { "--bits", "32", "in.wav", "out.flac" },        usage, "FLAC holds 16- or 24-bit samples" },
        { "no jobs",                 {}, { "--jobs", "0", "--out-dir", "o", "in.wav" },   usage, "expected a number of files" },
        { "jobs not a number",       {}, { "--jobs", "many", "--out-dir", "o", "in.wav" }, usage, "expected a number of files" },
        { "option without value",    {}, { "in.wav", "out.wav", "--voice" },              usage, "needs a value" },
    };
    // clang-format on

    int checked = 0;
    // The table has 50 cases in four groups (input, sound, output, command line); all of them
    // share one fixture, reset each time.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && runningAsRoot())
            continue;
        // Resetting the fixture for each case keeps chmod'ed files, links and written files from
        // one case out of the next.
        TearDown();
        SetUp();
        if (c.prepare)
            c.prepare(scratch);
        // The snapshot is taken after prepare, so a case's own setup files count as what was there
        // before the run.
        const auto before = snapshot(scratch);

        const auto result = run(c.arguments);

        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        const auto lines = result.errorLines();
        // An ASSERT here returns from the whole test, so the cases after it go unchecked; the
        // single-line rule is checked before the text.
        ASSERT_EQ(lines.size(), 1) << result.err;
        // Every message starts with the program name, then the reason somewhere after it.
        EXPECT_TRUE(lines[0].startsWith("orx640-render: ")) << lines[0];
        EXPECT_TRUE(lines[0].contains(c.reason)) << lines[0];
        // A refused command prints nothing to standard output, not even a partial summary.
        EXPECT_TRUE(result.out.isEmpty()) << result.out;
        // Equal snapshots mean no file was added, removed or changed, including partly written
        // outputs and temporary files.
        EXPECT_TRUE(snapshot(scratch) == before) << "a file was created, changed or left behind";
        ++checked;
    }
    // With the two root-only skips, 48 or 50 cases run; the floor of 30 catches a loop that skips
    // far more than intended.
    EXPECT_GE(checked, 30);
}

// A folder nobody may write in, root included.
TEST_F(RenderErrors, UnwritableOutputFolderLeavesNothing)
{
    const juce::File folder("/proc");
    // Under /proc even root cannot create a file, so this case needs no skip for root.
    const auto result = run({ "in.wav", "/proc/orx640-render-test.wav" });
    EXPECT_EQ(result.exitCode, fileFailed);
    ASSERT_EQ(result.errorLines().size(), 1) << result.err;
    // The message names the full output path before the reason.
    EXPECT_TRUE(result.err.startsWith("orx640-render: /proc/orx640-render-test.wav: cannot write in its folder"))
        << result.err;
    // Any entry in /proc whose name contains the test's file name means something was left behind,
    // and each one is reported.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*orx640-render-test*",
                                                            juce::File::findFilesAndDirectories))
        ADD_FAILURE() << "left behind: " << entry.getFile().getFullPathName();
}

// A render stopped with Ctrl-C ends with its own status and leaves neither the output nor its
// temporary file.
TEST_F(RenderErrors, InterruptedRenderLeavesNothing)
{
    // A 60-second take keeps the render running long enough for the interrupt to arrive in the
    // middle of it.
    writeAudio(file("long.wav"), 48000.0, { picked(48000.0, 60.0) });
    // The snapshot includes long.wav, so after the interrupt the folder must hold exactly the
    // inputs again.
    const auto before = snapshot(scratch);
    // Interrupted once its hidden temporary output exists (it is then rendering).
    const auto [report, message] =
        interruptWhileRendering(scratch, { "-q", "long.wav", "out.wav" }, ".", ".out_temp*", 1);

    // 130 is 128 plus 2, the number of SIGINT: the renderer ends with the status a shell gives a
    // process stopped by Ctrl-C.
    EXPECT_EQ(report, "yes 130") << message;
    EXPECT_TRUE(message.startsWith("orx640-render: out.wav: interrupted")) << message;
    // Only one line is allowed, so nothing is printed beyond the interrupted message.
    EXPECT_EQ(juce::StringArray::fromLines(message.trimEnd()).size(), 1) << message;
    EXPECT_TRUE(snapshot(scratch) == before);
}

//==============================================================================
TEST_F(RenderErrors, BatchContinuesPastBadFilesAndReportsThem)
{
    // take1.wav is 0.2 s at 48 kHz, 9600 samples; take2.aiff is 0.3 s at 44.1 kHz, 13230 samples.
    writeAudio(file("take1.wav"), 48000.0, { picked(48000.0, 0.2) });
    writeAudio(file("take2.aiff"), 44100.0, { picked(44100.0, 0.3) }, 24, true);
    // take1.aif has the same stem as take1.wav, so both would render to amped/take1.wav.
    writeAudio(file("take1.aif"), 48000.0, { picked(48000.0, 0.2) }, 24, true);
    file("notes.wav").replaceWithText("not audio\n");

    // Five inputs: two good, one text file, one name clash and one missing file; the errors must
    // come in this order.
    const auto result = run({ "--voice", "Lead", "--out-dir", "amped", "take1.wav", "notes.wav", "take2.aiff",
                              "take1.aif", "missing.wav" });

    EXPECT_EQ(result.exitCode, fileFailed);
    const auto errors = result.errorLines();
    // Three per-file errors in argument order, then one summary line.
    ASSERT_EQ(errors.size(), 4) << result.err;
    EXPECT_TRUE(errors[0].startsWith("orx640-render: notes.wav: not a WAV or AIFF")) << errors[0];
    EXPECT_TRUE(errors[1].startsWith("orx640-render: take1.aif: ")) << errors[1];
    // The first file with a given output name wins, and the later one is refused instead of
    // overwriting it.
    EXPECT_TRUE(errors[1].contains("would replace the render of take1.wav")) << errors[1];
    EXPECT_TRUE(errors[2].startsWith("orx640-render: missing.wav: no such file")) << errors[2];
    // Three of the five inputs failed, and the summary says so.
    EXPECT_TRUE(errors[3].contains("3 of 5 files")) << errors[3];
    // Standard output has one line for each rendered file, so two lines.
    EXPECT_EQ(juce::StringArray::fromLines(result.out.trimEnd()).size(), 2) << result.out;

    const auto amped = file("amped");
    const auto first = readAudio(amped.getChildFile("take1.wav"));
    const auto second = readAudio(amped.getChildFile("take2.wav"));
    // The render length is the input length plus one second of tail at the input's own rate: 9600
    // + 48000 here, and 13230 + 44100 for take2.
    EXPECT_EQ(first.length(), 9600u + 48000u);
    // take2 keeps its own 44.1 kHz rate and gets a .wav name.
    EXPECT_EQ(second.rate, 44100.0);
    EXPECT_EQ(second.length(), 13230u + 44100u);
    // Only the two good renders may be in the folder, with no output for a refused file and no
    // temporary file.
    EXPECT_EQ(snapshot(amped).size(), 2u) << "only the two good renders, nothing else";

    // The batch renders exactly what a single render does.
    ASSERT_EQ(run({ "--voice", "Lead", "take1.wav", "single.wav" }).exitCode, 0);
    // A single render of the same input with the same voice must match the batch output sample for
    // sample.
    EXPECT_TRUE(identical(first, readAudio(file("single.wav"))));
}

TEST_F(RenderErrors, BatchWithOnlyGoodFilesSucceeds)
{
    writeAudio(file("a.wav"), 48000.0, { sine(48000.0, 0.1, 110.0) });
    writeAudio(file("b.wav"), 48000.0, { sine(48000.0, 0.1, 220.0) });
    // With --out-dir set to the inputs' own folder, a.wav would render onto itself, so the batch
    // fails with status 1.
    const auto result = run({ "-q", "--out-dir", ".", "a.wav", "b.wav" });
    EXPECT_EQ(result.exitCode, fileFailed) << "rendering into the inputs' own folder would replace them";
    EXPECT_TRUE(result.err.contains("a.wav: is the input file")) << result.err;

    // The out folder did not exist before the run; the renderer creates it, and both files render
    // there.
    const auto elsewhere = run({ "-q", "--out-dir", "out", "a.wav", "b.wav" });
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    // With -q (quiet), standard output stays empty when the batch succeeds.
    EXPECT_TRUE(elsewhere.out.isEmpty()) << "--quiet prints no summary";
    EXPECT_TRUE(file("out/a.wav").existsAsFile() && file("out/b.wav").existsAsFile());
}

} // namespace
