// orx640-render: ORX640 without a host. Renders recorded guitar tracks through the plug-in's own
// processor, and makes the built-in demo. See --help.

#include "Batch.h"
#include "CommandLine.h"
#include "Demo.h"
#include "Failure.h"
#include "RenderJob.h"
#include "Sound.h"

#include "AudioFile.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace
{

// Flushed at once so the reason appears before the process exits with the failure's status.
void printError(const render::Failure& failure)
{
    std::fprintf(stderr, "%s\n", failure.message().toRawUTF8());
    std::fflush(stderr);
}

// This only sets the stop request, which the render checks at its next block. It has C linkage
// because it is passed to std::signal.
extern "C" void onStopSignal(int)
{
    render::requestStop();
}

int run(const juce::StringArray& arguments)
{
    const auto options = render::parseCommandLine(arguments);
    // Progress is drawn only when stderr is a terminal and --quiet is off, so redirected output
    // gets no control codes.
    const bool showProgress = !options.quiet && ::isatty(STDERR_FILENO) != 0;

    switch (options.mode)
    {
    case render::Mode::help:
        std::printf("%s", render::helpText().toRawUTF8());
        return render::exitOk;
    case render::Mode::version:
        std::printf("orx640-render %s (ORX640 by Maltrec Labs)\n", ORX_VERSION);
        return render::exitOk;
    case render::Mode::list:
        std::printf("%s", render::describeSounds(options.sound).toRawUTF8());
        return render::exitOk;
    case render::Mode::demo:
        return render::runDemo(options.folder, options.sound.settings, options.quiet, showProgress);
    case render::Mode::saveSound:
    case render::Mode::renderOne:
    case render::Mode::renderMany:
        break;
    }

    // Help, version, list and demo have already returned, so only the save and render modes get
    // this far.
    render::RenderSettings settings;
    settings.container = render::outputContainer(options);
    // The sound is built once, before anything is saved or rendered, so the saved bytes are
    // exactly the ones the render uses.
    settings.sound = render::buildSound(options.sound);
    if (options.saveSound != juce::File())
    {
        if (options.saveSound.isDirectory())
            throw render::usageFailure("--save-sound " + render::displayPath(options.saveSound), "is a folder");
        if (!options.saveSound.replaceWithData(settings.sound.getData(), settings.sound.getSize()))
            throw render::fileFailure("--save-sound " + render::displayPath(options.saveSound), "cannot write it");
        // A save-only run stops here. Render modes that also ask for --save-sound go on to render.
        if (options.mode == render::Mode::saveSound)
        {
            if (!options.quiet)
                std::printf("Sound written to %s\n", render::displayPath(options.saveSound).toRawUTF8());
            return render::exitOk;
        }
    }
    settings.channel = options.channel;
    settings.bitsPerSample = options.bitsPerSample;
    settings.showProgress = showProgress;

    // A batch takes the whole option set and a job count. A single render uses only the first
    // input.
    if (options.mode == render::Mode::renderMany)
        return render::renderBatch(options, settings, render::jobCount(options));

    const auto result = render::renderFile(options.inputs.front(), options.output, settings);
    if (!options.quiet)
        std::printf("%s\n", render::summaryLine(result).toRawUTF8());
    return render::exitOk;
}

} // namespace

// Failures thrown anywhere in run come back here as their message on stderr and their status as
// the exit code.
int main(int argc, char* argv[])
{
    // The processor's parameter tree needs JUCE's message manager; no display is opened.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    // Files are reported in one line of the renderer's own; decoders keep their warnings.
    audiofile::keepDecodersQuiet(true);

    // Installed before run, so an interrupt during a render stops it at its next block and does
    // not kill the process outright.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));

    try
    {
        return run(arguments);
    }
    catch (const render::Failure& failure)
    {
        printError(failure);
        return failure.status;
    }
}
