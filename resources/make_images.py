#!/usr/bin/env python3
"""Writes the installer's images into OUTDIR: the check-box bitmaps 127 (unchecked.bmp) and 128 (checked.bmp), 13 x 13
pixels at 4 bits per pixel with the standard 16-colour palette, and the program icon (program.ico, 32 x 32 and
16 x 16 at 4 bits per pixel). Everything is drawn from the tables below, so the output is the same on every run."""

import struct
import sys
from pathlib import Path

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255),
]
INDEX = {"K": 0, "G": 8, "W": 15, "B": 12, "N": 4}

UNCHECKED = [
    "WWWWWWWWWWWWW",
    "WGGGGGGGGGGGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGGGGGGGGGGGW",
    "WWWWWWWWWWWWW",
]

CHECKED = [
    "WWWWWWWWWWWWW",
    "WGGGGGGGGGGGW",
    "WGWWWWWWWWWGW",
    "WGWWWWWWWKWGW",
    "WGWWWWWWKKWGW",
    "WGWKWWWKKKWGW",
    "WGWKKWKKKWWGW",
    "WGWKKKKKWWWGW",
    "WGWWKKKWWWWGW",
    "WGWWWKWWWWWGW",
    "WGWWWWWWWWWGW",
    "WGGGGGGGGGGGW",
    "WWWWWWWWWWWWW",
]


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)


def pixel_bits(rows):
    """4-bit pixel data, bottom row first, each row padded to a multiple of 4 bytes."""
    width = len(rows[0])
    stride = ((width * 4 + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, ch in enumerate(row):
            value = INDEX[ch]
            if x % 2 == 0:
                line[x // 2] |= value << 4
            else:
                line[x // 2] |= value
        out += line
    return bytes(out)


def info_header(width, height, image_size):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, image_size, 2835, 2835, 16, 16)


def bitmap_file(rows):
    bits = pixel_bits(rows)
    header = info_header(len(rows[0]), len(rows), len(bits)) + palette_bytes()
    offset = 14 + len(header)
    return struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset) + header + bits


def icon_rows(size):
    """A navy tile with a white "T" and its black shadow, like the splash's title."""
    rows = []
    bar = max(2, size // 8)
    top, left, right = size // 5, size // 5, size - size // 5
    stem_left = size // 2 - bar // 2
    shadow = max(1, size // 16)

    def in_t(x, y):
        in_bar = top <= y < top + bar and left <= x < right
        in_stem = top <= y < size - size // 6 and stem_left <= x < stem_left + bar
        return in_bar or in_stem

    for y in range(size):
        row = ""
        for x in range(size):
            if in_t(x, y):
                row += "W"
            elif in_t(x - shadow, y - shadow):
                row += "K"
            else:
                row += "B" if y < size // 2 else "N"
        rows.append(row)
    return rows


def icon_image(rows):
    size = len(rows)
    bits = pixel_bits(rows)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # every pixel opaque
    return info_header(size, size * 2, len(bits) + len(mask)) + palette_bytes() + bits + mask


def icon_file():
    images = [icon_image(icon_rows(32)), icon_image(icon_rows(16))]
    sizes = [32, 16]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_images.py OUTDIR")
    outdir = Path(sys.argv[1])
    outdir.mkdir(parents=True, exist_ok=True)
    (outdir / "unchecked.bmp").write_bytes(bitmap_file(UNCHECKED))
    (outdir / "checked.bmp").write_bytes(bitmap_file(CHECKED))
    (outdir / "program.ico").write_bytes(icon_file())


if __name__ == "__main__":
    main()
