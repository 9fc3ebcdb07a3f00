#pragma once

#include <string>

namespace orx::lv2
{

// The framework describes the scale points of a stepped parameter (a choice, a switch) on a 0 to 1
// scale, while the parameter's range, default and every value the plug-in sends and takes are
// plain (Voice 0 to 3, Cabinet 0 to 5): a host that lists scale points would put "Lead" at 0.333
// and play "PD001". Given the text of the plug-in's description (dsp.ttl), this returns it with
// every scale point's value on the parameter's own scale, one per step from its minimum to its
// maximum; labels and everything else stay as written.
std::string withPlainScalePoints(const std::string& description);

} // namespace orx::lv2
