#pragma once

#include "HalfBandOversampler.h"
#include "Quality.h"

namespace amp
{

// The oversamplers' filters, from the table halfband_designs.py derives (HalfBandDesigns.cpp): the
// half-band polyphase IIR designs and their delays, bit for bit what JUCE's FilterDesign and
// Oversampling compute for the same parameters, without the framework. Not on the audio thread
// (each call builds its Design).

// The engine's oversampler for a quality (Eco 4x: 2 stages, Standard 8x: 3, High 16x: 4).
HalfBandOversampler::Design engineOversamplerDesign(Quality quality);
// The output stage's 4x oversampler.
HalfBandOversampler::Design outputStageOversamplerDesign();

} // namespace amp
