#!/usr/bin/env python3
"""Generate the four cabinet impulse responses of ORX640.

    python3 resources/make_cabinets.py

Writes V30-SM57.wav, DV77-SM57.wav, Greenback-SM57.wav and Greenback-e606.wav next to this
script. Standard library only; the output is byte-identical on every run (fixed seeds, no
clock, no environment).

How a response is made
----------------------
1. A magnitude response is designed as a sum of features in dB: the speaker's low resonance in
   its closed box (a second-order high-pass with a resonant Q), broad bumps and dips in log
   frequency (mid hump, mid scoop, presence peaks), seeded narrow ripples for cone break-up,
   a steep low-pass where the cone stops radiating, the mic's own presence lift and capsule
   roll-off, and a high shelf for how far off the dust cap the mic is aimed.
2. The minimum-phase impulse with that magnitude is found by the cepstral method, using the
   small radix-2 FFT below.
3. Two or three faint delayed copies (baffle edge, floor, back panel) and a seeded, decaying
   diffuse tail, both coloured by the same response, make it sound like a mic in a room.
4. A pre-delay puts the main peak at sample 6 or 7 after the impulse's own short rise, the
   tail is faded so the last 100 samples stay below 0.001 and the last one is 0, and the
   samples are scaled so the peak is exactly 1 - 2^-23.

The four cabinets
-----------------
V30 / SM57         mid-forward and aggressive: tight resonance near 110 Hz, mids pushed
                   around 1.2 kHz, a strong presence peak at 2.7 kHz and a second near 4 kHz,
                   cut off hard above 6 kHz.
DV-77 / SM57       scooped and bright: a deep, loose resonance near 100 Hz, a wide dip around
                   550 Hz, broad presence from 2 to 5 kHz and the highest cone cut-off. The
                   brightest of the four.
Greenback / SM57   warm and smooth: soft resonance near 100 Hz, a broad mid hump near 1 kHz,
                   modest presence and an early roll-off; the dynamic SM57 is angled off the
                   cap, which darkens it further. The darkest of the four.
Greenback / e606   the same speaker and box as Greenback / SM57 (same resonance, mid hump and
                   cone ripples) with the e606 treated as the open, condenser-like voice:
                   aimed straight at the cap edge, a wide gentle lift and an extended top, so
                   it is clearly brighter than its SM57 twin.

The plug-in loads these with energy normalisation and then applies its own fixed level trim
per cabinet, so absolute loudness does not matter here; the summary printed at the end shows
each file's pink-noise gain at unit energy to keep the four in the same range.
"""

import cmath
import math
import os
import random
import struct

RATE = 48000
LENGTH = 4800                 # 100 ms
FFT_SIZE = 16384              # design grid: 2.93 Hz bins, long enough for the cepstrum
PEAK = 1.0 - 2.0 ** -23       # 0.99999988, two float32 steps below 1
HERE = os.path.dirname(os.path.abspath(__file__))

# A cabinet is a speaker in its box, a microphone and the mic's placement on the cone.
# Bumps are (centre Hz, gain dB, width in octaves); low-passes are (corner Hz, order).
SPEAKERS = {
    # Mid-forward and aggressive: tight resonance, mids pushed around 1.2 kHz, a strong
    # presence peak at 2.7 kHz with a second one near 4 kHz.
    "V30": dict(res_f=95.0, res_q=1.5,
                bumps=[(300.0, -3.0, 0.7), (1200.0, 3.5, 0.9),
                       (2700.0, 7.5, 0.35), (3900.0, 3.0, 0.25)],
                cone_lp=(6000.0, 6), breakup=(30, 6, 1.8)),
    # Scooped and bright: a deep, loose resonance, a wide dip around 550 Hz and a broad
    # presence region reaching up to the highest cone cut-off of the three.
    "DV77": dict(res_f=88.0, res_q=1.8,
                 bumps=[(160.0, 1.5, 0.5), (550.0, -6.0, 0.7),
                        (1800.0, 1.5, 0.6), (3600.0, 4.0, 0.9), (5000.0, 2.0, 0.6)],
                 cone_lp=(6300.0, 6), breakup=(41, 7, 1.5)),
    # Warm and smooth: a soft, low resonance, a broad mid hump near 1 kHz, modest presence
    # and an early cone cut-off.
    "Greenback": dict(res_f=85.0, res_q=1.3,
                      bumps=[(300.0, -3.0, 0.6), (1000.0, 4.0, 1.2), (2500.0, 2.5, 0.5)],
                      cone_lp=(5300.0, 6), breakup=(52, 6, 1.2)),
}

MICS = {
    # Dynamic: a presence lift around 4.5 kHz and an early roll-off of its capsule.
    "SM57": dict(bumps=[(4500.0, 2.0, 0.35)], capsule=(8500.0, 2)),
    # Treated as the open, condenser-like voice: a wide gentle lift and an extended top.
    "e606": dict(bumps=[(3000.0, 2.0, 0.9)], capsule=(11000.0, 2)),
}

# placement: high shelf (corner Hz, gain dB) for how far off the dust cap the mic points.
# reflections: (delay ms, relative gain) of baffle edge, floor and back panel.
# diffuse: (seed, level, decay ms) of the room's diffuse tail.
CABINETS = [
    dict(file="V30-SM57.wav", speaker="V30", mic="SM57", peak_at=6,
         placement=(3000.0, 0.0),                          # on the cap edge
         reflections=[(0.55, 0.12), (1.9, -0.07)], diffuse=(71, 0.012, 7.0)),
    dict(file="DV77-SM57.wav", speaker="DV77", mic="SM57", peak_at=7,
         placement=(3000.0, 0.0),
         reflections=[(0.8, 0.10), (2.6, -0.06)], diffuse=(83, 0.010, 8.0)),
    dict(file="Greenback-SM57.wav", speaker="Greenback", mic="SM57", peak_at=7,
         placement=(2500.0, -8.0),                         # angled off-axis: darker
         reflections=[(0.7, 0.11), (2.2, -0.06), (3.4, 0.04)], diffuse=(97, 0.011, 8.0)),
    dict(file="Greenback-e606.wav", speaker="Greenback", mic="e606", peak_at=6,
         placement=(3000.0, 0.0),                          # straight at the cap edge
         reflections=[(0.45, 0.10), (2.2, -0.05), (3.4, 0.04)], diffuse=(101, 0.011, 8.0)),
]


# --- a small radix-2 FFT ----------------------------------------------------------------------

def fft(values, inverse=False):
    """In-order complex FFT of a power-of-two length list; the inverse is scaled by 1/n."""
    a = [complex(v) for v in values]
    n = len(a)
    j = 0
    for i in range(1, n):                      # bit-reversal permutation
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    sign = 1.0 if inverse else -1.0
    twiddle = [cmath.exp(complex(0.0, sign * 2.0 * math.pi * k / n)) for k in range(n // 2)]
    size = 2
    while size <= n:
        half, step = size // 2, n // size
        for start in range(0, n, size):
            for k in range(half):
                u = a[start + k]
                v = a[start + k + half] * twiddle[k * step]
                a[start + k] = u + v
                a[start + k + half] = u - v
        size *= 2
    if inverse:
        a = [v / n for v in a]
    return a


# --- magnitude design --------------------------------------------------------------------------

def breakup_ripples(seed, count, depth):
    """Narrow, seeded peaks and notches between 1.2 and 6 kHz: the cone's break-up modes."""
    rng = random.Random(seed)
    ripples = []
    for _ in range(count):
        centre = 1200.0 * 5.0 ** rng.random()
        gain = depth * (2.0 * rng.random() - 1.0)
        ripples.append((centre, gain, 0.04 + 0.06 * rng.random()))
    return ripples


def bump_db(f, centre, gain, width):
    return gain * math.exp(-0.5 * (math.log2(f / centre) / width) ** 2)


def magnitude_db(cab, f):
    """Designed magnitude in dB at frequency f (Hz)."""
    f = max(f, 1.0)
    speaker, mic = SPEAKERS[cab["speaker"]], MICS[cab["mic"]]
    # Speaker in a closed box: second-order high-pass with a resonant peak near res_f.
    r = f / speaker["res_f"]
    hp = r * r / math.sqrt((1.0 - r * r) ** 2 + (r / speaker["res_q"]) ** 2)
    db = 20.0 * math.log10(hp)
    # Broad features of speaker and mic, and the cone's break-up ripples.
    for bump in speaker["bumps"] + mic["bumps"] + breakup_ripples(*speaker["breakup"]):
        db += bump_db(f, *bump)
    # Placement: a smooth high shelf (logistic in octaves).
    shelf_f, shelf_gain = cab["placement"]
    db += shelf_gain / (1.0 + math.exp(-3.0 * math.log2(f / shelf_f)))
    # The cone stops radiating: a Butterworth-shaped low-pass.
    lp_f, order = speaker["cone_lp"]
    db -= 10.0 * math.log10(1.0 + (f / lp_f) ** (2 * order))
    # The mic capsule: a few real poles, no resonance, so no extra ringing.
    cap_f, poles = mic["capsule"]
    db -= 10.0 * poles * math.log10(1.0 + (f / cap_f) ** 2)
    return max(db, -120.0)


def minimum_phase_spectrum(cab):
    """Complex minimum-phase spectrum (FFT_SIZE bins) with the designed magnitude."""
    half = FFT_SIZE // 2
    log_mag = [math.log(10.0) / 20.0 * magnitude_db(cab, k * RATE / FFT_SIZE)
               for k in range(half + 1)]
    log_mag += log_mag[half - 1:0:-1]                       # even, real spectrum
    cepstrum = [c.real for c in fft(log_mag, inverse=True)]
    folded = [cepstrum[0]] + [2.0 * c for c in cepstrum[1:half]] + [cepstrum[half]]
    folded += [0.0] * (FFT_SIZE - len(folded))            # keep the causal part only
    return [cmath.exp(c) for c in fft(folded)]


# --- impulse assembly --------------------------------------------------------------------------

def impulse(cab):
    spectrum = minimum_phase_spectrum(cab)
    direct = [c.real for c in fft(spectrum, inverse=True)]
    h = direct[:LENGTH]
    # Faint delayed copies: baffle edge, floor, back panel (delay ms, relative gain).
    for delay_ms, gain in cab["reflections"]:
        d = int(round(delay_ms * RATE / 1000.0))
        for n in range(LENGTH - d):
            h[n + d] += gain * direct[n]
    # Diffuse tail: seeded noise with a fade-in over 1 ms and an exponential decay,
    # filtered by the cabinet's own response.
    seed, level, tau_ms = cab["diffuse"]
    rng = random.Random(seed)
    onset = RATE // 1000
    noise = []
    for n in range(LENGTH):
        env = min(1.0, n / onset) * math.exp(-n / (tau_ms * RATE / 1000.0))
        noise.append(level * env * (2.0 * rng.random() - 1.0))
    noise += [0.0] * (FFT_SIZE - LENGTH)
    coloured = fft([a * b for a, b in zip(fft(noise), spectrum)], inverse=True)
    h = [a + b.real for a, b in zip(h, coloured)]
    # The main excursion is kept positive (polarity of a miked speaker is a convention).
    if max(h) < -min(h):
        h = [-v for v in h]
    # Pre-delay so the peak lands on the wanted sample; the samples before it form the rise.
    top = max(range(LENGTH), key=lambda n: abs(h[n]))
    shift = cab["peak_at"] - top
    assert shift >= 0, "%s peaks at %d by itself, after the wanted sample" % (cab["file"], top)
    h = ([0.0] * shift + h)[:LENGTH]
    # Fade the second half with a raised cosine; the last sample is exactly zero.
    fade_start = LENGTH // 2
    for n in range(fade_start, LENGTH):
        x = (n - fade_start) / (LENGTH - 1 - fade_start)
        h[n] *= 0.5 + 0.5 * math.cos(math.pi * x)
    h[-1] = 0.0
    # Peak-normalise and round to float32.
    scale = PEAK / h[cab["peak_at"]]
    h = list(struct.unpack("<%df" % LENGTH, struct.pack("<%df" % LENGTH, *[v * scale for v in h])))
    h[cab["peak_at"]] = PEAK
    return h


def check(cab, h):
    p = cab["peak_at"]
    assert h[p] == PEAK and all(abs(v) < PEAK for n, v in enumerate(h) if n != p)
    assert all(h[n] < h[n + 1] for n in range(p - 3, p)), "no rise before the peak"
    assert abs(h[0]) < 0.05
    assert all(abs(v) < 0.001 for v in h[-100:]) and h[-1] == 0.0
    assert all(math.isfinite(v) for v in h)


def wav_bytes(samples):
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHHH", 3, 1, RATE, RATE * 4, 4, 32, 0)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"fact" + struct.pack("<II", 4, len(samples))
            + b"data" + struct.pack("<I", len(data)) + data)
    out = b"RIFF" + struct.pack("<I", len(body)) + body
    assert len(out) == 19258
    return out


# --- summary -----------------------------------------------------------------------------------

def band_db(power, lo, hi, df):
    bins = power[int(math.ceil(lo / df)):int(hi / df) + 1]
    return 10.0 * math.log10(sum(bins) / len(bins))


def summary(cab, h):
    n = 8192
    bins = fft(h + [0.0] * (n - LENGTH))
    df = RATE / n
    power = [abs(c) ** 2 for c in bins[:n // 2 + 1]]
    lo = range(int(40 / df), int(300 / df) + 1)
    res = max(lo, key=lambda k: power[k]) * df
    presence = band_db(power, 2000, 5000, df)
    energy = sum(v * v for v in h)
    # Pink-noise gain at unit energy: power-weighted by 1/f over 80 Hz .. 10 kHz.
    weights = [(1.0 / (k * df)) for k in range(int(80 / df), int(10000 / df))]
    pink = sum(w * power[k] for w, k in zip(weights, range(int(80 / df), int(10000 / df))))
    pink_db = 10.0 * math.log10(pink / energy / sum(weights))
    print("%-20s low resonance %5.0f Hz | 2-5 kHz vs 10 kHz %5.1f dB | 8-10 kHz %5.1f dB"
          " | 2.5-5k vs 0.2-1k %5.1f dB | pink gain %5.1f dB"
          % (cab["file"], res, presence - band_db(power, 9900, 10100, df),
             presence - band_db(power, 8000, 10000, df),
             band_db(power, 2500, 5000, df) - band_db(power, 200, 1000, df), pink_db))


def main():
    for cab in CABINETS:
        h = impulse(cab)
        check(cab, h)
        with open(os.path.join(HERE, cab["file"]), "wb") as out:
            out.write(wav_bytes(h))
        summary(cab, h)


if __name__ == "__main__":
    main()
