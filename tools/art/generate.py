#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the intro's editable image sources: assets/images/background.png, logo.png and
fontsheet.png, three indexed PNGs that share one 256-entry palette.

Deterministic: the same script always writes the same bytes (no clock, a fixed-seed random
generator). Run it once to start the art; after that the PNGs are the sources and can be edited
in any image editor that keeps indexed colour (see docs/art.md). Running it again overwrites
hand edits.

    python3 tools/art/generate.py [--out DIR]
"""

import argparse
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pngio  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# --------------------------------------------------------------------------------------------
# Palette. 6-bit components (0..63) as the VGA DAC takes them.

PALETTE = [(0, 0, 0)] * 256


def fade_targets():
    """Entries 1 to 11, read from demo/content.h so that there is one list of them."""
    text = open(os.path.join(ROOT, "demo", "content.h")).read()
    body = text[text.index("FadeTargets[FadeEntries + 1] = {"):]
    body = body[:body.index("};")]
    triples = [tuple(int(v) for v in m) for m in re.findall(r"\{(\d+), (\d+), (\d+)\}", body)]
    assert len(triples) == 12, triples
    return triples[1:]


def ramp(first, stops, count):
    """Fills `count` entries from `first` with a piecewise-linear ramp through `stops`."""
    for i in range(count):
        t = i / (count - 1) * (len(stops) - 1)
        k = min(int(t), len(stops) - 2)
        f = t - k
        a, b = stops[k], stops[k + 1]
        PALETTE[first + i] = tuple(round(a[c] + (b[c] - a[c]) * f) for c in range(3))
    return first


for i, rgb in enumerate(fade_targets()):
    PALETTE[1 + i] = rgb

# Night sky, top (darkest) to the glow above the horizon.
SKY, SKY_N = 12, 22
ramp(SKY, [(1, 1, 5), (3, 2, 11), (7, 3, 18), (13, 4, 24), (22, 6, 28), (34, 9, 31), (46, 15, 32),
           (56, 26, 30), (62, 40, 30)], SKY_N)
# Stars, dim to bright.
STAR, STAR_N = 34, 5
ramp(STAR, [(12, 12, 26), (24, 24, 40), (38, 38, 52), (52, 52, 60), (63, 63, 63)], STAR_N)
# The gas giant: night side to lit side.
PLANET, PLANET_N = 39, 20
ramp(PLANET, [(3, 1, 7), (10, 3, 14), (22, 6, 18), (36, 12, 18), (48, 22, 16), (57, 36, 18), (62, 50, 28),
              (63, 60, 46)], PLANET_N)
# Its rings, dark to light.
RING, RING_N = 59, 9
ramp(RING, [(6, 5, 14), (16, 14, 28), (30, 28, 42), (44, 42, 52), (56, 54, 60)], RING_N)
# Far mountains: the faces turned away from the light, the lit faces, snow in shadow and in light.
FAR_SHADE, FAR_LIT, FAR_N = 68, 72, 4
ramp(FAR_SHADE, [(7, 3, 17), (10, 5, 22), (14, 7, 27), (18, 9, 31)], FAR_N)
ramp(FAR_LIT, [(14, 7, 27), (21, 11, 34), (29, 16, 41), (38, 23, 48)], FAR_N)
SNOW_SHADE, SNOW_LIT = 76, 77
PALETTE[SNOW_SHADE] = (30, 24, 46)
PALETTE[SNOW_LIT] = (52, 46, 60)
# Near mountains, almost black, with a rim light.
NEAR, NEAR_N = 78, 8
ramp(NEAR, [(1, 0, 4), (3, 1, 8), (6, 2, 13), (11, 4, 19), (24, 10, 30), (44, 22, 44)], NEAR_N)
# The floor: its dark ground, then grid lines from the horizon to the viewer.
FLOOR, FLOOR_N = 86, 6
ramp(FLOOR, [(0, 0, 3), (2, 0, 7), (5, 1, 12), (9, 2, 18)], FLOOR_N)
GRID, GRID_N = 92, 10
ramp(GRID, [(8, 2, 18), (16, 4, 28), (26, 6, 36), (36, 8, 44), (46, 12, 50), (56, 24, 58)], GRID_N)
# Chrome of the logo: the sky half (dark blue to white) and the ground half (brown to yellow).
CHROME_SKY, CHROME_SKY_N = 104, 12
ramp(CHROME_SKY, [(8, 14, 36), (14, 26, 48), (24, 40, 58), (40, 52, 63), (56, 61, 63), (63, 63, 63)], CHROME_SKY_N)
CHROME_GROUND, CHROME_GROUND_N = 116, 12
ramp(CHROME_GROUND, [(10, 4, 6), (22, 9, 6), (36, 17, 8), (48, 28, 10), (58, 42, 16), (63, 56, 30)],
     CHROME_GROUND_N)
# Outline, bevel darks and the extruded sides of the logo.
LOGO_DARK, LOGO_DARK_N = 128, 8
ramp(LOGO_DARK, [(1, 1, 4), (4, 3, 10), (8, 5, 17), (13, 7, 24), (18, 10, 32), (24, 14, 40)], LOGO_DARK_N)
# The large font: polished gold, dark to bright, and its shadow.
GOLD, GOLD_N = 136, 14
ramp(GOLD, [(14, 4, 2), (28, 10, 2), (42, 20, 4), (54, 32, 6), (62, 46, 12), (63, 58, 30), (63, 63, 52)], GOLD_N)
GOLD_SHADOW = 150
PALETTE[GOLD_SHADOW] = (2, 1, 6)
GOLD_EDGE = 151
PALETTE[GOLD_EDGE] = (20, 6, 4)


def png_palette():
    return [tuple((c << 2) | (c >> 4) for c in rgb) for rgb in PALETTE]


# --------------------------------------------------------------------------------------------
# Helpers.

BAYER4 = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]


def dither(x, y):
    """Ordered-dither threshold in [0, 1)."""
    return (BAYER4[y & 3][x & 3] + 0.5) / 16


def shade(first, count, t, x, y):
    """Entry of a ramp for a continuous level t in [0, 1], dithered between neighbours."""
    level = t * (count - 1)
    i = int(math.floor(level + dither(x, y) - 0.5))
    return first + max(0, min(count - 1, i))


class Rng:
    """A small deterministic generator (LCG), so the art does not depend on Python's random."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def uniform(self, a, b):
        return a + (b - a) * (self.next() / float(1 << 24))

    def integer(self, a, b):
        return a + self.next() % (b - a + 1)


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = bytearray(width * height)

    def get(self, x, y):
        return self.pixels[y * self.width + x]

    def set(self, x, y, c):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = c


# --------------------------------------------------------------------------------------------
# Background picture: a ringed planet rising over moonlit mountains above a grid floor.

W, H = 320, 200
HORIZON = 139            # first floor row
PANEL = (10, 18, 300, 76)  # where the text panel's lines go: kept dark and quiet


def sky_level(y):
    """0 at the top of the screen (darkest) to 1 at the horizon."""
    t = y / HORIZON
    return max(0.0, min(1.0, (t - 0.22) / 0.78)) ** 1.9


def ridge(rng, width, base, height, roughness):
    """Mountain ridge by midpoint displacement: y of the ridge for every column. `height` is the
    largest displacement, shrinking by `roughness` at each halving."""
    span = 1
    while span < width:
        span *= 2
    points = {0: base - rng.uniform(0, height), span: base - rng.uniform(0, height)}
    size, amplitude = span, height
    while size > 1:
        half = size // 2
        for x in range(half, span, size):
            a, b = points[x - half], points[x + half]
            points[x] = (a + b) / 2 + rng.uniform(-1, 1) * amplitude
        size, amplitude = half, amplitude * roughness
    return [points[x] for x in range(width)]


def draw_background():
    c = Canvas(W, H)
    rng = Rng(0x0B5D1A)

    # Sky.
    for y in range(HORIZON):
        for x in range(W):
            c.set(x, y, shade(SKY, SKY_N, sky_level(y), x, y))

    # Stars: fewer and dimmer behind the panel lines.
    for _ in range(260):
        x, y = rng.integer(0, W - 1), rng.integer(0, HORIZON - 30)
        in_panel = PANEL[0] <= x <= PANEL[2] and PANEL[1] <= y <= PANEL[3]
        bright = rng.integer(0, 3) if not in_panel else 0
        if in_panel and rng.integer(0, 3) != 0:
            continue
        if sky_level(y) > 0.35:
            bright = min(bright, 1)
        c.set(x, y, STAR + bright)
    sparkles = [(38, 104, 3), (150, 92, 2), (300, 12, 3), (203, 30, 2), (121, 9, 2), (88, 124, 1), (180, 60, 1)]
    for sx, sy, arm in sparkles:
        for d in range(1, arm + 1):
            level = STAR + max(0, STAR_N - 2 - d)
            for dx, dy in ((d, 0), (-d, 0), (0, d), (0, -d)):
                c.set(sx + dx, sy + dy, level)
        c.set(sx, sy, STAR + STAR_N - 1)

    # Planet with rings: behind the planet first, then the body, then the near half of the rings.
    px, py, pr = 262, 90, 33
    tilt = math.radians(-14)
    ring_inner, ring_outer, flatten = 44, 70, 0.26
    light = (-0.62, -0.55, 0.56)

    def ring_at(x, y):
        """(radius, in_front) of the ring plane point under pixel (x, y), or None."""
        dx, dy = x - px, y - py
        u = dx * math.cos(tilt) + dy * math.sin(tilt)
        v = (-dx * math.sin(tilt) + dy * math.cos(tilt)) / flatten
        r = math.hypot(u, v)
        if ring_inner <= r <= ring_outer:
            return r, v > 0
        return None

    def ring_colour(x, y, r):
        k = (r - ring_inner) / (ring_outer - ring_inner)
        if 0.56 < k < 0.62:          # the dark gap
            return None
        band = 0.55 + 0.35 * math.cos(k * 19.0) * (1 - k * 0.5)
        lit = 0.35 + 0.65 * (1 - k) if k < 0.56 else 0.2 + 0.6 * (1 - k)
        return shade(RING, RING_N, max(0, min(1, band * lit + 0.15)), x, y)

    for y in range(0, HORIZON):
        for x in range(W):
            hit = ring_at(x, y)
            if hit and not hit[1]:
                col = ring_colour(x, y, hit[0])
                if col is not None:
                    c.set(x, y, col)
    for y in range(py - pr, py + pr + 1):
        for x in range(px - pr, px + pr + 1):
            dx, dy = (x - px) / pr, (y - py) / pr
            d2 = dx * dx + dy * dy
            if d2 > 1.0:
                continue
            dz = math.sqrt(1 - d2)
            lambert = max(0.0, dx * light[0] + dy * light[1] + dz * light[2])
            # Cloud bands follow the ring plane's tilt.
            lat = (dy * math.cos(tilt) - dx * math.sin(tilt))
            band = 0.10 * math.sin(lat * 13.0 + 0.6 * math.sin(lat * 5.0)) + 0.06 * math.sin(lat * 31.0)
            limb = 0.12 * (1 - dz)
            level = lambert ** 0.8 * 0.95 + band - limb + 0.04
            c.set(x, y, shade(PLANET, PLANET_N, max(0, min(1, level)), x, y))
    for y in range(0, HORIZON):
        for x in range(W):
            hit = ring_at(x, y)
            if hit and hit[1]:
                col = ring_colour(x, y, hit[0])
                if col is not None:
                    c.set(x, y, col)

    # Far mountains: separate peaks, each with a lit and a shadowed face and a snow cap.
    peaks = [(-12, 104, 0.55, 0.6), (38, 94, 0.6, 0.5), (92, 108, 0.5, 0.55), (142, 99, 0.55, 0.6),
             (190, 111, 0.5, 0.5), (238, 117, 0.5, 0.55), (292, 109, 0.6, 0.5), (334, 97, 0.55, 0.6)]
    jag = ridge(rng, W + 1, 0, 3.0, 0.7)
    seam = ridge(rng, 256, 0, 3.0, 0.65)
    for x in range(W):
        best, owner = HORIZON, None
        for peak in peaks:
            px_, py_, left, right = peak
            y = py_ + (px_ - x) * left if x < px_ else py_ + (x - px_) * right
            if y < best:
                best, owner = y, peak
        top = int(best + jag[x])
        if owner is None or top >= HORIZON:
            continue
        px_, py_, _, _ = owner
        for y in range(max(0, top), HORIZON):
            down = y - py_
            seam_x = px_ + down * 0.35 + seam[min(255, max(0, down * 3))]
            lit = x < seam_x
            away = abs(x - seam_x)
            fade = 0.25 + 0.75 * max(0.0, 1 - down / 42.0)   # haze towards the foot
            if lit:   # brightest along the ridge, rounding off towards the outline
                t = (0.35 + 0.65 * math.exp(-away / 16.0)) * fade
            else:     # darkest right under the ridge, some light bounced back further out
                t = (0.25 + 0.55 * (1 - math.exp(-away / 22.0))) * fade
            snow_line = 4 + 0.18 * (HORIZON - py_ - 20) + jag[(x * 5) % W] * 2.2 + (x % 3 == 0) * 2
            if down < snow_line and py_ < 112:
                col = SNOW_LIT if lit else SNOW_SHADE
            else:
                col = shade(FAR_LIT if lit else FAR_SHADE, FAR_N, min(1.0, t), x, y)
            c.set(x, y, col)

    # Near hills: a dark wall with a thin rim light.
    near = ridge(rng, W, 134, 6, 0.6)
    for x in range(W):
        top = int(near[x])
        for y in range(max(0, top), HORIZON):
            t = 0.42 - 0.4 * (y - top) / max(1, HORIZON - top)
            c.set(x, y, shade(NEAR, NEAR_N, max(0, t), x, y))
        rising = near[max(0, x - 1)] > near[x]
        c.set(x, top, NEAR + (NEAR_N - 2 if rising else NEAR_N - 4))

    # Floor: dark ground, grid lines running to the vanishing point, a glowing horizon line.
    vx = 160
    for y in range(HORIZON, H):
        dist = (y - HORIZON + 1)
        for x in range(W):
            ground = 0.1 + 0.6 * math.exp(-dist / 9.0)
            c.set(x, y, shade(FLOOR, FLOOR_N, ground, x, y))
    # Rows: evenly spaced in depth (y = horizon + 120 / z), down to where they are 3 pixels apart.
    rows = []
    for z in range(2, 60):
        y = HORIZON + 120.0 / z
        if rows and rows[-1] - y < 3:
            break
        rows.append(y)
    for y in rows:
        yi = min(H - 1, int(y))
        near_t = (yi - HORIZON) / (H - HORIZON)
        for x in range(W):
            c.set(x, yi, GRID + min(GRID_N - 1, int(near_t * 1.15 * (GRID_N - 1))))
    # Columns: every 40 pixels at the bottom edge, each row joined to the next by a span so that
    # the flat lines stay unbroken; dim near the horizon where they crowd together.
    for k in range(-8, 9):
        bottom = vx + k * 40
        for y in range(HORIZON + 2, H):
            f = (y - HORIZON) / (H - HORIZON)
            f_next = (y + 1 - HORIZON) / (H - HORIZON)
            xa = vx + (bottom - vx) * f
            xb = vx + (bottom - vx) * f_next
            lo, hi = sorted((int(round(xa)), int(round(xb))))
            col = GRID + min(GRID_N - 1, int(f * 1.15 * (GRID_N - 1)))
            for xi in range(lo, max(lo + 1, hi)):
                if 0 <= xi < W:
                    c.set(xi, y, col)
    for x in range(W):
        glow = 1.0 - abs(x - px) / 260
        c.set(x, HORIZON, GRID + int(5 + 4 * max(0, glow)))
        c.set(x, HORIZON + 1, GRID + int(2 + 2 * max(0, glow)))
    return c


# --------------------------------------------------------------------------------------------
# Logo: the group's name in chrome letters, bevelled, outlined, with extruded sides.

LOGO_W, LOGO_H = 269, 60
UNIT = 4
# Letter designs on a 4-pixel grid. '#' is solid; A, B, C, D are half cells cut along a diagonal
# that keep the lower-right, lower-left, upper-right and upper-left half respectively.
LOGO_LETTERS = {
    "O": ["A#######B",
          "#########",
          "###D.C###",
          "###...###",
          "###...###",
          "###...###",
          "###...###",
          "###...###",
          "###...###",
          "###B.A###",
          "#########",
          "C#######D"],
    "B": ["########B",
          "#########",
          "###...###",
          "###...###",
          "########D",
          "########B",
          "#########",
          "###...###",
          "###...###",
          "###...###",
          "#########",
          "########D"],
    "S": ["A#######B",
          "#########",
          "###...###",
          "###......",
          "###......",
          "########B",
          "C########",
          "......###",
          "......###",
          "###...###",
          "#########",
          "C#######D"],
    "I": ["A##B",
          "####",
          "####",
          "####",
          "####",
          "####",
          "####",
          "####",
          "####",
          "####",
          "####",
          "C##D"],
    "D": ["#######B.",
          "########B",
          "###..C###",
          "###...###",
          "###...###",
          "###...###",
          "###...###",
          "###...###",
          "###...###",
          "###..A###",
          "########D",
          "#######D."],
    "A": ["A#######B",
          "#########",
          "###D.C###",
          "###...###",
          "###...###",
          "#########",
          "#########",
          "###...###",
          "###...###",
          "###...###",
          "###...###",
          "###...###"],
}
LOGO_NAME = "OBSIDIA"
SHEAR = 0.22          # italic slant: pixels to the right per pixel up
EXTRUDE = 5


def cell_covers(kind, fx, fy):
    """Whether the point (fx, fy) in [0, 1)^2 of a design cell is solid."""
    if kind == "#":
        return True
    if kind == "A":
        return fx + fy >= 1
    if kind == "B":
        return fx <= fy
    if kind == "C":
        return fx >= fy
    if kind == "D":
        return fx + fy <= 1
    return False


def logo_mask():
    """The letters' face as a set of pixels."""
    face = set()
    total = sum(len(LOGO_LETTERS[ch][0]) for ch in LOGO_NAME) + (len(LOGO_NAME) - 1)
    height = 12 * UNIT
    x0 = (LOGO_W - 4 - total * UNIT - int(height * SHEAR) - EXTRUDE - 4) // 2 + 2
    y0 = 3
    pen = 0
    for ch in LOGO_NAME:
        rows = LOGO_LETTERS[ch]
        for y in range(height):
            for x in range(len(rows[0]) * UNIT):
                fx, fy = (x + 0.5) / UNIT, (y + 0.5) / UNIT
                kind = rows[int(fy)][int(fx)]
                if cell_covers(kind, fx - int(fx), fy - int(fy)):
                    sx = x0 + (pen + x) + int(round((height - 1 - y) * SHEAR))
                    face.add((sx, y0 + y))
        pen += (len(rows[0]) + 1) * UNIT
    return face, y0, height


def draw_logo():
    c = Canvas(LOGO_W, LOGO_H)
    face, y0, height = logo_mask()

    def inside(x, y):
        return (x, y) in face

    # Extruded sides, drawn from the back so nearer layers cover farther ones.
    for d in range(EXTRUDE, 0, -1):
        for (x, y) in face:
            level = LOGO_DARK + 2 + (1 if d < 3 else 0) + (1 if d == 1 else 0)
            c.set(x + d, y + d, level)
    # Outline: two pixels round the face and its extrusion.
    solid = {(x, y) for x in range(LOGO_W) for y in range(LOGO_H) if c.get(x, y)} | face
    outline = set()
    for (x, y) in solid:
        for dx in (-2, -1, 0, 1, 2):
            for dy in (-2, -1, 0, 1, 2):
                if abs(dx) + abs(dy) <= 3 and (x + dx, y + dy) not in solid:
                    outline.add((x + dx, y + dy))
    for (x, y) in outline:
        c.set(x, y, LOGO_DARK)
    # Face: chrome by height, then bevels.
    for (x, y) in face:
        t = (y - y0) / (height - 1)
        horizon = 0.52 + 0.04 * math.sin((x + y * 0.5) / 23.0)
        if t < horizon:
            level = 0.15 + 0.85 * (t / horizon) ** 1.3
            col = shade(CHROME_SKY, CHROME_SKY_N, level, x, y)
        else:
            level = 0.1 + 0.9 * ((t - horizon) / (1 - horizon)) ** 0.9
            col = shade(CHROME_GROUND, CHROME_GROUND_N, level, x, y)
        up = not inside(x, y - 1) or not inside(x - 1, y)
        up2 = not inside(x, y - 2) or not inside(x - 2, y)
        down = not inside(x, y + 1) or not inside(x + 1, y)
        down2 = not inside(x, y + 2) or not inside(x + 2, y)
        if up:
            col = CHROME_SKY + CHROME_SKY_N - 1
        elif down:
            col = LOGO_DARK + 3
        elif up2:
            col = CHROME_SKY + CHROME_SKY_N - 3 if t < horizon else CHROME_GROUND + CHROME_GROUND_N - 2
        elif down2:
            col = LOGO_DARK + 5
        c.set(x, y, col)
    # Glints on a few upper-left corners.
    corners = sorted((x, y) for (x, y) in face if not inside(x - 1, y) and not inside(x, y - 1))
    for i, (x, y) in enumerate(corners[::max(1, len(corners) // 5)][:5]):
        for d in range(1, 4 if i % 2 == 0 else 3):
            for dx, dy in ((d, 0), (-d, 0), (0, d), (0, -d)):
                c.set(x + dx, y + dy, CHROME_SKY + CHROME_SKY_N - 1 - (1 if d > 1 else 0))
        c.set(x, y, CHROME_SKY + CHROME_SKY_N - 1)
    # The four rightmost columns stay empty.
    for y in range(LOGO_H):
        for x in range(LOGO_W - 4, LOGO_W):
            c.set(x, y, 0)
    return c


# --------------------------------------------------------------------------------------------
# Font sheet.

def glyph_tables():
    """The two glyph tables as the program has them: {code: (x, y)} and {code: (x, y, width)}."""
    text = open(os.path.join(ROOT, "gfx", "font.h")).read()

    def entries(name):
        body = text[text.index(name + "[GlyphCount] = {"):]
        body = body[:body.index("};")]
        items = re.findall(r"Large\((\d+), (\d+)(?:, \d+)?\)|Small\((\d+), (\d+), (\d+)\)|(NoLarge|NoSmall|\{AbsentGlyph, \d+\})",
                           body)
        assert len(items) == 59, (name, len(items))
        return items

    large, small = {}, {}
    for i, m in enumerate(entries("LargeGlyphTable")):
        if m[0]:
            large[32 + i] = (int(m[0]), int(m[1]))
    for i, m in enumerate(entries("SmallGlyphTable")):
        if m[2]:
            small[32 + i] = (int(m[2]), int(m[3]), int(m[4]))
    return large, small


# Large font: designs of 6 x 13 cells, doubled with edge smoothing to 12 x 26 pixels (M and W are
# drawn at full size).
LARGE = {
    "A": [".####.", "######", "##..##", "##..##", "##..##", "######", "######", "##..##", "##..##", "##..##",
          "##..##", "##..##", "##..##"],
    "B": ["#####.", "######", "##..##", "##..##", "##..##", "#####.", "######", "##..##", "##..##", "##..##",
          "##..##", "######", "#####."],
    "C": [".####.", "######", "##..##", "##....", "##....", "##....", "##....", "##....", "##....", "##....",
          "##..##", "######", ".####."],
    "D": ["#####.", "######", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##",
          "##..##", "######", "#####."],
    "E": ["######", "######", "##....", "##....", "##....", "#####.", "#####.", "##....", "##....", "##....",
          "##....", "######", "######"],
    "F": ["######", "######", "##....", "##....", "##....", "#####.", "#####.", "##....", "##....", "##....",
          "##....", "##....", "##...."],
    "G": [".####.", "######", "##..##", "##....", "##....", "##....", "##.###", "##.###", "##..##", "##..##",
          "##..##", "######", ".####."],
    "H": ["##..##", "##..##", "##..##", "##..##", "##..##", "######", "######", "##..##", "##..##", "##..##",
          "##..##", "##..##", "##..##"],
    "I": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..",
          "..##..", "######", "######"],
    "J": ["..####", "..####", "....##", "....##", "....##", "....##", "....##", "....##", "....##", "##..##",
          "##..##", "######", ".####."],
    "K": ["##..##", "##..##", "##.##.", "##.##.", "####..", "####..", "####..", "##.##.", "##.##.", "##..##",
          "##..##", "##..##", "##..##"],
    "L": ["##....", "##....", "##....", "##....", "##....", "##....", "##....", "##....", "##....", "##....",
          "##....", "######", "######"],
    "M": ["###......###", "###......###", "####....####", "####....####", "#####..#####", "#####..#####",
          "############", "############", "####.##.####", "####.##.####", "####....####"] + ["####....####"] * 15,
    "N": ["##..##", "###.##", "###.##", "######", "######", "##.###", "##.###", "##..##", "##..##", "##..##",
          "##..##", "##..##", "##..##"],
    "O": [".####.", "######", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##",
          "##..##", "######", ".####."],
    "P": ["#####.", "######", "##..##", "##..##", "##..##", "######", "#####.", "##....", "##....", "##....",
          "##....", "##....", "##...."],
    "Q": [".####.", "######", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##",
          "##.###", "#####.", ".##.##"],
    "R": ["#####.", "######", "##..##", "##..##", "##..##", "######", "#####.", "##.##.", "##.##.", "##..##",
          "##..##", "##..##", "##..##"],
    "S": [".####.", "######", "##..##", "##....", "##....", "#####.", ".#####", "....##", "....##", "....##",
          "##..##", "######", ".####."],
    "T": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..",
          "..##..", "..##..", "..##.."],
    "U": ["##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##",
          "##..##", "######", ".####."],
    "V": ["##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", ".####.", ".####.",
          ".####.", "..##..", "..##.."],
    "W": ["####....####"] * 15 + ["####....####", "####.##.####", "####.##.####", "############", "############",
                                  "#####..#####", "#####..#####", "####....####", "####....####", "###......###",
                                  "###......###"],
    "X": ["##..##", "##..##", "##..##", ".####.", ".####.", "..##..", "..##..", ".####.", ".####.", "##..##",
          "##..##", "##..##", "##..##"],
    "Y": ["##..##", "##..##", "##..##", "##..##", "##..##", ".####.", ".####.", "..##..", "..##..", "..##..",
          "..##..", "..##..", "..##.."],
    "Z": ["######", "######", "....##", "...##.", "...##.", "..##..", "..##..", ".##...", ".##...", "##....",
          "##....", "######", "######"],
    "0": [".####.", "######", "##..##", "##..##", "##.###", "##.###", "###.##", "###.##", "##..##", "##..##",
          "##..##", "######", ".####."],
    "1": ["..##..", ".###..", "####..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..",
          "..##..", "######", "######"],
    "2": [".####.", "######", "##..##", "....##", "....##", "...###", "..###.", ".###..", "###...", "##....",
          "##....", "######", "######"],
    "3": [".####.", "######", "##..##", "....##", "....##", "..###.", "..####", "....##", "....##", "....##",
          "##..##", "######", ".####."],
    "4": ["##..##", "##..##", "##..##", "##..##", "##..##", "######", "######", "....##", "....##", "....##",
          "....##", "....##", "....##"],
    "5": ["######", "######", "##....", "##....", "##....", "#####.", "######", "....##", "....##", "....##",
          "##..##", "######", ".####."],
    "6": [".####.", "######", "##..##", "##....", "##....", "#####.", "######", "##..##", "##..##", "##..##",
          "##..##", "######", ".####."],
    "7": ["######", "######", "....##", "....##", "...##.", "...##.", "..##..", "..##..", "..##..", "..##..",
          "..##..", "..##..", "..##.."],
    "8": [".####.", "######", "##..##", "##..##", "##..##", ".####.", "######", "##..##", "##..##", "##..##",
          "##..##", "######", ".####."],
    "9": [".####.", "######", "##..##", "##..##", "##..##", "##..##", "######", ".#####", "....##", "....##",
          "##..##", "######", ".####."],
    "!": ["..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "......",
          "......", "..##..", "..##.."],
    "'": ["..##..", "..##..", "..##..", ".##...", "......", "......", "......", "......", "......", "......",
          "......", "......", "......"],
    "(": ["...##.", "..###.", ".###..", ".##...", ".##...", ".##...", ".##...", ".##...", ".##...", ".##...",
          ".###..", "..###.", "...##."],
    ")": [".##...", ".###..", "..###.", "...##.", "...##.", "...##.", "...##.", "...##.", "...##.", "...##.",
          "..###.", ".###..", ".##..."],
    "+": ["......", "......", "......", "..##..", "..##..", "######", "######", "..##..", "..##..", "......",
          "......", "......", "......"],
    ",": ["......", "......", "......", "......", "......", "......", "......", "......", "......", "..##..",
          "..##..", "..##..", ".##..."],
    "-": ["......", "......", "......", "......", "......", ".####.", ".####.", "......", "......", "......",
          "......", "......", "......"],
    ".": ["......", "......", "......", "......", "......", "......", "......", "......", "......", "......",
          "......", "..##..", "..##.."],
    "/": ["....##", "....##", "...##.", "...##.", "...##.", "..##..", "..##..", "..##..", ".##...", ".##...",
          ".##...", "##....", "##...."],
    ":": ["......", "......", "......", "......", "..##..", "..##..", "......", "......", "......", "......",
          "......", "..##..", "..##.."],
}


def scale2x(rows):
    """Doubles a bitmap, rounding the corners of diagonal steps (the EPX rule)."""
    h, w = len(rows), len(rows[0])

    def p(x, y):
        return rows[y][x] == "#" if 0 <= x < w and 0 <= y < h else False

    out = [[False] * (2 * w) for _ in range(2 * h)]
    for y in range(h):
        for x in range(w):
            c, a, b, l, d = p(x, y), p(x, y - 1), p(x + 1, y), p(x - 1, y), p(x, y + 1)
            e = [c, c, c, c]
            if l == a and l != d and a != b:
                e[0] = a
            if a == b and a != l and b != d:
                e[1] = b
            if d == l and d != b and l != a:
                e[2] = l
            if b == d and b != a and d != l:
                e[3] = d
            out[2 * y][2 * x], out[2 * y][2 * x + 1] = e[0], e[1]
            out[2 * y + 1][2 * x], out[2 * y + 1][2 * x + 1] = e[2], e[3]
    return out


def draw_large_glyph(c, cx, cy, design):
    """One 16 x 30 cell: body at columns 1..12, rows 2..27; shadow one pixel down and right."""
    body = scale2x(design) if len(design[0]) == 6 else [[ch == "#" for ch in row] for row in design]
    bh, bw = len(body), len(body[0])
    ox, oy = 1, 2

    def inside(x, y):
        return 0 <= x < bw and 0 <= y < bh and body[y][x]

    for y in range(bh):
        for x in range(bw):
            if inside(x, y) and not inside(x + 1, y + 1):
                c.set(cx + ox + x + 1, cy + oy + y + 1, GOLD_SHADOW)
    for y in range(bh):
        for x in range(bw):
            if not inside(x, y):
                continue
            t = y / (bh - 1)
            # Polished metal: bright top, darker band just under the middle, brighter again below.
            level = 0.95 - 0.75 * t if t < 0.55 else 0.25 + 0.9 * (t - 0.55)
            col = shade(GOLD, GOLD_N, max(0.0, min(1.0, level)), x, y)
            if not inside(x, y - 1) or not inside(x - 1, y):
                col = GOLD + GOLD_N - 1 if t < 0.55 else GOLD + GOLD_N - 3
            elif not inside(x + 1, y) or not inside(x, y + 1):
                col = GOLD_EDGE
            c.set(cx + ox + x, cy + oy + y, col)


# Small font: 11 rows of design in rows 1..11 of each 14-row glyph, the last column empty.
SMALL = {
    "A": [".####.", "######", "##..##", "##..##", "######", "######", "##..##", "##..##", "##..##", "##..##",
          "##..##"],
    "B": ["#####.", "######", "##..##", "##..##", "#####.", "######", "##..##", "##..##", "##..##", "######",
          "#####."],
    "C": [".####", "#####", "##...", "##...", "##...", "##...", "##...", "##...", "##...", "#####", ".####"],
    "D": ["#####.", "######", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "######",
          "#####."],
    "E": ["######", "######", "##....", "##....", "#####.", "#####.", "##....", "##....", "##....", "######",
          "######"],
    "F": ["######", "######", "##....", "##....", "#####.", "#####.", "##....", "##....", "##....", "##....",
          "##...."],
    "G": [".####", "#####", "##...", "##...", "##.##", "##.##", "##..#", "##..#", "##..#", "#####", ".####"],
    "H": ["##..##", "##..##", "##..##", "##..##", "######", "######", "##..##", "##..##", "##..##", "##..##",
          "##..##"],
    "I": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "######",
          "######"],
    "J": ["..###", "..###", "...##", "...##", "...##", "...##", "...##", "...##", "#..##", "#####", ".###."],
    "K": ["##..#", "##..#", "##.##", "##.##", "####.", "####.", "##.##", "##.##", "##..#", "##..#", "##..#"],
    "L": ["##...", "##...", "##...", "##...", "##...", "##...", "##...", "##...", "##...", "#####", "#####"],
    "M": ["##...##", "###.###", "#######", "##.#.##", "##.#.##", "##...##", "##...##", "##...##", "##...##",
          "##...##", "##...##"],
    "N": ["##..##", "###.##", "###.##", "######", "######", "##.###", "##.###", "##..##", "##..##", "##..##",
          "##..##"],
    "O": [".####.", "######", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "######",
          ".####."],
    "P": ["####.", "#####", "##..#", "##..#", "#####", "####.", "##...", "##...", "##...", "##...", "##..."],
    "Q": [".####.", "######", "##..##", "##..##", "##..##", "##..##", "##..##", "##.###", "##.###", "######",
          ".##.##"],
    "R": ["#####.", "######", "##..##", "##..##", "######", "#####.", "##.##.", "##.##.", "##..##", "##..##",
          "##..##"],
    "S": [".####.", "######", "##..##", "##....", "#####.", ".#####", "....##", "....##", "##..##", "######",
          ".####."],
    "T": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..",
          "..##.."],
    "U": ["##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "######",
          ".####."],
    "V": ["##..#", "##..#", "##..#", "##..#", "##..#", "##..#", "##.##", "##.##", ".###.", ".###.", "..#.."],
    "W": ["##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "######", "######", "###.##",
          "##..##"],
    "X": ["##..##", "##..##", "##..##", ".####.", ".####.", "..##..", ".####.", ".####.", "##..##", "##..##",
          "##..##"],
    "Y": ["##..#", "##..#", "##..#", "##..#", ".###.", ".###.", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "Z": ["#######", "#######", ".....##", "....##.", "...##..", "..##...", ".##....", "##.....", "##.....",
          "#######", "#######"],
    "0": [".####", "#####", "##..#", "##..#", "##.##", "##.##", "###.#", "##..#", "##..#", "#####", ".####"],
    "1": ["..##..", ".###..", "####..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "######",
          "######"],
    "2": [".####.", "######", "##..##", "....##", "...###", "..###.", ".###..", "###...", "##....", "######",
          "######"],
    "3": [".####.", "######", "##..##", "....##", "..###.", "..####", "....##", "....##", "##..##", "######",
          ".####."],
    "4": ["##..##", "##..##", "##..##", "##..##", "######", "######", "....##", "....##", "....##", "....##",
          "....##"],
    "5": ["#####", "#####", "##...", "##...", "####.", "#####", "...##", "...##", "#..##", "#####", ".###."],
    "6": [".####.", "######", "##..##", "##....", "#####.", "######", "##..##", "##..##", "##..##", "######",
          ".####."],
    "7": ["######", "######", "....##", "....##", "...##.", "...##.", "..##..", "..##..", "..##..", "..##..",
          "..##.."],
    "8": [".####.", "######", "##..##", "##..##", ".####.", "######", "##..##", "##..##", "##..##", "######",
          ".####."],
    "9": [".####.", "######", "##..##", "##..##", "##..##", "######", ".#####", "....##", "##..##", "######",
          ".####."],
    "!": [".##..", ".##..", ".##..", ".##..", ".##..", ".##..", ".##..", ".....", ".....", ".##..", ".##.."],
    '"': [".##...", ".##...", ".##...", "##....", "......", "......", "......", "......", "......", "......",
          "......"],
    "?": [".####.", "######", "##..##", "....##", "...###", "..###.", "..##..", "..##..", "......", "..##..",
          "..##.."],
    # Starts one column in: its first column is also the question mark's last.
    ".": [".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", ".##..", ".##.."],
    "(": ["..##", ".##.", ".##.", "##..", "##..", "##..", "##..", "##..", ".##.", ".##.", "..##"],
    ")": ["##..", ".##.", ".##.", "..##", "..##", "..##", "..##", "..##", ".##.", ".##.", "##.."],
    ":": [".....", ".....", ".....", ".##..", ".##..", ".....", ".....", ".....", ".....", ".##..", ".##.."],
    "+": ["......", "......", "......", "..##..", "..##..", "######", "######", "..##..", "..##..", "......",
          "......"],
    "-": ["......", "......", "......", "......", "......", "######", "######", "......", "......", "......",
          "......"],
    "/": [".....##", ".....##", "....##.", "....##.", "...##..", "...##..", "..##...", "..##...", ".##....",
          ".##....", "##....."],
    # Reaches two rows below the others, into the rectangle's last rows.
    ",": [".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", ".##..", ".##..",
          ".##..", "##..."],
}


def widened(design, columns):
    """A letter design stretched to `columns` by repeating its third column (the counter)."""
    rows = list(design)
    while len(rows[0]) < columns:
        rows = [row[:3] + row[2:] for row in rows]
    return rows


def draw_small_glyph(c, gx, gy, width, design):
    """Design rows go to rows 1.. of the 14-row rectangle; the last column stays empty."""
    for r, row in enumerate(design):
        assert len(row) <= width - 1, (design, width)
        y = gy + 1 + r
        for i, ch in enumerate(row):
            if ch == "#":
                # One palette entry per row, down the panel's colours: dark blue, bright, grey.
                c.set(gx + i, y, min(11, 1 + r))


def draw_font_sheet():
    c = Canvas(320, 111)
    large, small = glyph_tables()
    for code, (x, y) in large.items():
        ch = chr(code)
        if ch == " ":
            continue
        design = LARGE["'"] if ch == '"' else LARGE[ch]
        draw_large_glyph(c, x, y, design)
    for code, (x, y, width) in small.items():
        ch = chr(code)
        if ch == " ":
            continue
        design = SMALL[ch]
        if ch.isalnum():
            design = widened(design, width - 1)
        draw_small_glyph(c, x, y, width, design)
    return c


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "assets", "images"))
    args = parser.parse_args()
    palette = png_palette()
    for name, canvas in (("background.png", draw_background()), ("logo.png", draw_logo()),
                         ("fontsheet.png", draw_font_sheet())):
        pngio.write_indexed(os.path.join(args.out, name), canvas.width, canvas.height, canvas.pixels, palette)
        print("wrote", os.path.join(args.out, name))


if __name__ == "__main__":
    main()
