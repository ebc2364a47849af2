#!/usr/bin/env python3
"""vie_capture end to end on the framework's live test source: 90 frames at
640x480 that ffprobe counts, an unusual size (636x478) that comes out exactly
so, and an unknown camera that fails clearly.

usage: vie_capture_check.py VIE_CAPTURE WORKDIR"""

import os
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402


def probe_frames(path, size):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "rawvideo", "-video_size", size, "-pixel_format", "yuv420p",
         "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True).stdout
    return int(out.strip())


def capture(tool, workdir, source, size, frames):
    out = os.path.join(workdir, f"cap_{size}.yuv")
    run = subprocess.run([tool, "--source", source, "--size", size, "--frames", str(frames), "--out", out],
                         capture_output=True, text=True, timeout=limits.limit(60))
    return run, out


def main():
    tool, workdir = sys.argv[1], sys.argv[2]
    if not shutil.which("ffprobe"):
        print("ffprobe missing")
        return 77
    os.makedirs(workdir, exist_ok=True)
    faults = []
    for size, frames in (("640x480", 90), ("636x478", 12)):
        run, out = capture(tool, workdir, "test", size, frames)
        if run.returncode != 0:
            faults.append(f"{size}: exit {run.returncode}: {run.stderr.strip()}")
            continue
        w, h = map(int, size.split("x"))
        frame_bytes = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
        if os.path.getsize(out) != frames * frame_bytes:
            faults.append(f"{size}: {os.path.getsize(out)} bytes, wanted {frames * frame_bytes}")
        counted = probe_frames(out, size)
        if counted != frames:
            faults.append(f"{size}: ffprobe counts {counted} frames, wanted {frames}")
        print(f"{size}: ffprobe counts {counted} frames")
    run, _ = capture(tool, workdir, "/dev/no-such-camera", "320x240", 1)
    if run.returncode == 0 or "no camera" not in run.stderr:
        faults.append(f"unknown camera: exit {run.returncode}: {run.stderr.strip()}")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
