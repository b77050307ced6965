# SPDX-License-Identifier: MIT
"""Minimal PNG reading and writing with the standard library: 8-bit indexed images with a
256-entry palette (the editable sources) and 8-bit RGB images (the previews)."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _write(path, width, height, colour_type, rows, extra=b""):
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    with open(path, "wb") as f:
        f.write(SIGNATURE + _chunk(b"IHDR", header) + extra +
                _chunk(b"IDAT", zlib.compress(raw, 9)) + _chunk(b"IEND", b""))


def write_indexed(path, width, height, pixels, palette):
    """pixels: width*height palette indices; palette: 256 (r, g, b) triples of 0..255."""
    plte = _chunk(b"PLTE", bytes(c for rgb in palette for c in rgb))
    rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
    _write(path, width, height, 3, rows, plte)


def write_rgb(path, width, height, rgb):
    """rgb: width*height*3 bytes."""
    rows = [rgb[y * width * 3:(y + 1) * width * 3] for y in range(height)]
    _write(path, width, height, 2, rows)


def _unfilter(data, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        kind = data[pos]
        line = bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return out


def read_indexed(path):
    """Returns (width, height, pixels, palette) of an indexed PNG (bit depth 1 to 8, no interlace)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != SIGNATURE:
        raise ValueError(f"{path}: not a PNG")
    pos, idat, palette = 8, b"", []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if colour_type != 3 or interlace:
                raise ValueError(f"{path}: must be a non-interlaced indexed-colour PNG")
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    packed_width = (width * depth + 7) // 8
    rows = _unfilter(zlib.decompress(idat), packed_width, height, 1)
    pixels = bytearray(width * height)
    per_byte = 8 // depth
    for y in range(height):
        row = rows[y * packed_width:(y + 1) * packed_width]
        for x in range(width):
            byte = row[x // per_byte]
            shift = 8 - depth * (x % per_byte + 1)
            pixels[y * width + x] = (byte >> shift) & ((1 << depth) - 1)
    return width, height, pixels, palette


def read_rgb(path):
    """Returns (width, height, rows) of an 8-bit RGB or RGBA PNG (no interlace): each row a list of
    (r, g, b) tuples, alpha dropped."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != SIGNATURE:
        raise ValueError(f"{path}: not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour_type not in (2, 6) or interlace:
                raise ValueError(f"{path}: must be a non-interlaced 8-bit RGB or RGBA PNG")
            bpp = 3 if colour_type == 2 else 4
        elif kind == b"IDAT":
            idat += body
    pixels = _unfilter(zlib.decompress(idat), width, height, bpp)
    stride = width * bpp
    rows = [[tuple(pixels[y * stride + x * bpp:y * stride + x * bpp + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows
