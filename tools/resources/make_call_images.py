#!/usr/bin/env python3
"""Writes the call windows' pictures under Resources/Images: the control bar's
buttons (normal, hover, pressed; on and off), the volume slider's knob and
track, the incoming-call buttons, the avatar frame and dimmer and the video
background, with the shapes and PNG writer of make_resources.py:
    python3 tools/resources/make_call_images.py [resources folder]
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import make_resources as R  # noqa: E402

BUTTON = 36
STATES = {"normal": (70, 70, 70), "hover": (100, 100, 100), "pressed": (40, 40, 40)}
WHITE, RED, GREEN, BLUE = (255, 255, 255), (210, 50, 50), (60, 170, 60), (40, 120, 200)
CROSS = [R.polygon([(0.2, 0.26), (0.26, 0.2), (0.8, 0.74), (0.74, 0.8)])]


def rgba_png(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) for every pixel of a width x height picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def glyph(name):
    if name == "endcall":
        return [(R.polygon([(0.2, 0.55), (0.3, 0.42), (0.7, 0.42), (0.8, 0.55), (0.68, 0.6), (0.32, 0.6)]), WHITE)]
    if name == "volume":
        return [(R.polygon([(0.25, 0.42), (0.38, 0.42), (0.52, 0.28), (0.52, 0.72), (0.38, 0.58), (0.25, 0.58)]), WHITE),
                (R.ring(0.52, 0.5, 0.12, 0.16, lambda x, y: x > 0.58), WHITE)]
    if name == "mic":
        return [(R.rect(0.44, 0.25, 0.56, 0.55), WHITE), (R.ring(0.5, 0.5, 0.14, 0.17, lambda x, y: y > 0.5), WHITE),
                (R.rect(0.48, 0.66, 0.52, 0.75), WHITE)]
    return [(R.rect(0.26, 0.36, 0.62, 0.64), WHITE), (R.polygon([(0.62, 0.5), (0.76, 0.38), (0.76, 0.62)]), WHITE)]


def button(name, state, off):
    base = RED if name == "endcall" else STATES[state]
    layers = [(R.circle(0.5, 0.5, 0.46), base)] + glyph(name)
    if off:
        layers += [(shape, RED) for shape in CROSS]
    return R.png(R.render(layers, BUTTON), BUTTON)


def round_button(colour, symbol):
    layers = [(R.circle(0.5, 0.5, 0.46), colour)]
    if symbol == "video":
        layers += glyph("camera")
    elif symbol == "audio":
        layers += [(R.polygon([(0.3, 0.3), (0.42, 0.3), (0.48, 0.44), (0.4, 0.5), (0.52, 0.62), (0.58, 0.56),
                               (0.72, 0.62), (0.72, 0.72), (0.6, 0.74), (0.3, 0.44)]), WHITE)]
    elif symbol == "mute":
        layers += glyph("volume") + [(shape, WHITE) for shape in CROSS]
    return R.png(R.render(layers, BUTTON), BUTTON)


def pill(width, height, colour):
    """A button face wide enough for a title: a rounded bar with soft edges."""
    r = height / 2 - 1

    def pixel(x, y):
        cx = min(max(x + 0.5, r + 1), width - r - 1)
        d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - height / 2) ** 2) ** 0.5
        alpha = max(0.0, min(1.0, r - d + 0.5))
        return colour + (int(255 * alpha),)
    return rgba_png(width, height, pixel)


def pictures():
    out = {}
    out["panel_endcall_normal"] = button("endcall", "normal", False)
    out["panel_endcall_hover"] = button("endcall", "hover", False)
    for name in ("volume", "mic", "camera"):
        for state in STATES:
            out[f"panel_{name}_{state}"] = button(name, state, False)
            out[f"panel_{name}_off_{state}"] = button(name, state, True)
    out["panel_volume_seeker_normal"] = R.png(R.render([(R.circle(0.5, 0.5, 0.42), (230, 230, 230))], 12), 12)
    out["panel_volume_seeker_pressed"] = R.png(R.render([(R.circle(0.5, 0.5, 0.42), (180, 180, 180))], 12), 12)
    out["panel_volume_bar"] = rgba_png(4, 5, lambda x, y: (200, 200, 200, 255) if 1 <= y <= 3 else (90, 90, 90, 255))
    for name, colour, symbol in (("answer_video", GREEN, "video"), ("answer_audio", GREEN, "audio"),
                                 ("noanswer_left", RED, "none"), ("noanswer_mute", (90, 90, 90), "mute")):
        out[f"incall_{name}_normal"] = round_button(colour, symbol)
        out[f"incall_{name}_hover"] = round_button(tuple(min(255, c + 40) for c in colour), symbol)
    out["incall_noanswer_left_normal"] = pill(96, BUTTON, RED)
    out["incall_noanswer_left_hover"] = pill(96, BUTTON, tuple(min(255, c + 40) for c in RED))
    out["incall_avatar_overlay"] = rgba_png(
        16, 16, lambda x, y: (255, 255, 255, 200) if min(x, y, 15 - x, 15 - y) < 3 else (0, 0, 0, 0))
    out["video_call_avatar_dimmer"] = rgba_png(4, 4, lambda x, y: (0, 0, 0, 150))
    out["video_call_background"] = rgba_png(
        64, 48, lambda x, y: (20 + y // 2, 24 + y // 2, 32 + y // 2, 255))
    return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "Resources")
    for name, data in pictures().items():
        with open(os.path.join(root, "Images", name + ".png"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
