#pragma once

#include "ORXProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The cabinet selector: the six built-in cabinets, then the user cabinet's own entries. While a
// user impulse response is loaded the menu offers it by its file name, "Load impulse
// response..." and "Clear user cabinet"; without one only the load entry. The box shows what
// the processor plays: the response's name while the user cabinet is selected, else the "cab"
// choice. Choosing a built-in cabinet turns "User cabinet" off and keeps the response, so it can
// be chosen again; choosing the response turns it on.
//
// The box follows "cab" and "User cabinet" whoever writes them (host automation, programs,
// restored states) at once, and the loaded response when `refresh` is called. A single file
// dropped on the box is handed to `onFileDropped`; the box's outline turns amber while one
// hovers over it.
class CabinetSelector : public juce::ComboBox, public juce::FileDragAndDropTarget
{
public:
    // Item IDs: the built-in cabinets are "cab" choice + 1.
    static constexpr int userItemId = 101;
    static constexpr int loadItemId = 102;
    static constexpr int clearItemId = 103;

    explicit CabinetSelector(ORXProcessor& processorToShow);
    ~CabinetSelector() override;

    // Brings the menu and the shown entry up to date with the processor. It moves the selection
    // only when what plays has changed, so a pick from the menu that waits for its notification
    // survives; when nothing has changed it does nothing and repaints nothing.
    void refresh();

    // The user's requests the editor carries out: a response to load from a dialog or from a
    // dropped file, and forgetting the response.
    // Around the writes a built-in cabinet chosen makes (the choice, then the user cabinet's switch
    // off): one change to the user.
    std::function<void()> onChoiceStarts;
    std::function<void()> onChoiceEnds;
    std::function<void()> onLoadChosen;
    std::function<void()> onClearChosen;
    std::function<void(const juce::File&)> onFileDropped;

    // One file at a time; whether it can be a cabinet is for the loader to say.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    // Selects the entry of what plays when that has changed since it was last shown, or always.
    void show(bool evenWhenUnchanged);
    void itemChosen();
    void showDropHighlight(bool show);
    bool userSwitchOn() const;

    ORXProcessor& processor;
    // Read directly: while a parameter announces a change, the processor's own copy of its
    // value may not have caught up yet.
    juce::RangedAudioParameter& cabParameter;
    juce::RangedAudioParameter& userParameter;
    juce::ParameterAttachment cabAttachment;
    juce::ParameterAttachment userAttachment;
    // The response name the menu was built for; it is built at least once.
    juce::String menuName;
    bool menuBuilt = false;
    // The entry of what played when it was last shown.
    int shownId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CabinetSelector)
};
