#pragma once

#include <juce_core/juce_core.h>

// Everything the renderer refuses is reported as one line, "orx640-render: <what>: <why>", and
// ends with a non-zero exit status. A Failure carries the two parts and the status.
namespace render
{

// Exit statuses, documented in --help.
enum ExitStatus : int
{
    exitOk = 0,
    exitFileFailed = 1,  // an input could not be rendered (or, with several files, at least one)
    exitUsage = 2,       // the command line or the sound asked for cannot be used; nothing rendered
    exitInterrupted = 130 // stopped by Ctrl-C; no output file is left behind
};

struct Failure
{
    juce::String what;
    juce::String why;
    int status = exitFileFailed;

    juce::String message() const { return "orx640-render: " + what + ": " + why; }
};

inline Failure usageFailure(const juce::String& what, const juce::String& why)
{
    return { what, why, exitUsage };
}

inline Failure fileFailure(const juce::String& what, const juce::String& why)
{
    return { what, why, exitFileFailed };
}

} // namespace render
