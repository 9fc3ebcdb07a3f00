#pragma once

#include "amp/HalfBandOversampler.h"

namespace orx
{

// The filters of an oversampler by 2^stages: half-band polyphase IIR at the framework's maximum
// quality (stage n, host rate first: up, transition 0.05 for the first stage and 0.1 above, -90 dB
// plus 10 dB per stage; down, 0.06 and 0.12, -75 dB plus 10 dB per stage), designed by the
// framework, with the Thiran delay that makes the latency a whole number of host samples. Not on
// the audio thread.
amp::HalfBandOversampler::Design halfBandDesign(int stages);

} // namespace orx
