#!/usr/bin/env python3
"""How far apart the two sides of a call become writable on a host with many
networks of which one works: tools/p2p_pair runs both transports in a network
namespace of its own with a veth carrying the default route and --bridges
bridges whose traffic is lost (it leaves by a bridge nobody answers on), both
gathering as calls do (eight networks each). A's candidates reach B --late
milliseconds after B's reach A, so that A's first checks may find B without
A's credentials (answered 430). Printed per run: when each side's audio_rtp
channel became writable, from the start, and the gap between them; then per
delay the median and the largest gap.

Usage: bench/p2p_networks_bench.py build [--runs N] [--bridges N] [--late MS,MS,...]
(as root, or where user namespaces may make network namespaces)
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "CoreLogic", "Calls"))
import call_end_check  # noqa: E402

LINE = re.compile(r"^([AB]) audio_rtp .* writable after (\d+) ms$", re.M)


def one_run(pair, bridges, late):
    own = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    command = own + ["sh", "-c", call_end_check.one_network_host(bridges), "sh", pair, "--all-networks", "--channel",
                     "audio_rtp", "--late-ms", str(late)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    times = dict((side, int(ms)) for side, ms in LINE.findall(done.stdout))
    if done.returncode != 0 or len(times) != 2:
        raise SystemExit("p2p_pair did not connect (%d): %s%s" % (done.returncode, done.stdout, done.stderr))
    return times["A"], times["B"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bridges", type=int, default=12)
    parser.add_argument("--late", default="0,300,600,1200")
    args = parser.parse_args()
    pair = os.path.abspath(os.path.join(args.build, "tools", "p2p_pair"))
    print("%d bridges lost, one veth; audio_rtp writable (ms from the start)" % args.bridges)
    for late in [int(ms) for ms in args.late.split(",")]:
        gaps = []
        for run in range(args.runs):
            a, b = one_run(pair, args.bridges, late)
            gaps.append(abs(a - b))
            print("A's candidates %4d ms late, run %d: A %5d  B %5d  gap %5d" % (late, run + 1, a, b, gaps[-1]))
        print("A's candidates %4d ms late: gap median %d ms, largest %d ms" % (late, statistics.median(gaps),
                                                                                max(gaps)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
