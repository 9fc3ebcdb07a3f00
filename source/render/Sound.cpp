/*
 * Turns a sound request into the processor state bytes a render uses, and writes the --list text.
 * buildSound works on a fresh processor: it sets the voice, loads the sound file, rejects a
 * damaged user cabinet, loads the impulse file, applies each "ID=VALUE" setting in order and sets
 * the quality last, then serialises the state. Each setting is split at its first '=', its ID is
 * looked up in the parameter table, and its text is converted by the parameter's kind in
 * plainValueFor. describeSounds builds its listing from the same tables and helpers, so the ranges
 * and defaults it prints match the checks that settings go through. Errors are thrown as usage
 * Failures that name the option at fault.
 */
#include "Sound.h"

#include "Failure.h"
#include "ORXProcessor.h"
#include "ParameterTable.h"

#include <cmath>
#include <locale>
#include <optional>
#include <sstream>

namespace render
{

namespace
{

// A number written out in full ("30", "-12.5", "2e1"), independent of the user's locale.
std::optional<double> parseNumber(const juce::String& text)
{
    // The text is trimmed first, so "  30 " parses. The classic locale keeps '.' as the decimal
    // point whatever the user's locale is.
    std::istringstream stream(text.trim().toStdString());
    stream.imbue(std::locale::classic());
    double value = 0.0;
    stream >> value;
    // A read that stops early fails here: "30abc" reads 30 but does not reach the end, so it is
    // rejected. Empty text fails to read at all. Infinite and NaN results are rejected too; "2e1"
    // gives 20.
    if (stream.fail() || !stream.eof() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Choice texts match ignoring case and spaces, so "v30/sm57" finds "V30 / SM57".
juce::String simplified(const juce::String& text)
{
    // Only spaces and tabs are removed. "V30 / SM57" becomes "v30/sm57", so both spellings compare
    // equal.
    return text.removeCharacters(" \t").toLowerCase();
}

juce::String formatPlain(float value)
{
    // Parameters snap to hundredths; print no more digits than that.
    auto text = juce::String(static_cast<double>(value), 2);
    // Zeros are trimmed only when a point is present, so a whole number such as 100 keeps them.
    // For example, 12.5 prints as "12.50" and becomes "12.5", and 30.0 prints as "30.00", then
    // "30.", then "30".
    if (text.containsChar('.'))
        text = text.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    // A small negative value such as -0.001 rounds to "-0.00" and trims to "-0", which is shown as
    // "0".
    return text == "-0" ? juce::String("0") : text;
}

// Commas go between all items except the last pair, which gets lastSeparator: {"a","b","c"} with "
// or " gives "a, b or c". One item is returned alone, and an empty array gives an empty string.
juce::String joined(const juce::StringArray& items, const juce::String& lastSeparator)
{
    juce::String result;
    for (int i = 0; i < items.size(); ++i)
    {
        if (i > 0)
            result << (i == items.size() - 1 ? lastSeparator : juce::String(", "));
        result << items[i];
    }
    return result;
}

juce::StringArray parameterIds()
{
    juce::StringArray ids;
    for (const auto& info : orx::parameterTable)
        ids.add(info.id);
    return ids;
}

// A linear, case-sensitive match against the table's IDs. It returns a pointer into the table
// itself, or nullptr for an unknown ID.
const orx::ParameterInfo* findParameter(const juce::String& id)
{
    for (const auto& info : orx::parameterTable)
        if (id == info.id)
            return &info;
    return nullptr;
}

juce::String withUnit(const juce::String& number, const orx::ParameterInfo& info)
{
    return juce::String(info.unit).isEmpty() ? number : number + " " + info.unit;
}

// The word that switches a stage out, for parameters whose lowest value does that.
constexpr const char* offWord = "Off";

// With three choices A, B and C this gives "A, B or C (or 0 to 2)". A floating parameter whose
// lowest value switches it off reads like "Off (0) to 10 dB". Floating parameters never use
// choices, so plainValueFor passes an empty array.
juce::String rangeText(const orx::ParameterInfo& info, const juce::StringArray& choices)
{
    switch (info.kind)
    {
    case orx::ParamKind::choice:
        return joined(choices, " or ") + " (or 0 to " + juce::String(choices.size() - 1) + ")";
    case orx::ParamKind::toggle:
        return "on or off";
    case orx::ParamKind::floating:
        break;
    }
    if (info.offAtMinimum)
        return juce::String(offWord) + " (" + formatPlain(info.minimum) + ") to " +
               withUnit(formatPlain(info.maximum), info);
    return formatPlain(info.minimum) + " to " + withUnit(formatPlain(info.maximum), info);
}

// In --list the choices are already listed above the table.
juce::String listedRange(const orx::ParameterInfo& info, const juce::StringArray& choices)
{
    if (info.kind == orx::ParamKind::choice)
        return "a name above, or 0 to " + juce::String(choices.size() - 1);
    return rangeText(info, choices);
}

// A choice's default is stored as an index into its names. A toggle counts as on above 0.5, and a
// floating parameter at or below its minimum shows as "Off" when that minimum switches the stage
// out.
juce::String defaultText(const orx::ParameterInfo& info, const juce::StringArray& choices)
{
    switch (info.kind)
    {
    case orx::ParamKind::choice:
        return choices[static_cast<int>(info.defaultValue)];
    case orx::ParamKind::toggle:
        return info.defaultValue > 0.5f ? "on" : "off";
    case orx::ParamKind::floating:
        break;
    }
    if (info.offAtMinimum && info.defaultValue <= info.minimum)
        return offWord;
    return withUnit(formatPlain(info.defaultValue), info);
}

// Returns an empty array when the parameter is not a choice parameter, so callers can call it for
// every entry in the table.
juce::StringArray choicesOf(ORXProcessor& processor, const char* id)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(processor.parameterTree.getParameter(id)))
        return choice->choices;
    return {};
}

// The plain value a setting asks for, checked against the parameter's kind and range.
float plainValueFor(ORXProcessor& processor, const orx::ParameterInfo& info, const juce::String& text,
                    const juce::String& what)
{
    // The number is parsed once, up front. The choice branch uses it as an index and the floating
    // branch as a value.
    const auto number = parseNumber(text);
    switch (info.kind)
    {
    case orx::ParamKind::choice:
    {
        const auto choices = choicesOf(processor, info.id);
        // Names are tried before numbers. An index is accepted only if it is whole and in [0,
        // size): with three choices, "2" selects the third, while "3" and "1.5" are rejected.
        for (int i = 0; i < choices.size(); ++i)
            if (simplified(choices[i]) == simplified(text))
                return static_cast<float>(i);
        if (number && *number == std::floor(*number) && *number >= 0.0 && *number < choices.size())
            return static_cast<float>(*number);
        throw usageFailure(what, "not a choice of " + juce::String(info.id) + " (" + rangeText(info, choices) + ")");
    }
    case orx::ParamKind::toggle:
    {
        const auto word = text.trim().toLowerCase();
        if (word == "on" || word == "true" || word == "yes" || word == "1")
            return 1.0f;
        if (word == "off" || word == "false" || word == "no" || word == "0")
            return 0.0f;
        throw usageFailure(what, juce::String(info.id) + " is on or off");
    }
    case orx::ParamKind::floating:
        break;
    }
    // "off" is accepted only where the minimum switches the stage out, and it maps to that
    // minimum.
    if (info.offAtMinimum && text.trim().equalsIgnoreCase(offWord))
        return info.minimum;
    if (!number)
        throw usageFailure(what, info.offAtMinimum ? "not a number or off" : "not a number");
    // Both ends of the range are allowed. The plain value is returned as typed, not normalised.
    if (*number < info.minimum || *number > info.maximum)
        throw usageFailure(what, "out of range (" + rangeText(info, {}) + ")");
    return static_cast<float>(*number);
}

} // namespace

// Names are matched first (case-insensitive, after trimming), then whole numbers below the voice
// count. Anything else returns -1.
int findVoice(const juce::String& nameOrNumber)
{
    const auto text = nameOrNumber.trim();
    for (std::size_t i = 0; i < orx::voiceNames.size(); ++i)
        if (text.equalsIgnoreCase(orx::voiceNames[i]))
            return static_cast<int>(i);
    const auto number = parseNumber(text);
    if (number && *number == std::floor(*number) && *number >= 0.0 &&
        *number < static_cast<double>(orx::voiceNames.size()))
        return static_cast<int>(*number);
    return -1;
}

void applySetting(ORXProcessor& processor, const juce::String& assignment)
{
    // The whole option is quoted in every error. The checks run in a fixed order: a missing '=',
    // then an unknown ID, then an empty value.
    const auto what = "--set " + assignment;
    if (!assignment.containsChar('='))
        throw usageFailure(what, "expected ID=VALUE, e.g. gain=30");
    // The text is split at the first '=' only, so a value may itself contain '='. Both halves are
    // trimmed, so "gain = 30" works.
    const auto id = assignment.upToFirstOccurrenceOf("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf("=", false, false).trim();
    const auto* info = findParameter(id);
    if (info == nullptr)
        throw usageFailure(what, "unknown parameter ID (one of " + parameterIds().joinIntoString(", ") + ")");
    if (text.isEmpty())
        throw usageFailure(what, "no value given");
    processor.set(info->id, plainValueFor(processor, *info, text, what));
}

juce::MemoryBlock buildSound(const SoundRequest& request)
{
    // A new processor is created for each call, so every build starts from the plug-in's defaults
    // and never from an earlier request.
    ORXProcessor processor;

    if (request.voice.isNotEmpty())
    {
        const int voice = findVoice(request.voice);
        if (voice < 0)
            throw usageFailure("--voice " + request.voice,
                               "unknown voice (" + joined(juce::StringArray(orx::voiceNames.data(),
                                                                            static_cast<int>(orx::voiceNames.size())),
                                                         " or ") +
                                   ", or 0 to 3)");
        // The voice is set before the sound file is loaded, so a sound file overrides the voice it
        // was given.
        processor.setCurrentProgram(voice);
    }

    if (request.soundFile.isNotEmpty())
    {
        const auto what = "--sound " + request.soundFile;
        // A relative path is resolved against the working folder. The file checks run from most to
        // least specific, so the user gets the clearest reason before loadPreset is tried.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(request.soundFile);
        if (file.isDirectory())
            throw usageFailure(what, "is a folder, not a sound file");
        if (!file.existsAsFile())
            throw usageFailure(what, "no such file");
        if (!file.hasReadAccess())
            throw usageFailure(what, "cannot read it (permission denied)");
        if (!processor.loadPreset(file))
            throw usageFailure(what, "not an ORX640 sound file");
    }

    // A sound file whose user cabinet cannot be read would render with another cabinet.
    if (const auto problem = processor.getUserCabinetProblem(); problem.isNotEmpty())
        throw usageFailure("--sound " + request.soundFile, problem.upToFirstOccurrenceOf(";", false, false).toLowerCase());

    if (request.impulseFile.isNotEmpty())
    {
        // This load comes after the damaged-cabinet check, so a cabinet named by --ir is still
        // checked there only if it came from the sound file.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(request.impulseFile);
        juce::String error;
        if (!processor.loadUserCabinet(file, error))
            throw usageFailure("--ir " + request.impulseFile, error);
    }

    // Settings are applied in the order given, so a later assignment to the same ID wins over an
    // earlier one.
    for (const auto& assignment : request.settings)
        applySetting(processor, assignment);

    if (request.quality.isNotEmpty())
    {
        // The names are compared case-insensitively after trimming. If no name matches, chosen
        // stays -1 and the request is rejected.
        int chosen = -1;
        for (std::size_t q = 0; q < orx::qualityNames.size(); ++q)
            if (request.quality.trim().equalsIgnoreCase(orx::qualityNames[q]))
                chosen = static_cast<int>(q);
        if (chosen < 0)
            throw usageFailure("--quality " + request.quality, "expected eco, standard or high");
        // This is set after all --set assignments, so --quality overrides a --set of the same
        // parameter.
        processor.set(orx::info(orx::Param::quality).id, static_cast<float>(chosen));
    }

    juce::MemoryBlock state;
    // These are the same state bytes the plug-in saves. Every file rendered from them starts
    // identical.
    processor.getStateInformation(state);
    return state;
}

juce::String currentVoiceName(ORXProcessor& processor)
{
    return ORXProcessor::voiceName(processor.getCurrentProgram());
}

juce::String currentCabinetName(const ORXProcessor& processor)
{
    return processor.getCabinetDisplayName();
}

// Choice names and latencies come from a default processor. A second processor loads the --ir
// file, so a bad impulse response appears in the listing as its error text instead of stopping the
// listing.
juce::String describeSounds(const SoundRequest& request)
{
    ORXProcessor processor;
    juce::String text;

    text << "Voices (--voice NAME or NUMBER; the plug-in's programs):\n";
    for (std::size_t i = 0; i < orx::voiceNames.size(); ++i)
        text << "  " << static_cast<int>(i) << "  " << orx::voiceNames[i] << "\n";

    text << "\nCabinets (--set cab=NAME or NUMBER):\n";
    for (std::size_t i = 0; i < orx::cabinetNames.size(); ++i)
        text << "  " << static_cast<int>(i) << "  " << orx::cabinetNames[i] << "\n";
    text << "  User cabinet (--ir FILE, then usercab=on/off): ";
    if (request.impulseFile.isEmpty())
        text << "none loaded\n";
    else
    {
        juce::String error;
        ORXProcessor withImpulse;
        if (withImpulse.loadUserCabinet(juce::File::getCurrentWorkingDirectory().getChildFile(request.impulseFile), error))
            text << withImpulse.getUserCabinetName() << "\n";
        else
            text << error << "\n";
    }

    text << "\nQualities (--quality NAME; latency at 48 kHz, removed from the output):\n";
    for (int q = 0; q < amp::numQualities; ++q)
    {
        const auto quality = static_cast<amp::Quality>(q);
        text << "  " << juce::String(orx::qualityNames[static_cast<std::size_t>(q)]).paddedRight(' ', 10)
             << juce::String(amp::oversamplingFactor(quality)).paddedLeft(' ', 2) << "x  "
             << juce::String(processor.computeLatency(quality)) << " samples"
             << (quality == amp::Quality::standard ? "  (default)" : "") << "\n";
    }

    text << "\nParameters (--set ID=VALUE; the default is what a freshly loaded plug-in has):\n";
    // paddedRight only pads and never cuts, so an entry longer than its width pushes the following
    // columns to the right.
    constexpr int idWidth = 11;
    constexpr int nameWidth = 18;
    constexpr int rangeWidth = 30;
    text << "  " << juce::String("ID").paddedRight(' ', idWidth) << juce::String("Name").paddedRight(' ', nameWidth)
         << juce::String("Range").paddedRight(' ', rangeWidth) << "Default\n";
    for (const auto& info : orx::parameterTable)
    {
        const auto choices = choicesOf(processor, info.id);
        text << "  " << juce::String(info.id).paddedRight(' ', idWidth)
             << juce::String(info.name).paddedRight(' ', nameWidth)
             << listedRange(info, choices).paddedRight(' ', rangeWidth) << defaultText(info, choices) << "\n";
    }
    return text;
}

} // namespace render
