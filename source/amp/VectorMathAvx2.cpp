// The vector math kernels with four lanes. Compiled with -mavx2 and only ever called after the
// processor and the operating system have been found to support AVX2.
#include "VectorMathKernels.h"

namespace amp
{
namespace vectormath
{
namespace detail
{
extern const KernelTable avx2Table = makeKernelTable<4>();
} // namespace detail
} // namespace vectormath
} // namespace amp
