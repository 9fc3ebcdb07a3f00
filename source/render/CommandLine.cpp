/*
 * Turns the program's argument list into an Options value, checking only its form, and derives
 * from a parsed Options the output file type and how many files render at once. parseCommandLine
 * walks the arguments once, collecting positional file names and option values, then chooses a
 * mode in a fixed priority: help, version, list, demo, out-dir, save-sound alone, and finally one
 * INPUT and one OUTPUT. Every problem is thrown as a usage Failure, either by the small value
 * parsers in the anonymous namespace or by the mode checks at the end. outputContainer and
 * jobCount read the Options that parseCommandLine returns, so they are called after it; helpText
 * only supplies the --help text.
 */
#include "CommandLine.h"

#include "Failure.h"

#include <algorithm>

namespace render
{

namespace
{

// Options is taken by value, so the caller's copy is left alone and the changed copy is returned,
// letting every mode exit be a single return.
Options withMode(Options options, Mode mode)
{
    options.mode = mode;
    return options;
}

// A relative path is resolved against the working directory at the moment of parsing, so later
// directory changes do not move it.
juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Case and surrounding spaces are ignored: " Left " trims and lowers to "left" and picks the first
// channel; anything else, such as "both", throws with the original text in the message.
ChannelChoice parseChannel(const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "first" || word == "left" || word == "1")
        return ChannelChoice::first;
    if (word == "second" || word == "right" || word == "2")
        return ChannelChoice::second;
    if (word == "mix")
        return ChannelChoice::mix;
    throw usageFailure("--channel " + text, "expected first, second or mix");
}

// "32", "32f" and "float" all give 32, and outputContainer treats 32 as float samples; other
// depths such as "8" throw here, before any file is touched.
int parseBits(const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "16")
        return 16;
    if (word == "24")
        return 24;
    if (word == "32" || word == "32f" || word == "float")
        return 32;
    throw usageFailure("--bits " + text, "expected 16, 24 or 32 (32-bit float)");
}

audiofile::Container parseFormat(const juce::String& text)
{
    const auto word = text.trim().toLowerCase();
    if (word == "wav")
        return audiofile::Container::wav;
    if (word == "flac")
        return audiofile::Container::flac;
    throw usageFailure("--format " + text, "expected wav or flac");
}

// Files rendered at once: at least one, and no more than a machine could sensibly run.
constexpr int mostJobs = 1024;

int parseJobs(const juce::String& text)
{
    const auto word = text.trim();
    // The four-digit cap keeps getIntValue far from overflow, and containsOnly rejects signs, so
    // "-1" and "+4" fail; "0004" passes and gives 4, while "5000" passes these checks but fails
    // the range test below.
    if (word.containsOnly("0123456789") && word.isNotEmpty() && word.length() <= 4)
    {
        const int jobs = word.getIntValue();
        if (jobs >= 1 && jobs <= mostJobs)
            return jobs;
    }
    throw usageFailure("--jobs " + text, "expected a number of files to render at once, 1 to " + juce::String(mostJobs));
}

} // namespace

// Options are taken in any order and may follow or precede files; a repeated value option keeps
// its last value, except --set, which collects every value in order.
Options parseCommandLine(const juce::StringArray& arguments)
{
    Options options;
    juce::StringArray files;
    bool wantsList = false;
    bool wantsHelp = false;
    bool wantsVersion = false;
    bool hasOutDir = false;
    bool hasDemo = false;

    for (int i = 0; i < arguments.size(); ++i)
    {
        auto argument = arguments[i];
        // After "--" every remaining argument is a file, even one that starts with '-', and option
        // parsing stops.
        if (argument == "--")
        {
            for (++i; i < arguments.size(); ++i)
                files.add(arguments[i]);
            break;
        }
        // A lone "-" and an empty string count as file names, not options; the empty one is
        // rejected later with its own message.
        if (!argument.startsWith("-") || argument == "-")
        {
            files.add(argument);
            continue;
        }

        // "--name value" and "--name=value" are both accepted.
        juce::String name = argument;
        juce::String inlineValue;
        bool hasInlineValue = false;
        // Only long options split at '=', and only at the first one: "--set=gain=30" gives name
        // "--set" and value "gain=30", while "-j=4" keeps the whole text as its name and is
        // rejected as unknown.
        if (argument.startsWith("--") && argument.containsChar('='))
        {
            name = argument.upToFirstOccurrenceOf("=", false, false);
            inlineValue = argument.fromFirstOccurrenceOf("=", false, false);
            hasInlineValue = true;
        }
        // Without an inline value this consumes the next argument by advancing i, even one that
        // begins with '-', so it must be called only once the name has matched and at most once
        // per option.
        const auto value = [&]() -> juce::String {
            if (hasInlineValue)
                return inlineValue;
            if (i + 1 >= arguments.size())
                throw usageFailure(name, "needs a value (see --help)");
            return arguments[++i];
        };
        // A switch: true when `argument` is one of the two spellings; it takes no value.
        const auto isSwitch = [&](const char* shortName, const char* longName) {
            if (name != longName && (shortName == nullptr || name != shortName))
                return false;
            if (hasInlineValue)
                throw usageFailure(argument, "takes no value");
            return true;
        };

        if (isSwitch("-h", "--help"))
            wantsHelp = true;
        else if (isSwitch(nullptr, "--version"))
            wantsVersion = true;
        else if (isSwitch(nullptr, "--list"))
            wantsList = true;
        else if (isSwitch("-q", "--quiet"))
            options.quiet = true;
        else if (name == "--voice")
            options.sound.voice = value();
        else if (name == "--sound")
            options.sound.soundFile = value();
        else if (name == "--set")
            options.sound.settings.add(value());
        else if (name == "--ir")
            options.sound.impulseFile = value();
        else if (name == "--quality")
            options.sound.quality = value();
        else if (name == "--save-sound")
            options.saveSound = fileFromArgument(value());
        else if (name == "--channel")
            options.channel = parseChannel(value());
        else if (name == "--bits")
            options.bitsPerSample = parseBits(value());
        else if (name == "--format")
            options.format = parseFormat(value());
        else if (name == "--jobs" || name == "-j")
            options.jobs = parseJobs(value());
        else if (name == "--out-dir")
        {
            options.folder = fileFromArgument(value());
            hasOutDir = true;
        }
        else if (name == "--demo")
        {
            options.folder = fileFromArgument(value());
            hasDemo = true;
        }
        else
            throw usageFailure(argument, "unknown option (see --help)");
    }

    // These three outrank everything else, so "--help --demo DIR file.wav" returns help without
    // the demo or file checks below ever running.
    if (wantsHelp)
        return withMode(options, Mode::help);
    if (wantsVersion)
        return withMode(options, Mode::version);
    if (wantsList)
        return withMode(options, Mode::list);

    // The demo picks its own folder, input and voices, so any conflicting option is refused rather
    // than ignored; --set is the only sound option it accepts.
    if (hasDemo)
    {
        if (hasOutDir)
            throw usageFailure("--demo", "writes into its own folder; leave out --out-dir");
        if (!files.isEmpty())
            throw usageFailure("--demo", "makes its own guitar track; leave out the files");
        if (options.sound.voice.isNotEmpty() || options.sound.soundFile.isNotEmpty() || options.sound.impulseFile.isNotEmpty())
            throw usageFailure("--demo", "plays every factory voice; leave out --voice, --sound and --ir");
        if (options.saveSound != juce::File())
            throw usageFailure("--demo", "plays every factory voice; leave out --save-sound");
        return withMode(options, Mode::demo);
    }

    // Checked after the demo branch, which has already refused any files, so this only concerns
    // the render modes.
    for (const auto& f : files)
        if (f.isEmpty())
            throw usageFailure("\"\"", "an empty file name");

    // With --out-dir every file is an input and there is no OUTPUT argument; output names are
    // chosen later from the inputs.
    if (hasOutDir)
    {
        if (files.isEmpty())
            throw usageFailure("--out-dir", "no input files given");
        for (const auto& f : files)
            options.inputs.push_back(fileFromArgument(f));
        return withMode(options, Mode::renderMany);
    }

    // --save-sound without files writes only the sound; with files it is kept in options and the
    // render modes below also write it.
    if (files.isEmpty() && options.saveSound != juce::File())
        return withMode(options, Mode::saveSound);
    if (files.isEmpty())
        throw usageFailure("no files given", "usage: orx640-render [options] INPUT OUTPUT (see --help)");
    // The file-count errors name the offending argument: the lone file when OUTPUT is missing, the
    // third file when there are too many.
    if (files.size() == 1)
        throw usageFailure(files[0], "no OUTPUT given (usage: orx640-render [options] INPUT OUTPUT)");
    if (files.size() > 2)
        throw usageFailure(files[2], "one INPUT and one OUTPUT expected; for several files use --out-dir DIR FILE...");
    options.inputs.push_back(fileFromArgument(files[0]));
    options.output = fileFromArgument(files[1]);
    return withMode(options, Mode::renderOne);
}

// Only renderOne looks at a file name; renderMany uses --format or WAV. Without --format,
// "mix.flac" (named FLAC) gives FLAC and any other name gives WAV; with --format wav, "mix.flac"
// throws, while a name naming neither WAV nor FLAC never conflicts.
audiofile::Container outputContainer(const Options& options)
{
    auto container = options.format.value_or(audiofile::Container::wav);
    if (options.mode == Mode::renderOne)
    {
        const auto* named = audiofile::formatForExtension(options.output.getFileName().toStdString());
        const bool namedFlac = named != nullptr && juce::String(named->name) == "FLAC";
        const bool namedWav = named != nullptr && juce::String(named->name) == "WAV";
        if (!options.format)
            container = namedFlac ? audiofile::Container::flac : audiofile::Container::wav;
        else if ((namedFlac && container != audiofile::Container::flac) ||
                 (namedWav && container != audiofile::Container::wav))
            throw usageFailure(options.output.getFileName(),
                               juce::String("the name says ") + named->name + " but --format asks for " +
                                   audiofile::containerName(container));
    }
    // Any depth other than 32 is probed as 24-bit PCM, so only 32-bit float can fail here; that is
    // why the message names --bits 32.
    if (!audiofile::canWrite(container, options.bitsPerSample == 32 ? audiofile::Encoding::float32
                                                                      : audiofile::Encoding::pcm24))
        throw usageFailure("--bits 32", juce::String(audiofile::containerName(container)) +
                                            " holds 16- or 24-bit samples; write WAV for 32-bit float");
    return container;
}

// parseJobs never yields 0, so 0 here means --jobs was not given; max guards against a processor
// count below 1.
int jobCount(const Options& options)
{
    if (options.jobs > 0)
        return options.jobs;
    return std::max(1, juce::SystemStats::getNumCpus());
}

// A raw string literal, printed as it stands, so its line breaks and alignment are the output's.
juce::String helpText()
{
    return R"(orx640-render: ORX640 guitar amplifier, offline.

Runs a recorded guitar track (a DI or re-amp track) through the same ORX640 processor that the
VST3, LV2 and standalone plug-in use, and writes the amplified stereo result.

Usage:
  orx640-render [options] INPUT OUTPUT          render one file
  orx640-render [options] --out-dir DIR FILE... render several files into DIR
  orx640-render [--set ID=VALUE...] --demo DIR  make the built-in demo in DIR
  orx640-render [sound] --save-sound FILE       write a sound file and render nothing
  orx640-render --list                          voices, cabinets, qualities and parameters
  orx640-render --help | --version

Input:
  WAV (8 to 32-bit integer, 32 or 64-bit float, extensible), AIFF, FLAC, Ogg Vorbis, Opus
  or MP3; mono or stereo, 8000 to 384000 Hz. A damaged file, or one cut short, is refused
  rather than rendered in part.
  Like the plug-in, ORX640 amplifies one guitar channel:
  --channel first|second|mix  which channel of a stereo file is the guitar: the first (left,
                              the default, as in the plug-in), the second (right), or the mean
                              of both

Output:
  Stereo WAV or FLAC at the input's sample rate, aligned with the input: the plug-in's latency
  is removed from the start and its 1 s tail is added at the end, so the output is the input's
  length plus 1 s and lines up with the original track on a timeline. The file appears only
  when complete (it is written to a hidden temporary file in the same folder first); the input
  is never overwritten, under any name or link.
  --bits 16|24|32     24-bit (the default), 16-bit with triangular dither, or 32-bit float
                      (WAV only)
  --format wav|flac   the file type; without it OUTPUT's name decides (NAME.flac is FLAC,
                      anything else WAV), and --out-dir writes WAV. A FLAC file holds the
                      very samples of the WAV file of the same bit depth, losslessly packed
  --out-dir DIR       render every FILE into DIR (created if missing) as NAME.wav (or
                      NAME.flac); a file that fails is reported and the others are still
                      rendered
  -j, --jobs N        with --out-dir: render N files at once (default: one per processor
                      core). Every file comes out exactly as when rendered alone, and the
                      summaries are printed in the order the files were given

Sound (applied in this order, as a user would in the plug-in):
  --voice NAME|N      a factory voice: PD001, Lead, Bite or Tight, or its number 0 to 3;
                      it sets the voice's whole sound, like choosing the plug-in's program
  --sound FILE        a sound file (.orx640) saved by the plug-in
  --ir FILE           a user cabinet: an impulse response file (WAV, AIFF, FLAC, Ogg Vorbis,
                      Opus or MP3; mono, or stereo for left and right; 22.05 to 384 kHz; up
                      to 10 s), played instead of the built-in cabinet (usercab=on)
  --set ID=VALUE      one parameter by ID, repeatable: a number within its range, a choice
                      by name or number, on/off for a switch; e.g. --set gain=30
                      --set cab="Cabinet off" --set cab=2 --set power=on
                      The live rig applies too: --set input=6 (the guitar's level, dB)
                      --set gate=-60 (the noise gate's threshold, dBFS; gate=off, the
                      default, switches it out). The tuner's settings (tunerRef, tunerMute)
                      are kept in the sound but change nothing here.
  --quality eco|standard|high
                      how far the amplifier is oversampled: Eco 4x (fastest), Standard 8x
                      (the default), High 16x (the least aliasing, for the mixdown); the
                      output lines up with the input at every quality. Applied last, over
                      what a sound file holds
  Without any of them the sound is that of a freshly loaded plug-in. --list shows the voices,
  cabinets, qualities and every parameter with its range and default.
  --save-sound FILE   also write the sound as a sound file, the same bytes the plug-in saves,
                      with any user cabinet inside it; with no files to render, only that

Demo:
  --demo DIR          writes DIR/DI.wav, a 10 s guitar riff played by a plucked-string model
                      (single notes, power chords, palm mutes), renders it through each
                      factory voice into DIR/<voice>.wav, draws DIR/demo.png (waveform and
                      long-term spectrum per voice) and prints the files with their levels.
                      --set options apply on top of every voice.

Other:
  -q, --quiet         no progress bar and no summary (errors are still printed)
  -h, --help          this text
  --version           the version

While a file of 5 s or more renders, a progress bar is shown on standard error when that is a
terminal; a batch of several files at once shows how many are done and which are rendering.
After each file one line reports its duration, voice, cabinet, peak and RMS level in dBFS (RMS over both
channels: a full-scale sine reads -3 dBFS) and how many times faster than real time it ran.

Errors are one line, "orx640-render: <what>: <why>". Exit status:
  0    everything was rendered
  1    an input could not be rendered (missing, unreadable, not audio, an unsupported
       format or rate), or the output could not be written (its folder is missing or not
       writable, or it is the input); with several files: at least one failed
  2    the command line or the sound is wrong (unknown option, voice or parameter ID, a value
       out of range, a missing or bad sound file); nothing was rendered
  130  interrupted (Ctrl-C); no partial file is left (in a batch, the files finished before
       are kept)

Examples:
  orx640-render --voice Lead guitar-DI.wav guitar-Lead.wav
  orx640-render --sound MyTone.orx640 --set gain=28 --bits 32 take3.wav take3-amp.wav
  orx640-render --voice Tight --set cab="Greenback / SM57" --out-dir amped/ takes/*.wav
  orx640-render --voice Bite --jobs 4 --format flac --out-dir amped/ takes/*.flac takes/*.mp3
  orx640-render --sound MyTone.orx640 --quality high mix-DI.wav mix-amp.wav
)";
}

} // namespace render
