// What orx640-render writes: format, length, alignment with the input, and the sound chosen.

#include "ORXProcessor.h"
#include "ParameterTable.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

using namespace rendertest;

constexpr double tailSeconds = 1.0;

class RenderOutput : public ScratchTest
{
protected:
    // Renders `input` with `options` into a new file and returns what was written.
    Audio render(const juce::String& input, const juce::StringArray& options)
    {
        // Pre-incrementing `renders` gives each call its own output name (out-1.wav, out-2.wav,
        // …), so a test can keep several renders and compare them without one overwriting another.
        const auto output = file("out-" + juce::String(++renders) + ".wav");
        auto arguments = options;
        arguments.add(input);
        arguments.add(output.getFileName());
        const auto result = run(arguments);
        // EXPECT rather than ASSERT lets the test go on after a failed run; the joined options in
        // the message show which render failed.
        EXPECT_EQ(result.exitCode, 0) << options.joinIntoString(" ") << ": " << result.err;
        // A run that wrote nothing yields an empty Audio; `identical` and `relativeDifference`
        // then fail on the size mismatch (HUGE_VAL) instead of reading a missing file.
        return output.existsAsFile() ? readAudio(output) : Audio {};
    }

    // Counts renders within one test only; each test gets a fresh fixture and so restarts at 1.
    int renders = 0;
};

//==============================================================================
TEST_F(RenderOutput, StereoWavAtTheInputRateWithTheTailInEveryFormat)
{
    // One input file and its expected output: `rate`, channel count, container and bit depth
    // describe what is written, `bitsOption` is passed as --bits, and the last two fields are the
    // format expected back.
    struct Case
    {
        double rate;
        int inputChannels;
        bool aiff;
        int inputBits;
        const char* bitsOption; // nullptr: the default
        int expectedBits;
        bool expectedFloat;
    };
    // The cases mix mono and stereo, WAV and AIFF, and each --bits choice; every one expects a
    // stereo WAV at the input's rate, with the default giving 24-bit integer and "32" giving
    // float.
    const Case cases[] = {
        { 48000.0, 1, false, 24, nullptr, 24, false },
        { 44100.0, 2, false, 16, "16", 16, false },
        { 96000.0, 1, true, 24, "32", 32, true },
        { 22050.0, 2, true, 16, "24", 24, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, " + juce::String(c.inputChannels) + " ch" + (c.aiff ? " AIFF" : " WAV"));
        const auto input = sine(c.rate, 0.3, 220.0);
        // Copies the same sine into each of `inputChannels` channels.
        Channels channels(static_cast<std::size_t>(c.inputChannels), input);
        const auto name = juce::String("sine-") + juce::String(static_cast<int>(c.rate)) + (c.aiff ? ".aiff" : ".wav");
        writeAudio(file(name), c.rate, channels, c.inputBits, c.aiff);

        juce::StringArray arguments;
        // A null `bitsOption` leaves --bits out, so the first case checks the default depth.
        if (c.bitsOption != nullptr)
            arguments.addArray({ "--bits", c.bitsOption });
        arguments.addArray({ name, "out.wav" });
        const auto result = run(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // `run` sends standard error to a file, so the renderer never sees a terminal there.
        EXPECT_TRUE(result.err.isEmpty()) << "no progress bar when standard error is not a terminal: " << result.err;
        // Standard output must hold exactly one summary line once the trailing newline is trimmed.
        EXPECT_EQ(juce::StringArray::fromLines(result.out.trimEnd()).size(), 1) << result.out;
        EXPECT_TRUE(result.out.contains("peak") && result.out.contains("RMS") && result.out.contains("dBFS")) << result.out;

        const auto out = readAudio(file("out.wav"));
        ASSERT_EQ(out.channels.size(), 2u);
        EXPECT_EQ(out.rate, c.rate);
        // The output is the input plus the tail: at 22050 Hz, lround(0.3 × 22050) = 6615 samples
        // plus lround(1.0 × 22050) = 22050 gives 28665.
        EXPECT_EQ(out.length(), input.size() + static_cast<std::size_t>(std::lround(tailSeconds * c.rate)));
        EXPECT_EQ(out.bits, c.expectedBits);
        EXPECT_EQ(out.isFloat, c.expectedFloat);
        // The sine is amplified: the part under the input is well above silence.
        EXPECT_GT(energy(out.channels[0], 0, input.size()) / static_cast<double>(input.size()), 1.0e-4);
        // Deleting the output makes sure a later case that fails to write cannot read this case's
        // file instead.
        file("out.wav").deleteFile();
    }
}

// With no cabinet an impulse comes out where it went in: the reported latency is removed.
TEST_F(RenderOutput, OutputIsAlignedWithTheInput)
{
    // Latency is checked at two rates, since the reported latency may depend on the rate.
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE(rate);
        // This in-process processor is only queried for its latency; the render itself runs in the
        // separate renderer process.
        ORXProcessor processor;
        processor.prepareToPlay(rate, 512);
        const int latency = processor.getLatencySamples();
        // Uncompensated, the onset would land at 3000 + latency, at least 3020, which is well
        // outside the ±3 and ±5 sample tolerances below.
        ASSERT_GE(latency, 20) << "a latency this small would make the check below meaningless";

        const std::size_t position = 3000;
        // A 9000-sample mono file that is silent except for a 0.5 spike at sample 3000.
        writeAudio(file("impulse.wav"), rate, { impulseAt(9000, position, 0.5f) });
        // Float output keeps small values unquantized for the 1% onset threshold, and with the
        // cabinet off nothing spreads the impulse before it arrives.
        const auto out = render("impulse.wav", { "--bits", "32", "--set", "cab=Cabinet off" });
        ASSERT_EQ(out.channels.size(), 2u);
        const auto& left = out.channels[0];

        // Strict `>` keeps the earliest index when several samples share the highest magnitude.
        float highest = 0.0f;
        std::size_t highestAt = 0;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (std::fabs(left[i]) > highest)
                highest = std::fabs(left[i]), highestAt = i;
        // The onset is the first sample reaching 1% of the peak; if none does, `onset` ends at the
        // channel length and the check below fails.
        std::size_t onset = 0;
        while (onset < left.size() && std::fabs(left[onset]) < 0.01f * highest)
            ++onset;

        EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(position), 3.0) << "latency " << latency;
        EXPECT_NEAR(static_cast<double>(highestAt), static_cast<double>(position), 5.0);
        // Energy up to sample 2990, ten samples before the impulse, must be under a billionth of
        // the channel's total.
        EXPECT_LT(energy(left, 0, position - 10), 1.0e-9 * energy(left)) << "nothing comes out before the impulse";
    }
}

// The cabinet is in place from the very first sample: in a nearly linear setting an impulse at
// the start gets the same response as one half a second later, and that response is the
// cabinet's, not the bare amplifier's.
TEST_F(RenderOutput, CabinetIsHeardFromTheFirstSample)
{
    {
        // The built-in cabinet responses are checked for all four slots directly on the processor
        // before any render depends on them.
        ORXProcessor processor;
        processor.prepareToPlay(48000.0, 512);
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_GT(processor.getBuiltInCabinetLength(slot), 0) << "every response is decoded by prepareToPlay";
    }

    // At 48 kHz, `late` is 24100, half a second after `early`, and `window` is 0.1 s (4800
    // samples).
    constexpr std::size_t early = 100;
    constexpr std::size_t late = early + 24000;
    constexpr std::size_t window = 4800;
    // The input runs to 24100 + 14400 = 38500 samples, so the late window ends at 28900, well
    // inside the output. The 0.01 height keeps the amplifier near its linear range.
    auto input = impulseAt(late + 3 * window, early, 0.01f);
    input[late] = 0.01f;
    writeAudio(file("two-impulses.wav"), 48000.0, { input });
    // These zeroed settings are what make the path nearly linear, so two impulses give the same
    // response wherever they fall.
    const juce::StringArray linear { "--bits", "32", "--set", "gain=0", "--set", "sustain=0", "--set", "wall=0",
                                     "--set", "memory=0", "--set", "width=0" };

    // Copies `window` samples per channel starting at `start`; the caller must ensure start +
    // window fits within the audio.
    const auto responseAt = [](const Audio& audio, std::size_t start) {
        Audio part;
        part.rate = audio.rate;
        for (const auto& c : audio.channels)
            part.channels.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(start),
                                       c.begin() + static_cast<std::ptrdiff_t>(start + window));
        return part;
    };

    // The cabinet-less render is made once, outside the loop, as the reference for both cabinets.
    auto withoutCabinet = linear;
    withoutCabinet.addArray({ "--set", "cab=Cabinet off" });
    const auto bare = render("two-impulses.wav", withoutCabinet);
    for (const char* cabinet : { "V30 / SM57", "Greenback / e606" })
    {
        SCOPED_TRACE(cabinet);
        auto options = linear;
        options.addArray({ "--set", juce::String("cab=") + cabinet });
        const auto out = render("two-impulses.wav", options);
        ASSERT_EQ(out.channels.size(), 2u);
        // The first impulse must come out audibly, not swallowed by a cabinet that arrives late.
        EXPECT_GT(energy(out.channels[0], early, early + window), 1.0e-6);
        // Matching windows at 100 and 24100 mean the filtering at the first sample is already the
        // steady one.
        EXPECT_LT(relativeDifference(responseAt(out, early), responseAt(out, late)), 1.0e-6);
        // A difference of more than 5% from the bare render shows the cabinet is actually
        // filtering.
        EXPECT_GT(relativeDifference(responseAt(out, early), responseAt(bare, early)), 0.05);
    }
}

//==============================================================================
TEST_F(RenderOutput, VoicesAndSettingsChangeTheSound)
{
    // One 0.4 s input serves every render below, so all differences come from the options.
    writeAudio(file("picked.wav"), 48000.0, { picked(48000.0, 0.4) });
    const auto plain = render("picked.wav", {});
    const auto pd001 = render("picked.wav", { "--voice", "PD001" });
    const auto lead = render("picked.wav", { "--voice", "Lead" });
    // Voice "1" and "lead" are expected to select the same voice as "Lead", by number and
    // case-insensitively.
    const auto leadByNumber = render("picked.wav", { "--voice", "1" });
    const auto leadLowerCase = render("picked.wav", { "--voice=lead" });
    const auto leadNoCabinet = render("picked.wav", { "--voice", "Lead", "--set", "cab=Cabinet off" });
    // Setting the cabinet to 5 before the voice must still turn it off: the voice's own cabinet
    // does not override a setting.
    const auto settingFirst = render("picked.wav", { "--set", "cab=5", "--voice", "Lead" });
    const auto lowGain = render("picked.wav", { "--set", "gain=0" });
    const auto quiet = render("picked.wav", { "--set", "master=-60" });
    const auto off = render("picked.wav", { "--set", "power=off" });

    EXPECT_TRUE(identical(lead, leadByNumber));
    EXPECT_TRUE(identical(lead, leadLowerCase));
    EXPECT_GT(relativeDifference(pd001, lead), 1.0e-3);
    EXPECT_GT(relativeDifference(plain, lead), 1.0e-3);
    EXPECT_GT(relativeDifference(plain, lowGain), 1.0e-3);
    EXPECT_GT(relativeDifference(lead, leadNoCabinet), 1.0e-3);
    // Settings apply after the voice wherever they stand on the command line (the voice would
    // otherwise put its own cabinet back).
    EXPECT_TRUE(identical(settingFirst, leadNoCabinet));
    // Master from its default -13.05 dB to -60 dB.
    EXPECT_LT(rmsDecibels(quiet), rmsDecibels(plain) - 40.0);
    // With power off, every output sample must be exactly zero, tail included.
    EXPECT_EQ(peak(off), 0.0f);
}

// A sound plays as set from the first sample: on a steady note the first 30 ms are no louder
// than the rest of it (no glide from the defaults, no fade of a switch).
TEST_F(RenderOutput, SettingsPlayFromTheFirstSample)
{
    const double rate = 48000.0;
    const auto note = sine(rate, 1.0, 110.0);
    writeAudio(file("note.wav"), rate, { note });
    // 30 ms is 1440 samples at 48 kHz; the steady part starts at 4800 samples (0.1 s).
    const auto first30ms = static_cast<std::size_t>(0.03 * rate);
    const auto steadyFrom = static_cast<std::size_t>(0.1 * rate);
    // Takes the highest magnitude over all channels in [from, to), clipped to each channel's
    // length.
    const auto peakOf = [](const Audio& audio, std::size_t from, std::size_t to) {
        float highest = 0.0f;
        for (const auto& channel : audio.channels)
            for (std::size_t i = from; i < std::min(to, channel.size()); ++i)
                highest = std::max(highest, std::fabs(channel[i]));
        return highest;
    };
    // The cases cover level alone, stereo width, extra input drive, a voice, and a cabinet at high
    // quality, each at a low master level.
    const juce::StringArray cases[] = {
        { "--set", "master=-60" },
        { "--set", "master=-60", "--set", "width=1" },
        { "--set", "input=12", "--set", "master=-55" },
        { "--voice", "PD001", "--set", "master=-50" },
        { "--set", "master=-50", "--set", "cab=V30 / SM57", "--quality", "high" },
    };
    for (const auto& options : cases)
    {
        SCOPED_TRACE(options.joinIntoString(" "));
        auto withFloat = options;
        // Float output keeps the quiet levels from being quantized.
        withFloat.addArray({ "--bits", "32" });
        const auto out = render("note.wav", withFloat);
        ASSERT_EQ(out.channels.size(), 2u);
        const float start = peakOf(out, 0, first30ms);
        // `note.size()` ends the steady span at the input's end, leaving out the decaying tail.
        const float steady = peakOf(out, steadyFrom, note.size());
        // Silence here would make the decibel comparison meaningless, so the test stops.
        ASSERT_GT(steady, 0.0f);
        // 2 dB: what the amplifier's own answer to the note's onset adds (1.4 dB at gain 0, around
        // 20 ms); a glide from the defaults' level made the start some 20 dB louder.
        EXPECT_LE(juce::Decibels::gainToDecibels(start), juce::Decibels::gainToDecibels(steady) + 2.0f)
            << "first 30 ms peak " << juce::Decibels::gainToDecibels(start) << " dBFS, then "
            << juce::Decibels::gainToDecibels(steady) << " dBFS";
    }
}

TEST_F(RenderOutput, LiveRigSettingsApply)
{
    // Notes with hiss between them: the gate takes the hiss away, the input level changes the
    // drive, and the switched-out defaults and the tuner's settings change nothing.
    const double rate = 48000.0;
    auto take = picked(rate, 2.0);
    // `half` is 24000 and `noteLength` 4800 at 48 kHz; within each 24000-sample block only the
    // first 4800 samples keep the note, giving four 0.1 s notes in 2 s.
    const auto half = static_cast<std::size_t>(rate * 0.5);
    const auto noteLength = static_cast<std::size_t>(rate * 0.1);
    for (std::size_t i = 0; i < take.size(); ++i)
        if (i % half >= noteLength) // each note stopped after 0.1 s, a new one every 0.5 s
            take[i] = 0.0f;
    // A fixed-seed linear congruential generator makes the hiss the same on every run.
    std::uint32_t state = 12345u;
    for (auto& x : take)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 lie in [0, 1); shifted and scaled, that adds noise
        // within ±0.001.
        x += 0.002f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
    }
    writeAudio(file("take.wav"), 48000.0, { take });

    const auto plain = render("take.wav", {});
    // Writing out defaults and tuner settings must give the same samples as passing nothing.
    const auto explicitDefaults = render("take.wav", { "--set", "gate=off", "--set", "input=0", "--set", "tunerMute=on",
                                                       "--set", "tunerRef=432" });
    // −100 is the gate's off position, so it must equal the default.
    const auto gateByNumber = render("take.wav", { "--set", "gate=-100" });
    const auto gated = render("take.wav", { "--set", "gate=-30" });
    const auto hotter = render("take.wav", { "--set", "input=12" });
    EXPECT_TRUE(identical(plain, explicitDefaults));
    EXPECT_TRUE(identical(plain, gateByNumber));
    EXPECT_GT(relativeDifference(plain, gated), 1.0e-3);
    // The last 0.15 s before each new note: the amplified hiss is gone, only the amplifier's own
    // tail remains.
    const auto gapEnergy = [&](const Audio& audio) {
        double sum = 0.0;
        for (const auto& channel : audio.channels)
            for (std::size_t i = 0; i < take.size(); ++i)
                if (i % half >= half - static_cast<std::size_t>(rate * 0.15))
                    sum += static_cast<double>(channel[i]) * channel[i];
        return sum;
    };
    // The gate must remove at least three quarters of the gap energy.
    EXPECT_LT(gapEnergy(gated), 0.25 * gapEnergy(plain));
    EXPECT_GT(relativeDifference(plain, hotter), 1.0e-3);

    // The ranges shown by --list must name the gate's off value and the tuner reference range.
    const auto list = run({ "--list" });
    EXPECT_TRUE(list.out.contains("Noise gate")) << list.out;
    EXPECT_TRUE(list.out.contains("Off (-100) to -20 dBFS")) << list.out;
    EXPECT_TRUE(list.out.contains("430 to 450 Hz")) << list.out;
}

// A user cabinet given with --ir plays and travels inside the sound written with --save-sound:
// with the response's file gone, the sound file alone renders the same samples.
TEST_F(RenderOutput, UserCabinetTravelsInTheSavedSound)
{
    writeAudio(file("picked.wav"), 48000.0, { picked(48000.0, 0.4, 82.41) });
    std::vector<float> left, right;
    // 4410 samples are 0.1 s at 44100 Hz: two differently decaying sinusoids, so the response
    // differs per channel.
    for (int i = 0; i < 4410; ++i)
    {
        left.push_back(static_cast<float>(std::exp(-i / 400.0) * std::sin(0.19 * i)));
        right.push_back(static_cast<float>(std::exp(-i / 300.0) * std::sin(0.23 * i)));
    }
    // The response is written at 44100 Hz, 24-bit, while the guitar is at 48 kHz; its name
    // contains a space.
    writeAudio(file("My Room.wav"), 44100.0, { left, right }, 24);

    // One run both renders with the response and saves the sound containing it.
    const auto withImpulse = render("picked.wav", { "--voice", "Lead", "--ir", "My Room.wav", "--save-sound", "Room.orx640" });
    ASSERT_TRUE(file("Room.orx640").existsAsFile());
    const auto builtIn = render("picked.wav", { "--voice", "Lead" });
    EXPECT_GT(relativeDifference(withImpulse, builtIn), 1.0e-2) << "the user cabinet plays";

    // With the response file gone, only the saved sound can still supply it.
    ASSERT_TRUE(file("My Room.wav").deleteFile());
    const auto fromSound = render("picked.wav", { "--sound", "Room.orx640" });
    EXPECT_TRUE(identical(fromSound, withImpulse));

    // The summary names the user cabinet by its file name.
    const auto summary = run({ "--sound", "Room.orx640", "picked.wav", "summary.wav" }).out;
    EXPECT_TRUE(summary.contains("cabinet My Room.wav")) << summary;

    // --save-sound alone writes the sound and renders nothing; it is the same sound.
    const auto saved = run({ "--sound", "Room.orx640", "--save-sound", "Again.orx640" });
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    // Saving again from the loaded sound must reproduce the first sound file byte for byte.
    juce::MemoryBlock first, second;
    ASSERT_TRUE(file("Room.orx640").loadFileAsData(first));
    ASSERT_TRUE(file("Again.orx640").loadFileAsData(second));
    EXPECT_TRUE(first == second);
}

TEST_F(RenderOutput, SoundFileSelectsTheSavedSound)
{
    // The name contains a space, so the renderer must take it as a single argument.
    const auto soundFile = file("My Bite.orx640");
    {
        // The sound file is built in process: program 2 with three changed settings, saved before
        // the processor goes out of scope.
        ORXProcessor processor;
        processor.setCurrentProgram(2);
        processor.set("gain", 11.0f);
        processor.set("cab", static_cast<float>(orx::cabinetOffChoice));
        processor.set("width", 0.3f);
        ASSERT_TRUE(processor.savePreset(soundFile));
    }
    writeAudio(file("picked.wav"), 48000.0, { picked(48000.0, 0.4, 82.41) });

    const auto fromFile = render("picked.wav", { "--sound", soundFile.getFileName() });
    // This spelled-out command line assumes program 2 is the voice named Bite, which the summary
    // check below also expects.
    const auto spelledOut = render("picked.wav", { "--voice", "Bite", "--set", "gain=11", "--set",
                                                   "cab=Cabinet off", "--set", "width=0.3" });
    const auto voiceOnly = render("picked.wav", { "--voice", "Bite" });
    const auto voiceThenFile = render("picked.wav", { "--voice", "Lead", "--sound", soundFile.getFileName() });
    // gain=30 given after --sound must override the file's gain of 11.
    const auto fileThenSetting = render("picked.wav", { "--sound", soundFile.getFileName(), "--set", "gain=30" });
    const auto spelledOutLouder = render("picked.wav", { "--voice", "Bite", "--set", "gain=30", "--set",
                                                         "cab=Cabinet off", "--set", "width=0.3" });

    EXPECT_TRUE(identical(fromFile, spelledOut));
    EXPECT_GT(relativeDifference(fromFile, voiceOnly), 1.0e-3);
    EXPECT_TRUE(identical(voiceThenFile, fromFile)) << "the sound file comes after the voice";
    EXPECT_TRUE(identical(fileThenSetting, spelledOutLouder)) << "settings come after the sound file";

    const auto summary = run({ "--sound", soundFile.getFileName(), "picked.wav", "summary.wav" }).out;
    EXPECT_TRUE(summary.contains("voice Bite")) << summary;
    EXPECT_TRUE(summary.contains("cabinet Cabinet off")) << summary;
}

// The guitar is the first channel, as in the plug-in, unless another channel or the mix is
// asked for: each choice renders exactly like a mono file holding that signal.
TEST_F(RenderOutput, ChannelChoicePicksTheGuitar)
{
    const double rate = 48000.0;
    const auto left = picked(rate, 0.3, 110.0);
    // The second channel differs in pitch, waveform and level, so picking the wrong channel shows
    // up.
    const auto right = sine(rate, 0.3, 330.0, 0.2f);
    std::vector<float> mix(left.size());
    // The mix is the two channels' average, sample by sample.
    for (std::size_t i = 0; i < mix.size(); ++i)
        mix[i] = (left[i] + right[i]) * 0.5f;
    // All four files use the same default 32-bit float format, so each mono file holds exactly the
    // samples the renderer reads from the stereo one.
    writeAudio(file("stereo.wav"), rate, { left, right });
    writeAudio(file("left.wav"), rate, { left });
    writeAudio(file("right.wav"), rate, { right });
    writeAudio(file("mix.wav"), rate, { mix });

    // Float output lets `identical` compare samples exactly, without rounding to integers.
    const juce::StringArray exact { "--bits", "32" };
    auto with = [&](const char* channel) {
        auto options = exact;
        options.addArray({ "--channel", channel });
        return options;
    };
    const auto asDefault = render("stereo.wav", exact);
    const auto asSecond = render("stereo.wav", with("second"));
    const auto asMix = render("stereo.wav", with("mix"));

    EXPECT_TRUE(identical(asDefault, render("left.wav", exact)));
    EXPECT_TRUE(identical(asSecond, render("right.wav", exact)));
    EXPECT_TRUE(identical(asMix, render("mix.wav", exact)));
    // The default and the second channel must really differ, or the identities above would prove
    // nothing.
    EXPECT_GT(relativeDifference(asDefault, asSecond), 1.0e-3);
}

//==============================================================================
TEST_F(RenderOutput, HelpAndListDescribeEverything)
{
    const auto help = run({ "--help" });
    EXPECT_EQ(help.exitCode, 0);
    // Help must mention each option and topic in the list, including FLAC, latency and exit
    // status.
    for (const char* topic : { "--voice", "--sound", "--set", "--channel", "--bits", "--out-dir", "--demo", "--list",
                               "FLAC", "latency", "Exit status" })
        EXPECT_TRUE(help.out.contains(topic)) << topic;

    const auto list = run({ "--list" });
    EXPECT_EQ(list.exitCode, 0);
    // Each parameter id must appear in --list indented by two spaces and followed by a space, so
    // one id cannot be matched inside another.
    for (const auto& info : orx::parameterTable)
        EXPECT_TRUE(list.out.contains(juce::String("  ") + info.id + " ")) << info.id;
    for (const auto* voice : orx::voiceNames)
        EXPECT_TRUE(list.out.contains(voice)) << voice;
    for (const auto* cabinet : orx::cabinetNames)
        EXPECT_TRUE(list.out.contains(cabinet)) << cabinet;
}

// On a terminal a long render shows a progress bar on standard error, and clears it.
TEST_F(RenderOutput, ProgressBarOnATerminal)
{
    // Runs only where script(1) exists at this fixed path.
    const juce::File script("/usr/bin/script");
    if (!script.existsAsFile())
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    // Six seconds of input keep the render running long enough to draw the bar.
    writeAudio(file("long.wav"), 48000.0, { picked(48000.0, 6.0) });

    // script(1) runs the renderer on a pseudo-terminal and copies everything it prints.
    juce::ChildProcess process;
    const auto command = "cd '" + scratch.getFullPathName() + "' && '" + renderer().getFullPathName() +
                         "' long.wav long-out.wav";
    // -q suppresses script's own messages, -e passes the renderer's exit status back, -c runs the
    // command, and /dev/null discards the typescript file.
    ASSERT_TRUE(process.start(juce::StringArray { script.getFullPathName(), "-qec", command, "/dev/null" }));
    // Output is drained before waiting, so the child never blocks on a full pipe; the wait is then
    // limited to 120 s.
    const auto terminal = process.readAllProcessOutput();
    process.waitForProcessToFinish(120000);
    EXPECT_EQ(process.getExitCode(), 0u) << terminal;
    // The bar starts with the input's name followed by "[#".
    EXPECT_TRUE(terminal.contains("long.wav [#")) << terminal;
    EXPECT_TRUE(terminal.contains("%")) << terminal;
    // ESC [K erases to the end of the line, wiping the bar.
    EXPECT_TRUE(terminal.contains("\033[K")) << "the bar is cleared before the summary";
    // The summary line names the input and the output.
    EXPECT_TRUE(terminal.contains("long.wav -> long-out.wav"));
}

} // namespace
