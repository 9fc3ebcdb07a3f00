// The guitarist's own cabinet: impulse response files of the formats and rates a guitarist
// meets, what is refused and why, the response inside saved states, and the cabinet's level at
// every host rate.
#include "AudioFile.h"
#include "CabinetStage.h"
#include "amp/ImpulseResampler.h"
#include "ORXProcessor.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

// A folder of its own for the files a test writes, removed afterwards.
struct TempFolder
{
    // A random 64-bit number in the name keeps two tests, or two runs at once, from writing into
    // the same folder.
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getChildFile("orx-usercab-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    TempFolder() { dir.createDirectory(); }
    // Recursive deletion takes every written file with it, and because this runs as a destructor
    // it also happens when an ASSERT leaves the test early.
    ~TempFolder() { dir.deleteRecursively(); }
};

// A cabinet-like response: a few resonances under a decaying envelope after a short silence,
// sampled at `rate` from the same continuous shape, so files at any rate hold the same sound.
// Values are multiples of 2^-15 when `quantised`, so 16-bit and wider formats hold them exactly.
juce::AudioBuffer<float> cabinetResponse(double rate, int channels, double seconds = 0.1, bool quantised = true,
                                         double decay = 0.012)
{
    // Truncates toward zero, so 0.1 s gives 4800 frames at 48 kHz and 2205 at 22050 Hz.
    const int frames = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> h(channels, frames);
    // At 48 kHz these 2 ms are the first 96 frames, all exactly zero.
    const double silence = 0.002;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            // Each channel moves its second resonance by 700 Hz (1800, 2500, 3200 Hz), so the
            // channels of a stereo or three-channel response differ.
            const double t = static_cast<double>(i) / rate - silence;
            double v = 0.0;
            if (t >= 0.0)
                v = std::exp(-t / decay) * (0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 110.0 * t)
                                            + 0.3 * std::sin(2.0 * juce::MathConstants<double>::pi * (1800.0 + 700.0 * c) * t)
                                            + 0.2 * std::sin(2.0 * juce::MathConstants<double>::pi * 3900.0 * t)
                                            + 0.1 * std::sin(2.0 * juce::MathConstants<double>::pi * 7000.0 * t));
            // With `quantised` false the values are left unrounded, which lets the rate
            // comparisons sample the same continuous shape at any rate.
            if (quantised)
                v = std::round(v * 32768.0) / 32768.0;
            h.setSample(c, i, static_cast<float>(v));
        }
    return h;
}

bool writeAudio(const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits, bool aiff = false)
{
    // JUCE's file output stream appends to an existing file, so the old file is removed first and
    // the new one holds only this write.
    file.deleteFile();
    if (file.hasFileExtension("flac"))
    {
        // FLAC is written through audiofile::Writer: 16 bits selects pcm16 and any other width
        // pcm24. The result is true only when open, write and close all succeed; a failed write
        // skips the close.
        audiofile::Writer writer;
        if (!writer.open(file.getFullPathName().toStdString(), audiofile::Container::flac,
                         bits == 16 ? audiofile::Encoding::pcm16 : audiofile::Encoding::pcm24, rate, samples.getNumChannels()))
            return false;
        return writer.write(samples.getArrayOfReadPointers(), samples.getNumSamples()) && writer.close();
    }
    // WAV or AIFF go through JUCE's writers, chosen by `aiff` rather than by the extension.
    std::unique_ptr<juce::AudioFormat> format;
    if (aiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), rate, static_cast<unsigned>(samples.getNumChannels()), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it exists: on failure the unique_ptr still holds the
    // stream and deletes it, on success ownership passes here.
    stream.release();
    // The writer is destroyed on return, which completes the file before any test reads it.
    return writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples());
}

// Runs one impulse on M (S silent) through a cabinet stage playing `impulse` at `hostRate` and
// returns left and right as the output stage forms them (M + S, M - S).
std::pair<std::vector<float>, std::vector<float>> impulseThrough(const orx::UserImpulse& impulse, double hostRate,
                                                                  int frames)
{
    // A fresh stage for each call, so no earlier response or fade carries over.
    CabinetStage stage;
    stage.setUserImpulse(std::make_shared<const orx::UserImpulse>(impulse));
    // Waits, with a limit of 30000, until the stage has the response before it is prepared on the
    // user cabinet.
    EXPECT_TRUE(stage.waitForUserImpulse(30000));
    constexpr int block = 256;
    stage.prepare(hostRate, block, CabinetStage::userCabinet);
    EXPECT_EQ(stage.getActive(), CabinetStage::userCabinet);
    std::vector<float> left, right;
    juce::AudioBuffer<float> buffer(2, block);
    // Whole blocks of 256 only: 8192 frames are 32 blocks, and a request that is not a multiple of
    // 256 is rounded up.
    for (int start = 0; start < frames; start += block)
    {
        buffer.clear();
        // A unit impulse on M at frame 0 of the first block; S stays silent, so left and right
        // both receive the response of the matching channel.
        if (start == 0)
            buffer.setSample(0, 0, 1.0f);
        // Each block is its own chunk, started on the user cabinet before it is processed.
        stage.beginChunk(CabinetStage::userCabinet);
        juce::dsp::AudioBlock<float> b(buffer);
        stage.process(b);
        for (int i = 0; i < block; ++i)
        {
            left.push_back(buffer.getSample(0, i) + buffer.getSample(1, i));
            right.push_back(buffer.getSample(0, i) - buffer.getSample(1, i));
        }
    }
    return { left, right };
}

// What a response of `frames` trimmed samples should come out as at its own rate: scaled to the
// energy of a normalised built-in response (0.125^2 at 48 kHz, in proportion at other rates)
// and raised by the user cabinet's make-up gain.
std::vector<std::vector<float>> expectedAtOwnRate(const juce::AudioBuffer<float>& trimmed, double rate)
{
    // The energy of the loudest channel sets one scale for all channels, so the balance between
    // them stays as loaded.
    double largest = 0.0;
    for (int c = 0; c < trimmed.getNumChannels(); ++c)
    {
        double e = 0.0;
        for (int i = 0; i < trimmed.getNumSamples(); ++i)
            e += static_cast<double>(trimmed.getSample(c, i)) * trimmed.getSample(c, i);
        largest = std::max(largest, e);
    }
    // 0.015625 is 0.125²; at 96 kHz the target energy is 0.0078125, so a channel of energy 0.5
    // gives a scale of 0.125 before the make-up trim.
    const double scale = std::sqrt(0.015625 * 48000.0 / rate / largest) * CabinetStage::userTrim();
    std::vector<std::vector<float>> out(static_cast<std::size_t>(trimmed.getNumChannels()));
    for (int c = 0; c < trimmed.getNumChannels(); ++c)
        for (int i = 0; i < trimmed.getNumSamples(); ++i)
            out[static_cast<std::size_t>(c)].push_back(static_cast<float>(trimmed.getSample(c, i) * scale));
    return out;
}

// Error relative to the reference, in dB.
double errorDecibels(const std::vector<float>& actual, const std::vector<float>& reference)
{
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        // Counts over the length of `actual`; where the reference is shorter its missing samples
        // count as zero, so any extra tail adds to the error.
        const double r = i < reference.size() ? reference[i] : 0.0;
        err += (actual[i] - r) * (actual[i] - r);
        ref += r * r;
    }
    // The 1e-30 keeps the logarithm finite when the outputs match exactly (-300 dB); an error
    // energy 1e-10 of the reference gives -100 dB.
    return 10.0 * std::log10(err / ref + 1.0e-30);
}

TEST(UserCabinet, FilesOfEveryFormatLoadAndPlayTheirResponse)
{
    TempFolder temp;
    const struct
    {
        const char* name;
        int channels;
        int bits;
        bool aiff;
    } cases[] = {
        { "mono16.wav", 1, 16, false },  { "mono24.wav", 1, 24, false },    { "mono32.wav", 1, 32, false },
        { "stereo24.wav", 2, 24, false }, { "mono16.aiff", 1, 16, true },   { "stereo24.aiff", 2, 24, true },
        { "mono24.flac", 1, 24, false },  { "stereo16.flac", 2, 16, false },
    };
    constexpr double rate = 48000.0;
    // Each case writes the same 48 kHz response in a different container, depth or channel count
    // and must load and play it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // At 48 kHz the response has 4800 frames, 96 of them silence, so the check below asks that
        // at least 91 are trimmed.
        const auto h = cabinetResponse(rate, c.channels);
        const auto file = temp.dir.getChildFile(c.name);
        ASSERT_TRUE(writeAudio(file, h, rate, c.bits, c.aiff));
        juce::String error;
        const auto impulse = orx::UserImpulse::fromFile(file, error);
        ASSERT_TRUE(impulse.has_value()) << error;
        EXPECT_EQ(impulse->name, juce::String(c.name));
        EXPECT_EQ(impulse->samples.getNumChannels(), c.channels);
        // The 2 ms of silence before the response is trimmed.
        EXPECT_LT(impulse->samples.getNumSamples(), h.getNumSamples() - 90);

        // The expectation comes from the loaded, trimmed samples, so this compares playback with
        // what was loaded rather than with the file.
        const auto expected = expectedAtOwnRate(impulse->samples, rate);
        // 8192 frames hold the whole response, under 4800 frames, with room for any tail.
        const auto [left, right] = impulseThrough(*impulse, rate, 8192);
        EXPECT_LT(errorDecibels(left, expected[0]), -100.0);
        // A mono response plays on both sides, so right is compared with channel 0 unless there is
        // a second channel.
        EXPECT_LT(errorDecibels(right, expected[c.channels == 2 ? 1 : 0]), -100.0);
    }
}

TEST(UserCabinet, ResponsesAtOtherRatesSoundAsTheSameResponse)
{
    // The same continuous response at its file's rate, played at a 48 kHz host: what plays is the
    // response resampled (within -100 dB), and at its resonances, across the band a cabinet
    // passes, it is as loud as the 48 kHz file within 0.1 dB (between them each file holds its
    // own sampling's aliases of the response's onset).
    constexpr double host = 48000.0;
    // A single-bin DFT at `frequency`, read at the host rate, in dB of the summed magnitude.
    const auto magnitudeAt = [](const std::vector<float>& h, double frequency) {
        std::complex<double> sum;
        for (std::size_t i = 0; i < h.size(); ++i)
            sum += static_cast<double>(h[i]) * std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * frequency * i / host);
        return 20.0 * std::log10(std::abs(sum));
    };
    juce::String error;
    // Unquantised, so each rate's file samples exactly the same continuous shape.
    const auto reference = orx::UserImpulse::make("48k", host, cabinetResponse(host, 1, 0.1, false), error);
    ASSERT_TRUE(reference.has_value());
    const auto referenceOut = impulseThrough(*reference, host, 8192).first;
    // 22050 and 384000 Hz are the ends of the accepted range; even at 22050 Hz the 7000 Hz
    // resonance lies below half the rate, so every file holds all four resonances.
    for (const double rate : { 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE(rate);
        const auto impulse = orx::UserImpulse::make("other", rate, cabinetResponse(rate, 1, 0.1, false), error);
        ASSERT_TRUE(impulse.has_value()) << error;
        const auto out = impulseThrough(*impulse, host, 8192).first;

        // The scaled response at its own rate, resampled to the host by amp::resampleImpulse, is
        // what playback must match within -100 dB.
        const auto ownRate = expectedAtOwnRate(impulse->samples, rate);
        const auto resampled =
            amp::resampleImpulse({ ownRate[0].data() }, static_cast<int>(ownRate[0].size()), rate, host);
        EXPECT_LT(errorDecibels(out, resampled[0]), -100.0);

        // The four test frequencies are exactly the resonances in cabinetResponse.
        for (const double f : { 110.0, 1800.0, 3900.0, 7000.0 })
            EXPECT_NEAR(magnitudeAt(out, f), magnitudeAt(referenceOut, f), 0.1) << f << " Hz";
    }
}

TEST(UserCabinet, StereoResponsePlaysItsFirstChannelLeftAndItsSecondRight)
{
    // The response starts at sample 0 with no leading silence, so the echo should stay 20 samples
    // after the first impulse.
    juce::AudioBuffer<float> h(2, 64);
    h.clear();
    h.setSample(0, 0, 0.5f);  // left: the impulse itself
    h.setSample(1, 0, 0.25f); // right: a quieter impulse and an echo 20 samples later
    h.setSample(1, 20, 0.25f);
    juce::String error;
    const auto impulse = orx::UserImpulse::make("pair", 48000.0, h, error);
    ASSERT_TRUE(impulse.has_value());
    const auto [left, right] = impulseThrough(*impulse, 48000.0, 512);
    const auto expected = expectedAtOwnRate(impulse->samples, 48000.0);
    EXPECT_LT(errorDecibels(left, expected[0]), -100.0);
    EXPECT_LT(errorDecibels(right, expected[1]), -100.0);
    // One scale serves both channels, so the two equal right-hand taps come out equal, and left
    // has nothing at sample 20.
    EXPECT_NEAR(right[20], right[0], 1e-6f);
    EXPECT_NEAR(left[20], 0.0f, 1e-6f);
}

TEST(UserCabinet, WhatCannotBeACabinetIsRefusedWithTheReasonAndChangesNothing)
{
    TempFolder temp;
    const auto write = [&](const char* name, const juce::AudioBuffer<float>& samples, double rate, int bits) {
        const auto file = temp.dir.getChildFile(name);
        EXPECT_TRUE(writeAudio(file, samples, rate, bits));
        return file;
    };
    // 4800 zero samples: a full-length file that holds no sound.
    juce::AudioBuffer<float> silent(1, 4800);
    silent.clear();
    auto notNumbers = cabinetResponse(48000.0, 1);
    // A single NaN at sample 300 in a 32-bit file.
    notNumbers.setSample(0, 300, std::numeric_limits<float>::quiet_NaN());
    // 10.05 s at 22050 Hz is 221602 frames, just over the 10-second limit.
    const auto tooLong = cabinetResponse(22050.0, 1, 10.05);
    const auto threeChannels = cabinetResponse(48000.0, 3);

    // A text file, an empty file and a folder all carry the .wav extension, so the refusal cannot
    // come from the name alone; missing.wav is never created.
    const auto text = temp.dir.getChildFile("notes.wav");
    text.replaceWithText("This is not a sound.");
    const auto empty = temp.dir.getChildFile("empty.wav");
    empty.create();
    const auto folder = temp.dir.getChildFile("folder.wav");
    folder.createDirectory();

    const struct
    {
        juce::File file;
        const char* reason;
    } cases[] = {
        { text, "cannot be used: not a WAV or AIFF file" },
        { empty, "cannot be used: not a WAV or AIFF file" },
        { write("silent.wav", silent, 48000.0, 16), "is silent" },
        { write("nan.wav", notNumbers, 48000.0, 32), "not numbers" },
        { write("long.wav", tooLong, 22050.0, 16), "longer than 10 seconds" },
        { write("three.wav", threeChannels, 48000.0, 16), "3 channels" },
        { folder, "is a folder" },
        { temp.dir.getChildFile("missing.wav"), "does not exist" },
    };

    ORXProcessor p;
    p.prepareToPlay(48000.0, 128);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFileName());
        // The state is taken before and after each refused load and must be byte-for-byte equal,
        // so a refusal leaves every setting and the cabinet as they were.
        juce::MemoryBlock before;
        p.getStateInformation(before);
        juce::String error;
        EXPECT_FALSE(p.loadUserCabinet(c.file, error));
        EXPECT_TRUE(error.contains(c.reason)) << error;
        EXPECT_TRUE(error.contains(c.file.getFileName())) << error;
        // The message names the file and the reason on a single line.
        EXPECT_FALSE(error.containsChar('\n'));
        juce::MemoryBlock after;
        p.getStateInformation(after);
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(p.getUserCabinetName().isEmpty());
    }

    // A sample rate outside what can be loaded.
    juce::String error;
    // UserImpulse::make applies the rate limit without a file, here at 8000 Hz, below 22050.
    EXPECT_FALSE(orx::UserImpulse::make("slow.wav", 8000.0, cabinetResponse(8000.0, 1), error).has_value());
    EXPECT_TRUE(error.contains("22050 to 384000 Hz")) << error;
}

// Renders the plucked string through a processor and returns the left channel.
std::vector<float> render(ORXProcessor& p, double rate, double seconds, int block = 256)
{
    const auto signal = orxtest::pluckedString(rate, seconds);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    std::vector<float> left;
    // Only whole blocks are played: 1 s at 48 kHz is 187 blocks of 256 (47872 samples) and the
    // last 128 are dropped.
    for (std::size_t start = 0; start + static_cast<std::size_t>(block) <= signal.size(); start += static_cast<std::size_t>(block))
    {
        // Clearing first leaves channel 1 silent; the signal goes into channel 0 only.
        buffer.clear();
        for (int i = 0; i < block; ++i)
            buffer.setSample(0, i, signal[start + static_cast<std::size_t>(i)]);
        p.processBlock(buffer, midi);
        for (int i = 0; i < block; ++i)
            left.push_back(buffer.getSample(0, i));
    }
    return left;
}

TEST(UserCabinet, TravelsInsideTheStateAndSoundsTheSameWithoutTheFile)
{
    TempFolder temp;
    const auto file = temp.dir.getChildFile("My Cab.wav");
    // A second of response that decays slowly enough to keep every sample.
    ASSERT_TRUE(writeAudio(file, cabinetResponse(48000.0, 2, 1.0, true, 0.08), 48000.0, 24));

    ORXProcessor original;
    juce::String error;
    ASSERT_TRUE(original.loadUserCabinet(file, error)) << error;
    ASSERT_TRUE(original.waitForUserCabinet());
    EXPECT_EQ(original.getUserCabinetName(), "My Cab.wav");
    // Loading a cabinet also switches the usercab parameter on.
    EXPECT_GT(original.value("usercab"), 0.5f);
    original.prepareToPlay(48000.0, 256);
    EXPECT_EQ(original.getActiveCab(), CabinetStage::userCabinet);
    EXPECT_EQ(original.getCabinetDisplayName(), "My Cab.wav");
    juce::MemoryBlock state;
    original.getStateInformation(state);
    // A second of stereo at 48 kHz stays under a megabyte.
    EXPECT_LT(state.getSize(), 1000000u);
    // The file is deleted, so the restored processor can get its response only from the saved
    // state.
    file.deleteFile();

    ORXProcessor restored;
    const auto started = std::chrono::steady_clock::now();
    // The restore call and the wait until the response plays are timed separately and printed, not
    // checked.
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(restored.waitForUserCabinet());
    const auto ready = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("state of %zu bytes with a 1 s stereo response: restored in %.1f ms, playing after %.1f ms\n",
                state.getSize(), took * 1000.0, ready * 1000.0);
    EXPECT_EQ(restored.getUserCabinetName(), "My Cab.wav");
    EXPECT_TRUE(restored.getUserCabinetProblem().isEmpty());
    restored.prepareToPlay(48000.0, 256);

    const auto a = render(original, 48000.0, 1.0);
    const auto b = render(restored, 48000.0, 1.0);
    ASSERT_EQ(a.size(), b.size());
    // Playback must be bit-identical, sample by sample, not merely close.
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]) << i;

    juce::MemoryBlock again;
    restored.getStateInformation(again);
    // Saving the restored processor must give back exactly the bytes it was restored from.
    EXPECT_TRUE(again == state);

    // A state without a user cabinet removes the loaded one.
    ORXProcessor plain;
    juce::MemoryBlock plainState;
    plain.getStateInformation(plainState);
    restored.setStateInformation(plainState.getData(), static_cast<int>(plainState.getSize()));
    EXPECT_TRUE(restored.getUserCabinetName().isEmpty());
    EXPECT_LT(restored.value("usercab"), 0.5f);
}

TEST(UserCabinet, DamagedResponseInAStateLeavesTheNamedBuiltInCabinetAndSaysWhy)
{
    ORXProcessor original;
    juce::String error;
    auto impulse = orx::UserImpulse::make("Cab.wav", 48000.0, cabinetResponse(48000.0, 1), error);
    ASSERT_TRUE(impulse.has_value());
    original.loadUserCabinet(std::move(*impulse));
    original.set("cab", 2.0f); // "DV-77 / SM57" underneath
    original.set("gain", 30.0f);
    juce::MemoryBlock state;
    original.getStateInformation(state);
    // JUCE's binary XML chunk is a 4-byte magic number, a 4-byte length, then the UTF-8 text with
    // a terminating zero, so 8 bytes are skipped at the start and 9 dropped in all.
    const auto text = juce::String::fromUTF8(static_cast<const char*>(state.getData()) + 8, static_cast<int>(state.getSize()) - 9);
    const int data = text.indexOf("<USERCAB");
    // If the opening tag is not found, indexOfChar gives -1 and content becomes 0, which the
    // assertion rejects.
    const int content = text.indexOfChar(data, '>') + 1;
    ASSERT_GT(content, 0);

    // Parses the damaged text again and wraps it as a binary chunk; text that fails to parse gives
    // an empty block, which the loop rejects before restoring.
    const auto chunkOf = [](const juce::String& xml) {
        juce::MemoryBlock bytes;
        juce::XmlDocument doc(xml);
        if (auto element = doc.getDocumentElement())
            juce::AudioProcessor::copyXmlToBinary(*element, bytes);
        return bytes;
    };
    // Picks whichever of A and B differs from the character at that spot, so the change always
    // alters the data.
    const auto changed = text[content + 100] == 'A' ? juce::String("B") : juce::String("A");
    const juce::String damaged[] = {
        text.substring(0, content + 100) + changed + text.substring(content + 101),    // one character changed
        text.substring(0, content + 400) + text.substring(text.indexOf("</USERCAB>")), // cut short
        text.replace("frames=\"", "frames=\"9"),                                      // wrong size
        text.replace("checksum=\"", "checksum=\"0"),                                  // wrong checksum
    };
    // Each damaged state must still restore the other settings (gain 30), leave no user cabinet,
    // report the built-in cabinet that plays instead, and make cab 2 active once prepared.
    for (const auto& xml : damaged)
    {
        ORXProcessor p;
        const auto bytes = chunkOf(xml);
        ASSERT_GT(bytes.getSize(), 0u);
        p.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
        EXPECT_FLOAT_EQ(p.value("gain"), 30.0f);
        EXPECT_TRUE(p.getUserCabinetName().isEmpty());
        EXPECT_TRUE(p.getUserCabinetProblem().contains("DV-77 / SM57")) << p.getUserCabinetProblem();
        p.prepareToPlay(48000.0, 128);
        EXPECT_EQ(p.getActiveCab(), 2);
        EXPECT_EQ(p.getCabinetDisplayName(), "DV-77 / SM57");
    }
}

// Processes exactly `samples` samples of the plucked string in blocks of 48.
void play(ORXProcessor& p, int samples)
{
    // Computed once for all calls; the index wraps around the one-second note.
    static const auto signal = orxtest::pluckedString(48000.0, 1.0);
    constexpr int block = 48;
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // Runs whole blocks of 48, so a count that is not a multiple of 48 is rounded up.
    for (int done = 0; done < samples; done += block)
    {
        buffer.clear();
        for (int i = 0; i < block; ++i)
            buffer.setSample(0, i, signal[static_cast<std::size_t>(done + i) % signal.size()]);
        p.processBlock(buffer, midi);
    }
}

TEST(UserCabinet, SwitchingFadesLikeTheBuiltInCabinets)
{
    ORXProcessor p;
    p.set("cab", 1.0f);
    p.prepareToPlay(48000.0, 64);
    // 2400 samples, 50 ms, of built-in cabinet 1 before anything switches.
    play(p, 2400);
    juce::String error;
    auto impulse = orx::UserImpulse::make("Cab.wav", 48000.0, cabinetResponse(48000.0, 1), error);
    ASSERT_TRUE(impulse.has_value());
    p.loadUserCabinet(std::move(*impulse));
    ASSERT_TRUE(p.waitForUserCabinet());
    // 10 ms out (480 samples), the switch at the next chunk, 10 ms back in.
    play(p, 480);
    EXPECT_EQ(p.getActiveCab(), 1);
    // After 480 samples the old cabinet has faded to zero and is still the active one.
    EXPECT_EQ(p.getCabFade(), 0.0f);
    play(p, 48);
    EXPECT_EQ(p.getActiveCab(), CabinetStage::userCabinet);
    // The switch comes at the next chunk: one block of 48 in, the fade is 48 / 480 = 0.1.
    EXPECT_NEAR(p.getCabFade(), 48.0f / 480.0f, 1e-5f);
    play(p, 480);
    EXPECT_EQ(p.getCabFade(), 1.0f);

    // A new response replaces the playing one the same way.
    auto second = orx::UserImpulse::make("Other.wav", 48000.0, cabinetResponse(48000.0, 2), error);
    ASSERT_TRUE(second.has_value());
    p.loadUserCabinet(std::move(*second));
    ASSERT_TRUE(p.waitForUserCabinet());
    play(p, 48);
    // The playing response fades out first: one block after the load the fade is 1 - 0.1 = 0.9.
    EXPECT_NEAR(p.getCabFade(), 1.0f - 48.0f / 480.0f, 1e-5f);
    // 1008 samples cover the remaining 432 of the fade out and all 480 of the fade in.
    play(p, 1008);
    EXPECT_EQ(p.getCabFade(), 1.0f);
    EXPECT_EQ(p.getActiveCab(), CabinetStage::userCabinet);
    EXPECT_EQ(p.getUserCabinetName(), "Other.wav");

    // Switched off, the built-in cabinet returns; cleared, the switch goes off.
    p.set("usercab", 0.0f);
    play(p, 1008);
    EXPECT_EQ(p.getActiveCab(), 1);
    p.set("usercab", 1.0f);
    play(p, 1008);
    EXPECT_EQ(p.getActiveCab(), CabinetStage::userCabinet);
    // Clearing the cabinet turns the usercab parameter off, and the built-in cabinet comes back.
    p.clearUserCabinet();
    EXPECT_LT(p.value("usercab"), 0.5f);
    play(p, 1008);
    EXPECT_EQ(p.getActiveCab(), 1);
}

// The same guitar through each cabinet at several host rates, with the master far below the
// limiter: the level stays within 0.1 dB of the level at 48 kHz.
TEST(UserCabinet, EveryCabinetSoundsEquallyLoudAtEveryHostRate)
{
    // Each level comes from a fresh processor: the mean-square level in dB of the left output over
    // its last three quarters, skipping the onset.
    const auto levelOf = [](int cab, double rate, const orx::UserImpulse* impulse) {
        ORXProcessor p;
        p.set("master", -40.0f);
        p.set("cab", static_cast<float>(cab));
        if (impulse != nullptr)
        {
            p.loadUserCabinet(*impulse);
            EXPECT_TRUE(p.waitForUserCabinet());
        }
        p.prepareToPlay(rate, 256);
        const auto out = render(p, rate, 1.0);
        double sum = 0.0;
        const auto from = out.size() / 4; // past the start
        for (std::size_t i = from; i < out.size(); ++i)
            sum += static_cast<double>(out[i]) * out[i];
        return 10.0 * std::log10(sum / static_cast<double>(out.size() - from));
    };
    juce::String error;
    // A 96 kHz stereo response, so 48 kHz and 44.1 kHz hosts resample it downward and 192 kHz
    // upward.
    const auto user = orx::UserImpulse::make("Cab.wav", 96000.0, cabinetResponse(96000.0, 2, 0.2, false), error);
    ASSERT_TRUE(user.has_value());
    // A host changing its rate: the response is resampled again for the new rate.
    {
        ORXProcessor p;
        p.set("master", -40.0f);
        p.loadUserCabinet(*user);
        ASSERT_TRUE(p.waitForUserCabinet());
        p.prepareToPlay(48000.0, 256);
        render(p, 48000.0, 0.2);
        // Preparing again at a new rate must leave the level within 0.01 dB of a processor
        // prepared only at 96 kHz.
        p.prepareToPlay(96000.0, 256);
        const auto out = render(p, 96000.0, 1.0);
        double sum = 0.0;
        for (std::size_t i = out.size() / 4; i < out.size(); ++i)
            sum += static_cast<double>(out[i]) * out[i];
        EXPECT_NEAR(10.0 * std::log10(sum / static_cast<double>(out.size() - out.size() / 4)), levelOf(1, 96000.0, &*user), 0.01);
    }
    // Cabinets 1 to 5 are built-in; pass 6 plays the user response on top of cab 1, and its 48 kHz
    // level is the reference for the other rates.
    for (int cab = 1; cab <= 6; ++cab)
    {
        const orx::UserImpulse* impulse = cab == 6 ? &*user : nullptr;
        const int choice = cab == 6 ? 1 : cab;
        const double at48 = levelOf(choice, 48000.0, impulse);
        for (const double rate : { 44100.0, 96000.0, 192000.0 })
            EXPECT_NEAR(levelOf(choice, rate, impulse), at48, 0.1) << (cab == 6 ? "user cabinet" : orx::cabinetNames[static_cast<std::size_t>(cab)]) << " at " << rate;
    }
}

} // namespace
