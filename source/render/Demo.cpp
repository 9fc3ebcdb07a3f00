#include "Demo.h"

#include "DemoPicture.h"
#include "Failure.h"
#include "Levels.h"
#include "ParameterTable.h"
#include "RenderJob.h"

#include "AudioFile.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace render
{

namespace
{

constexpr double twoPi = 6.283185307179586;

//==============================================================================
// The guitar.

// Standard tuning, low E to high E, in Hz.
constexpr std::array<double, 6> openStringHz { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63 };

// How a string is struck and how long it rings. Times are to -60 dB at the fundamental.
struct Touch
{
    double ringSeconds;      // while the note is held
    double pickBrightnessHz; // corner of the pick's noise burst: softer picking is darker
    float loopSmoothing;     // 0 (bright, long treble) to 0.5 (dull): the string's treble loss
};

// clang-format off
constexpr Touch openTouch  { 3.5,  5000.0, 0.30f };
constexpr Touch palmTouch  { 0.18, 1100.0, 0.50f };
// clang-format on

constexpr double releaseSeconds = 0.04;   // a fretting hand lifting off: -60 dB this fast
constexpr double pickPosition = 0.13;     // fraction of the string length from the bridge
constexpr double pickupPosition = 0.2;    // a bridge-ish pickup
constexpr double pickupResonanceHz = 4500.0; // pickup inductance against cable capacitance
constexpr double pickupResonanceQ = 1.4;
constexpr double dcBlockHz = 20.0;
constexpr float riffPeak = 0.45f;  // a humbucker into a DI box, hit hard
constexpr float velocityJitter = 0.08f;
constexpr double strumSecondsPerString = 0.012;

constexpr double tempoBpm = 120.0;
constexpr double eighth = 60.0 / tempoBpm / 2.0;
constexpr double sixteenth = eighth / 2.0;
constexpr double leadIn = 0.1;

struct Note
{
    double start;
    double end; // the fretting hand releases the string here
    int string; // 0 = low E
    int fret;
    float velocity;
    bool palmMuted;
};

struct Fretted
{
    int string;
    int fret;
};

// Deterministic noise: the riff is the same on every machine and every run.
class Noise
{
public:
    float next() noexcept // in [-1, 1)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<std::uint32_t>(state >> 40)) / 8388608.0f - 1.0f;
    }

private:
    std::uint64_t state = 0x4f5258363430ull;
};

// One plucked note by the extended Karplus-Strong model: a delay line one period long, closed
// through a two-tap loss filter, a first-order all-pass for the fractional part of the period,
// and a loop gain for the decay; excited by a low-passed noise burst combed at the pick
// position, and heard through a pickup comb.
void addPluck(std::vector<float>& out, double rate, const Note& note, Noise& noise)
{
    const Touch& touch = note.palmMuted ? palmTouch : openTouch;
    const double hz = openStringHz[static_cast<std::size_t>(note.string)] * std::pow(2.0, note.fret / 12.0);
    const double period = rate / hz;
    const double smoothing = touch.loopSmoothing; // the loss filter's delay in samples
    const int length = std::max(2, static_cast<int>(std::floor(period - smoothing - 0.1)));
    const double fraction = period - smoothing - length; // kept in [0.1, 1.1) for a smooth all-pass
    const auto allpass = static_cast<float>((1.0 - fraction) / (1.0 + fraction));
    const auto ringGain = static_cast<float>(std::pow(10.0, -3.0 / (touch.ringSeconds * hz)));
    const auto releaseGain = static_cast<float>(std::pow(10.0, -3.0 / (releaseSeconds * hz)));

    // The pick: a noise burst one period long, darker for a softer attack, with the notch
    // pattern of the pick position.
    std::vector<float> line(static_cast<std::size_t>(length));
    const auto burstCoeff = static_cast<float>(1.0 - std::exp(-twoPi * touch.pickBrightnessHz / rate));
    float lowPassed = 0.0f;
    for (auto& v : line)
    {
        lowPassed += burstCoeff * (noise.next() - lowPassed);
        v = lowPassed;
    }
    float mean = 0.0f;
    for (float v : line)
        mean += v;
    mean /= static_cast<float>(length);
    const int pickTap = std::max(1, static_cast<int>(std::lround(pickPosition * length)));
    std::vector<float> burst(line.size());
    for (int i = 0; i < length; ++i)
        burst[static_cast<std::size_t>(i)] =
            (line[static_cast<std::size_t>(i)] - mean) -
            (i >= pickTap ? line[static_cast<std::size_t>(i - pickTap)] - mean : 0.0f);
    line.swap(burst);

    const int pickupTap = std::max(1, static_cast<int>(std::lround(pickupPosition * period)));
    std::vector<float> heard(static_cast<std::size_t>(pickupTap), 0.0f);

    const auto first = static_cast<std::int64_t>(std::llround(note.start * rate));
    const auto released = static_cast<std::int64_t>(std::llround(note.end * rate));
    // After release the note falls by 60 dB per releaseSeconds; three of them is inaudible.
    const auto last = std::min(static_cast<std::int64_t>(out.size()),
                               released + static_cast<std::int64_t>(std::llround(3.0 * releaseSeconds * rate)));

    int position = 0;
    int heardPosition = 0;
    float previous = 0.0f;
    float allpassIn = 0.0f;
    float allpassOut = 0.0f;
    for (std::int64_t n = std::max<std::int64_t>(first, 0); n < last; ++n)
    {
        const float delayed = line[static_cast<std::size_t>(position)];
        const float lossFiltered = (1.0f - touch.loopSmoothing) * delayed + touch.loopSmoothing * previous;
        previous = delayed;
        const float tuned = allpass * lossFiltered + allpassIn - allpass * allpassOut;
        allpassIn = lossFiltered;
        allpassOut = tuned;
        line[static_cast<std::size_t>(position)] = (n < released ? ringGain : releaseGain) * tuned;
        position = position + 1 == length ? 0 : position + 1;

        const float older = heard[static_cast<std::size_t>(heardPosition)];
        heard[static_cast<std::size_t>(heardPosition)] = delayed;
        heardPosition = heardPosition + 1 == pickupTap ? 0 : heardPosition + 1;
        out[static_cast<std::size_t>(n)] += note.velocity * (delayed - older);
    }
}

// The riff, at 120 beats per minute in E minor.
std::vector<Note> riffNotes(Noise& noise)
{
    std::vector<Note> notes;
    const auto jitter = [&noise](float velocity) { return velocity * (1.0f + velocityJitter * noise.next()); };
    const auto single = [&](double start, Fretted f, double length, float velocity, bool palmMuted) {
        notes.push_back({ start, start + length, f.string, f.fret, jitter(velocity), palmMuted });
    };
    const auto strum = [&](double start, std::initializer_list<Fretted> chord, double length, float velocity) {
        double t = start;
        for (const auto& f : chord)
        {
            single(t, f, length - (t - start), velocity, false);
            t += strumSecondsPerString;
        }
    };

    // A single-note line walking up to the octave and back, in eighths.
    // clang-format off
    const std::array<std::pair<Fretted, int>, 12> line { {
        { { 0, 0 }, 1 }, { { 0, 3 }, 1 }, { { 1, 0 }, 1 }, { { 1, 1 }, 1 }, { { 1, 2 }, 2 }, { { 2, 0 }, 1 },
        { { 2, 2 }, 2 }, { { 2, 0 }, 1 }, { { 1, 2 }, 1 }, { { 1, 0 }, 1 }, { { 0, 3 }, 1 }, { { 0, 0 }, 3 },
    } };
    // clang-format on
    double t = leadIn;
    for (const auto& [fretted, eighths] : line)
    {
        single(t, fretted, eighths * eighth + 0.05, 1.0f, false);
        t += eighths * eighth;
    }

    // Power chords: E5, G5, A5.
    strum(t, { { 0, 0 }, { 1, 2 }, { 2, 2 } }, 4 * eighth, 0.8f);
    t += 4 * eighth;
    strum(t, { { 0, 3 }, { 1, 5 }, { 2, 5 } }, 2 * eighth, 0.8f);
    t += 2 * eighth;
    strum(t, { { 1, 0 }, { 2, 2 }, { 3, 2 } }, 2 * eighth, 0.8f);
    t += 2 * eighth;

    // Palm-muted sixteenths on the low E with accents (a) and chord stabs (G, A) that ring for
    // two sixteenths (.).
    const char* figure = "apppapppG.apA.pp";
    for (const char* step = figure; *step != '\0'; ++step, t += sixteenth)
    {
        switch (*step)
        {
        case 'a': single(t, { 0, 0 }, sixteenth, 0.95f, true); break;
        case 'p': single(t, { 0, 0 }, sixteenth, 0.7f, true); break;
        case 'G': strum(t, { { 0, 3 }, { 1, 5 }, { 2, 5 } }, 2 * sixteenth, 0.85f); break;
        case 'A': strum(t, { { 1, 0 }, { 2, 2 }, { 3, 2 } }, 2 * sixteenth, 0.85f); break;
        default: break;
        }
    }

    // The last E5, left to ring.
    strum(t, { { 0, 0 }, { 1, 2 }, { 2, 2 }, { 3, 4 } }, 1.6, 0.85f);

    // A string plays one note at a time: a new note on a string releases the one before.
    for (auto& note : notes)
        for (const auto& later : notes)
            if (later.string == note.string && later.start > note.start && later.start < note.end)
                note.end = later.start;
    return notes;
}

// Second-order low-pass (the RBJ cookbook's), in place.
void lowPass(std::vector<float>& signal, double rate, double hz, double q)
{
    const double w = twoPi * hz / rate;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - std::cos(w)) / 2.0 / a0;
    const double b1 = (1.0 - std::cos(w)) / a0;
    const double a1 = -2.0 * std::cos(w) / a0;
    const double a2 = (1.0 - alpha) / a0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (auto& v : signal)
    {
        const double x = v;
        const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        v = static_cast<float>(y);
    }
}

void blockDc(std::vector<float>& signal, double rate)
{
    const double pole = std::exp(-twoPi * dcBlockHz / rate);
    double x1 = 0.0, y1 = 0.0;
    for (auto& v : signal)
    {
        const double y = v - x1 + pole * y1;
        x1 = v;
        y1 = y;
        v = static_cast<float>(y);
    }
}

//==============================================================================
// Files.

void writeWav(const juce::File& file, const std::vector<float>& samples, double rate, int bits)
{
    const auto what = displayPath(file);
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream probe(temporary.getFile());
        if (probe.failedToOpen())
            throw fileFailure(what, "cannot write in its folder (" + probe.getStatus().getErrorMessage() + ")");
    }
    audiofile::Writer writer;
    if (!writer.open(temporary.getFile().getFullPathName().toStdString(), audiofile::Container::wav,
                     bits == 16 ? audiofile::Encoding::pcm16 : audiofile::Encoding::pcm24, rate, 1))
        throw fileFailure(what, "cannot write a WAV file (" + juce::String(writer.error()) + ")");
    const float* channels[] = { samples.data() };
    if (!writer.write(channels, static_cast<int>(samples.size())) || !writer.close())
        throw fileFailure(what, "writing failed (is the disk full?)");
    if (!temporary.overwriteTargetFileWithTemporary())
        throw fileFailure(what, "could not be moved into place");
}

void writePng(const juce::File& file, const juce::Image& image)
{
    const auto what = displayPath(file);
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream(temporary.getFile());
        if (stream.failedToOpen())
            throw fileFailure(what, "cannot write in its folder (" + stream.getStatus().getErrorMessage() + ")");
        juce::PNGImageFormat png;
        if (!png.writeImageToStream(image, stream) || !(stream.flush(), stream.getStatus().wasOk()))
            throw fileFailure(what, "writing failed (is the disk full?)");
    }
    if (!temporary.overwriteTargetFileWithTemporary())
        throw fileFailure(what, "could not be moved into place");
}

// The mean of the channels of a rendered file, for the picture.
std::vector<float> readMono(const juce::File& file)
{
    audiofile::Decoded decoded;
    std::string error;
    if (!audiofile::readWholeFile(file.getFullPathName().toStdString(), decoded, error))
        throw fileFailure(displayPath(file), "cannot read back the rendered file (" + juce::String(error) + ")");
    std::vector<float> mono(decoded.channels.front().size(), 0.0f);
    const float scale = 1.0f / static_cast<float>(decoded.channels.size());
    for (const auto& channel : decoded.channels)
        for (std::size_t i = 0; i < mono.size(); ++i)
            mono[i] += channel[i] * scale;
    return mono;
}

juce::String levelsText(double peakDecibels, double rmsDecibels)
{
    return "peak " + formatDecibels(peakDecibels) + " dBFS\nRMS " + formatDecibels(rmsDecibels) + " dBFS";
}

struct TableRow
{
    juce::String file;
    juce::String sound;
    double peak;
    double rms;
};

} // namespace

std::vector<float> makeDemoRiff(double sampleRate)
{
    Noise noise;
    const auto notes = riffNotes(noise);
    double end = 0.0;
    for (const auto& note : notes)
        end = std::max(end, note.end + 3.0 * releaseSeconds);
    std::vector<float> riff(static_cast<std::size_t>(std::ceil(end * sampleRate)), 0.0f);
    for (const auto& note : notes)
        addPluck(riff, sampleRate, note, noise);

    lowPass(riff, sampleRate, pickupResonanceHz, pickupResonanceQ);
    blockDc(riff, sampleRate);
    float peak = 0.0f;
    for (float v : riff)
        peak = std::max(peak, std::fabs(v));
    if (peak > 0.0f)
        for (auto& v : riff)
            v *= riffPeak / peak;
    return riff;
}

int runDemo(const juce::File& folder, const juce::StringArray& settings, bool quiet, bool showProgress)
{
    // Every sound first, so that a wrong --set stops the demo before anything is written.
    std::vector<RenderSettings> voices;
    for (const auto* name : orx::voiceNames)
    {
        RenderSettings renderSettings;
        renderSettings.sound = buildSound({ name, {}, {}, settings });
        renderSettings.showProgress = showProgress;
        voices.push_back(std::move(renderSettings));
    }

    if (folder.existsAsFile())
        throw fileFailure(displayPath(folder), "is a file, not a folder");
    if (!folder.isDirectory())
    {
        const auto made = folder.createDirectory();
        if (made.failed())
            throw fileFailure(displayPath(folder), "cannot create the folder (" + made.getErrorMessage() + ")");
    }

    const auto riff = makeDemoRiff(demoSampleRate);
    const auto di = folder.getChildFile("DI.wav");
    writeWav(di, riff, demoSampleRate, 24);

    std::vector<TableRow> table;
    std::vector<PictureTrack> tracks;
    LevelMeter diLevels;
    diLevels.add(riff.data(), riff.data(), static_cast<int>(riff.size()));
    table.push_back({ di.getFileName(), "the guitar, dry (DI)", diLevels.peakDecibels(), diLevels.rmsDecibels() });
    tracks.push_back({ "DI", "the guitar, dry", levelsText(diLevels.peakDecibels(), diLevels.rmsDecibels()), riff });

    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        const auto output = folder.getChildFile(juce::String(orx::voiceNames[v]) + ".wav");
        const auto result = renderFile(di, output, voices[v]);
        table.push_back({ output.getFileName(), result.voice + " through " + result.cabinet, result.peakDecibels,
                          result.rmsDecibels });
        tracks.push_back({ result.voice, result.cabinet, levelsText(result.peakDecibels, result.rmsDecibels),
                           readMono(output) });
    }

    const auto picture = folder.getChildFile("demo.png");
    writePng(picture, drawDemoPicture(tracks, demoSampleRate));

    if (!quiet)
    {
        std::printf("ORX640 demo in %s: a %.1f s guitar riff through each factory voice\n",
                    displayPath(folder).toRawUTF8(), static_cast<double>(riff.size()) / demoSampleRate);
        std::printf("  %-12s %-36s %9s %9s\n", "File", "Sound", "Peak dBFS", "RMS dBFS");
        for (const auto& row : table)
            std::printf("  %-12s %-36s %9s %9s\n", row.file.toRawUTF8(), row.sound.toRawUTF8(),
                        formatDecibels(row.peak).toRawUTF8(), formatDecibels(row.rms).toRawUTF8());
        std::printf("  %-12s %s\n", picture.getFileName().toRawUTF8(),
                    "waveform and long-term spectrum of each file");
    }
    return exitOk;
}

} // namespace render
