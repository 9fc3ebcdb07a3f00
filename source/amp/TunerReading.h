#pragma once

// What the tuner shows: the nearest note of the equal-tempered scale to a frequency, for a
// reference pitch of A4, and how far from it the frequency is in cents.
namespace amp
{

struct TunerReading
{
    bool valid = false;     // false: no note (silence, noise)
    int noteIndex = 0;      // 0 C, 1 C#, ... 9 A, ... 11 B
    int octave = 0;         // scientific pitch notation: A4 is the reference, middle C is C4
    float cents = 0.0f;     // -50 .. +50, positive when sharp
    float frequency = 0.0f; // Hz
};

// The reading for a frequency; no note for a frequency that is not positive and finite. The
// reference is limited to 430..450 Hz, a non-finite one means 440 Hz.
TunerReading readingFor(double frequency, double referenceHz) noexcept;

// "C", "C#", "D", ... "B"; sharps, as guitar tuners name them.
const char* noteName(int noteIndex) noexcept;

} // namespace amp
