// The tuner's analysis: notes across the guitar's range at the common host rates, plain plucks
// and plucks whose upper partials are detuned, each within a cent once 200 ms have passed;
// silence and noise show no note. Also the note naming and the ring that carries the samples.
#include "amp/PitchDetector.h"
#include "GuitarSignals.h"
#include "amp/SampleRing.h"
#include "amp/TunerReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

// Analyses that end before 0.2 s are skipped. Every analysis after that must show the right note,
// within a cent.
constexpr double settleSeconds = 0.2;
constexpr double analysisInterval = 0.025; // how often the processor's analyser looks
// Samples arrive 256 at a time, and an analysis runs at the first block end that reaches each 25
// ms mark. At 48 kHz the marks fall every 1200 samples, so analyses run at block ends 1280, 2560,
// 3840 and so on.
constexpr int hostBlock = 256;

struct NoteCase
{
    const char* name;
    int midiNote;
    double cents; // how far the string is off the note
};

// clang-format off
constexpr NoteCase notes[] = {
    { "F#1",  30,   0.0 },  // eight-string low string, 46.2 Hz
    { "B1",   35,  -7.5 },  // seven-string low string
    { "E2",   40,  12.0 },
    { "A2",   45,   0.0 },
    { "D3",   50, -31.0 },
    { "G3",   55,   3.3 },
    { "B3",   59,  44.0 },
    { "E4",   64,   0.0 },
    { "A#4",  70, -18.0 },
    { "E5",   76,   6.0 },
    { "C#6",  85, -45.0 },
    { "E6",   88,   0.0 },  // 24th fret of the high E string, 1318.5 Hz
};
// clang-format on

// Partials of a stiff string, and worse: upper partials up to 25 cents off their harmonic places,
// over hiss at -60 dBFS.
const std::vector<double> detunedPartials{ 0.0, 4.0, -9.0, 14.0, 25.0, -12.0, 18.0, 22.0 };

struct Worst
{
    double error = 0.0; // cents, largest deviation after settling
    // This counts analyses after settling that showed a valid note, including analyses that showed
    // the wrong note.
    int readings = 0;
    int missing = 0; // analyses after settling that showed no note
};

// Feeds `seconds` of a pluck in host blocks and analyses every 25 ms, as the processor does.
Worst measure(double rate, const NoteCase& note, bool detuned, double seconds = 1.0)
{
    // prepare must come before any push, since it receives the host rate.
    amp::PitchDetector detector;
    detector.prepare(rate);
    guitar::Pluck p;
    // The pluck's frequency is taken the given number of cents away from the nominal note, so the
    // reading should show that same offset.
    p.frequency = guitar::noteFrequency(note.midiNote, note.cents);
    p.peak = 0.3;
    p.phaseSeed = note.midiNote * 0.11;
    if (detuned)
        p.partialCents = detunedPartials;
    // The pluck lasts seconds × rate samples, which is 48,000 samples for one second at 48 kHz.
    auto signal = guitar::pluck(p, rate, static_cast<std::size_t>(seconds * rate));
    if (detuned)
    {
        // and the pickup's hiss under it, 60 dB below full scale
        const auto hiss =
            guitar::humAndHiss(rate, signal.size(), -400.0, -60.0, static_cast<std::uint64_t>(note.midiNote));
        // With hum at -400 dB, as in the silence case below, only the hiss is added.
        for (std::size_t i = 0; i < signal.size(); ++i)
            signal[i] += hiss[i];
    }

    Worst worst;
    // The interval is truncated to whole samples. At 44.1 kHz, 0.025 × 44100 = 1102.5 becomes
    // 1102.
    const auto interval = static_cast<std::size_t>(analysisInterval * rate);
    std::size_t nextAnalysis = interval;
    for (std::size_t start = 0; start < signal.size(); start += hostBlock)
    {
        const auto n = std::min<std::size_t>(hostBlock, signal.size() - start);
        detector.push(signal.data() + start, static_cast<int>(n));
        // nextAnalysis advances by one interval per analysis, so each mark triggers at most one
        // analysis. A 256-sample block is shorter than the interval at every rate tested here: the
        // smallest interval is 551 samples, at 22.05 kHz.
        if (start + n < nextAnalysis)
            continue;
        nextAnalysis += interval;
        const auto estimate = detector.analyse();
        // Time is measured at the end of the block just pushed.
        if (static_cast<double>(start + n) / rate < settleSeconds)
            continue;
        const auto reading = amp::readingFor(estimate.frequency, 440.0);
        // An unpitched estimate and a frequency that cannot be named both count as missing, which
        // the tests require to be zero.
        if (!estimate.pitched || !reading.valid)
        {
            ++worst.missing;
            continue;
        }
        ++worst.readings;
        // The double modulo keeps the pitch class non-negative. The octave follows the MIDI
        // convention: note 40 gives 40 / 12 - 1 = 2, which is E2.
        const int expectedIndex = ((note.midiNote % 12) + 12) % 12;
        const int expectedOctave = note.midiNote / 12 - 1;
        if (reading.noteIndex != expectedIndex || reading.octave != expectedOctave)
        {
            // A wrong note is scored as a full octave, so the one-cent limit fails.
            worst.error = 1200.0; // the wrong note
            continue;
        }
        // The error is the distance from the string's own offset, not from zero. B3 at +44 cents
        // must read between 43 and 45 cents.
        worst.error = std::max(worst.error, std::fabs(reading.cents - note.cents));
    }
    return worst;
}

TEST(PitchDetector, EveryNoteWithinOneCentAfter200Milliseconds)
{
    std::printf(
        "[          ] worst deviation after 200 ms, cents (plain pluck / detuned partials over hiss)\n");
    std::printf("[          ] note    44.1 kHz        48 kHz          96 kHz\n");
    for (const auto& note : notes)
    {
        std::printf("[          ] %-5s", note.name);
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const bool detuned : { false, true })
            {
                const auto worst = measure(rate, note, detuned);
                // One second at one analysis every 25 ms, less the first 0.2 s, gives about 32
                // analyses. That is why more than 25 readings are required.
                EXPECT_EQ(worst.missing, 0) << note.name << " at " << rate << (detuned ? " detuned" : "");
                EXPECT_GT(worst.readings, 25) << note.name << " at " << rate;
                EXPECT_LE(worst.error, 1.0) << note.name << " at " << rate << (detuned ? " detuned" : "");
                std::printf("  %6.3f%s", worst.error, detuned ? "  " : " /");
            }
        }
        std::printf("\n");
    }
}

// The lowest, middle (E4) and highest notes are also checked at rates the table does not cover.
TEST(PitchDetector, RatesOutsideTheCommonThreeStillRead)
{
    for (const double rate : { 22050.0, 88200.0, 192000.0 })
        for (const auto& note : { notes[0], notes[7], notes[11] })
        {
            const auto worst = measure(rate, note, false);
            EXPECT_EQ(worst.missing, 0) << note.name << " at " << rate;
            EXPECT_LE(worst.error, 1.0) << note.name << " at " << rate;
        }
}

TEST(PitchDetector, AnalysisRateIsAWholeFractionOfTheHostRate)
{
    struct Case
    {
        double host;
        int decimation;
    };
    // The analysis rate is the host rate divided by a whole number. 48000 / 4 and 96000 / 8 both
    // give 12 kHz, 192000 / 17 gives about 11294 Hz, and 8 kHz and 11.025 kHz are not divided.
    for (const auto c : { Case{ 8000.0, 1 }, Case{ 11025.0, 1 }, Case{ 44100.0, 4 }, Case{ 48000.0, 4 },
                          Case{ 96000.0, 8 }, Case{ 192000.0, 17 } })
    {
        amp::PitchDetector d;
        d.prepare(c.host);
        EXPECT_EQ(d.getDecimation(), c.decimation) << c.host;
        EXPECT_DOUBLE_EQ(d.getAnalysisRate(), c.host / c.decimation);
    }
}

TEST(PitchDetector, SilenceAndNoiseShowNoNote)
{
    struct Case
    {
        const char* name;
        double humDecibels;
        double hissDecibels;
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Noise up to -6 dBFS, nearly full scale, must still show no note.
        for (const auto c : { Case{ "silence", -400.0, -400.0 }, Case{ "hiss -70 dBFS", -400.0, -70.0 },
                              Case{ "hiss -20 dBFS", -400.0, -20.0 }, Case{ "hiss -6 dBFS", -400.0, -6.0 } })
        {
            amp::PitchDetector detector;
            detector.prepare(rate);
            const auto signal = guitar::humAndHiss(rate, static_cast<std::size_t>(2.0 * rate), c.humDecibels,
                                                   c.hissDecibels, 7);
            int shown = 0;
            const auto interval = static_cast<std::size_t>(analysisInterval * rate);
            // Only whole 25 ms blocks are pushed, and each one is followed by an analysis. Any
            // remainder at the end is not used.
            for (std::size_t start = 0; start + interval <= signal.size(); start += interval)
            {
                detector.push(signal.data() + start, static_cast<int>(interval));
                shown += detector.analyse().pitched ? 1 : 0;
            }
            EXPECT_EQ(shown, 0) << c.name << " at " << rate;
        }
    }
}

TEST(PitchDetector, NoteDisappearsWhenTheStringIsStopped)
{
    const double rate = 48000.0;
    amp::PitchDetector detector;
    detector.prepare(rate);
    guitar::Pluck p;
    p.frequency = guitar::noteFrequency(45);
    auto signal = guitar::pluck(p, rate, static_cast<std::size_t>(0.5 * rate));
    // resize pads with zeros, so the signal drops to silence at 0.5 s.
    signal.resize(static_cast<std::size_t>(1.0 * rate), 0.0f); // stopped dead at 0.5 s
    const auto block = static_cast<std::size_t>(analysisInterval * rate);
    bool shownWhilePlaying = false;
    bool shownAfter = false;
    for (std::size_t start = 0; start + block <= signal.size(); start += block)
    {
        detector.push(signal.data() + start, static_cast<int>(block));
        const bool shown = detector.analyse().pitched;
        // Between 0.25 s and 0.5 s the note must show at least once. From 0.65 s on, 150 ms after
        // the stop, it must never show.
        if (start > signal.size() / 4 && start + block < signal.size() / 2)
            shownWhilePlaying = shownWhilePlaying || shown;
        if (start > static_cast<std::size_t>(0.65 * rate))
            shownAfter = shownAfter || shown;
    }
    EXPECT_TRUE(shownWhilePlaying);
    EXPECT_FALSE(shownAfter);
}

TEST(TunerReading, NamesNotesOctavesAndCents)
{
    struct Case
    {
        double frequency;
        double reference;
        const char* name;
        int octave;
        double cents;
    };
    // clang-format off
    const Case cases[] = {
        { 440.0,      440.0, "A",  4,   0.0 },
        { 46.2493,    440.0, "F#", 1,   0.0 },
        { 1318.5102,  440.0, "E",  6,   0.0 },
        { 261.6256,   440.0, "C",  4,   0.0 },
        { 246.9417,   440.0, "B",  3,   0.0 },
        { 82.4069 * std::pow(2.0, 12.0 / 1200.0), 440.0, "E", 2, 12.0 },
        { 440.0 * std::pow(2.0, -49.0 / 1200.0),  440.0, "A", 4, -49.0 },
        { 440.0 * std::pow(2.0,  51.0 / 1200.0),  440.0, "A#", 4, -49.0 },
        { 432.0,      432.0, "A",  4,   0.0 },
        { 440.0,      432.0, "A",  4,  1200.0 * std::log2(440.0 / 432.0) },
        { 440.0,      400.0, "A",  4,  1200.0 * std::log2(440.0 / 430.0) }, // reference limited to 430
        { 440.0,      std::nan(""), "A", 4, 0.0 },                           // a broken reference is 440
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // The reading rounds to the nearest note. A frequency 51 cents above A4 reads as A#4 at
        // -49 cents, and with a reference of 432 Hz, 440 Hz reads as A4 about 31.8 cents sharp.
        const auto r = amp::readingFor(c.frequency, c.reference);
        ASSERT_TRUE(r.valid) << c.frequency;
        EXPECT_STREQ(amp::noteName(r.noteIndex), c.name) << c.frequency;
        EXPECT_EQ(r.octave, c.octave) << c.frequency;
        EXPECT_NEAR(r.cents, c.cents, 0.01) << c.frequency;
    }
    // Zero, negative, NaN and infinite frequencies must all give an invalid reading.
    for (const double broken : { 0.0, -440.0, std::nan(""), HUGE_VAL })
        EXPECT_FALSE(amp::readingFor(broken, 440.0).valid) << broken;
}

TEST(SampleRing, CarriesSamplesInOrderBetweenTwoThreadsAndDropsWhenFull)
{
    // A requested capacity of 1000 is rounded up to 1024.
    amp::SampleRing ring(1000);
    EXPECT_EQ(ring.capacity(), 1024u);

    std::vector<float> block(64);
    std::size_t full = 0;
    for (int k = 0; k < 20; ++k)
    {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<float>(k * 64 + static_cast<int>(i));
        // write returns how many samples it stored. The 20 × 64 = 1280 samples offered fill 1024
        // slots, and the other 256 are refused and counted as dropped.
        full += ring.write(block.data(), block.size());
    }
    EXPECT_EQ(full, 1024u);
    EXPECT_EQ(ring.dropped(), 20u * 64u - 1024u);
    std::vector<float> out(2048);
    // The stored samples read back as 0 to 1023. A full ring therefore refuses new samples rather
    // than overwriting the oldest.
    ASSERT_EQ(ring.read(out.data(), out.size()), 1024u);
    for (std::size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(out[i], static_cast<float>(i));

    // A writer and a reader at the same time: every sample arrives once, in order.
    constexpr int total = 200000;
    std::atomic<bool> done{ false };
    std::thread writer(
        [&]
        {
            std::vector<float> chunk(37);
            int next = 0;
            while (next < total)
            {
                int n = 0;
                for (; n < 37 && next + n < total; ++n)
                    chunk[static_cast<std::size_t>(n)] = static_cast<float>(next + n);
                // Only the stored part counts as sent, so the next chunk starts where the refusal
                // began. This is why no sample is skipped.
                const auto stored = ring.write(chunk.data(), static_cast<std::size_t>(n));
                next += static_cast<int>(stored);
                // The writer yields when the ring is full, which lets the reader drain it.
                if (stored == 0)
                    std::this_thread::yield();
            }
            done.store(true);
        });
    // Refusals from the writer thread add to this count, which starts at the 256 refused earlier.
    const auto droppedBefore = ring.dropped();
    int expected = 0;
    while (expected < total)
    {
        // Whether the writer had finished is read before the ring, so an empty read after it
        // means nothing more is coming.
        const bool finished = done.load();
        // Each read takes at most 100 samples, fewer than the ring holds, so the reader often lags
        // and the writer is refused.
        const auto got = ring.read(out.data(), 100);
        for (std::size_t i = 0; i < got; ++i)
            ASSERT_EQ(out[i], static_cast<float>(expected++));
        if (got == 0 && finished)
            break;
    }
    writer.join();
    EXPECT_EQ(expected, total);
    // The drop count never decreases.
    EXPECT_GE(ring.dropped(), droppedBefore); // refusals are counted, never lost silently

    // discard empties the ring, so nothing is available afterwards.
    ring.write(block.data(), 10);
    ring.discard();
    EXPECT_EQ(ring.available(), 0u);
}

} // namespace
