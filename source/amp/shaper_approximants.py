#!/usr/bin/env python3
"""The shapers' rational functions within +-1 (VectorMathKernels.h, KernelMath::nearAntiderivative).

tanh u = u P(x) / Q(x) and ln cosh u = x R(x) / S(x), x = u^2: the [4/4] and [7/7] Pade
approximants in x at 0, from 50-digit Taylor series. Prints each polynomial's coefficients,
lowest power first, rounded to double, and the largest error over |u| <= 1 of the rational
function evaluated in double precision from those coefficients.

Needs mpmath (Debian: python3-mpmath). Only for deriving the constants; the build does not run it.
"""
import mpmath as mp

mp.mp.dps = 50
TERMS = 20
LIMIT = 1.0


def series_in_x(f):
    """Taylor coefficients of f(sqrt(x)) at 0, for an even f."""
    c = mp.taylor(f, 0, 2 * TERMS)
    return [c[2 * k] for k in range(TERMS)]


def rational_in_double(p, q, x):
    num = 0.0
    for c in reversed(p):
        num = num * x + c
    den = 0.0
    for c in reversed(q):
        den = den * x + c
    return num / den


cases = (
    ("tanh u / u", lambda u: mp.tanh(u) / u if u != 0 else mp.mpf(1), 4, lambda u: u, mp.tanh),
    ("ln cosh u / u^2", lambda u: mp.log(mp.cosh(u)) / u**2 if u != 0 else mp.mpf("0.5"), 7, lambda u: u * u,
     lambda u: mp.log(mp.cosh(u))),
)
for name, f, degree, factor, exact in cases:
    numerator, denominator = mp.pade(series_in_x(f), degree, degree)
    p = [float(c) for c in numerator]
    q = [float(c) for c in denominator]
    print(name)
    print("  numerator:  ", ", ".join(repr(c) for c in p))
    print("  denominator:", ", ".join(repr(c) for c in q))
    worst = mp.mpf(0)
    for i in range(1, 4097):
        u = mp.mpf(i) / 4096 * LIMIT
        ud = float(u)
        got = rational_in_double(p, q, ud * ud) * float(factor(ud))
        worst = max(worst, abs(mp.mpf(got) - exact(mp.mpf(ud))))
    print("  largest error for |u| <= %g: %s" % (LIMIT, mp.nstr(worst, 3)))
