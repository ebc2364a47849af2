#!/usr/bin/env python3
"""Writes the contact-list toolbar's segment pictures (16x16, on and off) under
Resources/Images with the shapes and PNG writer of make_resources.py:
    python3 tools/resources/make_toolbar_images.py [resources folder]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import make_resources as R  # noqa: E402

SIZE = 16
ON, OFF = (40, 120, 200), (150, 150, 150)
GREEN, GREY = (60, 170, 60), (170, 170, 170)


def speaker(colour, waves):
    layers = [(R.polygon([(0.12, 0.38), (0.3, 0.38), (0.52, 0.16), (0.52, 0.84), (0.3, 0.62), (0.12, 0.62)]),
               colour)]
    if waves:
        layers += [(R.ring(0.5, 0.5, 0.2, 0.27, lambda x, y: x > 0.62), colour),
                   (R.ring(0.5, 0.5, 0.34, 0.41, lambda x, y: x > 0.66), colour)]
    else:
        layers += [(R.polygon([(0.6, 0.34), (0.66, 0.28), (0.92, 0.66), (0.86, 0.72)]), colour),
                   (R.polygon([(0.86, 0.28), (0.92, 0.34), (0.66, 0.72), (0.6, 0.66)]), colour)]
    return layers


def person(colour, crossed):
    layers = [(R.circle(0.5, 0.34, 0.17), colour), (R.ring(0.5, 0.95, 0.0, 0.38, lambda x, y: y < 0.9), colour)]
    if crossed:
        layers.append((R.polygon([(0.12, 0.18), (0.2, 0.1), (0.9, 0.82), (0.82, 0.9)]), (200, 60, 60)))
    return layers


def dot(colour):
    return [(R.circle(0.5, 0.5, 0.4), colour), (R.circle(0.42, 0.42, 0.12), (255, 255, 255))]


PICTURES = {
    "SoundOnMac.png": speaker(ON, True),
    "SoundOffMac.png": speaker(OFF, False),
    "AvatarsOnMac.png": person(ON, False),
    "AvatarsOffMac.png": person(OFF, True),
    "StatusOnlineSmallMac.png": dot(GREEN),
    "StatusOfflineSmallMac.png": dot(GREY),
}


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "Resources")
    for name, layers in PICTURES.items():
        path = os.path.join(root, "Images", name)
        with open(path, "wb") as f:
            f.write(R.png(R.render(layers, SIZE), SIZE))


if __name__ == "__main__":
    main()
