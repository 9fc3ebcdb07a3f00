// standalone_tests' entry point. The settings file tests start this same program again as a
// process that saves a settings file over and over (SettingsWriter.h), to be killed mid-save.

#include "SettingsWriter.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], settingsWriterArgument) == 0)
        keepSavingSettings(juce::File(argv[2]), std::atoi(argv[3]));

    ::testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
