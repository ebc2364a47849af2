#!/usr/bin/env python3
"""A bounded lossy UDP forwarder on 127.0.0.1 between a sender A and a
receiver B. It listens on two ports: what A sends to the first goes out of
the second to B, what B sends to the second goes out of the first to A; each
side's address is learnt from its first datagram. RTP from A is dropped with
the given probability, each sequence number at most once (so a resent packet
gets through); RTCP passes untouched. It stops after --seconds or
--max-packets, whichever comes first (or on SIGTERM), and prints what it did as one line of
key=value pairs ("dropped_seqs" lists the sequence numbers).

Usage: lossy_forwarder.py [--drop 0.02] [--seed 7] [--seconds 30] [--max-packets 50000]
                          [--skip-payload-type PT] [--ports-file FILE]
The two ports are printed first ("ports fa=... fb=...") and written to
--ports-file when given."""

import argparse
import random
import select
import signal
import socket
import sys
import time


def is_rtcp(packet):
    return len(packet) >= 2 and 192 <= packet[1] <= 223


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--drop", type=float, default=0.02)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--max-packets", type=int, default=50000)
    parser.add_argument("--skip-payload-type", type=int, default=-1,
                        help="never drop RTP of this payload type (e.g. the FEC packets inside RED)")
    parser.add_argument("--ports-file")
    args = parser.parse_args()

    side_a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    side_b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for s in (side_a, side_b):
        s.bind(("127.0.0.1", 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    line = "ports fa=%d fb=%d" % (side_a.getsockname()[1], side_b.getsockname()[1])
    print(line, flush=True)
    if args.ports_file:
        with open(args.ports_file, "w") as f:
            f.write(line + "\n")

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    rng = random.Random(args.seed)
    peer_a = peer_b = None
    forwarded = dropped = packets = 0
    dropped_seqs = []
    ever_dropped = set()
    deadline = time.monotonic() + args.seconds
    while packets < args.max_packets and not stop:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([side_a, side_b], [], [], min(left, 0.2))
        for s in ready:
            data, source = s.recvfrom(65536)
            packets += 1
            if s is side_a:
                peer_a = source
                if peer_b is None:
                    continue  # nowhere to go yet
                if not is_rtcp(data) and len(data) >= 12:
                    seq = int.from_bytes(data[2:4], "big")
                    # The RED block's type sits behind the header and any extension.
                    skip = False
                    if args.skip_payload_type >= 0:
                        at = 12 + 4 * (data[0] & 0x0F)
                        if data[0] & 0x10 and len(data) >= at + 4:
                            at += 4 + 4 * int.from_bytes(data[at + 2:at + 4], "big")
                        skip = len(data) > at and (data[at] & 0x7F) == args.skip_payload_type
                    if not skip and seq not in ever_dropped and rng.random() < args.drop:
                        ever_dropped.add(seq)
                        dropped += 1
                        dropped_seqs.append(seq)
                        continue
                side_b.sendto(data, peer_b)
            else:
                peer_b = source
                if peer_a is None:
                    continue
                side_a.sendto(data, peer_a)
            forwarded += 1
    print("forwarded=%d dropped=%d dropped_seqs=%s" % (forwarded, dropped, ",".join(map(str, dropped_seqs))),
          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
