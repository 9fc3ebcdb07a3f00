// The vector math kernels with eight lanes. Compiled with -mavx512f and only ever called after
// the processor and the operating system have been found to support AVX-512.
#include "VectorMathKernels.h"

namespace amp
{
namespace vectormath
{
namespace detail
{
extern const KernelTable avx512Table = makeKernelTable<8>();
} // namespace detail
} // namespace vectormath
} // namespace amp
