#!/usr/bin/env python3
"""Runs tools/voice_loop on a 5 s 1 kHz tone and checks what came out
independently of the engine: the speaker file's format (soxi), the tone and
the mouth-to-ear delay (Goertzel), and, where this user may capture on the
loopback interface, the RTP stream and the RTCP reports (tshark).

Usage: voice_loop_check.py VOICE_LOOP WORK_FOLDER [CODEC]
CODEC is pcmu (the default), pcma, g729 or speex (dynamic type 98, which tshark names by its number).
Exit status 0 when everything holds, 1 otherwise, 77 without sox.
"""
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import wave

RATE = 16000
TONE = 1000.0
# Call-signalling name: (RTP payload type, tshark's name of the payload).
PAYLOADS = {"pcmu": (0, "g711U"), "pcma": (8, "g711A"), "g729": (18, "g729"), "speex": (98, "RTPType-98")}


def goertzel(samples, hz, rate=RATE):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) ** 2)


def read_mono(path):
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
    return [int.from_bytes(frames[i:i + 2], "little", signed=True) for i in range(0, len(frames), 2)]


def start_capture(folder):
    """tshark on lo writing to a file, or None where capturing is not allowed."""
    if not shutil.which("tshark"):
        return None, None
    path = os.path.join(folder, "loop.pcapng")
    log = open(os.path.join(folder, "tshark.log"), "w+")
    proc = subprocess.Popen(["tshark", "-i", "lo", "-f", "udp", "-w", path], stdout=log, stderr=log)
    for _ in range(100):  # up to 10 s
        time.sleep(0.1)
        log.seek(0)
        if "Capturing on" in log.read():
            time.sleep(0.3)
            return proc, path
        if proc.poll() is not None:
            return None, None
    proc.kill()
    proc.wait(10)
    return None, None


def check_capture(path, port_a, port_b, codec, problems):
    streams = subprocess.run(["tshark", "-r", path, "-d", "udp.port==%d,rtp" % port_b, "-q", "-z", "rtp,streams"],
                             capture_output=True, text=True, timeout=60).stdout
    rows = [line.split() for line in streams.splitlines() if re.search(r"\d+\.\d+\.\d+\.\d+", line)]
    type_number, type_name = PAYLOADS[codec]
    found = [r for r in rows if type_name in r]
    if len(found) != 1:
        problems.append("one %s stream expected in:\n%s" % (type_name, streams))
        return
    row = found[0]
    payload = row.index(type_name)
    packets, lost, mean_delta = int(row[payload + 1]), int(row[payload + 2]), float(row[payload + 5])
    print("rtp: PT %d (%s), %d packets, %d lost, mean delta %.2f ms" % (type_number, type_name, packets, lost,
                                                                      mean_delta))
    if lost != 0 or packets < 200 or abs(mean_delta - 20) > 1:
        problems.append("rtp stream: %d packets, %d lost, mean delta %.2f ms" % (packets, lost, mean_delta))
    rtcp = subprocess.run(["tshark", "-r", path, "-d", "udp.port==%d,rtp" % port_b, "-d", "udp.port==%d,rtcp" % port_a,
                           "-Y", "rtcp", "-T", "fields", "-e", "frame.time_relative", "-e", "udp.dstport",
                           "-e", "rtcp.pt", "-e", "rtcp.sdes.text"], capture_output=True, text=True, timeout=60).stdout
    reports = [line.split("\t") for line in rtcp.splitlines() if line.strip()]
    for when, port, types, cname in reports:
        print("rtcp: %6.3f s to %s: types %s, cname %s" % (float(when), port, types, cname))
    if not any(t.startswith("200,202") and c == "a@127.0.0.1" for _, _, t, c in reports):
        problems.append("no SR with SDES CNAME a@127.0.0.1 from A")
    if not any(t.startswith("201,202") and c == "b@127.0.0.1" for _, _, t, c in reports):
        problems.append("no RR with SDES CNAME b@127.0.0.1 from B")
    if not any("203" in t for _, _, t, _ in reports):
        problems.append("no BYE when A stopped sending")


def main(tool, folder, codec="pcmu"):
    if not shutil.which("sox") or not shutil.which("soxi"):
        print("sox missing")
        return 77
    os.makedirs(folder, exist_ok=True)
    tone, out = os.path.join(folder, "tone.wav"), os.path.join(folder, "out.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1", tone, "synth", "5", "sine", "1000"], check=True)
    capture, pcap = start_capture(folder)
    run = subprocess.run([tool, "--codec", codec, "--seconds", "5", "--mic", tone, "--out", out],
                         capture_output=True, text=True, timeout=60)
    if capture:
        time.sleep(1)  # the capture writes what it has seen a moment later
        capture.send_signal(signal.SIGINT)
        capture.wait(20)
    print(run.stdout, end="")
    problems = []
    if run.returncode != 0:
        problems.append("voice_loop exited with %d: %s" % (run.returncode, run.stderr))
        print("\n".join(problems))
        return 1

    info = {flag: subprocess.run(["soxi", flag, out], capture_output=True, text=True).stdout.strip()
            for flag in ("-r", "-c", "-b")}
    print("soxi: %s Hz, %s channel(s), %s bit" % (info["-r"], info["-c"], info["-b"]))
    if info != {"-r": "16000", "-c": "1", "-b": "16"}:
        problems.append("out.wav format %r" % info)

    heard = read_mono(out)
    frame = RATE // 100
    onset = None
    for start in range(0, len(heard) - frame, frame):
        block = heard[start:start + frame]
        if goertzel(block, TONE) > 1e5 and goertzel(block, TONE) > 50 * goertzel(block, 1500):
            onset = start
            break
    if onset is None:
        problems.append("the tone is not in out.wav")
    else:
        delay_ms = onset * 1000 // RATE
        print("mouth-to-ear delay: %d ms" % delay_ms)
        if not 20 <= delay_ms <= 300:
            problems.append("mouth-to-ear delay %d ms" % delay_ms)
        middle = heard[2 * RATE:3 * RATE]
        if goertzel(middle, TONE) < 100 * goertzel(middle, 1500):
            problems.append("the tone does not hold in the middle of the run")

    if pcap:
        ports = re.search(r"channel A on udp (\d+), channel B on udp (\d+)", run.stdout)
        check_capture(pcap, int(ports.group(1)), int(ports.group(2)), codec, problems)
    else:
        print("no capture on lo for this user: RTP and RTCP not checked")
    print("\n".join(problems) if problems else "voice_loop: all checks hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
