#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

// The parameter types ORX640 shows to hosts: the framework's float, choice and switch parameters,
// with what they take from a host made safe.
//
// Hosts write any normalised value: fractions to on/off and choice parameters (automation lanes
// interpolate, validators write random values) and, through a faulty lane or a bad message,
// values that are not numbers at all. The framework turns a non-number into a non-number value
// (a float), an arbitrary step (a choice) or "off" (a switch), which the audio thread then read as
// one value and the saved state as another. Here a value that is not a number leaves every
// parameter as it was, so what plays is always what a state saves, and a bad automation point
// never switches the amplifier off. HostValueEcho then tells the host what the parameter took.

// A continuous parameter: a value that is not a number leaves it as it was.
class FloatParameter : public juce::AudioParameterFloat
{
public:
    FloatParameter(const juce::ParameterID& id, const juce::String& shownName, float minimum, float maximum,
                   float interval, float defaultValue,
                   const juce::AudioParameterFloatAttributes& attributes = juce::AudioParameterFloatAttributes())
        : juce::AudioParameterFloat(id, shownName, keepsValueWhenNotANumber(minimum, maximum, interval, this),
                                    defaultValue, attributes)
    {
    }

private:
    // The framework's linear range and snapping to the interval, operation for operation (so every
    // value maps to the same bits as before), except that a normalised value that is not a number
    // maps to the parameter's current value.
    static juce::NormalisableRange<float> keepsValueWhenNotANumber(float minimum, float maximum, float interval,
                                                                   const FloatParameter* self)
    {
        juce::NormalisableRange<float> range(
            minimum, maximum,
            [self](float start, float end, float proportion) {
                return std::isfinite(proportion) ? start + (end - start) * proportion : self->get();
            },
            [](float start, float end, float value) { return (value - start) / (end - start); },
            [interval](float start, float end, float value) {
                if (interval > 0.0f)
                    value = start + interval * std::floor((value - start) / interval + 0.5f);
                return (value <= start || end <= start) ? start : (value >= end ? end : value);
            });
        range.interval = interval;
        return range;
    }
};

// A choice parameter: a value that is not a number leaves the choice as it was.
class ChoiceParameter : public juce::AudioParameterChoice
{
public:
    ChoiceParameter(const juce::ParameterID& id, const juce::String& shownName, const juce::StringArray& items,
                    int defaultIndex,
                    const juce::AudioParameterChoiceAttributes& attributes = juce::AudioParameterChoiceAttributes())
        : juce::AudioParameterChoice(id, shownName, items, defaultIndex, attributes),
          guardedRange(juce::AudioParameterChoice::getNormalisableRange().start,
                       juce::AudioParameterChoice::getNormalisableRange().end,
                       [this](float, float end, float proportion) {
                           return std::isfinite(proportion) ? juce::jlimit(0.0f, end, proportion * end)
                                                            : static_cast<float>(getIndex());
                       },
                       [](float, float end, float plain) { return juce::jlimit(0.0f, 1.0f, plain / end); },
                       [](float start, float end, float plain) {
                           // A value that is not a number stays one, to be refused by the above.
                           return std::isfinite(plain)
                                      ? static_cast<float>(juce::roundToInt(juce::jlimit(start, end, plain)))
                                      : plain;
                       })
    {
        guardedRange.interval = 1.0f;
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guardedRange; }

private:
    // The framework's own choice range (same arithmetic), but for values that are not numbers.
    juce::NormalisableRange<float> guardedRange;
};

// An on/off parameter that only ever reads as one of its two steps.
//
// The framework's switch parameter keeps a fraction a host wrote and hands it back to the host, so
// a host that wrote 0.849 reads 0.849 where the plug-in plays "on", and the value it reads back
// after restoring a state no longer matches what it read when it saved. This one takes a fraction
// as the step it means (at least one half is on, as the framework's own switch decides) and reads
// back exactly 0 or 1, to the host, the editor and the saved state alike; a value that is not a
// number leaves it as it was. It keeps its state itself: everyone reads it through getValue() or
// get() below, never through the framework's own copy.
class OnOffParameter : public juce::AudioParameterBool
{
public:
    OnOffParameter(const juce::ParameterID& id, const juce::String& shownName, bool defaultValue)
        : juce::AudioParameterBool(id, shownName, defaultValue), on(defaultValue)
    {
    }

    bool get() const noexcept { return on.load(std::memory_order_relaxed); }
    operator bool() const noexcept { return get(); }
    OnOffParameter& operator=(bool newValue)
    {
        if (get() != newValue)
            setValueNotifyingHost(newValue ? 1.0f : 0.0f);
        return *this;
    }

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }

    void setValue(float newValue) override
    {
        if (!std::isfinite(newValue))
            return;
        on.store(newValue >= 0.5f, std::memory_order_relaxed);
        valueChanged(get());
    }

    std::atomic<bool> on;
};
