// standalone_probe: what the standalone app's tests need from outside the app.
//
//   standalone_probe window <seconds>
//       waits for the ORX640 window on $DISPLAY; status 0 once it is there
//   standalone_probe click <x> <y>
//       clicks the editor in the ORX640 window at (x, y), in the editor's design units (the editor
//       at its design size, as the app opens it)
//   standalone_probe value <settings file> <parameter ID>
//       prints the parameter's value in the plug-in state kept in the settings file, as the plug-in
//       reads the state back; status 1 (and "none") when there is no file or it holds no state, 2
//       when the file is not a whole settings file

#include "ORXEditor.h"
#include "ORXProcessor.h"
#include "ProbeDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr const char* windowTitle = "ORX640";

int usage()
{
    std::fputs(
        "usage: standalone_probe window <seconds> | click <x> <y> | value <settings file> <parameter ID>\n",
        stderr);
    return 64;
}

int waitForWindow(double seconds)
{
    int width = 0, height = 0;
    if (!probe::waitForWindow(windowTitle, seconds, width, height))
    {
        std::fprintf(stderr, "no %s window within %g s\n", windowTitle, seconds);
        return 1;
    }
    std::printf("%d x %d\n", width, height);
    return 0;
}

int clickEditor(int x, int y)
{
    int width = 0, height = 0;
    if (!probe::waitForWindow(windowTitle, 0.0, width, height))
    {
        std::fprintf(stderr, "no %s window\n", windowTitle);
        return 1;
    }
    // The editor fills the window but for the frame, equal on the left, the right and the bottom,
    // and the title bar (and the input-mute bar) at the top.
    const int frame = (width - ORXEditor::designWidth) / 2;
    const int top = height - frame - ORXEditor::designHeight;
    if (frame < 0 || frame > 16 || (width - ORXEditor::designWidth) % 2 != 0 || top < frame)
    {
        std::fprintf(stderr, "the %s window (%d x %d) does not hold the editor at its design size\n",
                     windowTitle, width, height);
        return 1;
    }
    return probe::clickInWindow(windowTitle, frame + x, top + y) ? 0 : 1;
}

int printValue(const juce::File& settingsFile, const char* parameterId)
{
    if (!settingsFile.existsAsFile())
    {
        std::puts("none");
        return 1;
    }
    // The file exactly as the app reads it back.
    const auto document = juce::parseXMLIfTagMatches(settingsFile, "PROPERTIES");
    if (document == nullptr)
    {
        std::fprintf(stderr, "%s is not a whole settings file\n", settingsFile.getFullPathName().toRawUTF8());
        return 2;
    }
    juce::MemoryBlock state;
    for (const auto* element : document->getChildWithTagNameIterator("VALUE"))
        if (element->getStringAttribute("name") == "filterState")
            state.fromBase64Encoding(element->getStringAttribute("val"));
    if (state.isEmpty())
    {
        std::puts("none");
        return 1;
    }

    ORXProcessor processor;
    if (processor.parameterTree.getParameter(parameterId) == nullptr)
    {
        std::fprintf(stderr, "no parameter %s\n", parameterId);
        return 64;
    }
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    std::printf("%g\n", static_cast<double>(processor.value(parameterId)));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "window") == 0)
        return waitForWindow(std::atof(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "click") == 0)
        return clickEditor(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "value") == 0)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return printValue(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]), argv[3]);
    }
    return usage();
}
