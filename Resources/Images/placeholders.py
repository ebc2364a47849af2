#!/usr/bin/env python3
"""Writes the placeholder images of this folder: RGBA PNGs drawn here (16x16
status dots, client-type tiles, zodiac rings and event marks; larger photo
stand-ins), so that every image the code names exists until artwork replaces
it. Run from this folder."""
import math
import struct
import zlib

SIZE = 16
PHOTO = 90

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


def png(pixel, width=SIZE, height=SIZE):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def dist2(x, y):
    return (x - 7.5) ** 2 + (y - 7.5) ** 2


def dot(colour, radius=6.0):
    return lambda x, y: (*colour, 255) if dist2(x, y) <= radius * radius else (0, 0, 0, 0)


def ring(colour):
    return lambda x, y: (*colour, 255) if 4.0 ** 2 <= dist2(x, y) <= 7.0 ** 2 else (0, 0, 0, 0)


def tile(colour):
    return lambda x, y: (*colour, 255) if 1 <= x <= 14 and 1 <= y <= 14 else (0, 0, 0, 0)


def write(name, pixel, width=SIZE, height=SIZE):
    with open(name, "wb") as f:
        f.write(png(pixel, width, height))


def photo(colour, size=PHOTO):
    """A square photo stand-in: a plain field with a head-and-shoulders disc."""
    def pixel(x, y):
        c = size / 2
        if (x - c) ** 2 + (y - size * 0.4) ** 2 <= (size * 0.2) ** 2 or \
                (y > size * 0.65 and abs(x - c) < size * 0.3):
            return (*colour, 255)
        return (0xE6, 0xE9, 0xED, 255)
    return pixel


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

# Contact-state marks of the contact lists and chat headers.
EVENTS = {"AuthRequestMac": (0xE0, 0x8A, 0x00), "WakeUpMac": (0xD9, 0x3A, 0x2B),
          "ChatMessageMac": (0x21, 0x6F, 0xC4), "ConferenceMac": (0x55, 0x7A, 0xA8),
          "status_phone": (0x00, 0x96, 0x88)}
for name, colour in EVENTS.items():
    write(f"{name}.png", tile(colour))


# Someone typing: a pencil from its point at the lower left to the eraser at the upper right.
def pencil(colour):
    def pixel(x, y):
        across = abs(x + y - 15)  # distance from the pencil's axis, times the square root of 2
        if x <= 4:
            return (0x40, 0x40, 0x40, 255) if across <= (x - 0.5) * 0.7 else (0, 0, 0, 0)
        if across > 2.2 or x > 14 or y < 1:
            return (0, 0, 0, 0)
        return (0xE8, 0x8A, 0x9A, 255) if x >= 12 else (*colour, 255)
    return pixel


write("ContactTypingMsgMac.png", pencil((0x2E, 0x9C, 0xCA)))
write("ConferenceTypingMsgMac.png", pencil((0x7B, 0x4F, 0xC9)))
write("PhoneIndicatorMac.png", lambda x, y: (0x00, 0x96, 0x88, 255) if 2 <= x <= 6 and 1 <= y <= 8 else (0, 0, 0, 0),
      9, 10)
# The micro-post mark of contact rows.
write("BlogMessageMac.png", lambda x, y: (0xE0, 0x8A, 0x00, 255) if 1 <= x <= 8 and 2 <= y <= 7 else (0, 0, 0, 0),
      10, 10)
# Chat page marks: the selected-message check, the SMS and request icons.
write("ChatArchiveCheckmarkMac.png",
      lambda x, y: (0x2E, 0x8B, 0x3A, 255) if (3 <= x <= 6 and abs(y - (x + 6)) <= 1)
      or (6 <= x <= 13 and abs(y - (15 - x)) <= 1) else (0, 0, 0, 0))
write("SendSMSMac.png", lambda x, y: (0xF0, 0x9A, 0x3E, 255) if 4 <= x <= 11 and 1 <= y <= 14
      and not (5 <= x <= 10 and 3 <= y <= 10) else (0, 0, 0, 0))
# Photo stand-ins of the avatar views.
write("no_photo_large.png", photo((0xA8, 0xB0, 0xBA)), PHOTO, PHOTO)
write("wait_photo.png", photo((0xD0, 0xD4, 0xDA)), PHOTO, PHOTO)
write("phone_photo.png", photo((0x00, 0x96, 0x88)), PHOTO, PHOTO)
write("ConferenceAvatarMac.png", photo((0x55, 0x7A, 0xA8)), PHOTO, PHOTO)
# The status button while an account connects: an open grey ring.
write("StatusConnectingMac.png",
      lambda x, y: (0x8C, 0x8C, 0x8C, 255) if 4.0 ** 2 <= dist2(x, y) <= 7.0 ** 2 and not (x > 7.5 and y < 7.5)
      else (0, 0, 0, 0))
# The chat header's collapse chevrons (down: expand, up: collapse) and its call buttons, plain and hovered.
write("ExpandHeaderMac.png", lambda x, y: (0x70, 0x78, 0x84, 255) if 4 <= y <= 10 and abs(x - 7.5) <= 11 - y
      and abs(x - 7.5) >= 9 - y else (0, 0, 0, 0))
write("CollapseHeaderMac.png", lambda x, y: (0x70, 0x78, 0x84, 255) if 5 <= y <= 11 and abs(x - 7.5) <= y - 4
      and abs(x - 7.5) >= y - 6 else (0, 0, 0, 0))
def handset(colour):
    """A telephone handset, earpiece up left and mouthpiece down right, its
    handle curving round the lower left: the arc of a ring about (17, 6),
    each end widened inwards into a pad. Edges smoothed by 4x4 samples."""
    def inside(x, y):
        r = math.hypot(x - 17, y - 6)
        a = math.degrees(math.atan2(y - 6, x - 17)) % 360
        handle = 10 <= r <= 12.8 and 100 <= a <= 170
        pads = 6.2 <= r <= 13 and (158 <= a <= 194 or 76 <= a <= 112)
        return handle or pads

    def pixel(x, y):
        hits = sum(inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
        return (*colour, round(255 * hits / 16)) if hits else (0, 0, 0, 0)
    return pixel


for state, colour in {"normal": (0x3C, 0xB0, 0x43), "hover": (0x2E, 0x8B, 0x3A)}.items():
    write(f"chat_button_audio_{state}.png", handset(colour), 24, 24)
    write(f"chat_button_video_{state}.png", lambda x, y, c=colour: c + (255,) if 4 <= x <= 15 and 7 <= y <= 16
          or (16 <= x <= 20 and abs(y - 11.5) <= x - 15) else (0, 0, 0, 0), 24, 24)
# The chat dialog's switch for the peers' text styles: a letter "A" in colour
# (styles shown) or in grey with a stroke (styles ignored).
def letter_a(colour, struck):
    def pixel(x, y):
        left = abs(x - (7.5 - (y - 2) * 0.4)) <= 0.8 and 2 <= y <= 13
        right = abs(x - (7.5 + (y - 2) * 0.4)) <= 0.8 and 2 <= y <= 13
        bar = y == 9 and 5 <= x <= 10
        stroke = struck and abs(x - y) <= 0.7 and 1 <= x <= 14
        if stroke:
            return (0xD9, 0x3A, 0x2B, 255)
        return (*colour, 255) if left or right or bar else (0, 0, 0, 0)
    return pixel


write("UserChatStyleAllowMac.png", letter_a((0x21, 0x6F, 0xC4), False))
write("UserChatStyleIgnoreMac.png", letter_a((0x8C, 0x8C, 0x8C), True))
# The tray item's icons by status: a dot with a light rim, drawn at the tray's 22 points.
TRAY = 22
for state, colour in {"online": (0x3C, 0xB0, 0x43), "away": (0xF2, 0xB1, 0x1C), "dnd": (0xD9, 0x3A, 0x2B),
                      "invisible": (0x9A, 0xA7, 0xB8), "offline": (0x8C, 0x8C, 0x8C)}.items():
    def tray_pixel(x, y, colour=colour):
        d = (x - 10.5) ** 2 + (y - 10.5) ** 2
        if d <= 7.0 ** 2:
            return (*colour, 255)
        if d <= 9.0 ** 2:
            return (0xF4, 0xF4, 0xF4, 255)
        return (0, 0, 0, 0)
    write(f"status-{state}-for-menu-bar.png", tray_pixel, TRAY, TRAY)
# The profile windows' marks: a map pin beside a location, and the profile
# button of the add-contact window (a card with a head).
write("MapIconMac.png", lambda x, y: (0xD9, 0x3A, 0x2B, 255) if dist2(x, y + 2) <= 4.5 ** 2
      or (abs(x - 7.5) <= (14 - y) * 0.6 and 9 <= y <= 14) else (0, 0, 0, 0))
write("ContactInfoMac.png", lambda x, y: (0x21, 0x6F, 0xC4, 255) if (1 <= x <= 14 and 2 <= y <= 13)
      and not (3 <= x <= 12 and 4 <= y <= 11 and not ((x - 7.5) ** 2 + (y - 6.5) ** 2 <= 2.2 ** 2
                                                      or (y >= 9 and abs(x - 7.5) <= 3)))
      else (0, 0, 0, 0))
# The people search's marks: sex signs (a blue and a red ring with their
# strokes), the add button's plus and the new-search button's lens.
write("SexMailMac.png", lambda x, y: (0x21, 0x6F, 0xC4, 255) if 2.0 ** 2 <= dist2(x + 2, y - 2) <= 4.0 ** 2
      or (x - 7 == 8 - y and 8 <= x <= 13) or (y == 2 and 10 <= x <= 13) or (x == 13 and 2 <= y <= 5)
      else (0, 0, 0, 0))
write("SexFemaleMac.png", lambda x, y: (0xD9, 0x3A, 0x2B, 255) if 2.0 ** 2 <= dist2(x, y + 2) <= 4.0 ** 2
      or (abs(x - 7.5) <= 0.5 and 10 <= y <= 15) or (y == 13 and 5 <= x <= 10) else (0, 0, 0, 0))
write("ContactAddMac.png", lambda x, y: (0x3C, 0xB0, 0x43, 255) if (abs(x - 7.5) <= 1.5 and 2 <= y <= 13)
      or (abs(y - 7.5) <= 1.5 and 2 <= x <= 13) else (0, 0, 0, 0))
write("FindButtonIconMac.png", lambda x, y: (0x55, 0x55, 0x55, 255) if 2.5 ** 2 <= dist2(x + 1.5, y + 1.5) <= 4.2 ** 2
      or (x == y and 9 <= x <= 14) or (x == y + 1 and 9 <= x <= 14) else (0, 0, 0, 0))
