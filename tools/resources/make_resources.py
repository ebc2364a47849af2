#!/usr/bin/env python3
"""Writes the smile and extended-status catalogues, their images and string
tables, and the default chat templates under Resources/.

Images are drawn here from simple shapes (4x4 supersampled) and written as
RGBA PNG with zlib only, so the output is byte-for-byte reproducible:
    python3 tools/resources/make_resources.py [resources folder]
"""
import hashlib
import math
import os
import plistlib
import struct
import sys
import zlib

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "Resources")

# ---------------------------------------------------------------- catalogue

# set id -> [(id, name inside the text code, English tip, Russian name, Russian tip, with @2x)]
SMILE_SETS = {
    "basic": [
        ("smile", "smile", "Smile", "улыбка", "Улыбка", True),
        ("sad", "sad", "Sad", "грусть", "Грусть", True),
        ("wink", "wink", "Wink", "подмигивание", "Подмигиваю", True),
        ("laugh", "laugh", "Laugh", "смех", "Смеюсь", False),
        ("surprise", "surprise", "Surprise", "удивление", "Удивление", False),
        ("tongue", "tongue", "Tongue out", "язык", "Показываю язык", False),
    ],
    "things": [
        ("heart", "heart", "Heart", "сердце", "Сердце", True),
        ("star", "star", "Star", "звезда", "Звезда", True),
        ("sun", "sun", "Sun", "солнце", "Солнце", False),
        ("coffee", "coffee", "Coffee", "кофе", "Кофе", False),
        ("flower", "flower", "Flower", "цветок", "Цветок", False),
    ],
}
# What people type for a smile: a message shows these as the smile's picture.
TYPED_CODES = {"smile": [":-)", ":)"], "sad": [":-(", ":("], "wink": [";-)", ";)"], "laugh": [":-D", ":D"],
               "surprise": [":-O", ":O", ":-o", ":o"], "tongue": [":-P", ":P", ":-p", ":p"], "heart": ["<3"]}
SCREEN_SET = [
    {"id": "basic", "columns": 6, "alt_columns": 3, "animated": 0, "item_id": "smile"},
    {"id": "things", "columns": 5, "alt_columns": 5, "animated": 0, "item_id": "heart"},
]
FEATURED = ["smile", "wink", "laugh", "heart"]
SMILE_SIZE = 20

# Extended-status titles by id, English and Russian, for every id the status
# catalogues list.
STATUS_TITLES = {
    "status_27": ("In love", "Влюблен"),
    "status_22": ("On the way", "В пути"),
    "status_17": ("Watching a film", "Смотрю кино"),
    "status_21": ("Playing", "Играю"),
    "status_14": ("Listening to music", "Слушаю музыку"),
    "status_4": ("Ill", "Болею"),
    "status_5": ("At home", "Дома"),
    "status_6": ("Eating", "Ем"),
    "status_7": ("Out for a walk", "Гуляю"),
    "status_9": ("Working", "Работаю"),
    "status_10": ("Sleeping", "Сплю"),
    "status_12": ("Studying", "Учусь"),
    "status_24": ("Having coffee", "Пью кофе"),
    "status_mobile": ("Mobile", "Мобильный"),
    "0pexamood22": ("In love", "Влюблен"),
    "0pexamood64": ("On the way", "В пути"),
    "pexamood202": ("Watching a film", "Смотрю кино"),
    "0pexamood9": ("Playing", "Играю"),
    "0pexamood50": ("Listening to music", "Слушаю музыку"),
}
# image folder -> [(id, glyph)]; the first five of each are the default custom statuses.
SELECTABLE = {
    "vesk": [("status_27", "heart"), ("status_22", "arrow"), ("status_17", "film"),
             ("status_21", "die"), ("status_14", "note"), ("status_5", "house")],
    "oscar": [("0pexamood22", "heart"), ("0pexamood64", "arrow"), ("pexamood202", "film"),
              ("0pexamood9", "die"), ("0pexamood50", "note")],
}
GLYPH_COLOURS = {"heart": (214, 48, 74), "arrow": (46, 125, 196), "film": (90, 70, 160),
                 "die": (40, 150, 90), "note": (230, 120, 30), "house": (120, 100, 80)}
ICON_SIZE, ICON_BIG_SIZE = 16, 32

CHAT_TEMPLATES = ["Привет!", "Как дела?", "Не могу сейчас говорить, напишу позже.", "Спасибо!", "До встречи!"]

# ---------------------------------------------------------------- drawing

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1, where=lambda x, y: True):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1 and where(x, y)


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def heart(cx, cy, s):
    def inside(x, y):
        u, v = (x - cx) / s, -(y - cy) / s
        return (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0
    return inside


def star(cx, cy, r_out, r_in):
    pts = []
    for k in range(10):
        r = r_out if k % 2 == 0 else r_in
        a = -math.pi / 2 + k * math.pi / 5
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


def rays(cx, cy, r0, r1, count, half_width):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if not r0 <= d <= r1:
            return False
        a = math.atan2(y - cy, x - cx) % (2 * math.pi / count)
        return min(a, 2 * math.pi / count - a) * d <= half_width
    return inside


def rounded_square(m, r):
    def inside(x, y):
        qx = max(abs(x - 0.5) - (0.5 - m - r), 0)
        qy = max(abs(y - 0.5) - (0.5 - m - r), 0)
        return qx * qx + qy * qy <= r * r
    return inside


def render(layers, size, samples=4):
    """layers: [(inside(x, y) on the unit square, (r, g, b))], later ones on top."""
    rows = []
    n = samples * samples
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    colour = None
                    for inside, rgb in layers:
                        if inside(x, y):
                            colour = rgb
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            if acc[3]:
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], 255 * acc[3] // n))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


YELLOW, RIM, DARK = (255, 210, 63), (196, 140, 20), (59, 42, 26)
MOUTH, PINK, WHITE = (150, 30, 40), (240, 110, 140), (255, 255, 255)


def face(*features):
    return [(circle(0.5, 0.5, 0.47), RIM), (circle(0.5, 0.5, 0.42), YELLOW)] + list(features)


EYES = [(circle(0.35, 0.38, 0.065), DARK), (circle(0.65, 0.38, 0.065), DARK)]
SMILE_MOUTH = (ring(0.5, 0.45, 0.2, 0.27, lambda x, y: y > 0.55), DARK)

SMILE_PICTURES = {
    "smile": face(*EYES, SMILE_MOUTH),
    "sad": face(*EYES, (ring(0.5, 0.88, 0.2, 0.27, lambda x, y: y < 0.72), DARK)),
    "wink": face(EYES[0], (rect(0.57, 0.36, 0.73, 0.41), DARK), SMILE_MOUTH),
    "laugh": face(*EYES, (circle(0.5, 0.55, 0.25), MOUTH), (rect(0.2, 0.3, 0.8, 0.58), YELLOW), *EYES),
    "surprise": face(*EYES, (ring(0.5, 0.7, 0.06, 0.12), DARK)),
    "tongue": face(*EYES, (circle(0.57, 0.72, 0.09), PINK), SMILE_MOUTH),
    "heart": [(heart(0.5, 0.52, 0.36), (214, 48, 74))],
    "star": [(star(0.5, 0.54, 0.48, 0.2), (235, 180, 20))],
    "sun": [(rays(0.5, 0.5, 0.3, 0.48, 8, 0.035), (245, 150, 20)), (circle(0.5, 0.5, 0.27), (255, 190, 40))],
    "coffee": [(ring(0.72, 0.6, 0.07, 0.13), WHITE), (rect(0.18, 0.42, 0.7, 0.86), WHITE),
               (rect(0.22, 0.42, 0.66, 0.52), (110, 70, 40)),
               (ring(0.44, 0.3, 0.08, 0.11, lambda x, y: x < 0.44), (170, 170, 170))],
    "flower": [(circle(0.5 + 0.24 * math.cos(a), 0.5 + 0.24 * math.sin(a), 0.17), (236, 90, 150))
               for a in (k * 2 * math.pi / 5 - math.pi / 2 for k in range(5))] + [(circle(0.5, 0.5, 0.13), YELLOW)],
}

GLYPHS = {
    "heart": [heart(0.5, 0.54, 0.24)],
    "arrow": [polygon([(0.22, 0.42), (0.55, 0.42), (0.55, 0.26), (0.8, 0.5), (0.55, 0.74), (0.55, 0.58), (0.22, 0.58)])],
    "film": [polygon([(0.36, 0.28), (0.36, 0.72), (0.74, 0.5)])],
    "die": [circle(0.34, 0.34, 0.08), circle(0.66, 0.66, 0.08), circle(0.5, 0.5, 0.08),
            circle(0.66, 0.34, 0.08), circle(0.34, 0.66, 0.08)],
    "note": [circle(0.4, 0.7, 0.12), rect(0.46, 0.24, 0.54, 0.7), polygon([(0.54, 0.24), (0.74, 0.34), (0.54, 0.42)])],
    "house": [polygon([(0.2, 0.5), (0.5, 0.22), (0.8, 0.5)]), rect(0.3, 0.48, 0.7, 0.78)],
}


def status_icon(glyph, oscar):
    background = circle(0.5, 0.5, 0.48) if oscar else rounded_square(0.03, 0.15)
    return [(background, GLYPH_COLOURS[glyph])] + [(shape, WHITE) for shape in GLYPHS[glyph]]

# ---------------------------------------------------------------- output


def write(relative, data):
    path = os.path.join(ROOT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_plist(relative, value):
    write(relative, plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False))


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_strings(relative, header, entries):
    lines = ["// " + line for line in header] + [""]
    lines += [f"{quoted(k)} = {quoted(v)};" for k, v in entries]
    write(relative, ("\n".join(lines) + "\n").encode("utf-8"))


def main():
    skin = {}
    smile_texts = {"en": [], "ru": []}
    for set_id, smiles in SMILE_SETS.items():
        skin[set_id] = []
        for smile_id, name, tip, ru_name, ru_tip, retina in smiles:
            entry = {"id": smile_id, "alt": f":{name}:", "tip": tip, "img": f"{smile_id}.png"}
            if smile_id in TYPED_CODES:
                entry["codes"] = TYPED_CODES[smile_id]
            skin[set_id].append(entry)
            folder = f"Smiles/smiles/{set_id}/"
            write(folder + f"{smile_id}.png", png(render(SMILE_PICTURES[smile_id], SMILE_SIZE), SMILE_SIZE))
            if retina:
                size = SMILE_SIZE * 2
                write(folder + f"{smile_id}@2x.png", png(render(SMILE_PICTURES[smile_id], size), size))
            smile_texts["en"] += [(f"smile_{md5(name)}", name), (f"smile_{md5(tip)}", tip)]
            smile_texts["ru"] += [(f"smile_{md5(name)}", ru_name), (f"smile_{md5(tip)}", ru_tip)]
    write_plist("Smiles/skin.plist", skin)
    write_plist("Smiles/screen_set.plist", SCREEN_SET)
    write_plist("Smiles/featured.plist", {"featured": FEATURED})

    selectable = {}
    for folder, statuses in SELECTABLE.items():
        selectable[folder] = []
        for status_id, glyph in statuses:
            selectable[folder].append({"id": status_id, "icon": f"{status_id}.png", "icon_big": f"{status_id}_big.png"})
            picture = status_icon(glyph, folder == "oscar")
            write(f"OnlineStatuses/statuses/{folder}/{status_id}.png", png(render(picture, ICON_SIZE), ICON_SIZE))
            write(f"OnlineStatuses/statuses/{folder}/{status_id}_big.png",
                  png(render(picture, ICON_BIG_SIZE), ICON_BIG_SIZE))
    write_plist("OnlineStatuses/statuses.plist", {"selectable": selectable})

    generated = "Generated by tools/resources/make_resources.py; edit the script, not this file."
    for language, index in (("en", 0), ("ru", 1)):
        write_strings(f"Strings/{language}/Smiles.strings",
                      ["Smile text codes and tooltips, keyed by \"smile_\" and the MD5 of the name or tip.", generated],
                      smile_texts[language])
        write_strings(f"Strings/{language}/ExtStatuses.strings",
                      ["Titles of the extended statuses, keyed by \"ExtStatus_\" and the status id.", generated],
                      [(f"ExtStatus_{k}", v[index]) for k, v in STATUS_TITLES.items()])

    write("ChatTemplates.txt", ("\n".join(CHAT_TEMPLATES) + "\n").encode("utf-8"))


if __name__ == "__main__":
    main()
