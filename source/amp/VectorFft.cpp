#include "VectorFft.h"
#include "FloatLanes.h"

#include <cstring>

namespace amp
{

namespace
{

using amp::lanes::F4;
using amp::lanes::load;
using amp::lanes::store;

int log2Of(int n) noexcept
{
    int k = 0;
    while ((1 << k) < n)
        ++k;
    return k;
}

// Rows become columns: lane c of row r goes to lane r of row c.
inline void transpose(F4& v0, F4& v1, F4& v2, F4& v3) noexcept
{
    const F4 t0 = __builtin_shufflevector(v0, v1, 0, 4, 1, 5);
    const F4 t1 = __builtin_shufflevector(v0, v1, 2, 6, 3, 7);
    const F4 t2 = __builtin_shufflevector(v2, v3, 0, 4, 1, 5);
    const F4 t3 = __builtin_shufflevector(v2, v3, 2, 6, 3, 7);
    v0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    v1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    v2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    v3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// A radix-4 butterfly in the forward direction, before its factors: y0 = a0 + a1 + a2 + a3,
// y1 = a0 - i a1 - a2 + i a3, y2 = a0 - a1 + a2 - a3, y3 = a0 + i a1 - a2 - i a3.
struct Four
{
    F4 r0, i0, r1, i1, r2, i2, r3, i3;
};

// Four vectors of real and of imaginary parts `stride` floats apart: a radix-4 butterfly's
// inputs or outputs, or (stride 4) the 16 points of a unit of the last pass, in place.
inline Four loadFour(const float* r, const float* i, int stride) noexcept
{
    return { load(r),
             load(i),
             load(r + stride),
             load(i + stride),
             load(r + 2 * stride),
             load(i + 2 * stride),
             load(r + 3 * stride),
             load(i + 3 * stride) };
}

inline void storeFour(float* r, float* i, int stride, const Four& a) noexcept
{
    store(r, a.r0);
    store(i, a.i0);
    store(r + stride, a.r1);
    store(i + stride, a.i1);
    store(r + 2 * stride, a.r2);
    store(i + 2 * stride, a.i2);
    store(r + 3 * stride, a.r3);
    store(i + 3 * stride, a.i3);
}

constexpr int unitStride = 4;

inline Four forwardButterfly(const Four& a) noexcept
{
    const F4 b0r = a.r0 + a.r2, b0i = a.i0 + a.i2;
    const F4 b1r = a.r0 - a.r2, b1i = a.i0 - a.i2;
    const F4 b2r = a.r1 + a.r3, b2i = a.i1 + a.i3;
    const F4 dr = a.r1 - a.r3, di = a.i1 - a.i3;
    return { b0r + b2r, b0i + b2i, b1r + di, b1i - dr, b0r - b2r, b0i - b2i, b1r - di, b1i + dr };
}

// Its inverse without the factor 1/4: a0 = y0 + y1 + y2 + y3, a1 = y0 + i y1 - y2 - i y3, ...
inline Four inverseButterfly(const Four& y) noexcept
{
    const F4 b0r = y.r0 + y.r2, b0i = y.i0 + y.i2;
    const F4 b1r = y.r0 - y.r2, b1i = y.i0 - y.i2;
    const F4 b2r = y.r1 + y.r3, b2i = y.i1 + y.i3;
    const F4 dr = y.r1 - y.r3, di = y.i1 - y.i3;
    return { b0r + b2r, b0i + b2i, b1r - di, b1i + dr, b0r - b2r, b0i - b2i, b1r + di, b1i - dr };
}

// x times w, and x times the conjugate of w.
inline void multiply(F4& xr, F4& xi, F4 wr, F4 wi) noexcept
{
    const F4 r = xr * wr - xi * wi;
    xi = xr * wi + xi * wr;
    xr = r;
}

inline void multiplyConjugate(F4& xr, F4& xi, F4 wr, F4 wi) noexcept
{
    const F4 r = xr * wr + xi * wi;
    xi = xi * wr - xr * wi;
    xr = r;
}

} // namespace

void VectorFft::twiddle(long long k, long long n, float& re, float& im) noexcept
{
    // The angle's quadrant and the rest in whole numbers; the rest is brought to at most an
    // eighth of a turn, where the Taylor series below is exact to double precision.
    k %= n;
    if (k < 0)
        k += n;
    const long long quadrant = 4 * k / n;
    long long rest = 4 * k - quadrant * n; // the angle within the quadrant, in quarter turns times n
    const bool complement = 2 * rest > n;
    if (complement)
        rest = n - rest;
    const double phi = 1.5707963267948966 * (static_cast<double>(rest) / static_cast<double>(n));
    const double x2 = phi * phi;
    double s = 1.0, c = 1.0;
    for (int t = 11; t >= 1; --t)
    {
        s = 1.0 - x2 / static_cast<double>((2 * t) * (2 * t + 1)) * s;
        c = 1.0 - x2 / static_cast<double>((2 * t - 1) * (2 * t)) * c;
    }
    s = phi * s;
    double cosine = complement ? s : c;
    double sine = complement ? c : s;
    for (long long q = 0; q < quadrant; ++q)
    {
        const double turned = -sine;
        sine = cosine;
        cosine = turned;
    }
    re = static_cast<float>(cosine);
    im = static_cast<float>(-sine);
}

void VectorFft::prepare(int points)
{
    size = points;
    passes.clear();
    factors.clear();
    int group = size; // the length of the transforms the next pass splits
    if (log2Of(size) % 2 == 1)
    {
        Pass pass;
        pass.radix = 2;
        pass.span = size / 2;
        pass.shift = log2Of(pass.span);
        pass.twiddles = factors.size();
        for (int j = 0; j < pass.span; j += 4)
        {
            float r[4], i[4];
            for (int l = 0; l < 4; ++l)
                twiddle(j + l, size, r[l], i[l]);
            factors.insert(factors.end(), r, r + 4);
            factors.insert(factors.end(), i, i + 4);
        }
        passes.push_back(pass);
        group = size / 2;
    }
    while (group >= 4)
    {
        Pass pass;
        pass.radix = 4;
        pass.span = group / 4;
        pass.shift = log2Of(pass.span);
        pass.twiddles = factors.size();
        if (pass.span >= 4)
            for (int j = 0; j < pass.span; j += 4)
                for (int m = 1; m <= 3; ++m)
                {
                    float r[4], i[4];
                    for (int l = 0; l < 4; ++l)
                        twiddle(static_cast<long long>(m) * (j + l), group, r[l], i[l]);
                    factors.insert(factors.end(), r, r + 4);
                    factors.insert(factors.end(), i, i + 4);
                }
        passes.push_back(pass);
        group = pass.span;
    }

    // Each pass of radix R and span s leaves at position base + r s + j the part of its group's
    // spectrum at the frequencies r + R k. The last pass stores its groups of four across the
    // lanes, which swaps the two lowest base-4 digits of the position.
    frequencies.assign(static_cast<std::size_t>(size), 0);
    positions.assign(static_cast<std::size_t>(size), 0);
    for (int p = 0; p < size; ++p)
    {
        const int natural = (p & ~15) | ((p & 3) << 2) | ((p >> 2) & 3);
        int frequency = 0, weight = 1;
        for (const auto& pass : passes)
        {
            frequency += weight * ((natural / pass.span) % pass.radix);
            weight *= pass.radix;
        }
        frequencies[static_cast<std::size_t>(p)] = frequency;
        positions[static_cast<std::size_t>(frequency)] = p;
    }
}

void VectorFft::forwardPass(float* re, float* im, int index, int firstUnit, int endUnit) const noexcept
{
    const Pass& pass = passes[static_cast<std::size_t>(index)];
    const float* w = factors.data() + pass.twiddles;
    if (pass.radix == 2)
    {
        const int h = pass.span;
        for (int u = firstUnit; u < endUnit; ++u)
            for (int half = 0; half < 2; ++half)
            {
                const int b = 8 * u + 4 * half;
                const int j = b & (h - 1);
                const int at = ((b >> pass.shift) << (pass.shift + 1)) + j;
                const F4 a0r = load(re + at), a0i = load(im + at);
                const F4 a1r = load(re + at + h), a1i = load(im + at + h);
                F4 yr = a0r - a1r, yi = a0i - a1i;
                multiply(yr, yi, load(w + 2 * j), load(w + 2 * j + 4));
                store(re + at, a0r + a1r);
                store(im + at, a0i + a1i);
                store(re + at + h, yr);
                store(im + at + h, yi);
            }
        return;
    }
    const int q = pass.span;
    if (q == 1)
    {
        for (int u = firstUnit; u < endUnit; ++u)
        {
            float* r = re + 16 * u;
            float* i = im + 16 * u;
            Four a = loadFour(r, i, unitStride);
            transpose(a.r0, a.r1, a.r2, a.r3);
            transpose(a.i0, a.i1, a.i2, a.i3);
            storeFour(r, i, unitStride, forwardButterfly(a));
        }
        return;
    }
    for (int u = firstUnit; u < endUnit; ++u)
    {
        const int b = 4 * u;
        const int j = b & (q - 1);
        const int at = ((b >> pass.shift) << (pass.shift + 2)) + j;
        float* r = re + at;
        float* i = im + at;
        Four y = forwardButterfly(loadFour(r, i, q));
        const float* f = w + 6 * j;
        multiply(y.r1, y.i1, load(f), load(f + 4));
        multiply(y.r2, y.i2, load(f + 8), load(f + 12));
        multiply(y.r3, y.i3, load(f + 16), load(f + 20));
        storeFour(r, i, q, y);
    }
}

void VectorFft::inversePass(float* re, float* im, int index, int firstUnit, int endUnit) const noexcept
{
    const Pass& pass = passes[static_cast<std::size_t>(index)];
    const float* w = factors.data() + pass.twiddles;
    if (pass.radix == 2)
    {
        const int h = pass.span;
        for (int u = firstUnit; u < endUnit; ++u)
            for (int half = 0; half < 2; ++half)
            {
                const int b = 8 * u + 4 * half;
                const int j = b & (h - 1);
                const int at = ((b >> pass.shift) << (pass.shift + 1)) + j;
                const F4 y0r = load(re + at), y0i = load(im + at);
                F4 cr = load(re + at + h), ci = load(im + at + h);
                multiplyConjugate(cr, ci, load(w + 2 * j), load(w + 2 * j + 4));
                store(re + at, y0r + cr);
                store(im + at, y0i + ci);
                store(re + at + h, y0r - cr);
                store(im + at + h, y0i - ci);
            }
        return;
    }
    const int q = pass.span;
    if (q == 1)
    {
        for (int u = firstUnit; u < endUnit; ++u)
        {
            float* r = re + 16 * u;
            float* i = im + 16 * u;
            Four a = inverseButterfly(loadFour(r, i, unitStride));
            transpose(a.r0, a.r1, a.r2, a.r3);
            transpose(a.i0, a.i1, a.i2, a.i3);
            storeFour(r, i, unitStride, a);
        }
        return;
    }
    for (int u = firstUnit; u < endUnit; ++u)
    {
        const int b = 4 * u;
        const int j = b & (q - 1);
        const int at = ((b >> pass.shift) << (pass.shift + 2)) + j;
        float* r = re + at;
        float* i = im + at;
        Four y = loadFour(r, i, q);
        const float* f = w + 6 * j;
        multiplyConjugate(y.r1, y.i1, load(f), load(f + 4));
        multiplyConjugate(y.r2, y.i2, load(f + 8), load(f + 12));
        multiplyConjugate(y.r3, y.i3, load(f + 16), load(f + 20));
        storeFour(r, i, q, inverseButterfly(y));
    }
}

void VectorFft::forward(float* re, float* im) const noexcept
{
    for (int p = 0; p < getNumPasses(); ++p)
        forwardPass(re, im, p, 0, getNumUnits());
}

void VectorFft::inverse(float* re, float* im) const noexcept
{
    for (int p = getNumPasses() - 1; p >= 0; --p)
        inversePass(re, im, p, 0, getNumUnits());
}

} // namespace amp
