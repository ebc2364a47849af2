#!/usr/bin/env python3
"""The voice engine's frame sources through voice_loop: the played mix (type 3)
and the processed microphone (type 4) written as WAVs that soxi reads, each as
long as the run and carrying the tone.

usage: frame_sink_check.py VOICE_LOOP WORKDIR"""

import os
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402


def main():
    tool, workdir = sys.argv[1], sys.argv[2]
    if not shutil.which("sox") or not shutil.which("soxi"):
        print("sox missing")
        return 77
    os.makedirs(workdir, exist_ok=True)
    tone = os.path.join(workdir, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "8000", "-b", "16", "-c", "1", tone, "synth", "4", "sine", "440"], check=True)
    played, sent = os.path.join(workdir, "played.wav"), os.path.join(workdir, "sent.wav")
    run = subprocess.run([tool, "--seconds", "2", "--mic", tone, "--out", os.path.join(workdir, "out.wav"),
                          "--sink-played", played, "--sink-sent", sent], capture_output=True, text=True,
                         timeout=limits.limit(60))
    if run.returncode != 0:
        print("voice_loop failed:", run.stderr)
        return 1
    faults = []
    for name, path in (("played", played), ("sent", sent)):
        seconds = float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True).stdout)
        stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
        rms = float(next(line.split()[-1] for line in stat.splitlines() if line.startswith("RMS     amplitude")))
        print(f"{name}: {seconds:.2f} s, RMS {rms:.3f}")
        if not 1.5 <= seconds <= 3.0:
            faults.append(f"{name}: {seconds} s")
        if rms < 0.02:
            faults.append(f"{name}: no tone (RMS {rms})")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
