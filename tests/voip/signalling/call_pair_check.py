#!/usr/bin/env python3
"""Runs call_pair as a user would and checks what the two sides exchanged.

usage: call_pair_check.py CALL_PAIR WORK_DIR SERVERS_DIR

1. Direct call on loopback (with a packet capture when tshark can capture
   here): both sides report voice and video over UDP (2), the RTCP APP hello
   is answered, every text is JSON, the first text's keys and the user-agent
   keys are the expected ones, no text names a codec this side does not
   offer, the 32nd text of side B carries only the state, each speaker file
   holds the other side's tone, and the capture shows voice and video (120)
   both ways.
2. Relay only through the test relay: both report relayed (4).
3. With a STUN server: the texts carry a "stun" candidate.
Every run is bounded in time."""
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

CALL_PAIR, WORK, SERVERS = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, SERVERS)
import stun_server  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run_pair(name, *args, seconds):
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    done = subprocess.run([CALL_PAIR, "--seconds", str(seconds), "--dir", folder, *args],
                          capture_output=True, text=True, timeout=limits.limit(seconds + 90))
    results = {}
    for line in done.stdout.splitlines():
        if line.startswith('{"side"'):
            result = json.loads(line)
            results[result["side"]] = result
    print(name, done.returncode, results)
    if len(results) != 2:
        print(done.stdout[-3000:], done.stderr[-3000:])
    return folder, results


def texts(folder, side):
    with open(os.path.join(folder, "texts-%s.txt" % side), encoding="utf-8") as f:
        return [line for line in f.read().split("\n") if line]


def tone_power(path, hz):
    """Mean Goertzel power at `hz` over the middle second of a WAV."""
    with wave.open(path) as w:
        rate, count, channels = w.getframerate(), w.getnframes(), w.getnchannels()
        samples = struct.unpack("<%dh" % (count * channels), w.readframes(count))[::channels]
    middle = samples[len(samples) // 2:len(samples) // 2 + rate]
    k = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for x in middle:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(1, len(middle))


def start_capture(path):
    """tshark on the loopback interface, or None when it cannot capture here.
    Its file appears before it captures: wait for its own word that it does,
    which on a busy machine may take many seconds. It stops when the call is
    over, however late that is (its own limit only guards a lost run)."""
    if not shutil.which("tshark"):
        return None
    log = open(path + ".log", "w+")
    capture = subprocess.Popen(["tshark", "-i", "lo", "-f", "udp", "-w", path, "-a", "duration:600"],
                               stdout=subprocess.DEVNULL, stderr=log)
    for _ in range(600):  # up to 60 s
        time.sleep(0.1)
        log.seek(0)
        if "Capturing on" in log.read():
            return capture
        if capture.poll() is not None:
            break
    if capture.poll() is None:
        capture.kill()
        capture.wait(limits.limit(10))
    log.seek(0)
    print("tshark cannot capture here:", log.read()[-500:])
    return None


def rtp_streams(path):
    out = subprocess.run(["tshark", "-r", path, "--enable-heuristic", "rtp_udp", "-q", "-z", "rtp,streams"],
                         capture_output=True, text=True, timeout=limits.limit(120)).stdout
    streams = []
    for line in out.splitlines():
        words = line.split()
        if len(words) > 7 and words[2].count(".") == 3 and words[7].startswith("RTPType-"):
            streams.append(((words[2], words[3]), (words[4], words[5]), words[7][len("RTPType-"):], int(words[8])))
    return out, streams


# 1. Direct, with the capture.
pcap = os.path.join(WORK, "direct.pcap")
os.makedirs(WORK, exist_ok=True)
capture = start_capture(pcap)
folder, results = run_pair("direct", "--voice-switches", "34", seconds=12)
if capture:
    time.sleep(1)
    capture.send_signal(signal.SIGINT)
    capture.wait(timeout=limits.limit(30))
for side in "AB":
    check(results.get(side, {}).get("audio") == 2, "direct: side %s audio state 2" % side)
    check(results.get(side, {}).get("video") == 2, "direct: side %s video state 2" % side)
    check(results.get(side, {}).get("frames_in", 0) > 0, "direct: side %s renders the peer's video" % side)
check(results.get("B", {}).get("hellos", 0) >= 1 and results.get("A", {}).get("answers", 0) >= 1,
      "direct: the RTCP APP hello is answered")
for side in "AB":
    sent = texts(folder, side)
    check(len(sent) >= 1, "direct: side %s sent texts" % side)
    for text in sent:
        tool = subprocess.run([sys.executable, "-m", "json.tool"], input=text, capture_output=True, text=True)
        check(tool.returncode == 0, "direct: side %s text is JSON: %s" % (side, text[:80]))
        check("isac" not in text and "ilbc" not in text, "direct: no isac or ilbc in %s" % text[:80])
    # A switch of the sending state right after the start may go out before
    # the transport found its first candidates: the first text with
    # candidates then still carries the full information.
    first = json.loads(sent[0])
    check(sorted(set(first) - {"candidate"}) == ["audio", "useragent", "video"], "direct: first keys %s" % sorted(first))
    first = next((json.loads(t) for t in sent if "candidate" in json.loads(t)), {})
    check(sorted(first) == ["audio", "candidate", "useragent", "video"],
          "direct: first keys with candidates %s" % sorted(first))
    check(sorted(first.get("useragent", {})) == ["caps", "state", "ua_ver", "voip_ver"],
          "direct: useragent keys %s" % sorted(first.get("useragent", {})))
sentB = texts(folder, "B")
check(len(sentB) >= 32, "direct: side B sent 32 texts (%d)" % len(sentB))
if len(sentB) >= 32:
    late = json.loads(sentB[31])
    check(set(late) <= {"useragent", "candidate"} and list(late.get("useragent", {})) == ["state"],
          "direct: the 32nd text carries only the state: %s" % sentB[31])
for side, near, far in (("B", 440, 1000), ("A", 1000, 440)):
    speaker = os.path.join(folder, "spk-%s.wav" % side)
    heard, own = tone_power(speaker, near), tone_power(speaker, far)
    check(heard > 1e6 and heard > 100 * own, "direct: speaker %s holds the far tone (%.3g vs %.3g)" % (side, heard, own))
if capture:
    # Other runs share the loopback interface: look at this call's ports only.
    ports = {}
    for side in "AB":
        for text in texts(folder, side):
            for candidate in json.loads(text).get("candidate", []):
                if candidate.get("type") == "local" and candidate.get("proto") == "udp":
                    ports[(side, candidate["name"])] = candidate["port"]
    out, streams = rtp_streams(pcap)
    print(out)
    for channel, medium in (("audio_rtp", "voice"), ("video_rtp", "video")):
        a, b = ports.get(("A", channel)), ports.get(("B", channel))
        for src, dst, direction in ((a, b, "A to B"), (b, a, "B to A")):
            found = [s for s in streams if s[0][1] == src and s[1][1] == dst and s[3] > 50]
            check(found and (medium == "voice" or found[0][2] == "120"),
                  "direct: %s %s in the capture (%s)" % (medium, direction, found))
else:
    print("NOTE: no packet capture on this machine; the RTP streams were not checked")

# 2. Relay only.
relay = subprocess.Popen([sys.executable, os.path.join(SERVERS, "relay_server.py"), "--max-seconds", "120"],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
port = json.loads(relay.stdout.readline())["port"]
try:
    folder, results = run_pair("relayed", "--relay", "127.0.0.1:%d" % port, "--relay-only", seconds=8)
    for side in "AB":
        check(results.get(side, {}).get("audio") == 4, "relayed: side %s audio state 4" % side)
        check(results.get(side, {}).get("video") == 4, "relayed: side %s video state 4" % side)
finally:
    relay.stdin.close()
    relay.wait(timeout=limits.limit(30))

# 3. STUN server beside the local candidates.
stun, stun_port = stun_server.start(os.path.join(WORK, "stun"))
if stun:
    try:
        folder, results = run_pair("stun", "--stun", "127.0.0.1:%d" % stun_port, seconds=5)
        kinds = set()
        for side in "AB":
            for text in texts(folder, side):
                kinds |= {c.get("type") for c in json.loads(text).get("candidate", [])}
        check("stun" in kinds, "stun: a stun candidate among %s" % sorted(kinds))
    finally:
        stun.terminate()
        stun.wait(timeout=limits.limit(30))
else:
    failures.append("turnserver is not installed (scripts/install-deps.sh installs it)")

print("failures:", failures)
sys.exit(1 if failures else 0)
