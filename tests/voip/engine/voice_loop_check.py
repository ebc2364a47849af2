#!/usr/bin/env python3
"""Runs tools/voice_loop on 5 s of a 1 kHz tone at -6 dBFS (for the wideband codecs noise of the 4-7 kHz band,
beyond narrowband, at -20 dBFS: they carry that band, though not a pure tone in it) and checks what came out
independently of the engine: the speaker file's format (soxi), the level that arrives against what went in
and the mouth-to-ear delay (Goertzel, or the band's level through sox), and, where this user may capture on
the loopback interface, the RTP stream and the RTCP reports (tshark), of the loop's own ports only.

Usage: voice_loop_check.py VOICE_LOOP WORK_FOLDER [CODEC [IMPAIRMENT...]]
CODEC is pcmu (the default), pcma, g729, g722, speex or speex-wb (dynamic types 98 and 97, which tshark
names by their numbers). IMPAIRMENT words go to voice_loop (--loss 5 --jitter 60 ...): the tool must report
what it did and B's statistics the jitter, while the signal still arrives.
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
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

RATE = 16000
TONE_HZ = 1000
WIDEBAND = {"speex-wb", "g722"}
BAND = (4000, 7000)
# What goes in, its peak in dBFS, and how much of it must arrive: the level at which the onset counts, and the level the
# middle of the run must keep.
INPUT_DB = {"tone": -6, "band": -20}
ONSET_BELOW_INPUT_DB = 20
HOLD_BELOW_INPUT_DB = 6
SUSTAIN_BLOCKS = 5  # an onset is a level that lasts 50 ms, not a start-up transient
# Call-signalling name: (RTP payload type, tshark's name of the payload).
PAYLOADS = {"pcmu": (0, "g711U"), "pcma": (8, "g711A"), "g729": (18, "g729"), "g722": (9, "g722"),
            "speex": (98, "RTPType-98"), "speex-wb": (97, "RTPType-97")}
# RTP clock rates other than 8000: G.722 samples at 16 kHz yet counts 8000 (RFC 3551).
CLOCKS = {"speex-wb": 16000}


def goertzel(samples, hz, rate=RATE):
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (len(samples) ** 2)


def tone_db(samples, hz):
    """The level of a tone in dBFS: its amplitude is twice the Goertzel magnitude."""
    return 20 * math.log10(max(2 * math.sqrt(max(goertzel(samples, hz), 0)), 1e-3) / 32768)


def rms_db(samples):
    power = sum(x * x for x in samples) / max(len(samples), 1)
    return 10 * math.log10(max(power, 1e-6) * 2 / 32768 ** 2)  # a full-scale sine is 0 dBFS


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
    proc.wait(limits.limit(10))
    return None, None


def own_traffic(path, port_a, port_b, folder):
    """The capture less every packet that is not between the loop's two ports on 127.0.0.1: other programs'
    RTP and RTCP on the loopback interface are not the loop's."""
    own = os.path.join(folder, "loop-own.pcapng")
    between = "(udp.srcport == {a} && udp.dstport == {b}) || (udp.srcport == {b} && udp.dstport == {a})"
    subprocess.run(["tshark", "-r", path, "-Y", "ip.src == 127.0.0.1 && ip.dst == 127.0.0.1 && (%s)" %
                    between.format(a=port_a, b=port_b), "-w", own], check=True, capture_output=True,
                   timeout=limits.limit(60))
    return own


def check_capture(path, port_a, port_b, codec, problems):
    streams = subprocess.run(["tshark", "-r", path, "-d", "udp.port==%d,rtp" % port_b, "-q", "-z", "rtp,streams"],
                             capture_output=True, text=True, timeout=limits.limit(60)).stdout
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
    fields = subprocess.run(["tshark", "-r", path, "-d", "udp.port==%d,rtp" % port_b, "-Y",
                             "rtp.p_type==%d" % type_number, "-T", "fields", "-e", "rtp.timestamp"],
                            capture_output=True, text=True, timeout=limits.limit(60)).stdout
    stamps = [int(t) for t in fields.split()]
    steps = {(b - a) % 2 ** 32 for a, b in zip(stamps, stamps[1:])}
    expected = CLOCKS.get(codec, 8000) // 50  # a packet of 20 ms
    print("rtp: timestamps advance by %s per packet" % sorted(steps))
    if steps != {expected}:
        problems.append("timestamps advance by %s, not %d" % (sorted(steps), expected))
    rtcp = subprocess.run(["tshark", "-r", path, "-d", "udp.port==%d,rtp" % port_b, "-d", "udp.port==%d,rtcp" % port_a,
                           "-Y", "rtcp", "-T", "fields", "-e", "frame.time_relative", "-e", "udp.dstport",
                           "-e", "rtcp.pt", "-e", "rtcp.sdes.text"], capture_output=True, text=True,
                           timeout=limits.limit(60)).stdout
    reports = [line.split("\t") for line in rtcp.splitlines() if line.strip()]
    for when, port, types, cname in reports:
        print("rtcp: %6.3f s to %s: types %s, cname %s" % (float(when), port, types, cname))
    if not any(t.startswith("200,202") and c == "a@127.0.0.1" for _, _, t, c in reports):
        problems.append("no SR with SDES CNAME a@127.0.0.1 from A")
    if not any(t.startswith("201,202") and c == "b@127.0.0.1" for _, _, t, c in reports):
        problems.append("no RR with SDES CNAME b@127.0.0.1 from B")
    if not any("203" in t for _, _, t, _ in reports):
        problems.append("no BYE when A stopped sending")


def levels(samples, kind, block=RATE // 100):
    """The level of each 10 ms block in dBFS: of the tone, or of all of an already band-limited signal."""
    measure = (lambda b: tone_db(b, TONE_HZ)) if kind == "tone" else rms_db
    return [measure(samples[i:i + block]) for i in range(0, len(samples) - block + 1, block)]


def band_limited(path, folder):
    """The file's 4-7 kHz band, through sox."""
    band = os.path.join(folder, "band-" + os.path.basename(path))
    subprocess.run(["sox", path, band, "sinc", "%d-%d" % BAND], check=True)
    return read_mono(band)


def main(tool, folder, codec="pcmu", *impairment):
    kind = "band" if codec in WIDEBAND else "tone"
    if not shutil.which("sox") or not shutil.which("soxi"):
        print("sox missing")
        return 77
    os.makedirs(folder, exist_ok=True)
    source, out = os.path.join(folder, "in.wav"), os.path.join(folder, "out.wav")
    signal_args = (["whitenoise", "sinc", "%d-%d" % BAND] if kind == "band" else ["sine", str(TONE_HZ)])
    subprocess.run(["sox", "-n", "-r", "16000", "-b", "16", "-c", "1", source, "synth", "5"] + signal_args +
                   ["gain", "-n", str(INPUT_DB[kind])], check=True)
    capture, pcap = start_capture(folder)
    run = subprocess.run([tool, "--codec", codec, "--seconds", "5", "--mic", source, "--out", out] + list(impairment),
                         capture_output=True, text=True, timeout=limits.limit(60))
    if capture:
        time.sleep(1)  # the capture writes what it has seen a moment later
        capture.send_signal(signal.SIGINT)
        capture.wait(limits.limit(20))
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

    said = read_mono(source) if kind == "tone" else band_limited(source, folder)
    heard = read_mono(out) if kind == "tone" else band_limited(out, folder)
    middle = slice(2 * RATE, 3 * RATE)
    said_db = levels(said[middle], kind, RATE)[0]
    heard_db = levels(heard[middle], kind, RATE)[0]
    print("%s level: %.1f dBFS in, %.1f dBFS out" % ("tone" if kind == "tone" else "4-7 kHz band", said_db, heard_db))
    blocks = levels(heard, kind)
    floor = said_db - ONSET_BELOW_INPUT_DB
    onset = next((i for i in range(len(blocks) - SUSTAIN_BLOCKS)
                  if all(level >= floor for level in blocks[i:i + SUSTAIN_BLOCKS])), None)
    if onset is None:
        problems.append("the signal does not reach %.1f dBFS in out.wav" % floor)
    else:
        delay_ms = onset * 10
        print("mouth-to-ear delay: %d ms" % delay_ms)
        if not 20 <= delay_ms <= 300:
            problems.append("mouth-to-ear delay %d ms" % delay_ms)
    if heard_db < said_db - HOLD_BELOW_INPUT_DB:
        problems.append("the middle of the run is at %.1f dBFS for %.1f dBFS in" % (heard_db, said_db))
    if kind == "tone" and goertzel(heard[middle], TONE_HZ) < 100 * goertzel(heard[middle], TONE_HZ + 500):
        problems.append("the tone does not hold in the middle of the run")

    if impairment:
        # The tool did what it was asked, and B's statistics saw the delay vary.
        done = re.search(r"impairment: (\d+) packets, (\d+) lost, (\d+) duplicated", run.stdout)
        jitter = re.search(r"jitter (\d+) samples", run.stdout)
        asked = dict(zip(impairment[::2], impairment[1::2]))
        if not done or int(done.group(1)) < 200:
            problems.append("the impairment saw no stream")
        else:
            for option, count in (("--loss", done.group(2)), ("--duplicates", done.group(3))):
                if float(asked.get(option, 0)) > 0 and int(count) == 0:
                    problems.append("%s %s changed nothing" % (option, asked[option]))
        if int(asked.get("--jitter", 0)) >= 20 and int(jitter.group(1)) < int(asked["--jitter"]) * 8 // 6:
            problems.append("jitter of %s samples for up to %s ms of extra delay" % (jitter.group(1),
                                                                                     asked["--jitter"]))
    if pcap:
        ports = re.search(r"channel A on udp (\d+), channel B on udp (\d+)", run.stdout)
        port_a, port_b = int(ports.group(1)), int(ports.group(2))
        check_capture(own_traffic(pcap, port_a, port_b, folder), port_a, port_b, codec, problems)
    else:
        print("no capture on lo for this user: RTP and RTCP not checked")
    print("\n".join(problems) if problems else "voice_loop: all checks hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
