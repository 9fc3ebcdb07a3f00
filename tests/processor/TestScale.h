#pragma once

// How long the tests may run and wait: shorter signals and longer waits under the sanitizers.
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orxtest
{

// Long tests run this fraction of their length: 1 normally, less under the sanitizers
// (tests/sanitizers.sh sets ORX_LONG_TEST_SCALE), never more than 1 or less than 1 %.
inline double longRunScale()
{
    const char* text = std::getenv("ORX_LONG_TEST_SCALE");
    const double scale = text != nullptr ? std::atof(text) : 1.0;
    return std::isfinite(scale) ? std::clamp(scale, 0.01, 1.0) : 1.0;
}

// A wall-clock limit on how soon the plug-in answers (a program change heard within 100 ms). The
// optimised build must meet it as it stands; under the sanitizers every block, state read and
// cabinet build takes several times longer, so there the limit is four times as long, which still
// catches an answer that waits for the wrong thing.
inline int responseLimitMs(int milliseconds)
{
    return longRunScale() < 1.0 ? 4 * milliseconds : milliseconds;
}

} // namespace orxtest
