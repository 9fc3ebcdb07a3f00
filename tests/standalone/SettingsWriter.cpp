#include "SettingsWriter.h"

#include <cstdlib>

namespace
{
// A quarter of a megabyte: a state with a user cabinet in it is of this order, and a save takes
// long enough that a kill often lands in the middle of one.
constexpr int bodyLength = 1 << 18;

juce::String body(int writer, int generation)
{
    juce::Random random(static_cast<juce::int64>(writer) * 1000003 + generation);
    juce::HeapBlock<char> text(static_cast<std::size_t>(bodyLength) + 1);
    for (int i = 0; i < bodyLength; ++i)
        text[i] = static_cast<char>('a' + random.nextInt(26));
    text[bodyLength] = 0;
    return juce::String(text.get());
}
} // namespace

juce::String settingsPayload(int writer, int generation)
{
    return juce::String(writer) + ":" + juce::String(generation) + ":" + body(writer, generation);
}

bool isWholePayload(const juce::String& value)
{
    const auto fields = juce::StringArray::fromTokens(value.substring(0, 64), ":", "");
    if (fields.size() < 3 || !fields[0].containsOnly("0123456789") || !fields[1].containsOnly("0123456789"))
        return false;
    return value == settingsPayload(fields[0].getIntValue(), fields[1].getIntValue());
}

juce::PropertiesFile::Options settingsOptionsIn(const juce::File& folder)
{
    auto options = standaloneSettingsOptions("ORX640");
    options.folderName = folder.getFullPathName();
    // Saved only when told to: no timer in a process that has no message loop.
    options.millisecondsBeforeSaving = -1;
    return options;
}

void keepSavingSettings(const juce::File& folder, int writer)
{
    juce::PropertiesFile settings(settingsOptionsIn(folder));
    for (int generation = 0;; ++generation)
    {
        settings.setValue(settingsKey, settingsPayload(writer, generation));
        settings.save();
    }
}
