#!/usr/bin/env python3
"""Runs tools/voice_loop for 3 s with a VoIP params file whose "apmFileTrace"
names a file, and reads the audio processing's recording back without the
engine: tests/tools/apmdump.py lists DeviceId (N = 8 + L), Init (N = 24, 16 kHz
mono), Stream (N = 664) and ReverseStream records; the extracted input made a
WAV by sox is read by soxi and holds the microphone's 1 kHz tone.

Usage: apm_dump_check.py VOICE_LOOP WORK_FOLDER
Exit status 0 when everything holds, 1 otherwise, 77 without sox."""
import json
import math
import os
import re
import shutil
import stat
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
APMDUMP = os.path.join(HERE, "..", "..", "tools", "apmdump.py")


def goertzel(samples, hz, rate):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) ** 2)


def main():
    voice_loop, folder = sys.argv[1:3]
    if not shutil.which("sox") or not shutil.which("soxi"):
        print("sox is not installed")
        return 77
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    tone, dump = os.path.join(folder, "tone.wav"), os.path.join(folder, "apm.dump")
    subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1", tone, "synth", "4", "sine", "1000"],
                   check=True)
    params = os.path.join(folder, "voip.txt")
    with open(params, "w") as f:
        json.dump({"apmFileTrace": dump}, f)
    run = subprocess.run([voice_loop, "--codec", "pcmu", "--seconds", "3", "--mic", tone,
                          "--out", os.path.join(folder, "out.wav"), "--params", params],
                         capture_output=True, text=True, timeout=limits.limit(60))
    problems = []
    if run.returncode != 0:
        problems.append(f"voice_loop failed ({run.returncode}): {run.stderr}")
    if f"audio processing debug recording into {dump}" not in run.stderr + run.stdout:
        problems.append("no log line names the recording")
    if not os.path.exists(dump):
        print("\n".join(problems + ["no recording written"]))
        return 1
    if stat.S_IMODE(os.stat(dump).st_mode) != 0o600:
        problems.append(f"recording mode {oct(os.stat(dump).st_mode)}")

    raw = os.path.join(folder, "input.raw")
    listing = subprocess.run([sys.executable, APMDUMP, dump, "--input", raw], capture_output=True, text=True)
    lines = listing.stdout.splitlines()
    if listing.returncode != 0 or len(lines) < 100:
        problems.append(f"apmdump failed ({listing.returncode}): {listing.stderr} {lines[:3]}")
    else:
        device = re.fullmatch(r"DeviceId N=(\d+) L=(\d+) model=.*", lines[0])
        if not device or int(device.group(1)) != 8 + int(device.group(2)):
            problems.append(f"first record: {lines[0]}")
        if lines[1] != ("Init N=24 rate=16000 device_rate=16000 input_channels=1 output_channels=1 "
                        "reverse_channels=1"):
            problems.append(f"second record: {lines[1]}")
        streams = [l for l in lines if l.startswith("Stream ")]
        reverse = [l for l in lines if l.startswith("ReverseStream ")]
        if len(streams) < 200 or any(not l.startswith("Stream N=664 ") or "L1=320 L2=320" not in l
                                     for l in streams):
            problems.append(f"{len(streams)} Stream records, e.g. {streams[:1]}")
        if len(reverse) < 200 or any(l != "ReverseStream N=328 L=320" for l in reverse):
            problems.append(f"{len(reverse)} ReverseStream records, e.g. {reverse[:1]}")
        wav = os.path.join(folder, "input.wav")
        subprocess.run(["sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", raw, wav],
                       check=True)
        rate = subprocess.run(["soxi", "-r", wav], capture_output=True, text=True).stdout.strip()
        samples = subprocess.run(["soxi", "-s", wav], capture_output=True, text=True).stdout.strip()
        if rate != "16000" or samples != str(160 * len(streams)):
            problems.append(f"soxi reads {rate} Hz, {samples} samples for {len(streams)} frames")
        with open(raw, "rb") as f:
            data = f.read()
        middle = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(32000, 64000, 2)]
        if goertzel(middle, 1000, 16000) < 100 * goertzel(middle, 1500, 16000):
            problems.append("the microphone's tone is not in the recorded input")
    print("\n".join(problems) if problems else f"{len(lines)} records read back")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
