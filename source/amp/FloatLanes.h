#pragma once

#include <cstring>

// Four single-precision lanes of each architecture's baseline (SSE2 on x86-64, NEON on aarch64),
// loaded and stored at any alignment: the vector type of the cabinets' convolution and its
// transform.
namespace amp::lanes
{

typedef float F4 __attribute__((vector_size(16)));

inline F4 load(const float* p) noexcept
{
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, F4 v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace amp::lanes
