#include "SoundFollower.h"

namespace
{
// A second step within this time of the first starts from the entry the first asked for, while
// that one is still being loaded (a sound with a user cabinet takes a moment).
constexpr juce::uint32 askedHoldMilliseconds = 2000;
const char* const editedMark = " *";
} // namespace

SoundFollower::SoundFollower(ORXProcessor& processorToFollow) : processor(processorToFollow)
{
    shownSound = processor.getSoundName();
}

juce::String SoundFollower::nameShown(const ORXProcessor::SoundName& name)
{
    return name.edited ? name.name + editedMark : name.name;
}

juce::String SoundFollower::editedText(const juce::String& name)
{
    return name + ": edited";
}

void SoundFollower::step(int direction)
{
    const int size = processor.getSoundList().size();
    if (size <= 0)
        return;
    int from = processor.getCurrentSound();
    if (askedSound >= 0 && from != askedSound &&
        juce::Time::getMillisecondCounter() - askedAt < askedHoldMilliseconds)
        from = askedSound;
    // A sound from elsewhere (or an entry the list no longer has) steps onto one of the list's ends.
    const int to =
        from < 0 || from >= size ? (direction > 0 ? 0 : size - 1) : (from + direction + size) % size;
    askedSound = to;
    askedAt = juce::Time::getMillisecondCounter();
    processor.selectSound(to);
}

juce::String SoundFollower::tick()
{
    auto& list = processor.getSoundList();
    if (--ticksToRefresh < 0)
    {
        list.refresh();
        ticksToRefresh = ticksPerRefresh - 1;
    }
    if (list.getVersion() != shownVersion)
    {
        shownVersion = list.getVersion();
        showProblems();
    }

    const auto soundProblem = processor.getSoundProblem();
    if (soundProblem != shownSoundProblem)
    {
        if (soundProblem.isNotEmpty())
            report.say(soundProblem);
        else
            report.withdraw(shownSoundProblem);
        shownSoundProblem = soundProblem;
        askedSound = -1; // the entry asked for did not load
    }

    if (processor.getCurrentSound() == askedSound)
        askedSound = -1;

    // The first change to a sound from an entry says so; a change back takes it back.
    const auto sound = processor.getSoundName();
    if (sound.known && sound.name == shownSound.name && sound.edited != shownSound.edited)
    {
        if (sound.edited)
            report.say(editedText(sound.name));
        else
            report.withdraw(editedText(sound.name));
    }
    shownSound = sound;
    return nameShown(sound);
}

void SoundFollower::showProblems()
{
    // A new line goes into the status line; a line that no longer applies (the file was mended
    // or removed) is taken out again if it is still shown.
    const auto problems = processor.getSoundList().problems();
    for (const auto& line : problems)
        if (!shownProblems.contains(line))
        {
            report.say(line);
            break;
        }
    for (const auto& line : shownProblems)
        if (!problems.contains(line))
            report.withdraw(line);
    shownProblems = problems;
}
