#pragma once

#include "ParameterTable.h"
#include "UserImpulse.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

// A sound as a guitarist keeps it: the values of the parameters a sound holds, the user cabinet's
// response that goes with them, and where the sound came from. A sound file holds every parameter
// but the tuner's and the quality (they belong to the player and the computer, not to the sound);
// a factory voice holds only what selecting it writes.
namespace orx
{

// The parameters a sound file holds.
constexpr bool isSoundParameter(Param p) noexcept
{
    return p != Param::tunerMute && p != Param::tunerRef && p != Param::quality;
}

// The parameters a factory voice holds: the voice and the amplifier's knobs and cabinet.
constexpr bool isFactoryVoiceParameter(Param p) noexcept
{
    return index(p) <= index(Param::cab);
}

using ParameterValues = std::array<float, numParameters>;

// Where the sound that plays came from: a factory voice, a sound file (an entry of the sound list,
// or a file loaded from elsewhere) or neither; with the sound as it was there, so that a change
// since can be told.
struct SoundOrigin
{
    juce::String name;    // the entry's name; empty when the sound came from nowhere known
    juce::File file;      // the sound file; none for a factory voice
    int factoryVoice = -1; // 0 to 3 for a factory voice
    int listIndex = -1;   // the entry of the sound list, or -1
    ParameterValues values {};
    std::shared_ptr<const UserImpulse> impulse;

    bool isKnown() const noexcept { return name.isNotEmpty(); }
};

// The sound that plays, or one kept aside (the other side of A/B, a step of the edit history).
struct SoundSettings
{
    ParameterValues values {};
    std::shared_ptr<const UserImpulse> impulse;
    SoundOrigin origin;
};

// The parts of a sound that one change touches: the parameters marked in `values`, the user
// response, the origin.
struct SoundParts
{
    std::array<bool, numParameters> values {};
    bool impulse = false;
    bool origin = false;
};

// Two responses are the same cabinet: both absent, the same object, or the same name, rate and
// samples.
bool sameImpulse(const UserImpulse* a, const UserImpulse* b) noexcept;

// Two values of parameter `p` are the same setting: the same step of a choice or switch, or floats
// within a small fraction of their hundredths.
bool sameValue(Param p, float a, float b) noexcept;

// `values` with `impulse` is the sound `origin` holds: every parameter the origin holds has its
// value, and its user cabinet is the one that goes with them. A factory voice holds no user
// cabinet: with one switched on, what plays is no longer the factory voice.
bool matchesOrigin(const SoundOrigin& origin, const ParameterValues& values, const UserImpulse* impulse) noexcept;

} // namespace orx
