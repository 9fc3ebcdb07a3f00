#include "EditHistory.h"

namespace
{

bool sameOrigin(const orx::SoundOrigin& a, const orx::SoundOrigin& b)
{
    return a.name == b.name && a.file == b.file && a.factoryVoice == b.factoryVoice && a.listIndex == b.listIndex;
}

// Undo manager limits: every step counts one unit; at least minimumSteps are kept.
constexpr int unitsKept = 1000;
} // namespace

// A change of sound: the parameters it changed (with their values before and after), the user
// response and the origin when it changed them.
class EditHistory::SoundStep : public juce::UndoableAction
{
public:
    SoundStep(ORXProcessor& p, orx::SoundSettings b, orx::SoundSettings a, const orx::SoundParts& changed)
        : processor(p), before(std::move(b)), after(std::move(a)), parts(changed)
    {
    }

    bool perform() override
    {
        // Recorded after the fact: the first perform finds it done.
        if (std::exchange(done, false))
            return true;
        processor.applySoundSettings(after, parts);
        return true;
    }
    bool undo() override
    {
        processor.applySoundSettings(before, parts);
        return true;
    }
    int getSizeInUnits() override { return 1; }

private:
    ORXProcessor& processor;
    orx::SoundSettings before, after;
    orx::SoundParts parts;
    bool done = true;
};

// A switch between A and B, which a second switch undoes.
class EditHistory::CompareSwitchStep : public juce::UndoableAction
{
public:
    explicit CompareSwitchStep(ORXProcessor& p) : processor(p) {}
    bool perform() override
    {
        if (!std::exchange(done, false))
            processor.switchCompare();
        return true;
    }
    bool undo() override
    {
        processor.switchCompare();
        return true;
    }
    int getSizeInUnits() override { return 1; }

private:
    ORXProcessor& processor;
    bool done = true;
};

// "A -> B": the side aside before and after the copy.
class EditHistory::CompareCopyStep : public juce::UndoableAction
{
public:
    CompareCopyStep(ORXProcessor& p, std::optional<orx::SoundSettings> b, std::optional<orx::SoundSettings> a)
        : processor(p), before(std::move(b)), after(std::move(a))
    {
    }
    bool perform() override
    {
        processor.setCompareOther(after);
        return true;
    }
    bool undo() override
    {
        processor.setCompareOther(before);
        return true;
    }
    int getSizeInUnits() override { return 1; }

private:
    ORXProcessor& processor;
    std::optional<orx::SoundSettings> before, after;
};

//==============================================================================
EditHistory::EditHistory(ORXProcessor& processorToEdit)
    : processor(processorToEdit), manager(unitsKept, minimumSteps)
{
    for (auto* parameter : processor.getParameters())
        parameter->addListener(this);
}

EditHistory::~EditHistory()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener(this);
}

void EditHistory::parameterGestureChanged(int parameterIndex, bool gestureIsStarting)
{
    // Only the user's own gestures on the editor's controls: on the message thread, and not a write
    // the processor makes itself (a program change, a controller, a step undone).
    if (!juce::MessageManager::existsAndIsCurrentThread() || ORXProcessor::isWritingItself())
        return;
    if (parameterIndex < 0 || parameterIndex >= orx::numParameters)
        return;
    if (gestureIsStarting)
    {
        if (openGestures++ == 0 && !stepOpen)
            open();
        touched[static_cast<std::size_t>(parameterIndex)] = true;
        return;
    }
    if (openGestures == 0)
        return; // a gesture that began before the editor opened
    if (--openGestures == 0 && explicitDepth == 0 && !waitingForSound)
        close();
}

void EditHistory::open()
{
    before = processor.getSoundSettings();
    touched.fill(false);
    wholeSound = false;
    stepOpen = true;
}

void EditHistory::beginStep()
{
    if (!stepOpen)
        open();
    wholeSound = true;
    ++explicitDepth;
}

void EditHistory::endStep()
{
    if (explicitDepth == 0 || --explicitDepth > 0)
        return;
    if (processor.isSoundPending())
        waitingForSound = true;
    else if (openGestures == 0)
        close();
}

void EditHistory::close()
{
    stepOpen = false;
    waitingForSound = false;
    const auto after = processor.getSoundSettings();
    orx::SoundParts parts;
    bool changed = false;
    for (int i = 0; i < orx::numParameters; ++i)
    {
        const auto p = static_cast<orx::Param>(i);
        const bool counts = touched[static_cast<std::size_t>(i)] || (wholeSound && orx::isSoundParameter(p));
        parts.values[static_cast<std::size_t>(i)] =
            counts && !orx::sameValue(p, before.values[static_cast<std::size_t>(i)], after.values[static_cast<std::size_t>(i)]);
        changed = changed || parts.values[static_cast<std::size_t>(i)];
    }
    parts.impulse = wholeSound && before.impulse != after.impulse;
    parts.origin = wholeSound && !sameOrigin(before.origin, after.origin);
    if (!changed && !parts.impulse && !parts.origin)
        return;
    add(new SoundStep(processor, before, after, parts));
}

void EditHistory::add(juce::UndoableAction* step)
{
    manager.beginNewTransaction();
    manager.perform(step);
    // A new step ends what was undone and waited to be redone.
    if (queued < 0)
        queued = 0;
}

void EditHistory::switchCompare()
{
    if (isBusy())
        return;
    processor.switchCompare();
    add(new CompareSwitchStep(processor));
}

void EditHistory::copyCompare()
{
    if (isBusy())
        return;
    auto aside = processor.getCompareOther();
    processor.copyCompare();
    add(new CompareCopyStep(processor, std::move(aside), processor.getCompareOther()));
}

bool EditHistory::isBusy() const
{
    return stepOpen || processor.isSoundPending();
}

bool EditHistory::undo()
{
    if (!canUndo())
        return false;
    ++queued;
    carryOutQueued();
    return true;
}

bool EditHistory::redo()
{
    if (!canRedo())
        return false;
    --queued;
    carryOutQueued();
    return true;
}

void EditHistory::carryOutQueued()
{
    while (queued != 0 && !isBusy())
    {
        const bool ok = queued > 0 ? manager.undo() : manager.redo();
        queued += queued > 0 ? -1 : 1;
        if (!ok)
            queued = 0;
    }
}

void EditHistory::tick()
{
    if (waitingForSound && !processor.isSoundPending() && openGestures == 0)
        close();
    carryOutQueued();
}
