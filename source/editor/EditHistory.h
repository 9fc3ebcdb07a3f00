#pragma once

#include "ORXProcessor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

// The editor's undo and redo: every change a user makes in the editor is one step, and a step
// undone puts back exactly what it changed.
//
// A step is a gesture on one of the controls (a knob turned from press to release, a switch, a
// choice; whatever the framework's attachments bracket with a gesture), or a whole action the
// editor brackets itself with beginStep and endStep: a sound or voice loaded, a reset, a user
// cabinet loaded or cleared. A step keeps the sound before and after it; undoing writes back the
// parameters it changed (and the user response and the sound's origin when it changed them), so a
// host's automation of other parameters in the meantime stays. Writes the processor makes on its
// own (a host's program change, a MIDI controller, restoring a state) and anything off the message
// thread are not steps. A/B switches and copies are steps of their own.
//
// A sound asked for is taken over on the processor's control thread: the step that asked for it
// ends once it plays, and an undo or redo asked for meanwhile (or while a gesture is under way)
// waits for that and is carried out at the editor's next tick, so the sound that results is the
// one the history names. The history lives as long as the editor and is not saved.
class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int minimumSteps = 100;

    explicit EditHistory(ORXProcessor& processorToEdit);
    ~EditHistory() override;

    // A whole action as one step; nests. The step ends with the outermost endStep, or once the
    // sound it asked for plays.
    void beginStep();
    void endStep();
    // A/B through the history.
    void switchCompare();
    void copyCompare();

    // Undo or redo one step, now or, while a step is still under way, at the next tick that finds
    // none. False when there is nothing to undo (redo).
    bool undo();
    bool redo();
    bool canUndo() const { return manager.canUndo() || queued > 0; }
    bool canRedo() const { return manager.canRedo() || queued < 0; }

    // The editor's timer: ends a step whose sound now plays, carries out what waited.
    void tick();
    bool isBusy() const;

private:
    class SoundStep;
    class CompareSwitchStep;
    class CompareCopyStep;

    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;
    void open();
    void close();
    void add(juce::UndoableAction* step);
    void carryOutQueued();

    ORXProcessor& processor;
    juce::UndoManager manager;
    // The step under way: the sound before it and the parameters its gestures touched.
    orx::SoundSettings before;
    std::array<bool, orx::numParameters> touched {};
    int explicitDepth = 0;
    int openGestures = 0;
    bool stepOpen = false;
    bool wholeSound = false;
    bool waitingForSound = false;
    // Undos (positive) or redos (negative) that wait for the step under way.
    int queued = 0;
};
