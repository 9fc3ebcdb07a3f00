#pragma once

// The kernels behind VectorMath.h, written once for any number of lanes W with GCC's vector
// extensions: W = 1 is plain double arithmetic, W = 2, 4 and 8 fill an SSE2, AVX2 or AVX-512
// register on x86-64, and W = 2 a NEON register on aarch64. Only +, -, *, /, comparisons,
// selections and integer bit operations are used, each lane in the same order, and the sources
// are compiled without FMA contraction, so every W on every machine gives the same bits.
//
// Included only by VectorMath.cpp and the per-instruction-set sources. Everything except the
// table type lives in an unnamed namespace: every source gets its own copy, compiled for its own
// instruction set, and no copy can be picked by the linker for code meant for another machine.

#include <cstdint>
#include <utility>

namespace amp
{
namespace vectormath
{
namespace detail
{

// One instruction set's entry points. The shaper state is AdaaTanh's four doubles in order:
// previous input, A1, A2, A3.
struct KernelTable
{
    void (*exp)(const double* x, double* y, int n);
    void (*log1p)(const double* x, double* y, int n);
    void (*tanh)(const double* x, double* y, int n);
    void (*shaper)(double* state, const float* in, int n, float* o1, float* o2, float* o3);
    void (*tapPositions)(const double* phase, const std::int32_t* write, int n, double baseSeconds,
                         double depthSeconds, double rate, std::int32_t lineLength, std::int32_t* index,
                         std::int32_t* next, float* fraction);
};

#if defined(__x86_64__)
extern const KernelTable avx2Table;   // VectorMathAvx2.cpp
extern const KernelTable avx512Table; // VectorMathAvx512.cpp
#endif

namespace
{

#define AMP_KERNEL inline __attribute__((always_inline))

template <int W>
struct Lanes;

template <>
struct Lanes<1>
{
    using D = double;
    using I = std::int64_t;
    using U = std::uint64_t;
    using F = float;
    using N = std::int32_t;
};

template <>
struct Lanes<2>
{
    typedef double D __attribute__((vector_size(16)));
    typedef std::int64_t I __attribute__((vector_size(16)));
    typedef std::uint64_t U __attribute__((vector_size(16)));
    typedef float F __attribute__((vector_size(8)));
    typedef std::int32_t N __attribute__((vector_size(8)));
};

template <>
struct Lanes<4>
{
    typedef double D __attribute__((vector_size(32)));
    typedef std::int64_t I __attribute__((vector_size(32)));
    typedef std::uint64_t U __attribute__((vector_size(32)));
    typedef float F __attribute__((vector_size(16)));
    typedef std::int32_t N __attribute__((vector_size(16)));
};

template <>
struct Lanes<8>
{
    typedef double D __attribute__((vector_size(64)));
    typedef std::int64_t I __attribute__((vector_size(64)));
    typedef std::uint64_t U __attribute__((vector_size(64)));
    typedef float F __attribute__((vector_size(32)));
    typedef std::int32_t N __attribute__((vector_size(32)));
};

template <int W>
using Dv = typename Lanes<W>::D;
template <int W>
using Iv = typename Lanes<W>::I;
template <int W>
using Uv = typename Lanes<W>::U;
template <int W>
using Fv = typename Lanes<W>::F;
template <int W>
using Nv = typename Lanes<W>::N;

// ---------------------------------------------------------------------------------------------
// Lane helpers. A comparison gives a bool for W = 1 and an integer mask vector otherwise; `m ? a
// : b` selects lane by lane in both cases.

template <int W>
AMP_KERNEL Dv<W> splat(double c)
{
    if constexpr (W == 1)
        return c;
    else
    {
        Dv<W> v;
        for (int i = 0; i < W; ++i)
            v[i] = c;
        return v;
    }
}

template <int W>
AMP_KERNEL Iv<W> splatInt(std::int64_t c)
{
    if constexpr (W == 1)
        return c;
    else
    {
        Iv<W> v;
        for (int i = 0; i < W; ++i)
            v[i] = c;
        return v;
    }
}

template <int W>
AMP_KERNEL Iv<W> bitsOf(Dv<W> x)
{
    return __builtin_bit_cast(Iv<W>, x);
}

template <int W>
AMP_KERNEL Dv<W> fromBits(Iv<W> x)
{
    return __builtin_bit_cast(Dv<W>, x);
}

constexpr std::int64_t signBit = static_cast<std::int64_t>(0x8000000000000000ull);
constexpr std::int64_t magnitudeBits = 0x7fffffffffffffffll;

template <int W>
AMP_KERNEL Dv<W> absOf(Dv<W> x)
{
    return fromBits<W>(bitsOf<W>(x) & splatInt<W>(magnitudeBits));
}

// |magnitude| with the sign of `sign`; `magnitude` must not be negative.
template <int W>
AMP_KERNEL Dv<W> withSignOf(Dv<W> magnitude, Dv<W> sign)
{
    return fromBits<W>(bitsOf<W>(magnitude) | (bitsOf<W>(sign) & splatInt<W>(signBit)));
}

template <int W>
AMP_KERNEL Dv<W> loadDoubles(const double* p)
{
    if constexpr (W == 1)
        return *p;
    else
    {
        Dv<W> v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
}

template <int W>
AMP_KERNEL void storeDoubles(double* p, Dv<W> v)
{
    if constexpr (W == 1)
        *p = v;
    else
        __builtin_memcpy(p, &v, sizeof v);
}

template <int W>
AMP_KERNEL Dv<W> loadFloats(const float* p)
{
    if constexpr (W == 1)
        return static_cast<double>(*p);
    else
    {
        Fv<W> v;
        __builtin_memcpy(&v, p, sizeof v);
        return __builtin_convertvector(v, Dv<W>);
    }
}

template <int W>
AMP_KERNEL void storeFloats(float* p, Dv<W> v)
{
    if constexpr (W == 1)
        *p = static_cast<float>(v);
    else
    {
        const Fv<W> narrow = __builtin_convertvector(v, Fv<W>);
        __builtin_memcpy(p, &narrow, sizeof narrow);
    }
}

// ---------------------------------------------------------------------------------------------
// exp: x = k ln2 + r with |r| <= ln2 / 2, e^r - 1 from its Taylor series, 2^k from bits.

constexpr double inverseLn2 = 1.4426950408889634;
// ln 2 in two parts (as in fdlibm): ln2Hi has 21 trailing zero bits, so k * ln2Hi is exact for
// every k the clamped range below produces.
constexpr double ln2Hi = 6.93147180369123816490e-01;
constexpr double ln2Lo = 1.90821492927058770002e-10;
// 1.5 * 2^52: adding it to a number below 2^51 in magnitude rounds that number to an integer,
// which then sits in the low bits of the sum.
constexpr double roundingShifter = 6755399441055744.0;
// exp(710) overflows and exp(-746) is below half the smallest denormal, so clamping there keeps
// k inside [-1076, 1024] without changing a result.
constexpr double expHighest = 710.0;
constexpr double expLowest = -746.0;
constexpr std::int64_t exponentBias = 1023;
constexpr int mantissaBits = 52;

// 1/n! for n = 2..13, rounded to double. Degree 13 keeps the truncation below 0.2 units in the
// last place of e^r - 1 for |r| <= ln2 / 2.
constexpr double inverseFactorial2 = 0.5;
constexpr double inverseFactorial3 = 0.16666666666666666;
constexpr double inverseFactorial4 = 0.041666666666666664;
constexpr double inverseFactorial5 = 0.008333333333333333;
constexpr double inverseFactorial6 = 0.001388888888888889;
constexpr double inverseFactorial7 = 0.0001984126984126984;
constexpr double inverseFactorial8 = 2.48015873015873e-05;
constexpr double inverseFactorial9 = 2.7557319223985893e-06;
constexpr double inverseFactorial10 = 2.755731922398589e-07;
constexpr double inverseFactorial11 = 2.505210838544172e-08;
constexpr double inverseFactorial12 = 2.08767569878681e-09;
constexpr double inverseFactorial13 = 1.6059043836821613e-10;

// 2^k for a normal exponent k, from its bits (shifted unsigned: a NaN's meaningless k is no
// undefined behaviour).
template <int W>
AMP_KERNEL Dv<W> powerOfTwo(Iv<W> k)
{
    return __builtin_bit_cast(Dv<W>, __builtin_bit_cast(Uv<W>, k + exponentBias) << mantissaBits);
}

// e^x = (1 + p) * 2^k with p = e^r - 1. For any x, 2^k comes as two normal powers of two,
// scaleA * scaleB, so that a result near overflow or in the denormal range is rounded once. For
// x <= 0 whose result only matters down to the smallest normal number (the shaper's e^(-2|u|):
// below that it vanishes next to |u|), x stops at -708 and 2^k is one normal power, scaleA
// (scaleB is then 1).
template <int W>
struct ExpParts
{
    Dv<W> p;
    Dv<W> scaleA;
    Dv<W> scaleB;
};

constexpr double expLowestNormal = -708.0; // e^-708 > 2^-1022

template <int W, bool anyArgument>
AMP_KERNEL ExpParts<W> expParts(Dv<W> x)
{
    // Comparisons are false for NaN, so a NaN passes the clamps and reaches p.
    Dv<W> xc = x;
    if constexpr (anyArgument)
    {
        xc = xc > expHighest ? splat<W>(expHighest) : xc;
        xc = xc < expLowest ? splat<W>(expLowest) : xc;
    }
    else
        xc = xc < expLowestNormal ? splat<W>(expLowestNormal) : xc;

    const Dv<W> shifted = xc * inverseLn2 + roundingShifter;
    const Dv<W> kd = shifted - roundingShifter;
    const Iv<W> k = bitsOf<W>(shifted) - bitsOf<W>(splat<W>(roundingShifter));
    const Dv<W> r = (xc - kd * ln2Hi) - kd * ln2Lo;

    // Estrin's scheme: the six pairs, then pairs of pairs, so the chain of dependent operations
    // is four multiply-adds long instead of eleven.
    const Dv<W> r2 = r * r;
    const Dv<W> r4 = r2 * r2;
    const Dv<W> r8 = r4 * r4;
    const Dv<W> p23 = inverseFactorial3 * r + inverseFactorial2;
    const Dv<W> p45 = inverseFactorial5 * r + inverseFactorial4;
    const Dv<W> p67 = inverseFactorial7 * r + inverseFactorial6;
    const Dv<W> p89 = inverseFactorial9 * r + inverseFactorial8;
    const Dv<W> p1011 = inverseFactorial11 * r + inverseFactorial10;
    const Dv<W> p1213 = inverseFactorial13 * r + inverseFactorial12;
    const Dv<W> p2to5 = p45 * r2 + p23;
    const Dv<W> p6to9 = p89 * r2 + p67;
    const Dv<W> p10to13 = p1213 * r2 + p1011;
    const Dv<W> q = (p10to13 * r8 + p6to9 * r4) + p2to5; // e^r - 1 = r + r^2 q

    ExpParts<W> parts;
    parts.p = r + r2 * q;
    if constexpr (anyArgument)
    {
        // k in [-1076, 1024] splits into halves in [-538, 512]; the offset keeps the shifted
        // value positive so a logical shift halves it.
        constexpr std::int64_t halvingOffset = 2048;
        const Uv<W> offset = __builtin_bit_cast(Uv<W>, k + halvingOffset);
        const Iv<W> kA = __builtin_bit_cast(Iv<W>, offset >> 1) - halvingOffset / 2;
        const Iv<W> kB = k - kA;
        parts.scaleA = powerOfTwo<W>(kA);
        parts.scaleB = powerOfTwo<W>(kB);
    }
    else
    {
        parts.scaleA = powerOfTwo<W>(k);
        parts.scaleB = splat<W>(1.0);
    }
    return parts;
}

template <int W>
AMP_KERNEL Dv<W> expOf(Dv<W> x)
{
    const ExpParts<W> e = expParts<W, true>(x);
    return (e.scaleA + e.scaleA * e.p) * e.scaleB;
}

// e^(-2|u|) and tanh u from one exponential: with s = 2^k, e^(-2|u|) = s + s p and
// m = e^(-2|u|) - 1 = (s - 1) + s p (exactly p for small |u|, where k = 0 and s = 1), and
// tanh|u| = -m / (2 + m), which stays accurate where 1 - e^(-2|u|) would cancel.
template <int W>
struct TanhParts
{
    Dv<W> expMinusTwoAbs; // e^(-2|u|)
    Dv<W> tanh;
};

template <int W>
AMP_KERNEL TanhParts<W> tanhParts(Dv<W> u)
{
    const Dv<W> a = absOf<W>(u);
    const ExpParts<W> e = expParts<W, false>(-2.0 * a);
    const Dv<W> s = e.scaleA; // 2^k, k in [-1022, 0]
    const Dv<W> sp = s * e.p;
    TanhParts<W> out;
    out.expMinusTwoAbs = s + sp;
    const Dv<W> expMinusOne = (s - 1.0) + sp;
    out.tanh = withSignOf<W>(absOf<W>(expMinusOne) / (2.0 + expMinusOne), u);
    return out;
}

template <int W>
AMP_KERNEL Dv<W> tanhOf(Dv<W> u)
{
    return tanhParts<W>(u).tanh;
}

// ---------------------------------------------------------------------------------------------
// log1p: 1 + x = 2^k (1 + f) with sqrt(2)/2 <= 1 + f < sqrt(2), then
// ln(1 + f) = 2 atanh(f / (2 + f)) as in fdlibm's log (Sun Microsystems, freely usable), whose
// minimax coefficients follow (error below 2^-58.45).

constexpr double logCoefficient1 = 6.666666666666735130e-01;
constexpr double logCoefficient2 = 3.999999999940941908e-01;
constexpr double logCoefficient3 = 2.857142874366239149e-01;
constexpr double logCoefficient4 = 2.222219843214978396e-01;
constexpr double logCoefficient5 = 1.818357216161805012e-01;
constexpr double logCoefficient6 = 1.531383769920937332e-01;
constexpr double logCoefficient7 = 1.479819860511658591e-01;

constexpr double sqrt2Minus1 = 0.41421356237309503;
constexpr double halfSqrt2Minus1 = -0.2928932188134524;
constexpr double minusLn2 = -0.6931471805599453; // as in AdaaTanh

// k ln2 + ln(1 + f) + c, where c corrects the rounding of 1 + x.
template <int W>
AMP_KERNEL Dv<W> logOfOnePlus(Dv<W> f, Dv<W> kd, Dv<W> c)
{
    const Dv<W> halfSquare = (0.5 * f) * f;
    const Dv<W> s = f / (2.0 + f);
    const Dv<W> z = s * s;
    const Dv<W> w = z * z;
    const Dv<W> even = w * (logCoefficient2 + w * (logCoefficient4 + w * logCoefficient6));
    const Dv<W> odd = z * (logCoefficient1 + w * (logCoefficient3 + w * (logCoefficient5 + w * logCoefficient7)));
    const Dv<W> tail = odd + even;
    return kd * ln2Hi - ((halfSquare - (s * (halfSquare + tail) + (kd * ln2Lo + c))) - f);
}

// log1p for 0 <= x <= 1 only (the shaper's e^(-2|u|)): above sqrt(2) - 1, 1 + x = 2 (1 + f) with
// f = (x - 1) / 2, which is exact but for at most the last bit, so 1 + x itself is never formed
// and no rounding of it needs correcting.
template <int W>
AMP_KERNEL Dv<W> log1pOfUnit(Dv<W> x)
{
    const auto upper = x > sqrt2Minus1;
    const Dv<W> f = upper ? (x - 1.0) * 0.5 : x;
    const Dv<W> kd = upper ? splat<W>(1.0) : splat<W>(0.0);
    return logOfOnePlus<W>(f, kd, splat<W>(0.0));
}

// log1p for any x.
template <int W>
AMP_KERNEL Dv<W> log1pOf(Dv<W> x)
{
    // Bits of sqrt(2)/2: adding (1.0 - sqrt(2)/2) in bits moves the exponent step to sqrt(2).
    constexpr std::int64_t halfSqrt2Bits = 0x3fe6a09e667f3bcdll;
    constexpr std::int64_t oneBits = 0x3ff0000000000000ll;
    constexpr std::int64_t fractionMask = 0x000fffffffffffffll;

    const Dv<W> u = 1.0 + x;
    // In unsigned arithmetic, which wraps, so that the bits of a NaN are no undefined behaviour.
    const Uv<W> shiftedBits = __builtin_bit_cast(Uv<W>, u) + static_cast<std::uint64_t>(oneBits - halfSqrt2Bits);
    const Iv<W> k = __builtin_bit_cast(Iv<W>, shiftedBits >> mantissaBits) - exponentBias;
    const Dv<W> m = fromBits<W>((__builtin_bit_cast(Iv<W>, shiftedBits) & splatInt<W>(fractionMask)) + halfSqrt2Bits);
    // k as a double through the rounding shifter (no int64 conversion before AVX-512).
    const Dv<W> kWide = fromBits<W>(k + bitsOf<W>(splat<W>(roundingShifter))) - roundingShifter;
    // The error of 1 + x, exact by the usual two-sum argument, relative to 1 + x.
    const auto twoOrMore = k > splatInt<W>(1);
    const Dv<W> wide = (twoOrMore ? 1.0 - (u - x) : x - (u - 1.0)) / u;

    // Near 0 the fraction is x itself and nothing needs correcting.
    const auto near = (x < sqrt2Minus1) & (x > halfSqrt2Minus1);
    const Dv<W> f = near ? x : m - 1.0;
    const Dv<W> kd = near ? splat<W>(0.0) : kWide;
    const Dv<W> c = near ? splat<W>(0.0) : wide;
    Dv<W> y = logOfOnePlus<W>(f, kd, c);

    constexpr double infinity = __builtin_huge_val();
    y = x == -1.0 ? splat<W>(-infinity) : y;
    y = x < -1.0 ? splat<W>(__builtin_nan("")) : y;
    y = x == infinity ? splat<W>(infinity) : y;
    y = x != x ? x : y;
    return y;
}

// ---------------------------------------------------------------------------------------------
// The antialiased tanh shaper over a block. No output depends on an earlier output, only on two
// neighbouring inputs and their antiderivatives, so W samples are shaped at a time.

constexpr int wantMean = 1;        // o1
constexpr int wantMeanSquare = 2;  // o2
constexpr int wantMeanCube = 4;    // o3
constexpr double shortestSegment = 0.001; // as in AdaaTanh

// Whether a comparison held in every lane, or in none.
template <int W, class Mask>
AMP_KERNEL bool allLanes(Mask m)
{
    if constexpr (W == 1)
        return m;
    else
    {
        auto all = m[0];
        for (int i = 1; i < W; ++i)
            all &= m[i];
        return all != 0;
    }
}

template <int W, class Mask>
AMP_KERNEL bool noLane(Mask m)
{
    if constexpr (W == 1)
        return !m;
    else
    {
        auto any = m[0];
        for (int i = 1; i < W; ++i)
            any |= m[i];
        return any == 0;
    }
}

// ln cosh u = |u| + log1p(e^(-2|u|)) - ln 2, given tanhParts(u).
template <int W>
AMP_KERNEL Dv<W> farAntiderivative(const TanhParts<W>& parts, Dv<W> u)
{
    return (log1pOfUnit<W>(parts.expMinusTwoAbs) + absOf<W>(u)) + minusLn2;
}

// The kernels' arithmetic for W lanes.
template <int W>
struct KernelMath
{
    using OneLane = KernelMath<1>;

    // Returns A1 = ln cosh u and sets t = tanh u. Most of what a shaper sees lies within +-1, where
    // both come from rational functions of u^2 (Pade approximants, below); beyond that, and for
    // infinities and NaN, from one exponential and a logarithm. Which way a lane goes depends on
    // its own u alone, so every kernel level gives the same bits; a vector whose lanes all lie
    // within +-1 skips the exponential and the logarithm.
    static AMP_KERNEL Dv<W> antiderivative(Dv<W> u, Dv<W>& t)
    {
        const auto near = absOf<W>(u) <= nearZero;
        if (allLanes<W>(near))
            return nearAntiderivative(u, t);
        const TanhParts<W> parts = tanhParts<W>(u);
        const Dv<W> far = farAntiderivative(parts, u);
        if (noLane<W>(near))
        {
            t = parts.tanh;
            return far;
        }
        Dv<W> nearTanh {};
        const Dv<W> nearA1 = nearAntiderivative(u, nearTanh);
        t = near ? nearTanh : parts.tanh;
        return near ? nearA1 : far;
    }

    // Within |u| <= 1: tanh u = u P(x) / Q(x) and ln cosh u = x R(x) / S(x) with x = u^2, the
    // [4/4] and [7/7] Pade approximants in x at 0 (the first is tanh's continued fraction cut
    // after eight terms). Both are within 3e-16 of the true values there, as close as the
    // exponential and logarithm come (shaper_approximants.py derives the coefficients).
    static constexpr double nearZero = 1.0;

    static AMP_KERNEL Dv<W> nearAntiderivative(Dv<W> u, Dv<W>& t)
    {
        // Estrin's scheme: pairs, then pairs of pairs, for short chains of dependent operations.
        const Dv<W> x = u * u;
        const Dv<W> x2 = x * x;
        const Dv<W> x4 = x2 * x2;
        const Dv<W> p = ((0.13725490196078433 * x + 1.0) + x2 * (2.8729440494146376e-05 * x + 0.00392156862745098)) +
                        x4 * 2.901963686277412e-08;
        const Dv<W> q = ((0.47058823529411764 * x + 1.0) + x2 * (0.00040221216691804925 * x + 0.027450980392156862)) +
                        x4 * 1.3058836588248353e-06;
        const Dv<W> r = ((0.6601802513611896 * x + 0.5) + x2 * (0.08633999569391451 * x + 0.3402736240665753)) +
                        x4 * ((0.0006815323597634236 * x + 0.011157225914998535) +
                              x2 * (5.773771893359739e-08 * x + 1.5578976334345767e-05));
        const Dv<W> s = ((1.487027169389046 * x + 1.0) + x2 * (0.2674054026715261 * x + 0.8839406652535472)) +
                        x4 * ((0.0035918206682784577 * x + 0.043284934429460964) +
                              x2 * (1.3834347708450946e-06 * x + 0.00013108868126246426));
        t = (u * p) / q;
        return (x * r) / s;
    }

    // tanh of the segment's midpoint `mid` as a quotient, given t = tanh u for the segment's end u.
    // On short segments mid lies within 0.0005 of u, so tanh(mid) = (t - tanh z) / (1 - t tanh z)
    // with z = u - mid, and tanh z needs only three terms of its series: no second exponential,
    // and the division can be shared with the segment-mean quotient of the other lanes.
    // (Long segments take the segment means; what this gives there is not used.)
    struct Fraction
    {
        Dv<W> numerator;
        Dv<W> denominator;
    };

    static AMP_KERNEL Fraction midpointTanh(Dv<W> mid, Dv<W> u, Dv<W> t)
    {
        constexpr double third = 0.3333333333333333;          // tanh z = z - z^3/3 + 2 z^5/15 - ...
        constexpr double twoFifteenths = 0.13333333333333333; // next term below 1e-21 relative
        constexpr double largest = 1.7976931348623157e308;
        const Dv<W> z = u - mid;
        const Dv<W> z2 = z * z;
        const Dv<W> tanhZ = z + z * (z2 * (z2 * twoFifteenths - third));
        // A midpoint at infinity has tanh +-1; a NaN midpoint stays NaN, as in the C library.
        const Dv<W> atInfinity = mid != mid ? mid : withSignOf<W>(splat<W>(1.0), mid);
        const auto finite = absOf<W>(mid) <= largest;
        return { finite ? t - tanhZ : atInfinity, finite ? 1.0 - t * tanhZ : splat<W>(1.0) };
    }
};

template <int W, int... lane>
AMP_KERNEL Dv<W> shiftedIn(Dv<W> previous, Dv<W> current, std::integer_sequence<int, lane...>)
{
    // Lane i of the result is lane W - 1 + i of previous followed by current.
    return __builtin_shufflevector(previous, current, (W - 1 + lane)...);
}

template <int W>
AMP_KERNEL Dv<W> oneStepBack(Dv<W> previous, Dv<W> current)
{
    if constexpr (W == 1)
        return previous;
    else
        return shiftedIn<W>(previous, current, std::make_integer_sequence<int, W> {});
}

template <int W>
AMP_KERNEL double lane(Dv<W> v, int i)
{
    if constexpr (W == 1)
        return v;
    else
        return v[i];
}

// Steps the shaper over n inputs. Each pass of the loop takes W inputs, computes their
// antiderivatives and forms the outputs from them and from the antiderivatives one step back,
// which come from the same pass or, for the first lane, from the pass before.
template <int W, class Math, int want>
void shaperPass(double* state, const float* in, int n, float* o1, float* o2, float* o3)
{
    constexpr bool needSecond = (want & wantMeanSquare) != 0;
    constexpr bool needThird = (want & wantMeanCube) != 0;

    Dv<W> previousU = splat<W>(state[0]);
    Dv<W> previousA1 = splat<W>(state[1]);
    Dv<W> previousA2 = splat<W>(state[2]);
    Dv<W> previousA3 = splat<W>(state[3]);

    for (int i = 0; i < n; i += W)
    {
        const int count = n - i < W ? n - i : W;
        Dv<W> u;
        if (count == W)
            u = loadFloats<W>(in + i);
        else
        {
            float tail[W] = {};
            for (int j = 0; j < count; ++j)
                tail[j] = in[i + j];
            u = loadFloats<W>(tail);
        }

        Dv<W> t {};
        const Dv<W> a1 = Math::antiderivative(u, t);
        // A2 and A3 only when an output needs them; the state's are formed at the end.
        Dv<W> a2 {}, a3 {};
        if constexpr (needSecond)
            a2 = u - t;
        if constexpr (needThird)
            a3 = (1.0 - t * t) * 0.5 + a1;
        const Dv<W> back = oneStepBack<W>(previousU, u);
        const Dv<W> d = u - back;
        // False for a NaN segment, which then takes the midpoint like the per-sample shaper.
        const auto quotient = absOf<W>(d) > shortestSegment;
        // Each lane needs one division for the first requested output, a segment mean or the
        // midpoint's tanh: numerator and denominator are chosen first, then divided once.
        const auto mid = Math::midpointTanh((back + u) * 0.5, u, t);
        const Dv<W> a1Step = a1 - oneStepBack<W>(previousA1, a1);
        const Dv<W> a2Step = a2 - oneStepBack<W>(previousA2, a2);
        const Dv<W> a3Step = a3 - oneStepBack<W>(previousA3, a3);
        const Dv<W> denominator = quotient ? d : mid.denominator;

        Dv<W> mean {}, meanSquare {}, meanCube {};
        if constexpr ((want & wantMean) != 0)
        {
            const Dv<W> first = (quotient ? a1Step : mid.numerator) / denominator; // o1, or m
            mean = first;
            if constexpr ((want & wantMeanSquare) != 0)
                meanSquare = quotient ? a2Step / d : first * first;
            if constexpr ((want & wantMeanCube) != 0)
                meanCube = quotient ? a3Step / d : (first * first) * first;
        }
        else if constexpr ((want & wantMeanSquare) != 0)
        {
            const Dv<W> second = (quotient ? a2Step : mid.numerator) / denominator; // o2, or m
            meanSquare = quotient ? second : second * second;
            if constexpr ((want & wantMeanCube) != 0)
                meanCube = quotient ? a3Step / d : (second * second) * second;
        }
        else if constexpr ((want & wantMeanCube) != 0)
        {
            const Dv<W> third = (quotient ? a3Step : mid.numerator) / denominator; // o3, or m
            meanCube = quotient ? third : (third * third) * third;
        }

        if (count == W)
        {
            if constexpr ((want & wantMean) != 0)
                storeFloats<W>(o1 + i, mean);
            if constexpr ((want & wantMeanSquare) != 0)
                storeFloats<W>(o2 + i, meanSquare);
            if constexpr ((want & wantMeanCube) != 0)
                storeFloats<W>(o3 + i, meanCube);
        }
        else
        {
            float tail[W];
            if constexpr ((want & wantMean) != 0)
            {
                storeFloats<W>(tail, mean);
                for (int j = 0; j < count; ++j)
                    o1[i + j] = tail[j];
            }
            if constexpr ((want & wantMeanSquare) != 0)
            {
                storeFloats<W>(tail, meanSquare);
                for (int j = 0; j < count; ++j)
                    o2[i + j] = tail[j];
            }
            if constexpr ((want & wantMeanCube) != 0)
            {
                storeFloats<W>(tail, meanCube);
                for (int j = 0; j < count; ++j)
                    o3[i + j] = tail[j];
            }
        }

        if (count == W)
        {
            previousU = u;
            previousA1 = a1;
            previousA2 = a2;
            previousA3 = a3;
        }
        else
        {
            previousU = splat<W>(lane<W>(u, count - 1));
            previousA1 = splat<W>(lane<W>(a1, count - 1));
            previousA2 = splat<W>(lane<W>(a2, count - 1));
            previousA3 = splat<W>(lane<W>(a3, count - 1));
        }
    }

    state[0] = lane<W>(previousU, W - 1);
    state[1] = lane<W>(previousA1, W - 1);
    if constexpr (needSecond && needThird)
    {
        state[2] = lane<W>(previousA2, W - 1);
        state[3] = lane<W>(previousA3, W - 1);
    }
    else if (n > 0)
    {
        // The last step's A2 and A3 from the same arithmetic on one lane.
        const double u = state[0];
        double t = 0.0;
        const double first = Math::OneLane::antiderivative(u, t);
        state[2] = u - t;
        state[3] = (1.0 - t * t) * 0.5 + first;
    }
}

template <int W, class Math>
void shaperKernel(double* state, const float* in, int n, float* o1, float* o2, float* o3)
{
    const int want = (o1 != nullptr ? wantMean : 0) | (o2 != nullptr ? wantMeanSquare : 0) |
                     (o3 != nullptr ? wantMeanCube : 0);
    switch (want)
    {
    case 0: shaperPass<W, Math, 0>(state, in, n, o1, o2, o3); break;
    case 1: shaperPass<W, Math, 1>(state, in, n, o1, o2, o3); break;
    case 2: shaperPass<W, Math, 2>(state, in, n, o1, o2, o3); break;
    case 3: shaperPass<W, Math, 3>(state, in, n, o1, o2, o3); break;
    case 4: shaperPass<W, Math, 4>(state, in, n, o1, o2, o3); break;
    case 5: shaperPass<W, Math, 5>(state, in, n, o1, o2, o3); break;
    case 6: shaperPass<W, Math, 6>(state, in, n, o1, o2, o3); break;
    default: shaperPass<W, Math, 7>(state, in, n, o1, o2, o3); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Where a modulated tap of a delay line reads, for n samples: exactly the arithmetic of
// SustainWall::process, lane by lane. phase: the wobble's phase per sample (0..1); write: the
// line's write position per sample. Out: the sample the tap reads, the one after it (wrapping
// at the line's end) and the fraction between them.

template <int W>
AMP_KERNEL Nv<W> loadIndices(const std::int32_t* p)
{
    if constexpr (W == 1)
        return *p;
    else
    {
        Nv<W> v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }
}

template <int W>
AMP_KERNEL void storeIndices(std::int32_t* p, Nv<W> v)
{
    if constexpr (W == 1)
        *p = v;
    else
        __builtin_memcpy(p, &v, sizeof v);
}

template <int W>
AMP_KERNEL Dv<W> widenIndices(Nv<W> v)
{
    if constexpr (W == 1)
        return static_cast<double>(v);
    else
        return __builtin_convertvector(v, Dv<W>);
}

// Truncation toward zero of positions in [0, 2^31).
template <int W>
AMP_KERNEL Nv<W> truncateIndices(Dv<W> v)
{
    if constexpr (W == 1)
        return static_cast<std::int32_t>(v);
    else
        return __builtin_convertvector(v, Nv<W>);
}

template <int W>
void tapPositionKernel(const double* phase, const std::int32_t* write, int n, double baseSeconds,
                       double depthSeconds, double rate, std::int32_t lineLength, std::int32_t* index,
                       std::int32_t* next, float* fraction)
{
    const Dv<W> size = splat<W>(static_cast<double>(lineLength));
    const auto step = [&](Dv<W> p, Nv<W> w, Nv<W>& k, Nv<W>& after, Dv<W>& f) {
        const Dv<W> triangle = absOf<W>(p - 0.5) * 4.0 - 1.0;
        const Dv<W> delaySeconds = triangle * depthSeconds + baseSeconds;
        Dv<W> position = widenIndices<W>(w) - delaySeconds * rate;
        position = position < 0.0 ? position + size : position;
        k = truncateIndices<W>(position);
        f = position - widenIndices<W>(k);
        k = k >= lineLength ? k - lineLength : k;
        after = k + 1 == lineLength ? k - k : k + 1;
    };
    int i = 0;
    for (; i + W <= n; i += W)
    {
        Nv<W> k, after;
        Dv<W> f;
        step(loadDoubles<W>(phase + i), loadIndices<W>(write + i), k, after, f);
        storeIndices<W>(index + i, k);
        storeIndices<W>(next + i, after);
        storeFloats<W>(fraction + i, f);
    }
    if (i < n)
    {
        double p[W] = {};
        std::int32_t w[W] = {};
        std::int32_t k[W], after[W];
        float f[W];
        for (int j = 0; i + j < n; ++j)
        {
            p[j] = phase[i + j];
            w[j] = write[i + j];
        }
        Nv<W> kv, afterv;
        Dv<W> fv;
        step(loadDoubles<W>(p), loadIndices<W>(w), kv, afterv, fv);
        storeIndices<W>(k, kv);
        storeIndices<W>(after, afterv);
        storeFloats<W>(f, fv);
        for (int j = 0; i + j < n; ++j)
        {
            index[i + j] = k[j];
            next[i + j] = after[j];
            fraction[i + j] = f[j];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Array kernels: whole vectors, then the tail through a zero-padded copy with the same lanes.

template <int W, Dv<W> (*function)(Dv<W>)>
void arrayKernel(const double* x, double* y, int n)
{
    int i = 0;
    for (; i + W <= n; i += W)
        storeDoubles<W>(y + i, function(loadDoubles<W>(x + i)));
    if (i < n)
    {
        double in[W] = {};
        double out[W];
        for (int j = 0; i + j < n; ++j)
            in[j] = x[i + j];
        storeDoubles<W>(out, function(loadDoubles<W>(in)));
        for (int j = 0; i + j < n; ++j)
            y[i + j] = out[j];
    }
}

template <int W>
Dv<W> expLanes(Dv<W> x)
{
    return expOf<W>(x);
}

template <int W>
Dv<W> log1pLanes(Dv<W> x)
{
    return log1pOf<W>(x);
}

template <int W>
Dv<W> tanhLanes(Dv<W> x)
{
    return tanhOf<W>(x);
}

template <int W>
constexpr KernelTable makeKernelTable()
{
    return KernelTable { &arrayKernel<W, &expLanes<W>>, &arrayKernel<W, &log1pLanes<W>>,
                         &arrayKernel<W, &tanhLanes<W>>, &shaperKernel<W, KernelMath<W>>,
                         &tapPositionKernel<W> };
}

#undef AMP_KERNEL

} // namespace
} // namespace detail
} // namespace vectormath
} // namespace amp
