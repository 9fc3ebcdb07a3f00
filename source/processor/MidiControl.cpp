/*
 * Reads MIDI on the audio thread into atomic slots that other threads take later: the last program
 * change, the last value of each bound parameter, and a learning target that the next controller
 * claims. Each controller below 120 maps to at most one parameter and each parameter to at most
 * one controller; bind, forget and restore keep that rule. changed() moves a version counter and
 * calls the callback for channel and binding edits, while a binding made by learning only moves
 * the version. Bindings are saved by parameter ID together with the channel.
 */
#include "MidiControl.h"

#include <algorithm>

namespace
{
// One slot of parameterOf per seven-bit controller number.
constexpr int numControllers = 128;
// Controllers 120 to 127 are the channel mode messages (all sound off, reset all controllers,
// all notes off, ...), which hosts send by themselves when the transport stops: never bound.
constexpr int firstModeMessage = 120;

// A linear search of the table; an unknown ID gives nothing.
int parameterIndexOf(const juce::String& id) noexcept
{
    for (int i = 0; i < orx::numParameters; ++i)
        if (id == orx::parameterTable[static_cast<std::size_t>(i)].id)
            return i;
    return MidiControl::nothing;
}

bool isParameter(int parameterIndex) noexcept
{
    return parameterIndex >= 0 && parameterIndex < orx::numParameters;
}
} // namespace

MidiControl::MidiControl(std::function<void()> changed) : onChange(std::move(changed))
{
    // Every controller starts unbound, and no parameter has a value waiting.
    for (auto& p : parameterOf)
        p.store(nothing);
    for (auto& v : pendingValue)
        v.store(nothing);
}

bool MidiControl::readBlock(const juce::MidiBuffer& midi) noexcept
{
    bool leftWork = false;
    // Read once per block, so a change of channel applies from the next block.
    const int listening = getChannel();
    for (const auto metadata : midi)
    {
        // Read from the raw bytes: a message object would copy a long system exclusive message
        // onto the heap.
        const auto* data = metadata.data;
        const int size = metadata.numBytes;
        if (data == nullptr || size < 2)
            continue;
        const int status = data[0];
        const int kind = status & 0xF0;
        if (status < 0x80 || status >= 0xF0 || (data[1] & 0x80) != 0)
            continue; // not a channel message, or cut short
        // The low nibble is channel 0 to 15, shown as 1 to 16; status 0xB3, for example, is a
        // controller on channel 4.
        if (listening != omni && (status & 0x0F) + 1 != listening)
            continue;

        if (kind == 0xC0)
        {
            // Only the last program change of a block survives, and it waits until takeProgram()
            // claims it.
            program.store(data[1], std::memory_order_release);
            leftWork = true;
        }
        else if (kind == 0xB0 && size >= 3 && (data[2] & 0x80) == 0)
        {
            const int controller = data[1];
            if (controller >= firstModeMessage)
                continue;
            // The compare-exchange binds only if the learning target is still this one, so a
            // target that another thread cleared or changed meanwhile is left alone.
            int learner = learning.load(std::memory_order_acquire);
            if (isParameter(learner) && learning.compare_exchange_strong(learner, nothing))
            {
                bind(controller, learner);
                leftWork = true;
            }
            // Looked up after any binding, so the controller that ends learning also sets its
            // parameter's value in the same message.
            const int parameter = parameterOf[static_cast<std::size_t>(controller)].load(std::memory_order_acquire);
            if (isParameter(parameter))
            {
                // A later value in the same block overwrites an earlier one that was not yet
                // taken.
                pendingValue[static_cast<std::size_t>(parameter)].store(data[2], std::memory_order_release);
                valuesWaiting.store(true, std::memory_order_release);
                leftWork = true;
            }
        }
    }
    return leftWork;
}

int MidiControl::takeProgram() noexcept
{
    // Clears the slot, so each program change is taken once.
    return program.exchange(nothing, std::memory_order_acq_rel);
}

int MidiControl::takeValue(int parameterIndex) noexcept
{
    if (!isParameter(parameterIndex))
        return nothing;
    return pendingValue[static_cast<std::size_t>(parameterIndex)].exchange(nothing, std::memory_order_acq_rel);
}

bool MidiControl::takeValuesWaiting() noexcept
{
    return valuesWaiting.exchange(false, std::memory_order_acq_rel);
}

void MidiControl::setChannel(int newChannel) noexcept
{
    // Anything outside 1 to 16, zero included, means omni; changed() runs only when the channel
    // really differs.
    const int c = newChannel >= 1 && newChannel <= 16 ? newChannel : omni;
    if (channel.exchange(c) != c)
        changed();
}

void MidiControl::changed() noexcept
{
    version.fetch_add(1);
    if (onChange)
        onChange();
}

void MidiControl::learn(int parameterIndex) noexcept
{
    learning.store(isParameter(parameterIndex) ? parameterIndex : nothing);
}

void MidiControl::bind(int controller, int parameterIndex) noexcept
{
    // Frees every controller bound to this parameter first, so it keeps at most one. A parameter
    // the target controller held before is overwritten.
    for (int c = 0; c < numControllers; ++c)
    {
        int bound = parameterIndex;
        parameterOf[static_cast<std::size_t>(c)].compare_exchange_strong(bound, nothing);
    }
    parameterOf[static_cast<std::size_t>(controller)].store(parameterIndex, std::memory_order_release);
    version.fetch_add(1);
}

void MidiControl::forget(int parameterIndex) noexcept
{
    if (!isParameter(parameterIndex))
        return;
    for (auto& p : parameterOf)
    {
        int bound = parameterIndex;
        p.compare_exchange_strong(bound, nothing);
    }
    int learner = parameterIndex;
    // A parameter being learned stops being learned as well.
    learning.compare_exchange_strong(learner, nothing);
    changed();
}

void MidiControl::forgetAll() noexcept
{
    for (auto& p : parameterOf)
        p.store(nothing);
    learning.store(nothing);
    changed();
}

int MidiControl::controllerFor(int parameterIndex) const noexcept
{
    if (!isParameter(parameterIndex))
        return noController;
    // Binding keeps the match unique, so the first controller found is the only one.
    for (int c = 0; c < numControllers; ++c)
        if (parameterOf[static_cast<std::size_t>(c)].load(std::memory_order_relaxed) == parameterIndex)
            return c;
    return noController;
}

std::unique_ptr<juce::XmlElement> MidiControl::toXml() const
{
    auto element = std::make_unique<juce::XmlElement>(elementType);
    element->setAttribute("channel", getChannel());
    for (int c = 0; c < numControllers; ++c)
    {
        // Only bound slots are written, each by parameter ID rather than index.
        const int parameter = parameterOf[static_cast<std::size_t>(c)].load();
        if (!isParameter(parameter))
            continue;
        auto* binding = element->createNewChildElement("BIND");
        binding->setAttribute("controller", c);
        binding->setAttribute("parameter", orx::parameterTable[static_cast<std::size_t>(parameter)].id);
    }
    return element;
}

void MidiControl::restore(const juce::XmlElement* element)
{
    // Starts from no bindings and omni, which is also the result when there is no element.
    forgetAll();
    setChannel(omni);
    if (element == nullptr)
        return;
    // Plain digits only: the framework's number reading overflows on long ones.
    const auto smallNumber = [](const juce::String& text) {
        const auto t = text.trim();
        // Up to three plain digits: "007" reads 7, while "1000", "-1" or an empty text read -1,
        // which means omni for the channel and is refused for a controller.
        return t.isNotEmpty() && t.length() <= 3 && t.containsOnly("0123456789") ? t.getIntValue() : -1;
    };
    setChannel(smallNumber(element->getStringAttribute("channel")));
    for (const auto* binding : element->getChildWithTagNameIterator("BIND"))
    {
        const int controller = smallNumber(binding->getStringAttribute("controller"));
        const int parameter = parameterIndexOf(binding->getStringAttribute("parameter"));
        if (controller < 0 || controller >= firstModeMessage || !isParameter(parameter))
            continue;
        if (parameterOf[static_cast<std::size_t>(controller)].load() != nothing || controllerFor(parameter) != noController)
            continue; // the first binding of a controller or a parameter counts
        parameterOf[static_cast<std::size_t>(controller)].store(parameter);
    }
    changed();
}

float MidiControl::normalisedValue(orx::ParamKind kind, int steps, int controllerValue) noexcept
{
    const int v = juce::jlimit(0, 127, controllerValue);
    switch (kind)
    {
    case orx::ParamKind::toggle:
        // Values 64 and above are on, 63 and below off.
        return v >= 64 ? 1.0f : 0.0f;
    case orx::ParamKind::choice:
    {
        if (steps < 2)
            return 0.0f;
        // With 3 steps, value 64 gives 64 * 3 / 128 = 1, normalised to 0.5; value 127 gives 381 /
        // 128 = 2, normalised to 1.
        const int step = std::min(steps - 1, v * steps / 128);
        return static_cast<float>(step) / static_cast<float>(steps - 1);
    }
    case orx::ParamKind::floating:
        break;
    }
    // Continuous: 0 to 127 spread evenly, so 127 gives exactly 1 and 64 gives about 0.504.
    return static_cast<float>(v) / 127.0f;
}
