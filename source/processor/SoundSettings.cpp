/*
 * Decides whether the current settings still equal a sound's origin: sameImpulse compares cabinets
 * by name, rate, shape and exact sample bits, sameValue compares one parameter within its kind's
 * tolerance, and matchesOrigin combines both over the sound parameters.
 */
#include "SoundSettings.h"

#include <cmath>
#include <cstring>

namespace orx
{

bool sameImpulse(const UserImpulse* a, const UserImpulse* b) noexcept
{
    // The same pointer, including two nulls, counts as the same impulse.
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    if (a->name != b->name || a->sampleRate != b->sampleRate ||
        a->samples.getNumChannels() != b->samples.getNumChannels() ||
        a->samples.getNumSamples() != b->samples.getNumSamples())
        return false;
    const auto frames = static_cast<std::size_t>(a->samples.getNumSamples());
    for (int c = 0; c < a->samples.getNumChannels(); ++c)
        if (std::memcmp(a->samples.getReadPointer(c), b->samples.getReadPointer(c), frames * sizeof(float)) != 0)
            return false;
    return true;
}

bool sameValue(Param p, float a, float b) noexcept
{
    // Non-floating parameters compare after rounding: 2.4 and 1.6 both give 2.
    if (info(p).kind != ParamKind::floating)
        return std::lround(a) == std::lround(b);
    // Values are held in hundredths; what a round trip through text or the host's normalised
    // range changes is far below one.
    return std::fabs(a - b) <= 1.0e-3f * floatInterval;
}

bool matchesOrigin(const SoundOrigin& origin, const ParameterValues& values, const UserImpulse* impulse) noexcept
{
    if (!origin.isKnown())
        return false;
    const bool factory = origin.factoryVoice >= 0;
    for (int i = 0; i < numParameters; ++i)
    {
        const auto p = static_cast<Param>(i);
        if (!isSoundParameter(p) || (factory && !isFactoryVoiceParameter(p)))
            continue;
        if (!sameValue(p, values[static_cast<std::size_t>(i)], origin.values[static_cast<std::size_t>(i)]))
            return false;
    }
    if (factory)
        return !(values[static_cast<std::size_t>(index(Param::usercab))] > 0.5f && impulse != nullptr);
    return sameImpulse(impulse, origin.impulse.get());
}

} // namespace orx
