#!/usr/bin/env python3
"""Generate grille.png, the grille-cloth artwork of the ORX640 editor.

    python3 resources/make_grille.py

Writes grille.png next to this script: 2172 x 724 pixels, 8-bit RGB without alpha, not
interlaced. Standard library only (zlib, struct); the output is byte-identical on every run.

The editor stretches the whole image into a 1032 x 189 area, so it is shrunk about 2.1 times
across and 3.8 times down. The weave is laid out for that: warp threads (vertical) about
every 10 px and weft threads (horizontal) about every 18 px both land near 4.7 px on screen,
so the threads look square when drawn, stay well above the pixel grid and do not beat into
moire.
Thread cross-sections are smooth (few harmonics) for the same reason; the fine fibre detail
is random, so whatever of it aliases only adds grain.

What is drawn:
- a plain weave (each thread passes over one, under the next), every float arched so it is
  lighter where it rises over the crossing thread and darker where it dives under;
- small differences per thread in shade and warmth, slubs (slow thickness changes) along
  each thread and fine fibre streaks running with the thread;
- faint vertical tonal bands across the width, as in cloth stretched over a baffle;
- a soft shadow where the cloth meets a thin dark frame around the edge.

The cloth is scaled so the whole image averages RGB (34, 32, 29); the script checks that.
"""

import math
import os
import random
import struct
import time
import zlib

WIDTH, HEIGHT = 2172, 724
FRAME_X, FRAME_Y = 6, 11          # frame thickness: about 2.9 units on screen either way
PITCH_X, PITCH_Y = 10, 18         # mean warp and weft thread pitch in pixels
TARGET = (34.0, 32.0, 29.0)       # average colour of the whole image
FRAME_RGB = (11.0, 10.5, 10.0)
LIP_RGB = (24.0, 23.0, 21.0)      # inner edge of the frame catching a little light
THREAD_RGB = (1.00, 0.93, 0.83)   # dark brown-black yarn, before scaling
SEED = 640
HERE = os.path.dirname(os.path.abspath(__file__))


def smooth_noise(rng, length, corr, amount):
    """1-D noise with correlation length `corr` (samples): linear steps between random knots."""
    knots = [rng.uniform(-amount, amount) for _ in range(length // corr + 2)]
    out = []
    for n in range(length):
        k, t = divmod(n, corr)
        t /= corr
        t = t * t * (3.0 - 2.0 * t)                       # smoothstep between knots
        out.append(knots[k] * (1.0 - t) + knots[k + 1] * t)
    return out


def across(t):
    """Brightness across a thread, t in [0, 1): rounded yarn, dark gap at the edges."""
    return math.sin(math.pi * t) ** 0.7


def arch(t):
    """Brightness along one float, t in [0, 1): high in the middle, dipping at the ends."""
    return 0.72 + 0.28 * math.sin(math.pi * t)


def render():
    """Cloth rows as float RGB lists (before the colour scaling), plus the frame mask."""
    rng = random.Random(SEED)
    cw, ch = WIDTH - 2 * FRAME_X, HEIGHT - 2 * FRAME_Y

    # Threads are not evenly spun or beaten: each one is a pixel wider or narrower at random.
    def lay_out(length, pitch):
        """Per pixel: (thread index, position across that thread in [0, 1))."""
        table, thread = [], 0
        while len(table) < length:
            size = pitch + rng.choice((-1, 0, 0, 1))
            table += [(thread, (k + 0.5) / size) for k in range(size)]
            thread += 1
        return table[:length], thread

    columns, warps = lay_out(cw, PITCH_X)
    lines, wefts = lay_out(ch, PITCH_Y)

    # Per thread: shade (most +-7 %, one in about fifteen a lighter fleck) and warmth.
    def thread_look():
        shade = 1.0 + rng.uniform(-0.07, 0.07)
        if rng.random() < 0.067:
            shade += 0.18
        warmth = rng.uniform(-0.04, 0.04)
        return [shade * c * (1.0 + warmth * k) for c, k in zip(THREAD_RGB, (1.0, 0.0, -1.0))]

    warp_rgb = [thread_look() for _ in range(warps)]
    weft_rgb = [thread_look() for _ in range(wefts)]
    # Slubs along each thread.
    warp_slub = [smooth_noise(rng, ch, 47, 0.08) for _ in range(warps)]
    weft_slub = [smooth_noise(rng, cw, 83, 0.08) for _ in range(wefts)]
    # Faint vertical bands across the width.
    phase1, phase2 = rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi)
    wander = smooth_noise(rng, cw, 160, 0.025)
    band = [1.0 + 0.035 * math.sin(2 * math.pi * x / 541.0 + phase1)
            + 0.02 * math.sin(2 * math.pi * x / 197.0 + phase2) + wander[x] for x in range(cw)]
    # Shadow of the frame on the cloth, in screen-equal distances across and down.
    def shadow(d, reach):
        return 1.0 - 0.45 * math.exp(-d / reach)
    shade_x = [shadow(min(x, cw - 1 - x), 7.0) * b for x, b in enumerate(band)]
    shade_y = [shadow(min(y, ch - 1 - y), 13.0) for y in range(ch)]

    # Column tables for the warp threads and for the weft floats crossing each column.
    col_thread = [i for i, _ in columns]
    col_across = [across(u) for _, u in columns]
    col_arch = [arch(u) for _, u in columns]
    col_odd = [i % 2 for i in col_thread]

    fibre_v = [0.0] * cw                                   # warp fibres: streaks down
    rows = []
    for y in range(ch):
        j, v = lines[y]
        a_weft, a_warp = across(v), arch(v)
        fibre_v = [0.8 * f + 0.12 * (rng.random() - 0.5) for f in fibre_v]
        fibre_h, f = [], 0.0                               # weft fibres: streaks across
        for _ in range(cw):
            f = 0.8 * f + 0.12 * (rng.random() - 0.5)
            fibre_h.append(f)
        slub_j = weft_slub[j]
        w_rgb = weft_rgb[j]
        row = []
        parity = j % 2
        for x in range(cw):
            i = col_thread[x]
            warp = col_across[x] * a_warp * (1.0 + warp_slub[i][y] + fibre_v[x])
            weft = a_weft * col_arch[x] * (1.0 + slub_j[x] + fibre_h[x])
            if col_odd[x] == parity:                       # warp over weft
                b, rgb = warp + 0.3 * (1.0 - col_across[x]) * weft, warp_rgb[i]
            else:                                          # weft over warp
                b, rgb = weft + 0.3 * (1.0 - a_weft) * warp, w_rgb
            b = (0.06 + b) * shade_x[x] * shade_y[y]       # 0.06: the dark baffle behind
            row.append((b * rgb[0], b * rgb[1], b * rgb[2]))
        rows.append(row)
    return rows


def compose(rows):
    """Scale the cloth to the target average, add the frame and quantise to 8-bit rows."""
    cw, ch = WIDTH - 2 * FRAME_X, HEIGHT - 2 * FRAME_Y
    frame_pixels = WIDTH * HEIGHT - cw * ch
    lip_pixels = 2 * cw + 2 * ch - 4                       # one-pixel lip inside the frame
    gains = []
    for c in range(3):
        cloth_sum = sum(p[c] for row in rows for p in row)
        lip_sum = (LIP_RGB[c] - FRAME_RGB[c]) * lip_pixels
        wanted = TARGET[c] * WIDTH * HEIGHT - FRAME_RGB[c] * frame_pixels - lip_sum
        gains.append(wanted / cloth_sum)
    frame_row = bytes(int(round(c)) for c in FRAME_RGB) * WIDTH
    side = bytes(int(round(c)) for c in FRAME_RGB) * FRAME_X
    out = [frame_row] * FRAME_Y
    for y, row in enumerate(rows):
        px = bytearray()
        for r, g, b in row:
            px += bytes((min(255, int(r * gains[0] + 0.5)), min(255, int(g * gains[1] + 0.5)),
                         min(255, int(b * gains[2] + 0.5))))
        if y == 0 or y == len(rows) - 1:
            px = bytearray(bytes(int(round(c)) for c in LIP_RGB) * cw)
        else:
            px[0:3] = px[-3:] = bytes(int(round(c)) for c in LIP_RGB)
        out.append(side + bytes(px) + side)
    out += [frame_row] * FRAME_Y
    return out


def png_bytes(rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = bytearray()
    for row in rows:                                       # filter 1 (Sub) on every row
        raw.append(1)
        raw += row[:3]
        raw += bytes((a - b) & 0xFF for a, b in zip(row[3:], row))
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    start = time.perf_counter()
    rows = compose(render())
    assert len(rows) == HEIGHT and all(len(r) == 3 * WIDTH for r in rows)
    mean = [sum(sum(r[c::3]) for r in rows) / (WIDTH * HEIGHT) for c in range(3)]
    assert all(abs(m - t) < 0.6 for m, t in zip(mean, TARGET)), mean
    data = png_bytes(rows)
    with open(os.path.join(HERE, "grille.png"), "wb") as out:
        out.write(data)
    print("grille.png: %d x %d, %d bytes, average RGB (%.2f, %.2f, %.2f), %.1f s"
          % (WIDTH, HEIGHT, len(data), mean[0], mean[1], mean[2], time.perf_counter() - start))


if __name__ == "__main__":
    main()
