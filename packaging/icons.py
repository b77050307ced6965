"""The program's icons, drawn from the logo: its first letter (with its chrome and shadow) on a
transparent square, scaled nearest-neighbour to each size, as RGBA PNGs.

usage: icons.py LOGO.png OUTPUT_DIR SIZE...   (writes OUTPUT_DIR/SIZExSIZE/mode13.png)
"""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "art"))
import pngio  # noqa: E402

LETTER_LEFT, LETTER_WIDTH = 5, 49  # the first letter's columns in the logo
TRANSPARENT = 0                    # palette entry 0 is the logo's transparent colour


def write_rgba(path, size, rgba):
    rows = [rgba[y * size * 4:(y + 1) * size * 4] for y in range(size)]
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    chunk = pngio._chunk
    with open(path + ".part", "wb") as f:
        f.write(pngio.SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    os.replace(path + ".part", path)


def main():
    logo, out_dir, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
    width, height, pixels, palette = pngio.read_indexed(logo)
    side = max(LETTER_WIDTH, height)
    left = LETTER_LEFT - (side - LETTER_WIDTH) // 2
    top = (height - side) // 2
    for size in sizes:
        rgba = bytearray(size * size * 4)
        for y in range(size):
            sy = top + (2 * y + 1) * side // (2 * size)
            for x in range(size):
                sx = left + (2 * x + 1) * side // (2 * size)
                if 0 <= sx < width and 0 <= sy < height and LETTER_LEFT <= sx < LETTER_LEFT + LETTER_WIDTH:
                    index = pixels[sy * width + sx]
                    if index != TRANSPARENT:
                        rgba[(y * size + x) * 4:(y * size + x) * 4 + 4] = bytes(palette[index]) + b"\xff"
        directory = os.path.join(out_dir, f"{size}x{size}")
        os.makedirs(directory, exist_ok=True)
        write_rgba(os.path.join(directory, "mode13.png"), size, rgba)


if __name__ == "__main__":
    main()
