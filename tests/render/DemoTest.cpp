// The built-in demo: a guitar riff made by the renderer, through every factory voice, with a
// picture.

#include "ParameterTable.h"
#include "RenderTestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <set>

namespace
{

using namespace rendertest;

// Adds nothing to ScratchTest, so each demo test gets the shared scratch setup that file(), run()
// and snapshot() work against.
class Demo : public ScratchTest
{
};

TEST_F(Demo, RendersTheRiffThroughEveryVoiceAndDrawsThePicture)
{
    // Besides a zero exit status, standard error must stay empty, so even a warning fails the
    // test.
    const auto result = run({ "--demo", "demo" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.err.isEmpty()) << result.err;
    const auto folder = file("demo");

    // The DI: about ten seconds at a pickup's level, playing most of the time.
    const auto di = readAudio(folder.getChildFile("DI.wav"));
    ASSERT_EQ(di.channels.size(), 1u);
    EXPECT_EQ(di.rate, 48000.0);
    // The length is read in seconds as samples over rate, for example 480000 / 48000 = 10, and may
    // be off by up to one second either way.
    EXPECT_NEAR(static_cast<double>(di.length()) / di.rate, 10.0, 1.0);
    EXPECT_GE(peak(di), 0.3f);
    EXPECT_LE(peak(di), 0.5f);
    // 4800 samples are 0.1 s at 48 kHz; a window counts as sounding when its energy per sample
    // exceeds 1e-5, and more than 80 % of windows must sound, for example more than 80 of 100
    // (integer division).
    const std::size_t window = 4800;
    int sounding = 0, windows = 0;
    for (std::size_t start = 0; start + window <= di.length(); start += window, ++windows)
        sounding += energy(di.channels[0], start, start + window) / window > 1.0e-5 ? 1 : 0;
    EXPECT_GT(sounding, windows * 8 / 10);

    // One stereo file per voice, the DI's length plus the tail, each sounding different.
    std::vector<Audio> voices;
    for (const auto* name : orx::voiceNames)
    {
        SCOPED_TRACE(name);
        const auto voice = readAudio(folder.getChildFile(juce::String(name) + ".wav"));
        EXPECT_EQ(voice.channels.size(), 2u);
        // Each voice adds 48000 samples, one second at 48 kHz, after the DI.
        EXPECT_EQ(voice.length(), di.length() + 48000u);
        EXPECT_GT(peak(voice), 0.05f);
        EXPECT_TRUE(result.out.contains(juce::String(name) + ".wav"));
        // Each voice is compared with every earlier one, so any two voices that render alike fail.
        for (const auto& other : voices)
            EXPECT_GT(relativeDifference(voice, other), 1.0e-3);
        voices.push_back(voice);
    }
    EXPECT_TRUE(result.out.contains("DI.wav") && result.out.contains("demo.png") && result.out.contains("Peak"));

    // The picture: a real PNG with a row per file.
    juce::FileInputStream png(folder.getChildFile("demo.png"));
    ASSERT_TRUE(png.openedOk());
    const auto image = juce::PNGImageFormat().decodeImage(png);
    ASSERT_TRUE(image.isValid());
    EXPECT_GE(image.getWidth(), 1000);
    // 5 * 150 allows a row of at least 150 pixels for each of the five audio files.
    EXPECT_GE(image.getHeight(), 5 * 150);
    std::set<juce::uint32> colours;
    // Every seventh pixel in each direction is sampled; more than 50 distinct ARGB values rules
    // out a blank or flat image.
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert(image.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 50u) << "drawn, not blank";

    EXPECT_EQ(snapshot(folder).size(), 6u) << "DI, four voices and the picture, no leftovers";
}

TEST_F(Demo, RefusesOptionsThatDoNotApply)
{
    // Each command pairs --demo with an option that only a single render takes.
    for (const auto& arguments : { juce::StringArray { "--demo", "demo", "--voice", "Lead" },
                                   juce::StringArray { "--demo", "demo", "in.wav" },
                                   juce::StringArray { "--demo", "demo", "--set", "gain=99" } })
    {
        SCOPED_TRACE(arguments.joinIntoString(" "));
        const auto result = run(arguments);
        // 2 is the usage status, the same value RenderErrorsTest names usage.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.errorLines().size(), 1);
        EXPECT_FALSE(file("demo").exists()) << "nothing is written when the command line is wrong";
    }
}

} // namespace
