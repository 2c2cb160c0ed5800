#!/usr/bin/env python3
"""Draws Tarvelin's icon, a gun sight on an olive disc, and writes it as a
Windows .ico file holding 16, 32 and 48 pixel images (32-bit BGRA).

    python3 make_icon.py tarvelin.ico
"""
import math
import struct
import sys

OLIVE = (0x3d, 0x5a, 0x2a)
DARK = (0x1b, 0x24, 0x14)
SAND = (0xe8, 0xd9, 0xa8)
RED = (0xc8, 0x28, 0x1e)


def pixel(size, x, y):
    """The colour (r, g, b, a) at the centre of pixel (x, y), y down."""
    centre = size / 2
    dx = x + 0.5 - centre
    dy = y + 0.5 - centre
    r = math.hypot(dx, dy) / centre  # 0 at the centre, 1 at the edge
    line = max(1.0, size / 16) / centre  # the width of a line
    if r > 1:
        return (0, 0, 0, 0)
    if r > 1 - line:
        return DARK + (255,)
    if r < 1.6 * line:
        return RED + (255,)
    on_cross = (abs(dx) / centre < line / 2 or abs(dy) / centre < line / 2)
    if on_cross and r > 3 * line:
        return SAND + (255,)
    if abs(r - 0.55) < line / 2:
        return SAND + (255,)
    return OLIVE + (255,)


def image(size):
    """One icon image: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask."""
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0,
                         0, 0, 0)
    colours = bytearray()
    mask = bytearray()
    mask_row = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        bits = bytearray(mask_row)
        for x in range(size):
            r, g, b, a = pixel(size, x, y)
            colours += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colours + mask


def main():
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(data),
                           offset)
        offset += len(data)
    for data in images:
        out += data
    with open(sys.argv[1], 'wb') as file:
        file.write(out)


if __name__ == '__main__':
    main()
