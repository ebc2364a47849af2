#!/usr/bin/env python3
"""Writes ApplicationIcon.png, the application's window and launcher icon: a
rounded blue tile with a white speech bubble, 128x128 RGBA, drawn here with
edge smoothing by 4x4 supersampling. Run from this folder."""
import struct
import zlib

SIZE = 128
SAMPLES = 4
TOP, BOTTOM = (0x4A, 0x9B, 0xE0), (0x1F, 0x5F, 0xB0)


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius and left <= x <= right and top <= y <= bottom


def in_bubble(x, y):
    body = ((x - 64) / 40.0) ** 2 + ((y - 58) / 30.0) ** 2 <= 1.0
    # The tail: a triangle below the body's left side.
    tail = 84 <= y <= 102 and 40 <= x <= 62 and (x - 40) >= (y - 84) * 0.4 and (62 - x) >= (y - 84) * 1.2
    return body or tail


def pixel(px, py):
    tile = bubble = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
            if inside_rounded(x, y, 4, 4, SIZE - 4, SIZE - 4, 24):
                tile += 1
                bubble += in_bubble(x, y)
    n = SAMPLES * SAMPLES
    t = py / (SIZE - 1)
    base = [round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)]
    share = bubble / tile if tile else 0
    colour = [round(c + (255 - c) * share) for c in base]
    return bytes(colour + [round(255 * tile / n)])


def png():
    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    with open("ApplicationIcon.png", "wb") as out:
        out.write(png())
