#pragma once

#include "ORXProcessor.h"
#include "StatusReport.h"

#include <functional>

// What the sound bar shows and where its buttons go: the editor's link between the bar and the
// processor's sound list.
//
// The name is the one of the entry the sound that plays came from, with " *" once anything the
// sound holds has changed since ("Tight *"), or "Unsaved sound". Previous and next step through
// the sound list (the factory voices, then the sound folder's files) from the entry shown, edited
// or not, and wrap around at its ends; from an unsaved sound, next goes to the list's first entry
// and previous to its last.
//
// At every tick of the editor's timer it takes the name; about once a second it reads the folder
// again. A file the list had to skip, a sound that could not be loaded and the first change to a
// sound ("Tight: edited") go to the status line through `report`, each once, when they are new;
// a line that no longer applies is taken back.
class SoundFollower
{
public:
    // Ticks of the editor's 30 Hz timer between two looks at the folder: about a second.
    static constexpr int ticksPerRefresh = 30;

    explicit SoundFollower(ORXProcessor& processorToFollow);

    StatusReport report;

    // Plays the list entry before (-1) or after (1) the one shown.
    void step(int direction);
    // Follows the sound that plays, the folder and the problems; returns the name to show.
    juce::String tick();
    // Reads the folder at the next tick rather than up to a second later: after a sound was
    // saved or loaded through the editor, which may have been in the sound folder.
    void refreshSoon() noexcept { ticksToRefresh = 0; }

    static juce::String nameShown(const ORXProcessor::SoundName& name);
    static juce::String editedText(const juce::String& name);

private:
    void showProblems();

    ORXProcessor& processor;
    int ticksToRefresh = 0;
    // The list's version and problems, and the sound problem, as last shown.
    int shownVersion = -1;
    juce::StringArray shownProblems;
    juce::String shownSoundProblem;
    // The sound shown at the latest tick, to say "edited" once when it first changes.
    ORXProcessor::SoundName shownSound;
    // The entry asked for last, which a quick second step starts from while it is being loaded.
    int askedSound = -1;
    juce::uint32 askedAt = 0;
};
