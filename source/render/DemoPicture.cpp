/*
 * Draws the demo picture into an in-memory image. drawDemoPicture sizes the image from the track
 * count and draws the header. It then computes each track's long-term spectrum with
 * longTermSpectrum and draws one row per track: a label column, a waveform panel (drawWaveform)
 * and a spectrum panel (drawSpectrum). The spectrum panel turns its log-frequency axis into pixel
 * columns through spectrumPath and levelBetween, and rows after the first also show the first
 * track's spectrum as a faint reference. Every row shares one time scale, set by the longest
 * track, and the dB and frequency ranges below.
 */
#include "DemoPicture.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace render
{

namespace
{

// Geometry, in pixels.
constexpr int pictureWidth = 1600;
constexpr int margin = 24;
constexpr int headerHeight = 96;
constexpr int rowHeight = 190;
constexpr int rowGap = 14;
constexpr int labelWidth = 150;
constexpr int columnGap = 28;
constexpr int leftAxisWidth = 52;
constexpr int bottomAxisHeight = 22;
constexpr float waveformShare = 0.56f; // of the width right of the labels

// Axes.
constexpr double lowestHz = 40.0;
constexpr double highestHz = 20000.0;
constexpr float topDecibels = -20.0f;
constexpr float bottomDecibels = -120.0f;
constexpr float decibelStep = 20.0f;
constexpr int spectrumFftOrder = 13; // 8192 points: 5.9 Hz apart at 48 kHz

// Palette: the editor's ivory and amber on a dark panel.
const juce::Colour background { 0xff1b1a18 };
const juce::Colour panel { 0xff262420 };
const juce::Colour grid { 0xff3d3933 };
const juce::Colour ivory { 0xffefe6d2 };
const juce::Colour muted { 0xff9a9184 };
const juce::Colour amber { 0xffe6a23c };
const juce::Colour dry { 0xffb9c4c9 };

juce::Font font(float height, bool bold = false)
{
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height,
                      bold ? juce::Font::bold : juce::Font::plain);
}

void drawTickLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box,
                   juce::Justification justification)
{
    g.setColour(muted);
    g.setFont(font(12.0f));
    g.drawText(text, box, justification, false);
}

// Only the last tick carries the unit, so the axis names it once.
juce::String secondsLabel(int seconds, bool last)
{
    return juce::String(seconds) + (last ? " s" : "");
}

// Values of 1000 Hz and up are shown in thousands with a "k" suffix, keeping the crowded upper
// ticks short.
juce::String hertzLabel(double hz)
{
    return hz >= 1000.0 ? juce::String(hz / 1000.0, 0) + "k" : juce::String(hz, 0);
}

void drawWaveform(juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& signal, double rate,
                  double seconds, juce::Colour colour)
{
    // The left strip and bottom strip of the area hold the tick labels; only the remaining
    // rectangle is plotted in.
    const auto plot = area.withTrimmedLeft(leftAxisWidth).withTrimmedBottom(bottomAxisHeight);
    g.setColour(panel);
    g.fillRect(plot);

    // Maps +1 to the top edge and -1 to the bottom edge of the plot, with 0 in the middle.
    const auto yOf = [&](float amplitude) {
        return static_cast<float>(plot.getY()) + (1.0f - amplitude) * 0.5f * static_cast<float>(plot.getHeight());
    };
    const auto xOfSeconds = [&](double t) {
        // Uses the shared length `seconds`, not this track's, so a shorter track ends before the
        // right edge.
        return static_cast<float>(plot.getX() + t / seconds * plot.getWidth());
    };

    g.setColour(grid);
    for (const float a : { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f })
        g.drawHorizontalLine(juce::roundToInt(yOf(a)), static_cast<float>(plot.getX()),
                             static_cast<float>(plot.getRight()));
    const int wholeSeconds = static_cast<int>(std::floor(seconds));
    for (int s = 0; s <= wholeSeconds; ++s)
        g.drawVerticalLine(juce::roundToInt(xOfSeconds(s)), static_cast<float>(plot.getY()),
                           static_cast<float>(plot.getBottom()));

    // Each pixel column shows the range of the samples that fall into it.
    g.setColour(colour);
    // With a 733-pixel plot, 10 s at 48 kHz gives about 654.8 samples per pixel.
    const double samplesPerPixel = seconds * rate / plot.getWidth();
    for (int x = 0; x < plot.getWidth(); ++x)
    {
        const auto from = static_cast<std::size_t>(x * samplesPerPixel);
        // The extra sample overlaps the next column, so neighbouring bars touch; the min stops at
        // the track's end, and columns past it get from >= to and are skipped.
        const auto to = std::min(signal.size(), static_cast<std::size_t>((x + 1) * samplesPerPixel) + 1);
        if (from >= to)
            continue;
        const auto [low, high] = std::minmax_element(signal.begin() + static_cast<std::ptrdiff_t>(from),
                                                     signal.begin() + static_cast<std::ptrdiff_t>(to));
        // Clamping draws any sample beyond full scale at the panel edge instead of outside it.
        const float top = yOf(juce::jlimit(-1.0f, 1.0f, *high));
        const float bottom = yOf(juce::jlimit(-1.0f, 1.0f, *low));
        // At least one pixel tall, so silence still shows as a line at zero.
        g.fillRect(juce::Rectangle<float>(static_cast<float>(plot.getX() + x), top, 1.0f, std::max(1.0f, bottom - top)));
    }

    for (const float a : { -1.0f, 0.0f, 1.0f })
        drawTickLabel(g, a > 0.0f ? "+1" : (a < 0.0f ? "-1" : "0"),
                      { static_cast<float>(area.getX()), yOf(a) - 8.0f, leftAxisWidth - 8.0f, 16.0f },
                      juce::Justification::centredRight);
    for (int s = 0; s <= wholeSeconds; ++s)
        drawTickLabel(g, secondsLabel(s, s == wholeSeconds),
                      { xOfSeconds(s) - 20.0f, static_cast<float>(plot.getBottom() + 3), 40.0f, 16.0f },
                      juce::Justification::centredTop);
}

// The level at a pixel column: the mean power of the bins it covers, or, where the bins are
// wider than a pixel, the level interpolated between the two nearest bins.
float levelBetween(const std::vector<float>& spectrum, double binHz, double fromHz, double toHz)
{
    // Column edges expressed in bin units, possibly fractional.
    const double from = fromHz / binHz;
    const double to = toHz / binHz;
    const auto lastBin = static_cast<double>(spectrum.size() - 1);
    // The column is narrower than one bin. At 48 kHz with 8192 points and a 537-pixel spectrum
    // plot, this holds below roughly 500 Hz.
    if (to - from < 1.0)
    {
        // k is the column's centre in bins, clamped to the spectrum; t is its fraction between the
        // two neighbouring bins.
        const double k = juce::jlimit(0.0, lastBin, 0.5 * (from + to));
        const auto below = static_cast<std::size_t>(std::floor(k));
        const auto above = std::min(below + 1, spectrum.size() - 1);
        const auto t = static_cast<float>(k - std::floor(k));
        return spectrum[below] + t * (spectrum[above] - spectrum[below]);
    }
    double power = 0.0;
    int count = 0;
    // Averages power rather than dB over the bins inside the column, so a loud bin is not diluted
    // by the quiet ones around it.
    for (auto k = static_cast<std::size_t>(std::ceil(from)); k <= static_cast<std::size_t>(std::min(to, lastBin)); ++k)
    {
        power += std::pow(10.0, spectrum[k] / 10.0);
        ++count;
    }
    // No bin lies inside, as when the column starts past the last bin; the level then reads as the
    // bottom of the axis.
    return count > 0 ? static_cast<float>(10.0 * std::log10(power / count)) : bottomDecibels;
}

juce::Path spectrumPath(juce::Rectangle<int> plot, const std::vector<float>& spectrum, double binHz)
{
    juce::Path path;
    // The axis spans a ratio of 500, from 40 Hz to 20 kHz.
    const double ratio = highestHz / lowestHz;
    for (int x = 0; x <= plot.getWidth(); ++x)
    {
        // Each column x covers half a pixel either side on the log axis, so width + 1 points are
        // computed, one per edge pixel included.
        const double fromHz = lowestHz * std::pow(ratio, (x - 0.5) / plot.getWidth());
        const double toHz = lowestHz * std::pow(ratio, (x + 0.5) / plot.getWidth());
        // Clamped to the axis range so the curve and its fill stay within the plot.
        const float level = juce::jlimit(bottomDecibels, topDecibels, levelBetween(spectrum, binHz, fromHz, toHz));
        const float y = static_cast<float>(plot.getY()) +
                        (topDecibels - level) / (topDecibels - bottomDecibels) * static_cast<float>(plot.getHeight());
        const auto px = static_cast<float>(plot.getX() + x);
        if (x == 0)
            path.startNewSubPath(px, y);
        else
            path.lineTo(px, y);
    }
    return path;
}

void drawSpectrum(juce::Graphics& g, juce::Rectangle<int> area, const std::vector<float>& spectrum,
                  const std::vector<float>* reference, double binHz, juce::Colour colour)
{
    const auto plot = area.withTrimmedLeft(leftAxisWidth).withTrimmedBottom(bottomAxisHeight);
    g.setColour(panel);
    g.fillRect(plot);

    const auto xOfHz = [&](double hz) {
        // Log frequency axis: 1 kHz sits at log(25) / log(500), about 0.52 of the width.
        return static_cast<float>(plot.getX() + std::log(hz / lowestHz) / std::log(highestHz / lowestHz) * plot.getWidth());
    };
    const auto yOfDecibels = [&](float db) {
        return static_cast<float>(plot.getY()) +
               (topDecibels - db) / (topDecibels - bottomDecibels) * static_cast<float>(plot.getHeight());
    };

    g.setColour(grid);
    const double gridHz[] = { 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };
    for (const double hz : gridHz)
        g.drawVerticalLine(juce::roundToInt(xOfHz(hz)), static_cast<float>(plot.getY()),
                           static_cast<float>(plot.getBottom()));
    // Grid lines at -20, -40 and so on down to -120 dB; the steps are exact in float, so the last
    // one is reached.
    for (float db = topDecibels; db >= bottomDecibels; db -= decibelStep)
        g.drawHorizontalLine(juce::roundToInt(yOfDecibels(db)), static_cast<float>(plot.getX()),
                             static_cast<float>(plot.getRight()));

    {
        // The clip is restored when this block ends, so the tick labels drawn afterwards can sit
        // outside the plot.
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(plot);
        if (reference != nullptr)
        {
            g.setColour(dry.withAlpha(0.55f));
            g.strokePath(spectrumPath(plot, *reference, binHz), juce::PathStrokeType(1.0f));
        }
        auto curve = spectrumPath(plot, spectrum, binHz);
        // The copy is closed down to the bottom corners to make the translucent fill under the
        // stroked curve.
        auto filled = curve;
        filled.lineTo(static_cast<float>(plot.getRight()), static_cast<float>(plot.getBottom()));
        filled.lineTo(static_cast<float>(plot.getX()), static_cast<float>(plot.getBottom()));
        filled.closeSubPath();
        g.setColour(colour.withAlpha(0.18f));
        g.fillPath(filled);
        g.setColour(colour);
        g.strokePath(curve, juce::PathStrokeType(1.6f));
    }

    for (float db = topDecibels; db >= bottomDecibels; db -= decibelStep)
        drawTickLabel(g, juce::String(juce::roundToInt(db)) + (db == topDecibels ? " dB" : ""),
                      { static_cast<float>(area.getX()), yOfDecibels(db) - 8.0f, leftAxisWidth - 8.0f, 16.0f },
                      juce::Justification::centredRight);
    // The last tick, at 20 kHz, sits on the right edge; it carries the unit and is right-justified
    // so its label stays inside the area.
    for (const double hz : gridHz)
        drawTickLabel(g, hertzLabel(hz) + (hz == gridHz[std::size(gridHz) - 1] ? " Hz" : ""),
                      { xOfHz(hz) - 24.0f, static_cast<float>(plot.getBottom() + 3), 48.0f, 16.0f },
                      hz == gridHz[std::size(gridHz) - 1] ? juce::Justification::centredRight
                                                          : juce::Justification::centredTop);
}

} // namespace

std::vector<float> longTermSpectrum(const std::vector<float>& signal, int fftOrder)
{
    // A hop of half a frame gives the half-overlap.
    const int size = 1 << fftOrder;
    const int hop = size / 2;
    juce::dsp::FFT fft(fftOrder);

    std::vector<float> window(static_cast<std::size_t>(size));
    double windowSum = 0.0;
    for (int i = 0; i < size; ++i)
    {
        // Hann window.
        window[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(6.283185307179586 * i / size));
        windowSum += window[static_cast<std::size_t>(i)];
    }
    // A sine of amplitude A peaks at A * windowSum / 2 in its bin.
    const double toAmplitude = 2.0 / windowSum;

    const int bins = size / 2 + 1;
    std::vector<double> power(static_cast<std::size_t>(bins), 0.0);
    // JUCE's frequency-only transform works in place and needs twice the FFT size of room.
    std::vector<float> frame(static_cast<std::size_t>(2 * size));
    int frames = 0;
    const auto length = static_cast<int>(signal.size());
    // The frames == 0 test makes one zero-padded frame even when the signal is shorter than a
    // frame. Ten seconds at 48 kHz (480000 samples) gives 116 frames, the last starting at 471040.
    for (int start = 0; frames == 0 || start + size <= length; start += hop)
    {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size && start + i < length; ++i)
            frame[static_cast<std::size_t>(i)] =
                signal[static_cast<std::size_t>(start + i)] * window[static_cast<std::size_t>(i)];
        // Only the non-negative frequencies are computed; their magnitudes land in the first size
        // / 2 + 1 entries.
        fft.performFrequencyOnlyForwardTransform(frame.data(), true);
        for (int k = 0; k < bins; ++k)
        {
            const double amplitude = frame[static_cast<std::size_t>(k)] * toAmplitude;
            power[static_cast<std::size_t>(k)] += amplitude * amplitude;
        }
        ++frames;
    }

    std::vector<float> decibels(static_cast<std::size_t>(bins));
    constexpr double floorPower = 1.0e-20; // -200 dB: silence stays finite
    for (int k = 0; k < bins; ++k)
        decibels[static_cast<std::size_t>(k)] =
            static_cast<float>(10.0 * std::log10(power[static_cast<std::size_t>(k)] / frames + floorPower));
    return decibels;
}

juce::Image drawDemoPicture(const std::vector<PictureTrack>& tracks, double sampleRate)
{
    const int rows = static_cast<int>(tracks.size());
    // For seven tracks: 96 + 7 * 190 + 6 * 14 + 24 = 1534 pixels tall.
    const int height = headerHeight + rows * rowHeight + (rows - 1) * rowGap + margin;
    juce::Image image(juce::Image::RGB, pictureWidth, height, true);
    juce::Graphics g(image);
    g.fillAll(background);

    // Starting at 1 keeps `seconds` above zero even when every track is empty, so the waveform's
    // time mapping never divides by zero.
    std::size_t longest = 1;
    for (const auto& track : tracks)
        longest = std::max(longest, track.mono.size());
    const double seconds = static_cast<double>(longest) / sampleRate;

    const auto content = juce::Rectangle<int>(0, 0, pictureWidth, height).reduced(margin, 0);
    const int plotsLeft = content.getX() + labelWidth;
    const int plotsWidth = content.getRight() - plotsLeft;
    // Here 1552 - 150 = 1402 pixels are shared: 785 go to the waveform, and after the 28-pixel gap
    // 589 go to the spectrum.
    const int waveformWidth = juce::roundToInt(static_cast<float>(plotsWidth) * waveformShare);
    const int spectrumLeft = plotsLeft + waveformWidth + columnGap;
    const int spectrumWidth = content.getRight() - spectrumLeft;

    g.setColour(ivory);
    g.setFont(font(24.0f, true));
    g.drawText("ORX640 demo: one guitar riff through each factory voice", content.getX(), 16, content.getWidth(), 30,
               juce::Justification::centredLeft);
    g.setColour(muted);
    g.setFont(font(14.0f));
    g.drawText("Waveform: mean of left and right, amplitude against time in seconds", plotsLeft + leftAxisWidth, 62,
               waveformWidth - leftAxisWidth, 20, juce::Justification::centredLeft);
    g.drawText("Long-term spectrum: dB against frequency in Hz; grey line: the dry guitar",
               spectrumLeft + leftAxisWidth, 62, spectrumWidth - leftAxisWidth, 20, juce::Justification::centredLeft);

    std::vector<std::vector<float>> spectra;
    for (const auto& track : tracks)
        spectra.push_back(longTermSpectrum(track.mono, spectrumFftOrder));
    // Hz per bin: 48000 / 8192 is about 5.86 Hz.
    const double binHz = sampleRate / (1 << spectrumFftOrder);

    for (int r = 0; r < rows; ++r)
    {
        const auto& track = tracks[static_cast<std::size_t>(r)];
        const int top = headerHeight + r * (rowHeight + rowGap);
        // The reference row is drawn in the dry colour, every voice in amber.
        const auto colour = r == 0 ? dry : amber;

        g.setColour(r == 0 ? dry : ivory);
        g.setFont(font(22.0f, true));
        g.drawText(track.title, content.getX(), top + 8, labelWidth - 8, 28, juce::Justification::centredLeft);
        g.setColour(muted);
        g.setFont(font(13.0f));
        g.drawFittedText(track.subtitle, content.getX(), top + 38, labelWidth - 12, 20,
                         juce::Justification::topLeft, 1);
        g.drawFittedText(track.levels, content.getX(), top + 62, labelWidth - 12, 40,
                         juce::Justification::topLeft, 2);

        drawWaveform(g, { plotsLeft, top, waveformWidth, rowHeight }, track.mono, sampleRate, seconds, colour);
        // Rows after the first get the first track's spectrum as their reference line; row 0 gets
        // none.
        drawSpectrum(g, { spectrumLeft, top, spectrumWidth, rowHeight }, spectra[static_cast<std::size_t>(r)],
                     r == 0 ? nullptr : &spectra.front(), binHz, colour);
    }
    return image;
}

} // namespace render
