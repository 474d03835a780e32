#!/usr/bin/env python3
"""Draws the menu glyph "VantleGlyph": a rounded app tile with a V inside, black
on transparent, 16 x 16 points, written as VantleGlyph.png (1x) and
VantleGlyph@2x.png (2x) into the folder given (default: finder/Resources).

The shapes are measured in points and sampled 8 x 8 times per pixel, so both
sizes are drawn from the same outline rather than scaled from each other."""

import math
import os
import struct
import sys
import zlib

POINTS = 16
SAMPLES = 8


def rounded_box_distance(x, y, cx, cy, half, radius):
    qx = abs(x - cx) - (half - radius)
    qy = abs(y - cy) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def covered(x, y):
    """Whether a point (in points, y downward) lies in the glyph."""
    tile = abs(rounded_box_distance(x, y, 8.0, 8.0, 6.5, 3.5)) <= 0.75
    v_half = 0.875
    left = segment_distance(x, y, 4.75, 5.0, 8.0, 11.25) <= v_half
    right = segment_distance(x, y, 8.0, 11.25, 11.25, 5.0) <= v_half
    return tile or left or right


def render(scale):
    size = POINTS * scale
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type None
        for px in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / scale
                    y = (py + (sy + 0.5) / SAMPLES) / scale
                    hits += covered(x, y)
            alpha = round(255 * hits / (SAMPLES * SAMPLES))
            row += bytes([0, 0, 0, alpha])
        rows.append(bytes(row))
    return size, b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(size, raw):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "Resources")
    for scale, name in ((1, "VantleGlyph.png"), (2, "VantleGlyph@2x.png")):
        size, raw = render(scale)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png(size, raw))


if __name__ == "__main__":
    main()
