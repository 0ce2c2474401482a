#!/usr/bin/env python3
"""Renders Kelvra's icon (the shapes of ui/public/kelvra.svg: a dark rounded square with the
gradient K) into src/app/kelvra.ico at the sizes Windows shows, each image stored as a PNG.
Run it again after changing the mark: python3 tools/render_icon.py"""
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 4  # per axis, for smooth edges
BACKGROUND = (0x07, 0x09, 0x0F)
GRADIENT = ((0x2D, 0xD4, 0xBF), (0x81, 0x8C, 0xF8))
# The K of kelvra.svg in its 64-unit box.
K = [(18, 14), (26, 14), (26, 29), (40, 14), (50, 14), (34, 31), (51, 50), (40, 50), (26, 34),
     (26, 50), (18, 50)]


def in_rounded_square(x, y, radius=14.0, size=64.0):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return 0 <= x <= size and 0 <= y <= size and (x - cx) ** 2 + (y - cy) ** 2 <= radius**2


def in_polygon(x, y, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * 64 / size
                    y = (py + (sy + 0.5) / SAMPLES) * 64 / size
                    if not in_rounded_square(x, y):
                        continue
                    if in_polygon(x, y, K):
                        t = (x + y) / 128
                        colour = [GRADIENT[0][i] + (GRADIENT[1][i] - GRADIENT[0][i]) * t
                                  for i in range(3)]
                    else:
                        colour = BACKGROUND
                    r, g, b, a = r + colour[0], g + colour[1], b + colour[2], a + 1
            n = SAMPLES * SAMPLES
            row += bytes([round(r / a) if a else 0, round(g / a) if a else 0,
                          round(b / a) if a else 0, round(255 * a / n)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    images = [render(size) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = b""
    for size, image in zip(SIZES, images):
        edge = 0 if size == 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    icon = struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(images)
    (ROOT / "src" / "app" / "kelvra.ico").write_bytes(icon)


if __name__ == "__main__":
    main()
