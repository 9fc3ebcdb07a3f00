#pragma once

namespace amp
{

// How far the amplifier is oversampled: Eco runs the engine and the stereo stage at four times the
// host rate (for a stage full of plug-ins or many tracks), Standard at eight, High at sixteen (for
// the mixdown). The values are the "Quality" parameter's steps.
enum class Quality
{
    eco = 0,
    standard = 1,
    high = 2
};

constexpr int numQualities = 3;

// log2 of the oversampling factor.
constexpr int oversamplingLog2(Quality q) noexcept
{
    return q == Quality::eco ? 2 : (q == Quality::high ? 4 : 3);
}

constexpr int oversamplingFactor(Quality q) noexcept
{
    return 1 << oversamplingLog2(q);
}

} // namespace amp
