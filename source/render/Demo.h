#pragma once

#include "Sound.h"

#include <juce_core/juce_core.h>

#include <vector>

// The built-in demo: a guitar riff made here, played through every factory voice.
namespace render
{

// Sample rate of the demo files.
inline constexpr double demoSampleRate = 48000.0;

// About ten seconds of a single-coil-ish electric guitar straight from the pickup, as a DI box
// records it: a plucked-string (Karplus-Strong) model plays a single-note line, three power
// chords and a palm-muted figure, and ends on a ringing chord. Peaks are at a pickup's typical
// 0.45 of full scale. The same samples come out every time.
std::vector<float> makeDemoRiff(double sampleRate);

// Writes DI.wav, one WAV per factory voice (with `settings` applied on top of each), and
// demo.png into `folder`, prints the table of files with their levels unless `quiet`, and
// returns the exit status.
int runDemo(const juce::File& folder, const juce::StringArray& settings, bool quiet, bool showProgress);

} // namespace render
