#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders the image sources through their palette into docs/images/: each asset at 2x (3x for
the logo and the font sheet) and one composed frame of the main scene (picture, logo, the first
panel page and a stretch of the scroller on its sine wave), so that the art can be judged as it
will be seen.

    python3 tools/art/preview.py
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pngio  # noqa: E402
from generate import ROOT, glyph_tables  # noqa: E402

IMAGES = os.path.join(ROOT, "assets", "images")
DOCS = os.path.join(ROOT, "docs", "images")


def load(name):
    w, h, pixels, palette = pngio.read_indexed(os.path.join(IMAGES, name))
    return w, h, pixels, palette


def save_scaled(name, w, h, pixels, palette, scale):
    rgb = bytearray()
    for y in range(h):
        row = bytearray()
        for x in range(w):
            row += bytes(palette[pixels[y * w + x]]) * scale
        rgb += bytes(row) * scale
    pngio.write_rgb(os.path.join(DOCS, name), w * scale, h * scale, rgb)
    print("wrote", os.path.join(DOCS, name))


def scroll_strip(sheet, large, text):
    """The 320 x 35 strip as the scroller builds it at speed 2: cell columns 1 to 14 per character."""
    columns = []
    for ch in text.upper():
        x0, y0 = large.get(ord(ch), large[32])
        for cx in range(1, 15):
            columns.append([sheet[(y0 + r) * 320 + x0 + cx] for r in range(30)])
    columns = columns[-320:]
    columns = [[0] * 30] * (320 - len(columns)) + columns
    return columns


def main():
    os.makedirs(DOCS, exist_ok=True)
    bw, bh, picture, palette = load("background.png")
    lw, lh, logo, _ = load("logo.png")
    fw, fh, sheet, _ = load("fontsheet.png")
    save_scaled("background.png", bw, bh, picture, palette, 2)
    save_scaled("logo.png", lw, lh, logo, palette, 3)
    save_scaled("fontsheet.png", fw, fh, sheet, palette, 3)

    frame = bytearray(picture)
    lx, ly = 26, 74
    for y in range(lh):
        for x in range(lw):
            c = logo[y * lw + x]
            if c:
                frame[(ly + y) * 320 + lx + x] = c
    large, small = glyph_tables()
    lines = ["-: OBSIDIA PRESENTS :-", "   A TINY INTRO FOR THE", "   FROSTLINE PARTY"]
    for n, line in enumerate(lines):
        pen, y = 13, 20 + 20 * n
        for ch in line.upper():
            if ord(ch) not in small:
                continue
            gx, gy, width = small[ord(ch)]
            for r in range(14):
                for i in range(width):
                    c = sheet[(gy + r) * 320 + gx + i]
                    if c:
                        frame[(y + r) * 320 + pen + i] = c
            pen += width
    strip = scroll_strip(sheet, large, "HEY THERE, PEOPLE OF THE SCENE! 0123456789")
    for x in range(320):
        top = 140 + round(14 + 14 * math.sin(2 * math.pi * ((4 * 65 + x) % 128) / 128))
        for r in range(30):
            c = strip[x][r]
            if c:
                frame[(top + r) * 320 + x] = c
    save_scaled("scene.png", 320, 200, frame, palette, 2)


if __name__ == "__main__":
    main()
