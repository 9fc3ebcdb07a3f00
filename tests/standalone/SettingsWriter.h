#pragma once

// A process that saves the standalone app's settings file, with the app's own options, in a
// folder of a test's, over and over, each save a different value, until it is killed.

#include "StandaloneSettings.h"

inline constexpr const char* settingsWriterArgument = "--keep-saving-settings";
inline constexpr const char* settingsKey = "filterState";

// The value that save `generation` of writer `writer` stores: "writer:generation:" then a body of
// `bodyLength` characters that only this pair gives.
juce::String settingsPayload(int writer, int generation);
// True when `value` is one whole payload of one save.
bool isWholePayload(const juce::String& value);

// The app's options for its settings file, in `folder` rather than ~/.config.
juce::PropertiesFile::Options settingsOptionsIn(const juce::File& folder);

[[noreturn]] void keepSavingSettings(const juce::File& folder, int writer);
