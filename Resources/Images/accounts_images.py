#!/usr/bin/env python3
"""Writes the images of the accounts page of the preferences window: the
profile pictures of both account types and the add row (28x28), the type
labels of the type list (100x30), the list separator, and the gradient
buttons and bar under the profile list. Run from this folder."""
import struct
import zlib

ZORQ = (0x21, 0x6F, 0xC4)
PEXA = (0x3C, 0xB0, 0x43)
GREY = (0x8C, 0x8C, 0x8C)


def encode(pixel, width, height):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def save(name, pixel, width, height):
    with open(name, "wb") as f:
        f.write(encode(pixel, width, height))


def badge(colour, size=28):
    """A filled disc with a white ring inside."""
    c = (size - 1) / 2

    def pixel(x, y):
        d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
        if d > c:
            return (0, 0, 0, 0)
        if c * 0.45 <= d <= c * 0.6:
            return (255, 255, 255, 255)
        return (*colour, 255)
    return pixel


def plus(colour, size=28):
    c = (size - 1) / 2

    def pixel(x, y):
        if abs(x - c) <= 2 and abs(y - c) <= 9 or abs(y - c) <= 2 and abs(x - c) <= 9:
            return (*colour, 255)
        return (0, 0, 0, 0)
    return pixel


def label(colour, width=100, height=30):
    """A rounded bar in the type's colour: the type's label until artwork replaces it."""
    def pixel(x, y):
        if 2 <= y < height - 2 and 2 <= x < width - 2:
            return (*colour, 255)
        return (0, 0, 0, 0)
    return pixel


def gradient(top, bottom, mark=None):
    def pixel(x, y):
        t = y / 20
        base = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        if mark and mark(x, y):
            return (0x40, 0x40, 0x40, 255)
        if x == 0 or y == 20:
            return (0xA0, 0xA0, 0xA0, 255)
        return (*base, 255)
    return pixel


save("profile-zorq.png", badge(ZORQ), 28, 28)
save("profile-pexa.png", badge(PEXA), 28, 28)
save("add-profile.png", plus(GREY), 28, 28)
save("profile-zorq-label.png", label(ZORQ), 100, 30)
save("profile-pexa-label.png", label(PEXA), 100, 30)
save("new-profiles-separator.png", lambda x, y: (0xB4, 0xB4, 0xB4, 255), 8, 1)
LIGHT, DARK = (0xFA, 0xFA, 0xFA), (0xDC, 0xDC, 0xDC)
save("gradient-plus-button.png",
     gradient(LIGHT, DARK, lambda x, y: 12 <= x <= 14 and 6 <= y <= 14 or 9 <= x <= 17 and 9 <= y <= 11), 26, 21)
save("gradient-plus-button-pressed.png", gradient(DARK, (0xC0, 0xC0, 0xC0)), 26, 21)
save("gradient-minus-button.png", gradient(LIGHT, DARK, lambda x, y: 9 <= x <= 17 and 9 <= y <= 11), 26, 21)
save("gradient-bar.png", gradient(LIGHT, DARK), 152, 21)
