#!/usr/bin/env python3
"""The oversamplers' half-band filters, as the table in HalfBandDesigns.cpp.

Every oversampler (HalfBandOversampler) is a cascade of half-band stages, host rate first, each
a polyphase pair of first-order allpass chains up and another down. For every design below this
derives, stage by stage:

- the allpass coefficients up and down, designed as JUCE 7's
  FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod designs them (elliptic
  half-band by the nome series), step for step in the same precision: the parameters in single
  precision, the stopband gain in single precision, the series in double, each coefficient
  rounded to single;
- the stage's delay as JUCE's Oversampling2TimesPolyphaseIIR finds it: the phase delay at 0.0001
  of the rate of the equivalent direct-form filter, whose polynomials are multiplied out in single
  precision, up plus down, in single precision;
- the whole delay in host samples, the stages' delays over their rates summed in single precision,
  and the fractional (Thiran) delay that rounds it up to whole samples, by the rule of JUCE's
  Oversampling::updateDelayLine.

So the designs that match JUCE's own (Standard, the output stage) give JUCE's bits, with no JUCE in
the signal path. The double-precision functions (tan, pow, log, sin, cos, atan2) and powf are the C
library's, as in the C++; powf is called through ctypes. Run it on the machine the table is checked
on (tests/processor/HalfBandDesignsTest.cpp compares with JUCE bit for bit).

    python3 source/amp/halfband_designs.py --write     rewrites HalfBandDesigns.cpp next to this file
    python3 source/amp/halfband_designs.py --report [NAME ...]
                                                       steps per stage and each filter's response

Only the standard library. Only for deriving the table; the build does not run it.
"""
import argparse
import cmath
import ctypes
import ctypes.util
import math
import os
import struct
import sys
from fractions import Fraction


def f32(x):
    """x rounded to single precision (to nearest, ties to even), as a C++ float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ---------------------------------------------------------------------------------------------
# The designs. A stage is (up transition width, up stopband dB, down transition width, down
# stopband dB), the width a fraction of the stage's output rate; each value is taken in single
# precision, as the C++ passes it.


def stage(up_width, up_db, down_width, down_db):
    return (f32(up_width), f32(up_db), f32(down_width), f32(down_db))


def framework_stage(n):
    """Stage n (host rate first) of JUCE's polyphase IIR oversampler at maximum quality, computed
    as its constructor computes it: 0.10f (0.12f down) halved for the host-rate stage, -90.0f
    (-75.0f down) plus 10.0f dB per stage."""
    scale = f32(0.5) if n == 0 else f32(1.0)
    return (f32(f32(0.10) * scale), f32(f32(-90.0) + f32(f32(10.0) * float(n))),
            f32(f32(0.12) * scale), f32(f32(-75.0) + f32(f32(10.0) * float(n))))


# Standard (the engine at 8x) and the output stage (4x) are JUCE's own designs and stay so: the
# product's fingerprints were taken with them.
STANDARD = [framework_stage(n) for n in range(3)]
OUTPUT_STAGE = [framework_stage(n) for n in range(2)]

# Eco, the engine at 4x: the host-rate stage as JUCE's, the one above it light. The amplifier's
# own aliasing at four times the rate (-60 to -70 dB on a sine) is far above what either stage
# lets through, and the lighter stage is a few per cent of Eco's time.
ECO = [
    stage(0.05, -90.0, 0.06, -75.0),
    stage(0.10, -60.0, 0.12, -45.0),
]

# High, the engine at 16x. Every stage deeper than JUCE's rule, which weakens its stages by 10 dB
# each step up in rate: an image of the guitar left by an up stage is mixed into the audio band by
# the amplifier's distortion, and what a down stage lets through folds back into it. With the
# network evaluated 48,000 times a second (OversampledAmp.cpp) this leaves a sine's non-harmonic
# energy 20 dB or more under Standard's; JUCE's rule at 16x leaves it only 8 dB under.
HIGH = [
    stage(0.05, -110.0, 0.06, -100.0),
    stage(0.10, -100.0, 0.12, -90.0),
    stage(0.10, -90.0, 0.12, -75.0),
    stage(0.10, -80.0, 0.12, -60.0),
]

# (name, what it is, stages)
DESIGNS = [
    ("eco", "Eco: the engine at 4x", ECO),
    ("standard", "Standard: the engine at 8x", STANDARD),
    ("high", "High: the engine at 16x", HIGH),
    ("outputStage", "The output stage at 4x", OUTPUT_STAGE),
]

# ---------------------------------------------------------------------------------------------
# The C library's single-precision pow, as Decibels::decibelsToGain<float> calls it.

_libm = None
for _name in ("libm.so.6", ctypes.util.find_library("m")):
    if _name:
        try:
            _libm = ctypes.CDLL(_name)
            break
        except OSError:
            pass
if _libm is None:
    sys.exit("halfband_designs.py: the C library's libm is needed (for powf)")
_libm.powf.restype = ctypes.c_float
_libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def powf(x, y):
    return _libm.powf(x, y)


PI = math.pi              # MathConstants<double>::pi
TWO_PI = 2.0 * math.pi    # MathConstants<double>::twoPi, exactly twice pi in double


def round_to_int(x):
    """JUCE's roundToInt: to nearest, ties to even."""
    return int(round(x))


def allpass_coefficients(width, stopband_db):
    """designIIRLowpassHalfBandPolyphaseAllpassMethod (width, stopband_db) with float parameters:
    the coefficients ai, in double, ordered as the series gives them."""
    assert 0 < width <= 0.5 and -300 < stopband_db < -10
    wt = TWO_PI * width
    # Decibels::decibelsToGain<float>: powf (10.0f, dB * 0.05f), in single precision.
    ds = powf(f32(10.0), f32(stopband_db * f32(0.05))) if stopband_db > f32(-300.0) else 0.0

    t = math.tan((PI - wt) / 4)
    k = t * t  # std::pow (x, 2.0), which the compiler makes x * x
    kp = math.sqrt(1.0 - k * k)
    e = (1 - math.sqrt(kp)) / (1 + math.sqrt(kp)) * 0.5
    q = e + 2 * math.pow(e, 5.0) + 15 * math.pow(e, 9.0) + 150 * math.pow(e, 13.0)

    k1 = ds * ds / (1 - ds * ds)
    n = round_to_int(math.ceil(math.log(k1 * k1 / 16) / math.log(q)))
    if n % 2 == 0:
        n += 1
    if n == 1:
        n = 3

    ai = []
    for i in range(1, (n - 1) // 2 + 1):
        num = 0.0
        delta = 1.0
        m = 0
        while abs(delta) > 1e-100:
            delta = math.pow(-1.0, float(m)) * math.pow(q, float(m * (m + 1))) \
                * math.sin((2 * m + 1) * PI * i / float(n))
            num += delta
            m += 1
        num *= 2 * math.pow(q, 0.25)

        den = 0.0
        delta = 1.0
        m = 1
        while abs(delta) > 1e-100:
            delta = math.pow(-1.0, float(m)) * math.pow(q, float(m * m)) \
                * math.cos(m * TWO_PI * i / float(n))
            den += delta
            m += 1
        den = 1 + 2 * den

        wi = num / den
        api = math.sqrt((1 - wi * wi * k) * (1 - wi * wi / k)) / (1 + wi * wi)
        ai.append((1 - api) / (1 + api))
    return ai


def filter_coefficients(width, stopband_db):
    """One filter as the oversampler takes it: the direct path's coefficients (ai[0], ai[2], ...)
    then the delayed path's (ai[1], ai[3], ...), in single precision."""
    ai = [f32(a) for a in allpass_coefficients(width, stopband_db)]
    return ai[0::2] + ai[1::2]


# ---------------------------------------------------------------------------------------------
# A stage's delay, as Oversampling2TimesPolyphaseIIR computes it.


def poly_product(a, b):
    """Polynomial<float>::getProductWith: each sum of products accumulated in single precision."""
    result = []
    for i in range(len(a) + len(b) - 1):
        value = 0.0
        for j in range(max(len(a), len(b))):
            if j < len(a) and 0 <= i - j < len(b):
                value = f32(value + f32(a[j] * b[i - j]))
        result.append(value)
    return result


def poly_sum(a, b):
    if len(a) < len(b):
        a, b = b, a
    return [f32(x + b[i]) if i < len(b) else x for i, x in enumerate(a)]


def equivalent_filter(coefficients):
    """getCoefficients: the direct-form filter of the two paths, numerator then denominator
    without its leading 1 (which is exactly 1, so the normalisation changes nothing)."""
    delayed_steps = len(coefficients) // 2
    direct = coefficients[:len(coefficients) - delayed_steps]
    delayed = coefficients[len(coefficients) - delayed_steps:]
    num1, den1, num2, den2 = [1.0], [1.0], [1.0], [1.0]
    for a in direct:  # (a + z^-2) / (1 + a z^-2)
        num1 = poly_product(num1, [a, 0.0, 1.0])
        den1 = poly_product(den1, [1.0, 0.0, a])
    num2 = poly_product(num2, [0.0, 1.0])  # the delayed path's leading z^-1
    den2 = poly_product(den2, [1.0, 0.0])
    for a in delayed:
        num2 = poly_product(num2, [a, 0.0, 1.0])
        den2 = poly_product(den2, [1.0, 0.0, a])
    numerator = poly_sum(poly_product(num1, den2), poly_product(num2, den1))
    denominator = poly_product(den1, den2)
    assert denominator[0] == 1.0 and len(numerator) == len(denominator)
    return numerator + denominator[1:]


def complex_divide(a, b, c, d):
    """(a + ib) / (c + id) as libgcc's __divdc3 divides: Smith's method. Its scaling by powers of
    two, for operands near the ends of the double range, is exact for operands well inside it."""
    for x in (a, b, c, d):
        assert x == 0.0 or 2.0 ** -900 < abs(x) < 2.0 ** 900
    if abs(c) < abs(d):
        ratio = c / d
        assert ratio == 0.0 or abs(ratio) > sys.float_info.min
        denom = (c * ratio) + d
        return ((a * ratio) + b) / denom, ((b * ratio) - a) / denom
    ratio = d / c
    assert ratio == 0.0 or abs(ratio) > sys.float_info.min
    denom = (d * ratio) + c
    return ((b * ratio) + a) / denom, (b - (a * ratio)) / denom


def exact_cos_sin(x):
    """cos x and sin x correctly rounded (for |x| < 1), from exact Taylor series."""
    fx = Fraction(x)
    c, s = Fraction(0), Fraction(0)
    term = Fraction(1)
    for k in range(40):
        if k % 2 == 0:
            c += term if k % 4 == 0 else -term
        else:
            s += term if k % 4 == 1 else -term
        term = term * fx / (k + 1)
    return float(c), float(s)


def unit_phasor(w):
    """std::exp of (-0, w): glibc's cexp gives (cos w, sin w). A compiler folding the call gives
    them correctly rounded; the two must agree, or the design is not reproducible here."""
    c, s = math.cos(w), math.sin(w)
    if (c, s) != exact_cos_sin(w):
        sys.exit("halfband_designs.py: this C library's cos/sin of %r are not correctly rounded" % w)
    return c, s


def phase_delay(coefficients):
    """-arg H(e^{j 2 pi f}) / (2 pi f) at f = 0.0001 of the rate: Coefficients<float>::
    getPhaseForFrequency in double complex arithmetic as libstdc++ and libgcc do it."""
    order = (len(coefficients) - 1) // 2
    jr, ji = unit_phasor(-TWO_PI * 0.0001)

    def times(ar, ai_, br, bi):
        return ar * br - ai_ * bi, ar * bi + ai_ * br

    nr, ni = 0.0, 0.0
    fr, fi = 1.0, 0.0
    for n in range(order + 1):
        c = coefficients[n]
        nr, ni = nr + c * fr, ni + c * fi
        fr, fi = times(fr, fi, jr, ji)
    dr, di = 1.0, 0.0
    fr, fi = jr, ji
    for n in range(order + 1, 2 * order + 1):
        c = coefficients[n]
        dr, di = dr + c * fr, di + c * fi
        fr, fi = times(fr, fi, jr, ji)
    qr, qi = complex_divide(nr, ni, dr, di)
    phase = math.atan2(qi, qr)
    return -phase / (0.0001 * TWO_PI)


def stage_delay(up, down):
    """A stage's latency at its output rate, up plus down, in single precision."""
    latency = f32(phase_delay(equivalent_filter(up)))
    return f32(latency + f32(phase_delay(equivalent_filter(down))))


def design(stages):
    """The coefficients, fractional delay and whole latency of a cascade of stages."""
    ups = [filter_coefficients(s[0], s[1]) for s in stages]
    downs = [filter_coefficients(s[2], s[3]) for s in stages]

    # Oversampling::getUncompensatedLatency: each stage's delay over its rate, summed in float.
    uncompensated = 0.0
    order = 1
    for up, down in zip(ups, downs):
        order *= 2
        uncompensated = f32(uncompensated + f32(stage_delay(up, down) / float(order)))

    # Oversampling::updateDelayLine: up to whole samples, never by less than 0.618 of a sample.
    fractional = f32(1.0 - f32(uncompensated - math.floor(uncompensated)))
    if fractional == 1.0:
        fractional = 0.0
    elif fractional < f32(0.618):
        fractional = f32(fractional + 1.0)
    return {
        "up": ups,
        "down": downs,
        "uncompensated": uncompensated,
        "fractionalDelay": fractional,
        "latency": f32(uncompensated + fractional),
    }


# ---------------------------------------------------------------------------------------------
# The response of a filter, for comparing designs.


def response(coefficients, f):
    """|H| at f (a fraction of the stage's output rate) of the half-band filter the two paths
    make, (A0(z^2) + z^-1 A1(z^2)) / 2, in double from the single-precision coefficients."""
    delayed_steps = len(coefficients) // 2
    direct = coefficients[:len(coefficients) - delayed_steps]
    delayed = coefficients[len(coefficients) - delayed_steps:]
    z1 = cmath.exp(-2j * math.pi * f)
    z2 = z1 * z1

    def chain(path):
        h = 1.0 + 0.0j
        for a in path:
            h *= (a + z2) / (1.0 + a * z2)
        return h

    return abs(0.5 * (chain(direct) + z1 * chain(delayed)))


def figures(coefficients, width):
    """(gain at the passband edge, worst gain in the stopband), in dB."""
    edge = 0.25 - width / 2
    stop = 0.25 + width / 2
    points = 4096
    worst = max(response(coefficients, stop + (0.5 - stop) * i / points) for i in range(points + 1))
    return 20 * math.log10(response(coefficients, edge)), 20 * math.log10(worst)


def report(names, host_rate):
    for name, title, stages in DESIGNS:
        if names and name not in names:
            continue
        d = design(stages)
        print("%s: %s, %d stages" % (name, title, len(stages)))
        for s, (p, up, down) in enumerate(zip(stages, d["up"], d["down"])):
            rate = host_rate * 2 ** (s + 1)
            print("  stage %d (%g Hz to %g Hz)" % (s, rate / 2, rate))
            for label, width, db, c in (("up", p[0], p[1], up), ("down", p[2], p[3], down)):
                edge_db, stop_db = figures(c, width)
                print("    %-4s width %.4g, %g dB: %2d steps (%d + %d); passband to %.0f Hz, %+.1e dB "
                      "there; stopband from %.0f Hz, worst %.1f dB"
                      % (label, width, db, len(c), len(c) - len(c) // 2, len(c) // 2,
                         (0.25 - width / 2) * rate, edge_db, (0.25 + width / 2) * rate, stop_db))
            print("    delay %.6f samples at %g Hz" % (stage_delay(up, down), rate))
        print("  latency %.6f host samples (%.6f + Thiran %.6f)"
              % (d["latency"], d["uncompensated"], d["fractionalDelay"]))


# ---------------------------------------------------------------------------------------------
# The C++ table.


def literal(x):
    """x, a single-precision value, as an exact C++ hexadecimal float literal."""
    if x == 0.0:
        return "-0.0f" if math.copysign(1.0, x) < 0 else "0.0f"
    sign = "-" if x < 0 else ""
    mantissa, exponent = abs(x).hex()[2:].split("p")
    mantissa = mantissa.rstrip("0").rstrip(".")
    return "%s0x%sp%sf" % (sign, mantissa, exponent)


def cpp_list(values, indent):
    """A braced list of the values, wrapped at 110 columns as clang-format wraps it."""
    lines, line = [], indent + "{ "
    items = [literal(v) for v in values]
    for i, item in enumerate(items):
        item += " }," if i == len(items) - 1 else ","
        if len(line) + len(item) > 110 and line.strip() != "{":
            lines.append(line.rstrip())
            line = indent + "  "
        line += item + " "
    lines.append(line.rstrip())
    return "\n".join(lines)


def write_cpp():
    out = []
    out.append("// Generated by source/amp/halfband_designs.py, where the designs are chosen and derived;")
    out.append("// do not edit. Regenerate from the repository's root with")
    out.append("//     python3 source/amp/halfband_designs.py --write")
    out.append('#include "HalfBandDesigns.h"')
    out.append("")
    out.append("namespace amp")
    out.append("{")
    out.append("namespace")
    out.append("{")
    out.append("")
    for name, title, stages in DESIGNS:
        d = design(stages)
        out.append("// %s. Stages, host rate first (transition width, stopband):" % title)
        for s, p in enumerate(stages):
            out.append("//   %d: up %.6g, %g dB, %d steps; down %.6g, %g dB, %d steps"
                       % (s, p[0], p[1], len(d["up"][s]), p[2], p[3], len(d["down"][s])))
        out.append("// Latency %.9g host samples, the Thiran delay %.9g of them."
                   % (d["latency"], d["fractionalDelay"]))
        out.append("HalfBandOversampler::Design %sDesign()" % name)
        out.append("{")
        out.append("    HalfBandOversampler::Design design;")
        for key in ("up", "down"):
            out.append("    design.%s = {" % key)
            for c in d[key]:
                out.append(cpp_list(c, "        "))
            out.append("    };")
        out.append("    design.fractionalDelay = %s;" % literal(d["fractionalDelay"]))
        out.append("    design.latency = %s;" % literal(d["latency"]))
        out.append("    return design;")
        out.append("}")
        out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("HalfBandOversampler::Design engineOversamplerDesign(Quality quality)")
    out.append("{")
    out.append("    switch (quality)")
    out.append("    {")
    out.append("    case Quality::eco:")
    out.append("        return ecoDesign();")
    out.append("    case Quality::high:")
    out.append("        return highDesign();")
    out.append("    case Quality::standard:")
    out.append("        break;")
    out.append("    }")
    out.append("    return standardDesign();")
    out.append("}")
    out.append("")
    out.append("HalfBandOversampler::Design outputStageOversamplerDesign()")
    out.append("{")
    out.append("    return outputStageDesign();")
    out.append("}")
    out.append("")
    out.append("} // namespace amp")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--write", action="store_true",
                        help="rewrite HalfBandDesigns.cpp next to this script")
    parser.add_argument("--print", action="store_true", help="print the C++ table")
    parser.add_argument("--report", nargs="*", metavar="NAME",
                        help="steps and response figures of the named designs (all without a name)")
    parser.add_argument("--rate", type=float, default=48000.0, help="host rate for --report, Hz")
    args = parser.parse_args()
    if args.report is not None:
        report(args.report, args.rate)
    if args.print:
        sys.stdout.write(write_cpp())
    if args.write:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "HalfBandDesigns.cpp")
        with open(path, "w") as f:
            f.write(write_cpp())
    if args.report is None and not args.print and not args.write:
        parser.print_help()


if __name__ == "__main__":
    main()
