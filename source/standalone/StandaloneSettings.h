#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The standalone app's settings file: ~/.config/ORX640.settings on Linux, an XML property file
// holding the audio setup, the input-mute choice, the window position and the plug-in's state.
//
// JUCE writes it whole to a temporary file in the same folder ("ORX640_temp<random hex>.settings"),
// flushes that to the disk and renames it over the old file, so a crash, a kill or a power cut
// while saving leaves the old file or the new one, never half of one. Two apps saving at once
// each write a temporary file of their own and rename it: the last one wins, whole.
inline juce::PropertiesFile::Options standaloneSettingsOptions(const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#else
    options.folderName = "";
#endif
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}
