#!/usr/bin/env python3
"""End-to-end check of two call transports on loopback (build/tools/transport_pair):
numbered RTP both ways with side A's logs and dumps from the VoIP params file,
the dumps read by tshark after rtpdump2pcap.py, their playback (the earlier of
two recordings, same sequence, aimed at the recorded spacing), and the statistics monitor
read with socat. Parts whose outside tool is missing are skipped with a note."""

import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
import limits  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
PACKETS = 300
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(args, env, timeout=limits.limit(120), cwd=None):
    return subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=timeout)


def params(home, value):
    with open(os.path.join(home, "Documents", "voip.tolvane.txt"), "w") as f:
        json.dump(value, f)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    tool = sys.argv[1]
    tools = os.path.join(ROOT, "tests", "tools")
    work = tempfile.mkdtemp(prefix="transport_pair_")
    try:
        home = os.path.join(work, "home")
        logs = os.path.join(work, "logs")
        os.makedirs(os.path.join(home, "Documents"))
        os.makedirs(logs)
        env = dict(os.environ, HOME=home)

        # Both ways on the two RTP channels, side A recording.
        params(home, {"rtpDumpMode": 1, "logMode": 1, "logPath": logs})
        result = run([tool, "--packets", str(PACKETS), "--interval-ms", "20"], env)
        print(result.stdout + result.stderr)
        check(result.returncode == 0, "transport_pair ran")
        lines = re.findall(r"^(A->B|B->A) (\w+)\s+sent (\d+) received (\d+) lost (\d+)", result.stdout, re.M)
        check(len(lines) == 4 and all(l[2] == l[3] == str(PACKETS) and l[4] == "0" for l in lines),
              "every packet arrived, both ways, on audio_rtp and video_rtp")
        files = sorted(os.listdir(logs))
        dumps = [f for f in files if f.endswith(".rtp")]
        logfiles = [f for f in files if f.endswith(".log")]
        check(len(dumps) == 6 and len(logfiles) == 2, f"six dumps and two logs: {files}")
        check(all(stat.S_IMODE(os.stat(os.path.join(logs, f)).st_mode) == 0o600 for f in files),
              "dumps and logs are the user's alone")

        pcap = os.path.join(work, "a.pcap")
        result = run([sys.executable, os.path.join(tools, "rtpdump2pcap.py"), "-o", pcap]
                     + [os.path.join(logs, f) for f in dumps], env)
        check(result.returncode == 0, "rtpdump2pcap.py")
        if shutil.which("tshark"):
            result = run(["tshark", "-r", pcap, "-d", "udp.port==5004,rtp", "-q", "-z", "rtp,streams"], env)
            rows = re.findall(r"0x([0-9A-F]{8})\s+\S+\s+(\d+)\s+(-?\d+) \(", result.stdout)
            print(result.stdout)
            check(len(rows) == 6 and all(int(r[1]) == PACKETS and r[2] == "0" for r in rows),
                  "tshark lists six streams, each whole with 0 lost")
        else:
            print("skip: tshark is not installed")

        # Playback: the earlier of two recordings, as recorded.
        play = os.path.join(work, "play")
        os.makedirs(play)
        stamp = dumps[0][:16]
        for f in dumps:
            if f.endswith("_out.rtp"):
                shutil.copy(os.path.join(logs, f), os.path.join(play, f))
                later = os.path.join(play, "2099.01.01_00.00" + f[16:])
                with open(os.path.join(logs, f), "rb") as src, open(later, "wb") as dst:
                    dst.write(src.read(39 + 16 * 200))  # a different, shorter recording
        params(home, {"rtpDumpMode": 3})
        result = run([tool, "--playback", play, "--timeout-ms", "30000"], env)
        print(result.stdout + result.stderr)
        check(result.returncode == 0 and f"playing {stamp}_audio_out.rtp" in result.stdout,
              "playback chose the earlier recording")
        played = re.findall(r"^(\w+)\s+recorded (\d+) delivered (\d+) same sequence (\w+) aimed off (\d+) early (\d+)",
                            result.stdout, re.M)
        check(len(played) == 2 and all(p[1] == p[2] == str(PACKETS) and p[3] == "yes" for p in played),
              "playback delivered the recorded sequence")
        # What the playback aims at, not when a loaded machine let it run (that is transport_bench's).
        check(len(played) == 2 and all(p[4] == "0" and p[5] == "0" for p in played),
              "playback aimed every packet at its recorded spacing and delivered none early")

        # Statistics: the monitor's reports through socat.
        port = free_port()
        params(home, {})
        transport = subprocess.Popen([tool, "--stats", "--channel", "audio_rtp", "--monitor", f"127.0.0.1:{port}",
                                      "--packets", "100", "--hold-ms", "2500"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        reader = [sys.executable, os.path.join(tools, "read_monitor.py"), "--count", "15", "--seconds", "8"]
        if shutil.which("socat"):
            socat = subprocess.Popen(["socat", "-u", f"TCP:127.0.0.1:{port},retry=20,interval=0.1", "-"],
                                     stdout=subprocess.PIPE)
            decoded = subprocess.run(reader, stdin=socat.stdout, capture_output=True, text=True,
                                     timeout=limits.limit(30))
            socat.kill()
            socat.wait()
        else:
            print("skip: socat is not installed; reading the monitor directly")
            decoded = subprocess.run(reader + ["--connect", f"127.0.0.1:{port}"], capture_output=True, text=True,
                                     timeout=limits.limit(30))
        out, _ = transport.communicate(timeout=limits.limit(60))
        print(out)
        reports = [json.loads(line) for line in decoded.stdout.splitlines() if line.startswith("{")]
        rates = [r for r in reports if r["kind"] == "rate"]
        routes = [r for r in reports if r["kind"] == "route"]
        check(rates and all(r["size"] == 121 and r["channels"][0]["name"] == "audio_rtp" for r in rates),
              f"rate reports of 121 bytes for audio_rtp ({len(rates)})")
        check(any(r["channels"][0]["outAllPackets"] > 0 for r in rates), "the meters count the packets sent")
        check(routes and routes[0]["channels"][0]["local"]["address"].startswith("127.0.0.1:"),
              f"route reports name the loopback route ({len(routes)})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{0 if failures else 1} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
