#!/usr/bin/env python3
"""Video both ways through a lossy relay: `call_pair` holds a call whose media
go only through the test relay (`tests/servers/relay_server.py`), which drops
--loss of the datagrams it sends either way and delays the others by
--delay-ms +- --jitter-ms (uniform, so packets overtake each other). Both
sides send the test pattern at 640x480 and 30 fps with the one --codec.

Prints, per codec, run and direction (A->B is A's camera as B sees it):
- sent fps: the frames the sender's encoder made, over the call;
- shown fps: the new pictures the receiver rendered (a picture equal to the
  one before, such as a skipped frame, shows nothing new), from its first
  one to the end;
- frozen s: the time the receiver's picture stood still for 200 ms or more
  (each such gap counted whole, the last picture until the end included);
- first ms: from the call's start to the first picture;
- decode errors: frames the receiver's decoder could not decode;
- keys, key requests, dropped, kbps: key frames the sender made, key frames
  the receiver asked for, frames the sender's rate keeping dropped before
  encoding, and the rate the sender's encoder was last given;
- delay ms: the receiver's video delay at the end (its allowance for jitter,
  decoding and rendering, which lip sync also gives the voice).

usage: bench/video_loss_bench.py BUILD_DIR [--codec VP8 H264] [--runs N] [--seconds S]
       [--loss 0.1] [--delay-ms 100] [--jitter-ms 100] [--seed N] [--keep DIR]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
RELAY = os.path.join(SOURCE, "tests", "servers", "relay_server.py")
FROZEN_MS = 200


def read_frames(path):
    """(start, end, [times of new pictures]) in ms of one side's frame log."""
    start = end = None
    times, last = [], None
    with open(path, encoding="ascii") as f:
        for line in f:
            key, _, value = line.strip().partition(" ")
            if key == "start":
                start = int(value)
            elif key == "end":
                end = int(value)
            elif key and value != last:
                times.append(int(key))
                last = value
    if start is None or end is None:
        raise ValueError("%s: no start or end line" % path)
    return start, end, times


def picture_figures(start, end, times):
    """Shown fps, frozen seconds and the first picture's delay of one receiver."""
    if not times:
        return 0.0, (end - start) / 1000, None
    shown = [t for t in times if t <= end]
    window = max(end - shown[0], 1)
    frozen = 0
    for before, after in zip(shown, shown[1:] + [end]):
        if after - before >= FROZEN_MS:
            frozen += after - before
    return len(shown) * 1000 / window, frozen / 1000, shown[0] - start


def one_run(build, codec, seconds, args, seed, directory):
    relay = subprocess.Popen(
        [sys.executable, RELAY, "--max-seconds", str(seconds + 120), "--loss", str(args.loss),
         "--delay-ms", str(args.delay_ms), "--jitter-ms", str(args.jitter_ms), "--seed", str(seed)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = json.loads(relay.stdout.readline())["port"]
        pair = subprocess.run(
            [os.path.join(build, "tools", "call_pair"), "--seconds", str(seconds), "--dir", directory,
             "--relay", "127.0.0.1:%d" % port, "--relay-only", "--video-codec", codec, "--frame-log"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=seconds + 120)
    finally:
        relay.stdin.close()
        relay.wait(timeout=30)
    results = {}
    for line in pair.stdout.splitlines():
        if line.startswith("{"):
            result = json.loads(line)
            if "side" in result:
                results[result["side"]] = result
    if set(results) != {"A", "B"}:
        raise RuntimeError("call_pair gave no result for both sides (exit %d): %s" % (pair.returncode, pair.stderr))
    rows = []
    for sender, receiver in (("A", "B"), ("B", "A")):
        s, r = results[sender], results[receiver]
        start, end, times = read_frames(os.path.join(directory, "frames-%s.txt" % receiver))
        shown, frozen, first = picture_figures(start, end, times)
        rows.append({
            "direction": "%s->%s" % (sender, receiver),
            "sent_fps": s["frames_encoded"] / seconds,
            "shown_fps": shown,
            "frozen_s": frozen,
            "first_ms": first,
            "decode_errors": r["decode_errors"],
            "keys": s["key_frames_encoded"],
            "key_requests": r["key_requests_sent"],
            "dropped": s["frames_dropped"],
            "kbps": s["send_kbps"],
            "delay_ms": r["video_delay_ms"],
        })
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--codec", nargs="+", default=["VP8", "H264"], choices=["VP8", "H264"])
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--loss", type=float, default=0.10)
    parser.add_argument("--delay-ms", type=float, default=100)
    parser.add_argument("--jitter-ms", type=float, default=100)
    parser.add_argument("--seed", type=int, default=1, help="the first run's relay seed; each run adds one")
    parser.add_argument("--keep", help="keep each run's call_pair folder under this one")
    args = parser.parse_args()
    if not os.access(os.path.join(args.build, "tools", "call_pair"), os.X_OK):
        sys.exit("video_loss_bench: no %s/tools/call_pair; build it first" % args.build)

    print("load %.2f; loss %.0f %%, delay %g +- %g ms, %d s a call" % (
        os.getloadavg()[0], args.loss * 100, args.delay_ms, args.jitter_ms, args.seconds))
    header = "%-5s %3s %-5s %8s %9s %8s %8s %6s %5s %6s %7s %5s %8s" % (
        "codec", "run", "way", "sent fps", "shown fps", "frozen s", "first ms", "decerr", "keys", "keyreq",
        "dropped", "kbps", "delay ms")
    print(header)
    failed = False
    for codec in args.codec:
        for run in range(args.runs):
            directory = tempfile.mkdtemp(prefix="video_loss_")
            try:
                rows = one_run(args.build, codec, args.seconds, args, args.seed + run, directory)
            except (RuntimeError, ValueError, subprocess.TimeoutExpired) as error:
                print("%-5s %3d failed: %s" % (codec, run + 1, error))
                failed = True
                rows = []
            for row in rows:
                print("%-5s %3d %-5s %8.1f %9.1f %8.1f %8s %6d %5d %6d %7d %5d %8d" % (
                    codec, run + 1, row["direction"], row["sent_fps"], row["shown_fps"], row["frozen_s"],
                    "-" if row["first_ms"] is None else row["first_ms"], row["decode_errors"], row["keys"],
                    row["key_requests"], row["dropped"], row["kbps"], row["delay_ms"]))
            sys.stdout.flush()
            if args.keep:
                target = os.path.join(args.keep, "%s-%d" % (codec, run + 1))
                shutil.rmtree(target, ignore_errors=True)
                shutil.copytree(directory, target)
            shutil.rmtree(directory, ignore_errors=True)
    print("load %.2f" % os.getloadavg()[0])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
