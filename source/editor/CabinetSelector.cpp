#include "CabinetSelector.h"

#include "ORXLook.h"

namespace
{

const char* const loadItemText = "Load impulse response\xe2\x80\xa6"; // U+2026 ellipsis
const char* const clearItemText = "Clear user cabinet";
const char* const tooltipText =
    "CABINET \xe2\x80\x94 drop an impulse response file here to load it"; // U+2014 dash

juce::RangedAudioParameter& parameter(ORXProcessor& p, orx::Param id)
{
    auto* found = p.parameterTree.getParameter(orx::info(id).id);
    jassert(found != nullptr);
    return *found;
}

} // namespace

CabinetSelector::CabinetSelector(ORXProcessor& processorToShow)
    : processor(processorToShow), cabParameter(parameter(processorToShow, orx::Param::cab)),
      userParameter(parameter(processorToShow, orx::Param::usercab)),
      cabAttachment(cabParameter, [this](float) { refresh(); }),
      userAttachment(userParameter, [this](float) { refresh(); })
{
    setTooltip(juce::String(juce::CharPointer_UTF8(tooltipText)));
    onChange = [this] { itemChosen(); };
    refresh();
}

CabinetSelector::~CabinetSelector() = default;

void CabinetSelector::refresh()
{
    show(false);
}

void CabinetSelector::show(bool evenWhenUnchanged)
{
    const juce::String name = processor.getUserCabinetName();
    if (!menuBuilt || name != menuName)
    {
        menuBuilt = true;
        menuName = name;
        clear(juce::dontSendNotification);
        for (int i = 0; i < static_cast<int>(orx::cabinetNames.size()); ++i)
            addItem(orx::cabinetNames[static_cast<std::size_t>(i)], i + 1);
        addSeparator();
        if (name.isNotEmpty())
            addItem(name, userItemId);
        addItem(juce::String(juce::CharPointer_UTF8(loadItemText)), loadItemId);
        if (name.isNotEmpty())
            addItem(clearItemText, clearItemId);
        evenWhenUnchanged = true; // clearing the items cleared the selection too
    }

    // The same rule as the processor's: the user cabinet plays while it is switched on and a
    // response is loaded; otherwise the "cab" choice does.
    const bool userPlays = name.isNotEmpty() && userSwitchOn();
    const int choice = juce::jlimit(0, static_cast<int>(orx::cabinetNames.size()) - 1,
                                    static_cast<int>(cabParameter.convertFrom0to1(cabParameter.getValue())));
    const int playing = userPlays ? userItemId : choice + 1;
    // Only a change of what plays moves the selection: a pick from the menu waits for its
    // asynchronous notification, and a tick in between must not overwrite it.
    if (playing != shownId || evenWhenUnchanged)
        setSelectedId(playing, juce::dontSendNotification);
    shownId = playing;
}

void CabinetSelector::itemChosen()
{
    const int id = getSelectedId();
    const bool userOn = userSwitchOn();
    if (id >= 1 && id <= static_cast<int>(orx::cabinetNames.size()))
    {
        // The choice first, then the switch: the processor never passes through the cabinet
        // that was chosen before.
        if (onChoiceStarts != nullptr)
            onChoiceStarts();
        cabAttachment.setValueAsCompleteGesture(static_cast<float>(id - 1));
        if (userOn)
            userAttachment.setValueAsCompleteGesture(0.0f);
        if (onChoiceEnds != nullptr)
            onChoiceEnds();
    }
    else if (id == userItemId)
    {
        userAttachment.setValueAsCompleteGesture(1.0f);
    }

    // The action entries are not selections: the box shows what plays again before the action
    // runs (a dialog may stay open for a long time).
    show(true);
    if (id == loadItemId && onLoadChosen != nullptr)
        onLoadChosen();
    else if (id == clearItemId && onClearChosen != nullptr)
        onClearChosen();
}

bool CabinetSelector::userSwitchOn() const
{
    return userParameter.convertFrom0to1(userParameter.getValue()) > 0.5f;
}

bool CabinetSelector::isInterestedInFileDrag(const juce::StringArray& files)
{
    return files.size() == 1;
}

void CabinetSelector::fileDragEnter(const juce::StringArray&, int, int)
{
    showDropHighlight(true);
}

void CabinetSelector::fileDragExit(const juce::StringArray&)
{
    showDropHighlight(false);
}

void CabinetSelector::filesDropped(const juce::StringArray& files, int, int)
{
    showDropHighlight(false);
    if (files.size() == 1 && onFileDropped != nullptr)
        onFileDropped(juce::File(files[0]));
}

void CabinetSelector::showDropHighlight(bool show)
{
    if (show)
        setColour(juce::ComboBox::outlineColourId, orx::amber);
    else
        removeColour(juce::ComboBox::outlineColourId);
}
