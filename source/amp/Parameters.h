#pragma once

#include <cstdint>

namespace amp
{

// The plain record through which the processor hands the parameter values to the engine stages,
// once per processing chunk. Every member initialiser is also the value that `sanitize` puts in
// place of a non-finite field, so a default-constructed record is a safe record.
struct Parameters
{
    float gain = 12.0f;      // drive, dB, 0..36
    float asymmetry = 0.12f; // bias of the shapers, 0..1
    float memory = 0.25f;    // 0..1
    float bass = 0.0f;       // tone band, dB, -12..12
    float mid = 0.0f;        // tone band, dB, -12..12
    float treble = 0.0f;     // tone band, dB, -12..12
    float master = -18.0f;   // output level, dB, -60..0
    float sustain = 0.0f;    // 0..1
    float wall = 0.0f;       // 0..1
    float width = 0.0f;      // stereo width, 0..1
    float color = 0.5f;      // stereo colour, 0..1
    std::int32_t voice = 1;  // voice code, 0..9 (4 PD001, 7 Lead, 8 Bite, 9 Tight)
    bool builtInFilter = true;
};

// Limits every float field to its range, replaces non-finite ones by the field's default and
// limits `voice` to 0..9. `builtInFilter` is copied unchanged.
Parameters sanitize(Parameters p) noexcept;

// Ten raised to (dB / 20), in single precision.
float decibelsToGain(float decibels) noexcept;

} // namespace amp
