#!/usr/bin/env python3
"""The video engine's frame sinks through video_loop: A's encoder stage and
B's receive side write the H.264 frames they see as Annex B, which ffprobe
counts and decodes; without loss both streams are the same bytes. With
sinks that ask for key frames every frame is a key frame, and B's requests
reach A.

usage: video_sink_check.py VIDEO_LOOP WORKDIR"""

import filecmp
import os
import shutil
import subprocess
import sys

from video_loop_check import figures
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402


def probe(path):
    """The frame count ffprobe decodes and the picture types, in order."""
    count = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", path],
                           check=True, capture_output=True, text=True).stdout
    types = subprocess.run(["ffprobe", "-v", "error", "-f", "h264", "-show_entries", "frame=pict_type",
                            "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    return int(count.strip()), [t for t in types.split() if t]


def run_loop(tool, workdir, keys):
    tag = "keys" if keys else "plain"
    sent, received = os.path.join(workdir, f"sent_{tag}.264"), os.path.join(workdir, f"received_{tag}.264")
    args = [tool, "--codec", "h264", "--seconds", "3", "--sink-sent", sent, "--sink-received", received]
    run = subprocess.run(args + (["--sink-keys"] if keys else []), capture_output=True, text=True,
                         timeout=limits.limit(60))
    print(run.stdout)
    if run.returncode != 0:
        return [f"video_loop exited {run.returncode}: {run.stderr}"]
    f = figures(run.stdout)
    faults = []
    streams = {"sent": (sent, int(f["frames sent"])), "received": (received, int(f["frames received"]))}
    for name, (path, frames) in streams.items():
        count, types = probe(path)
        print(f"{tag} {name}: ffprobe counts {count}, types {''.join(types)}")
        if not count == len(types) == frames == int(f[f"sink {name} frames"]) > 20:
            faults.append(f"{tag} {name}: ffprobe {count}/{len(types)}, engine {frames}, sink {f[f'sink {name} frames']}")
        if int(f[f"sink {name} raw frames"]) != frames:
            faults.append(f"{tag} {name}: {f[f'sink {name} raw frames']} raw frames for {frames}")
        if keys and set(types) != {"I"}:
            faults.append(f"{tag} {name}: not every frame a key frame")
        if types[:1] != ["I"] or types.count("I") != int(f[f"sink {name} key frames"]):
            faults.append(f"{tag} {name}: {types.count('I')} key frames, the sink saw {f[f'sink {name} key frames']}")
    if f["frames received"] != f["frames sent"]:
        print(f"{tag}: {f['frames received']} of {f['frames sent']} frames arrived: streams not compared")
    elif not filecmp.cmp(sent, received, shallow=False):
        faults.append(f"{tag}: the received stream differs from the sent one")
    if keys and int(f["key-frame requests"]) == 0:
        faults.append("the receive sink's key-frame wish sent no request")
    return faults


def main():
    tool, workdir = sys.argv[1], sys.argv[2]
    if not shutil.which("ffprobe"):
        print("ffprobe missing")
        return 77
    os.makedirs(workdir, exist_ok=True)
    faults = []
    for keys in (False, True):
        faults += run_loop(tool, workdir, keys)
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
