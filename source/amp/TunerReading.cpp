/*
 * Maps a frequency to its nearest equal-tempered note relative to a clamped A4 reference, giving
 * note index, octave and cents, and names notes by index.
 */
#include "TunerReading.h"

#include <cmath>

namespace amp
{

namespace
{
constexpr double lowestReference = 430.0;
constexpr double highestReference = 450.0;
constexpr double defaultReference = 440.0;
constexpr int referenceNote = 69; // A4 in MIDI numbering, where C-1 is 0
constexpr int notesPerOctave = 12;

const char* const names[notesPerOctave] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
} // namespace

TunerReading readingFor(double frequency, double referenceHz) noexcept
{
    TunerReading reading;
    if (!(frequency > 0.0) || !std::isfinite(frequency))
        return reading;
    double reference = std::isfinite(referenceHz) ? referenceHz : defaultReference;
    reference = reference < lowestReference ? lowestReference
                                            : (reference > highestReference ? highestReference : reference);

    // Fractional MIDI note: 440 Hz at reference 440 gives 69.
    const double note = referenceNote + notesPerOctave * std::log2(frequency / reference);
    if (!(note > -1000.0 && note < 1000.0))
        return reading;
    const double nearest = std::floor(note + 0.5);
    const int whole = static_cast<int>(nearest);
    reading.valid = true;
    // Note 69 gives index 9 (A) and octave (69 - 9) / 12 - 1 = 4; note -1 gives index 11 and
    // octave -2.
    reading.noteIndex = ((whole % notesPerOctave) + notesPerOctave) % notesPerOctave;
    reading.octave = (whole - reading.noteIndex) / notesPerOctave - 1;
    reading.cents = static_cast<float>(100.0 * (note - nearest));
    reading.frequency = static_cast<float>(frequency);
    return reading;
}

const char* noteName(int noteIndex) noexcept
{
    // Wraps any index, negative included, into 0..11.
    return names[((noteIndex % notesPerOctave) + notesPerOctave) % notesPerOctave];
}

} // namespace amp
