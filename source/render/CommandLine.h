#pragma once

#include "RenderJob.h"
#include "Sound.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// The orx640-render command line: what the user asked for, checked for form (files exist and
// values fit only later, when they are used).
namespace render
{

enum class Mode
{
    renderOne, // INPUT OUTPUT
    renderMany, // --out-dir DIR FILE...
    demo,      // --demo DIR
    saveSound, // --save-sound FILE alone: write the sound, render nothing
    list,
    help,
    version
};

struct Options
{
    Mode mode = Mode::renderOne;
    SoundRequest sound;
    ChannelChoice channel = ChannelChoice::first;
    int bitsPerSample = 24;
    std::optional<audiofile::Container> format; // --format; otherwise from OUTPUT's name, or WAV
    int jobs = 0;                               // --jobs; 0: one per processor core
    bool quiet = false;
    std::vector<juce::File> inputs;
    juce::File output;    // renderOne
    juce::File folder;    // renderMany: the output folder; demo: the demo folder
    juce::File saveSound; // --save-sound: where to write the sound rendered with
};

// Throws a usage Failure for an unknown option, a missing or malformed option value, or the
// wrong number of files.
Options parseCommandLine(const juce::StringArray& arguments);

// The file type to write: --format, else the output's extension (.flac), else WAV. Throws a
// usage Failure when --format and the output's name disagree, or for 32-bit float in FLAC.
audiofile::Container outputContainer(const Options& options);

// The number of files rendered at once: --jobs, or one per processor core.
int jobCount(const Options& options);

juce::String helpText();

} // namespace render
