#pragma once

// JUCE's standalone plug-in holder (the processor, the device manager and the player that runs
// one through the other), which ORX640's own standalone app builds on. Its header expects the
// plug-in client's modules to be included first.

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
