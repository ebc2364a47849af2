#!/usr/bin/env python3
"""Writes the notifications' fixed pictures, 64x64 RGBA, drawn here with 4x4
supersampling: EmailBigMac.png (an envelope), BirthdayIconMac.png (a cake
with a candle) and ErrorBigMac.png (a red disc with an exclamation mark).
Run from this folder."""
import struct
import zlib

SIZE = 64
SAMPLES = 4


def envelope(x, y):
    if not (8 <= x <= 56 and 16 <= y <= 48):
        return None
    # The flap's two edges from the top corners to the middle.
    on_flap = abs((y - 16) - (x - 8) * 0.667) < 1.6 or abs((y - 16) - (56 - x) * 0.667) < 1.6
    return (0x3A, 0x6F, 0xC4, 255) if on_flap or x < 10 or x > 54 or y < 18 or y > 46 else (0xF4, 0xF6, 0xFA, 255)


def cake(x, y):
    if 30 <= x <= 34 and 8 <= y <= 22:
        return (0xF2, 0xB8, 0x30, 255) if y < 14 else (0xE0, 0x5A, 0x8A, 255)
    if 12 <= x <= 52 and 24 <= y <= 54:
        return (0xFF, 0xF0, 0xD8, 255) if 34 <= y <= 38 else (0xC8, 0x6A, 0x3C, 255)
    return None


def error(x, y):
    if (x - 32) ** 2 + (y - 32) ** 2 > 27 ** 2:
        return None
    mark = (29 <= x <= 35 and 14 <= y <= 38) or (x - 32) ** 2 + (y - 46) ** 2 <= 3.5 ** 2
    return (255, 255, 255, 255) if mark else (0xD6, 0x2F, 0x2F, 255)


def pixel(shape, px, py):
    acc = [0, 0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = shape(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if c:
                for i in range(3):
                    acc[i] += c[i] * c[3]
                acc[3] += c[3]
    n = SAMPLES * SAMPLES
    if not acc[3]:
        return bytes(4)
    return bytes([round(acc[i] / acc[3]) for i in range(3)] + [round(acc[3] / n)])


def png(shape):
    rows = b"".join(b"\0" + b"".join(pixel(shape, x, y) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    for name, shape in (("EmailBigMac.png", envelope), ("BirthdayIconMac.png", cake), ("ErrorBigMac.png", error)):
        with open(name, "wb") as out:
            out.write(png(shape))
