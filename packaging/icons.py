"""The program's icon: the show's ringed planet on the night sky over a purple horizon, in a
rounded square, drawn at each size (supersampled, so that the small ones stay whole pictures
rather than cropped pieces) as RGBA PNGs.

usage: icons.py OUTPUT_DIR SIZE...   (writes OUTPUT_DIR/SIZExSIZE/mode13.png)
"""

import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "art"))
import pngio  # noqa: E402

SKY_TOP, SKY_BOTTOM = (12, 8, 34), (74, 26, 92)
HORIZON = (190, 70, 170)
PLANET = ((236, 160, 70), (180, 96, 40), (252, 210, 130))  # base, dark band, light band
RING = (206, 196, 226)
STARS = ((0.20, 0.17, 1.0), (0.80, 0.12, 0.8), (0.13, 0.55, 0.6), (0.88, 0.62, 0.7), (0.72, 0.73, 0.5),
         (0.28, 0.70, 0.6))
CENTRE_X, CENTRE_Y, RADIUS = 0.5, 0.47, 0.25
RING_A, RING_B, RING_TILT = 0.45, 0.115, math.radians(-18)
CORNER = 0.2


def inside_square(u, v, margin):
    x = min(max(u, margin + CORNER), 1 - margin - CORNER)
    y = min(max(v, margin + CORNER), 1 - margin - CORNER)
    return (u - x) ** 2 + (v - y) ** 2 <= CORNER ** 2 and margin <= u <= 1 - margin and margin <= v <= 1 - margin


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def ring_at(u, v):
    """(radius across the ring's ellipse, whether the point is on the near half) at u, v."""
    dx, dy = u - CENTRE_X, v - CENTRE_Y
    c, s = math.cos(RING_TILT), math.sin(RING_TILT)
    x, y = dx * c + dy * s, -dx * s + dy * c
    return math.hypot(x / RING_A, y / RING_B), y > 0


def ring_colour(r):
    if 0.74 <= r <= 1.0 and not 0.86 <= r <= 0.89:
        return mix(RING, (120, 110, 150), abs(r - 0.87) / 0.13 * 0.6)
    return None


def colour(u, v, size):
    margin = 0.0 if size <= 24 else 0.03
    if not inside_square(u, v, margin):
        return None
    t = (v - margin) / (1 - 2 * margin)
    sky = mix(SKY_TOP, SKY_BOTTOM, t)
    if t > 0.78:  # the horizon's glow, and the grid's lines below it
        sky = mix(sky, HORIZON, min(1.0, (t - 0.78) / 0.1) * 0.55)
        if size >= 48 and (abs((t - 0.78) * 20 % 1 - 0.5) > 0.44 or abs(((u - 0.5) / (t - 0.70)) * 1.2 % 1 - 0.5) > 0.45):
            sky = mix(sky, (230, 90, 230), 0.6)
    if size >= 32:
        for sx, sy, bright in STARS:
            if (u - sx) ** 2 + (v - sy) ** 2 < (0.5 / size + 0.006) ** 2:
                sky = mix(sky, (255, 255, 255), bright)
    r, near = ring_at(u, v)
    ring = ring_colour(r)
    dx, dy = (u - CENTRE_X) / RADIUS, (v - CENTRE_Y) / RADIUS
    on_planet = dx * dx + dy * dy <= 1
    if ring and (near or not on_planet):
        return ring
    if on_planet:
        dz = math.sqrt(max(0.0, 1 - dx * dx - dy * dy))
        light = max(0.0, (-0.5 * dx - 0.6 * dy + 0.62 * dz) / math.sqrt(0.25 + 0.36 + 0.3844))
        band = math.sin(dy * 7.5 + 0.6 * math.sin(dx * 3))
        base = mix(PLANET[0], PLANET[1], -band) if band < 0 else mix(PLANET[0], PLANET[2], band * 0.7)
        shade = 0.28 + 0.72 * light
        return tuple(c * shade for c in base)
    return sky


def draw(size):
    samples = 8 if size <= 32 else 4 if size <= 64 else 2
    rgba = bytearray(size * size * 4)
    for y in range(size):
        for x in range(size):
            total, alpha = [0.0, 0.0, 0.0], 0
            for j in range(samples):
                for i in range(samples):
                    c = colour((x + (i + 0.5) / samples) / size, (y + (j + 0.5) / samples) / size, size)
                    if c is not None:
                        alpha += 1
                        for k in range(3):
                            total[k] += c[k]
            at = (y * size + x) * 4
            if alpha:
                rgba[at:at + 3] = bytes(min(255, round(total[k] / alpha)) for k in range(3))
                rgba[at + 3] = round(255 * alpha / samples ** 2)
    return rgba


def write_rgba(path, size, rgba):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(rgba[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    chunk = pngio._chunk
    with open(path + ".part", "wb") as f:
        f.write(pngio.SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    os.replace(path + ".part", path)


def main():
    out_dir, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
    for size in sizes:
        directory = os.path.join(out_dir, f"{size}x{size}")
        os.makedirs(directory, exist_ok=True)
        write_rgba(os.path.join(directory, "mode13.png"), size, draw(size))


if __name__ == "__main__":
    main()
