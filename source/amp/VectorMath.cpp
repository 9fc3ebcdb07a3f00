/*
 * Routes each vector math call through a table of function pointers, one table per level: the
 * reference table runs the C library one sample at a time, and the others are the kernels built
 * for 1, 2, 4 or 8 lanes. The first call of any entry point picks the widest level the machine
 * runs and caches its table in an atomic pointer. useLevel can replace that table at any time, and
 * every later call follows the new one. The public functions only forward to the active table.
 */
#include "VectorMath.h"

#include "VectorMathKernels.h"

#include <atomic>
#include <cmath>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace amp
{
namespace vectormath
{

namespace
{
using detail::KernelTable;

// The per-sample shaper's own arithmetic, one sample at a time.
struct ReferenceMath
{
    using OneLane = ReferenceMath;

    // Gives ln cosh u as |u| + log1p(e^(-2|u|)) - ln 2, so cosh itself is never formed and cannot
    // overflow for large |u|. For example, u = 0 gives log1p(1) + 0 - ln 2 = 0.
    static double antiderivative(double u, double& t)
    {
        constexpr double minusLn2 = -0.6931471805599453;
        t = std::tanh(u);
        const double a = std::fabs(u);
        return (std::log1p(std::exp(-2.0 * a)) + a) + minusLn2;
    }

    // A quotient rather than a value, so shaperPass can choose between it and a segment mean
    // before doing its one division.
    struct Fraction
    {
        double numerator;
        double denominator;
    };

    // Dividing by 1 is exact: the midpoint's tanh passes through unchanged.
    static Fraction midpointTanh(double mid, double, double) { return { std::tanh(mid), 1.0 }; }
};

void referenceExp(const double* x, double* y, int n)
{
    for (int i = 0; i < n; ++i)
        y[i] = std::exp(x[i]);
}

void referenceLog1p(const double* x, double* y, int n)
{
    for (int i = 0; i < n; ++i)
        y[i] = std::log1p(x[i]);
}

void referenceTanh(const double* x, double* y, int n)
{
    for (int i = 0; i < n; ++i)
        y[i] = std::tanh(x[i]);
}

// The read positions are plain arithmetic: the same at every level.
constexpr KernelTable referenceTable { &referenceExp, &referenceLog1p, &referenceTanh,
                                       &detail::shaperKernel<1, ReferenceMath>, &detail::tapPositionKernel<1> };
// Scalar uses the same kernel arithmetic as the wider tables, only one lane wide, so its bits
// match theirs.
constexpr KernelTable scalarTable = detail::makeKernelTable<1>();
// SSE2 on x86-64, NEON on aarch64: both are in every processor of their architecture.
constexpr KernelTable twoLaneTable = detail::makeKernelTable<2>();

// Level::neon equals Level::sse2, so the sse2 case also serves aarch64. Any value not matched
// falls back to the scalar table.
const KernelTable& tableFor(Level level) noexcept
{
    switch (level)
    {
    case Level::reference: return referenceTable;
    case Level::scalar: return scalarTable;
    case Level::sse2: return twoLaneTable;
#if defined(__x86_64__)
    case Level::avx2: return detail::avx2Table;
    case Level::avx512: return detail::avx512Table;
#else
    case Level::avx2:
    case Level::avx512: break; // never available here
#endif
    }
    return scalarTable;
}

// Chosen on first use, so no static constructor has to run before the processor's.
std::atomic<const KernelTable*> activeTable { nullptr };
// Written just before the table in both kernels() and useLevel, so currentLevel reports the level
// of the table in use.
std::atomic<int> activeLevel { static_cast<int>(Level::scalar) };

const KernelTable& kernels() noexcept
{
    const KernelTable* table = activeTable.load(std::memory_order_acquire);
    if (table == nullptr)
    {
        // If two threads get here at once, both compute the same best level and store the same
        // table.
        const Level best = bestLevel();
        activeLevel.store(static_cast<int>(best), std::memory_order_relaxed);
        table = &tableFor(best);
        activeTable.store(table, std::memory_order_release);
    }
    return *table;
}
} // namespace

bool isAvailable(Level level) noexcept
{
    switch (level)
    {
    case Level::reference:
    case Level::scalar: return true;
#if defined(__x86_64__)
    case Level::sse2: return true;
    // __builtin_cpu_init must run before __builtin_cpu_supports, because this can be called before
    // static constructors have run.
    case Level::avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2") != 0;
    case Level::avx512: __builtin_cpu_init(); return __builtin_cpu_supports("avx512f") != 0;
#elif defined(__aarch64__)
    // Advanced SIMD, as the kernel reports it (Linux on aarch64 requires it).
    case Level::neon: return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
    case Level::avx2:
    case Level::avx512: return false;
#else
    case Level::sse2: return true;
    case Level::avx2:
    case Level::avx512: return false;
#endif
    }
    return false;
}

Level bestLevel() noexcept
{
    if (isAvailable(Level::avx512))
        return Level::avx512;
    if (isAvailable(Level::avx2))
        return Level::avx2;
    // This holds on every x86-64 machine. On aarch64 it holds when the kernel reports Advanced
    // SIMD, so scalar is returned only when that check fails.
    if (isAvailable(Level::sse2))
        return Level::sse2; // Level::neon on aarch64
    return Level::scalar;
}

Level currentLevel() noexcept
{
    // Forces the first-use choice, so a level is reported even before any math has run.
    kernels();
    return static_cast<Level>(activeLevel.load(std::memory_order_relaxed));
}

bool useLevel(Level level) noexcept
{
    if (!isAvailable(level))
        return false;
    activeLevel.store(static_cast<int>(level), std::memory_order_relaxed);
    activeTable.store(&tableFor(level), std::memory_order_release);
    return true;
}

const char* levelName(Level level) noexcept
{
    switch (level)
    {
    case Level::reference: return "reference";
    case Level::scalar: return "scalar";
#if defined(__x86_64__)
    case Level::sse2: return "SSE2";
#elif defined(__aarch64__)
    case Level::neon: return "NEON";
#else
    case Level::sse2: return "two lanes";
#endif
    case Level::avx2: return "AVX2";
    case Level::avx512: return "AVX-512";
    }
    return "unknown";
}

void exp(const double* x, double* y, int n) noexcept
{
    kernels().exp(x, y, n);
}

void log1p(const double* x, double* y, int n) noexcept
{
    kernels().log1p(x, y, n);
}

void tanh(const double* x, double* y, int n) noexcept
{
    kernels().tanh(x, y, n);
}

void processShaper(double state[4], const float* in, int n, float* o1, float* o2, float* o3) noexcept
{
    // Nothing to shape, so the shaper state stays exactly as it was.
    if (n <= 0)
        return;
    kernels().shaper(state, in, n, o1, o2, o3);
}

void tapPositions(const double* phase, const std::int32_t* write, int n, double baseSeconds, double depthSeconds,
                  double rate, std::int32_t lineLength, std::int32_t* index, std::int32_t* next, float* fraction) noexcept
{
    kernels().tapPositions(phase, write, n, baseSeconds, depthSeconds, rate, lineLength, index, next, fraction);
}

} // namespace vectormath
} // namespace amp
