#!/usr/bin/env python3
"""Writes the placeholder images of this folder: 16x16 RGBA PNGs drawn here
(status dots, client-type tiles, zodiac rings), so that every image the data
model names exists until artwork replaces it. Run from this folder."""
import struct
import zlib

SIZE = 16

STATUS = {  # name: colour
    "StatusOnline": (0x3C, 0xB0, 0x43), "StatusAway": (0xF2, 0xB1, 0x1C),
    "StatusDontDisturb": (0xD9, 0x3A, 0x2B), "StatusInvisible": (0x9A, 0xA7, 0xB8),
    "StatusOffline": (0x8C, 0x8C, 0x8C), "StatusGray": (0xB8, 0xB8, 0xB8),
}
PEXA = {"online": (0x3C, 0xB0, 0x43), "away": (0xF2, 0xB1, 0x1C), "dnd": (0xD9, 0x3A, 0x2B),
        "invisible": (0x9A, 0xA7, 0xB8), "offline": (0x8C, 0x8C, 0x8C), "gray": (0xB8, 0xB8, 0xB8)}
CLIENTS = {"ClientTypeWinIconMac": (0x21, 0x6F, 0xC4), "ClientTypeIphoneIconMac": (0x55, 0x55, 0x55),
           "ClientTypeMacosIconMac": (0x8E, 0x8E, 0x93), "ClientTypeJavaIconMac": (0xE0, 0x6C, 0x1F),
           "ClientTypeWMIconMac": (0x2E, 0x9C, 0xCA), "ClientTypeWebIconMac": (0x7B, 0x4F, 0xC9),
           "ClientTypeAndroidIconMac": (0x7C, 0xB3, 0x42), "ClientTypeWinPhoneMac": (0x00, 0x96, 0x88)}


def png(pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def dist2(x, y):
    return (x - 7.5) ** 2 + (y - 7.5) ** 2


def dot(colour, radius=6.0):
    return lambda x, y: (*colour, 255) if dist2(x, y) <= radius * radius else (0, 0, 0, 0)


def ring(colour):
    return lambda x, y: (*colour, 255) if 4.0 ** 2 <= dist2(x, y) <= 7.0 ** 2 else (0, 0, 0, 0)


def tile(colour):
    return lambda x, y: (*colour, 255) if 1 <= x <= 14 and 1 <= y <= 14 else (0, 0, 0, 0)


def write(name, pixel):
    with open(name, "wb") as f:
        f.write(png(pixel))


for base, colour in STATUS.items():
    for suffix in ("Mac", "2Mac"):
        write(f"{base}{suffix}.png", dot(colour, 6.0 if suffix == "Mac" else 5.0))
for state, colour in PEXA.items():
    write(f"pexa_{state}-mac.png", ring(colour))
write("status_vesk_mobile.png", tile((0x3C, 0xB0, 0x43)))
for name, colour in CLIENTS.items():
    write(f"{name}.png", tile(colour))
for sign in range(1, 13):
    write(f"Zodiac_{sign}Mac.png", ring((0x30 + sign * 12, 0x60, 0xD0 - sign * 8)))
