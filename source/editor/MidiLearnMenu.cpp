/*
 * Builds the right-click MIDI learn menu for attached controls and turns changes in MidiControl's
 * learning into status-line messages. attach registers a control and listens to its whole subtree;
 * mouseDown finds the attached control under the click and passes menuFor's menu to showMenu,
 * whose callback reaches itemChosen. itemChosen starts, stops or forgets a binding at once, while
 * tick notices learning that ended or began elsewhere. itemChosen and tick share shownLearning and
 * learnVersion, so a change is reported only once.
 */
#include "MidiLearnMenu.h"

#include "MidiControl.h"

namespace
{

const char* const learnText = "Learn MIDI control";
const char* const forgetText = "Forget MIDI control";

juce::String nameOf(orx::Param parameter)
{
    return orx::info(parameter).name;
}

juce::String controllerText(int controller)
{
    return "MIDI CC " + juce::String(controller);
}

} // namespace

MidiLearnMenu::MidiLearnMenu(MidiControl& midiToControl) : midiControl(midiToControl)
{
}



MidiLearnMenu::~MidiLearnMenu()
{
    // SafePointers of controls already deleted give null here, so only surviving controls are
    // unhooked.
    for (auto& [control, parameter] : controls)
        if (auto* c = control.getComponent())
            c->removeMouseListener(this);
}

void MidiLearnMenu::attach(juce::Component& control, orx::Param parameter)
{
    controls.emplace_back(&control, parameter);
    // Listening to nested children makes a click on a control's inner part, such as a slider's
    // value box, reach this listener too.
    control.addMouseListener(this, true);
}

const std::pair<juce::Component::SafePointer<juce::Component>, orx::Param>*
MidiLearnMenu::controlAt(const juce::Component* component) const
{
    // Walks up from the clicked component through its parents and returns the first one attached,
    // so the innermost attached control wins over an attached ancestor.
    for (; component != nullptr; component = component->getParentComponent())
        for (const auto& attached : controls)
            if (attached.first.getComponent() == component)
                return &attached;
    return nullptr;
}

std::optional<orx::Param> MidiLearnMenu::parameterAt(const juce::Component* component) const
{
    if (const auto* attached = controlAt(component))
        return attached->second;
    return std::nullopt;
}

juce::PopupMenu MidiLearnMenu::menuFor(orx::Param parameter) const
{
    auto& midi = midiControl;
    const int controller = midi.controllerFor(orx::index(parameter));
    juce::PopupMenu menu;
    if (controller != MidiControl::noController)
    {
        // Shown disabled: it only tells which controller is bound.
        menu.addItem(boundItem, controllerText(controller), false);
        menu.addSeparator();
    }
    // Ticked while this parameter is the one learning; choosing it then stops the learning instead
    // of restarting it.
    menu.addItem(learnItem, learnText, true, midi.learningParameter() == orx::index(parameter));
    menu.addItem(forgetItem, forgetText, controller != MidiControl::noController);
    return menu;
}

void MidiLearnMenu::itemChosen(orx::Param parameter, int itemId)
{
    auto& midi = midiControl;
    const int p = orx::index(parameter);
    if (itemId == learnItem)
    {
        if (midi.learningParameter() == p)
        {
            midi.stopLearning();
            report.withdraw(learningText(parameter));
            shownLearning = MidiControl::nothing;
            return;
        }
        // The version taken here lets tick tell a controller bound during this learning from one
        // bound before it.
        learnVersion = midi.getBindingsVersion();
        midi.learn(p);
        shownLearning = p;
        report.say(learningText(parameter));
    }
    else if (itemId == forgetItem)
    {
        const int controller = midi.controllerFor(p);
        if (controller == MidiControl::noController)
            return;
        midi.forget(p);
        report.say(forgottenText(parameter, controller));
    }
}

void MidiLearnMenu::tick()
{
    auto& midi = midiControl;
    const int learning = midi.learningParameter();
    if (learning == shownLearning)
        return;

    const int version = midi.getBindingsVersion();
    // A negative or out-of-range value means nothing was learning at the latest look, so there is
    // nothing to end.
    if (shownLearning >= 0 && shownLearning < orx::numParameters)
    {
        // The learning has ended: with a controller bound to it, or stopped elsewhere.
        const auto ended = static_cast<orx::Param>(shownLearning);
        const int controller = midi.controllerFor(shownLearning);
        // If Gain already followed CC 7 and the learning was stopped elsewhere, the version is
        // unchanged, so the prompt is withdrawn rather than claiming the old binding as new.
        if (controller != MidiControl::noController && version != learnVersion)
            report.say(followsText(ended, controller));
        else
            report.withdraw(learningText(ended));
    }
    if (learning >= 0 && learning < orx::numParameters)
        report.say(learningText(static_cast<orx::Param>(learning)));
    shownLearning = learning;
    learnVersion = version;
}

void MidiLearnMenu::mouseDown(const juce::MouseEvent& e)
{
    if (!e.mods.isPopupMenu())
        return;
    const auto* attached = controlAt(e.eventComponent);
    // A control deleted since attaching, or no showMenu set yet, leaves the click alone.
    if (attached == nullptr || attached->first == nullptr || !showMenu)
        return;
    const auto parameter = attached->second;
    showMenu(*attached->first.getComponent(), menuFor(parameter),
             [safe = juce::WeakReference<MidiLearnMenu>(this), p = parameter](int itemId)
             {
                 if (auto* menu = safe.get())
                     menu->itemChosen(p, itemId);
             });
}

juce::String MidiLearnMenu::learningText(orx::Param parameter)
{
    return "Move a MIDI control for " + nameOf(parameter);
}

juce::String MidiLearnMenu::followsText(orx::Param parameter, int controller)
{
    return nameOf(parameter) + " follows " + controllerText(controller);
}

juce::String MidiLearnMenu::forgottenText(orx::Param parameter, int controller)
{
    return nameOf(parameter) + " no longer follows " + controllerText(controller);
}
