#!/usr/bin/env python3
"""Draws the application icon (256x256 RGBA PNG): a charcoal rounded octagon carrying a white
rounded square frame with a violet square inside. Run once; the PNG is committed."""
import math
import struct
import sys
import zlib

SIZE = 256
SS = 4  # samples per axis per pixel


def rounded_octagon(dx, dy, half, cut, r):
    # A square of half-width `half` with 45-degree corners cut by `cut`: points within r of the
    # same octagon shrunk by r, which rounds its eight corners. Works on the first quadrant.
    h = half - r
    c = cut * (h / half)
    if dx + dy <= 2 * h - c and dx <= h and dy <= h:
        return True
    corners = [(0.0, h), (h - c, h), (h, h - c), (h, 0.0)]
    for (ax, ay), (bx, by) in zip(corners, corners[1:]):
        ex, ey = bx - ax, by - ay
        t = max(0.0, min(1.0, ((dx - ax) * ex + (dy - ay) * ey) / (ex * ex + ey * ey)))
        if math.hypot(dx - ax - t * ex, dy - ay - t * ey) <= r:
            return True
    return False


def rounded_rect(x, y, c, half, r):
    qx, qy = abs(x - c) - (half - r), abs(y - c) - (half - r)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r <= 0


CHARCOAL = (0x2A, 0x2D, 0x34)
WHITE = (0xFF, 0xFF, 0xFF)
VIOLET = (0x7C, 0x4D, 0xFF)


def sample(x, y):
    if not rounded_octagon(abs(x - 128), abs(y - 128), 118, 64, 26):
        return None
    if rounded_rect(x, y, 128, 48, 14) and not rounded_rect(x, y, 128, 36, 7):
        return WHITE
    if rounded_rect(x, y, 128, 24, 4):
        return VIOLET
    return CHARCOAL


def main(out):
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(SS):
                for sx in range(SS):
                    col = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if col:
                        hits += 1
                        for i in range(3):
                            acc[i] += col[i]
            if hits:
                row += bytes([round(acc[0] / hits), round(acc[1] / hits), round(acc[2] / hits),
                              round(255 * hits / (SS * SS))])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
