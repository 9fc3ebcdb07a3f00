#pragma once

#include "ParameterTable.h"
#include "StatusReport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class MidiControl;

// A control whose right-clicks (popup-menu clicks) are left to the MIDI learn menu: they neither
// turn it, nor reset it, nor press it. Every other click is the control's own.
template <typename Control> class LearnableControl : public Control
{
public:
    using Control::Control;

    void mouseDown(const juce::MouseEvent& e) override
    {
        popupClick = e.mods.isPopupMenu();
        if (!popupClick)
            Control::mouseDown(e);
    }
    void mouseDrag(const juce::MouseEvent& e) override
    {
        if (!popupClick)
            Control::mouseDrag(e);
    }
    void mouseUp(const juce::MouseEvent& e) override
    {
        if (!std::exchange(popupClick, false))
            Control::mouseUp(e);
    }
    void mouseDoubleClick(const juce::MouseEvent& e) override
    {
        if (!e.mods.isPopupMenu())
            Control::mouseDoubleClick(e);
    }

private:
    bool popupClick = false;
};

// The MIDI learn menu of the controls bound to parameters: a right-click on one (or on a part of
// it, such as a knob's value) offers "Learn MIDI control", which binds the next MIDI controller
// moved to the control's parameter, and "Forget MIDI control" while a controller is bound; the
// bound controller heads the menu ("MIDI CC 7"). Choosing "Learn MIDI control" again while the
// parameter is learning stops the learning.
//
// The status line follows, through `report`: "Move a MIDI control for Gain" while a parameter is
// learning, "Gain follows MIDI CC 7" once the controller has arrived, "Gain no longer follows MIDI
// CC 7" after forgetting. Learning goes on while the editor is closed; an editor opened meanwhile
// says so too.
class MidiLearnMenu : public juce::MouseListener
{
public:
    // Menu items.
    static constexpr int learnItem = 1;
    static constexpr int forgetItem = 2;
    static constexpr int boundItem = 3; // the bound controller, not to be chosen

    explicit MidiLearnMenu(MidiControl& midiToControl);
    ~MidiLearnMenu() override;

    // Offers the menu for `parameter` on right-clicks on `control` and everything inside it.
    void attach(juce::Component& control, orx::Param parameter);
    // The parameter whose menu a right-click on `component` opens, if any.
    std::optional<orx::Param> parameterAt(const juce::Component* component) const;

    // The menu of `parameter` as it stands now.
    juce::PopupMenu menuFor(orx::Param parameter) const;
    // Carries out item `itemId` of the menu of `parameter`; 0 (the menu dismissed) does nothing.
    void itemChosen(orx::Param parameter, int itemId);

    // The editor's timer: follows the learning and the bindings into the status line.
    void tick();

    StatusReport report;

    // Shows `menu` at `control` and calls `chosen` with the item's ID (0 when dismissed); the menu
    // may be gone by then, which `chosen` checks. Set by the editor.
    std::function<void(juce::Component& control, const juce::PopupMenu& menu,
                       std::function<void(int)> chosen)>
        showMenu;

    // A right-click (popup-menu click) on an attached control opens its menu.
    void mouseDown(const juce::MouseEvent& e) override;

    static juce::String learningText(orx::Param parameter);
    static juce::String followsText(orx::Param parameter, int controller);
    static juce::String forgottenText(orx::Param parameter, int controller);

private:
    // The attached control `component` is or lies in, if any.
    const std::pair<juce::Component::SafePointer<juce::Component>, orx::Param>*
    controlAt(const juce::Component* component) const;

    MidiControl& midiControl;
    std::vector<std::pair<juce::Component::SafePointer<juce::Component>, orx::Param>> controls;
    // The parameter learning at the latest look, and the bindings' version when it started.
    int shownLearning = -1;
    int learnVersion = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MidiLearnMenu)
    JUCE_DECLARE_NON_COPYABLE(MidiLearnMenu)
};
