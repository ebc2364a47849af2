#!/usr/bin/env python3
"""Reads the transport monitor's reports: from a TCP connection
(--connect 127.0.0.1:3300) or from a byte stream on standard input, each
report behind a 2-byte big-endian length. Prints one JSON object per report:
route reports with each channel's local and remote candidate, rate reports
with each channel's twelve meter values and the RTCP part. Standard library
only; stops after --count reports or --seconds."""

import argparse
import json
import socket
import struct
import sys
import time


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("report cut short")
        out = self.data[self.at:self.at + n]
        self.at += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def f32(self):
        return struct.unpack(">f", self.take(4))[0]

    def text(self, size_bytes=1):
        n = self.u8() if size_bytes == 1 else self.u16()
        return self.take(n).decode("utf-8", "replace")


def candidate(r):
    kind, proto, network = r.text(), r.text(), r.text()
    ip = socket.inet_ntoa(r.take(4))
    port = r.u16()
    return {"type": kind, "proto": proto, "network": network, "address": f"{ip}:{port}", "generation": r.u32()}


def decode(report):
    r = Reader(report)
    if r.u8() != 0:
        raise ValueError("report does not start with 0")
    out = {"time": r.u32(), "size": len(report)}
    kind = r.u8()
    count = r.u32()
    channels = []
    if kind == 0:
        out["kind"] = "route"
        for _ in range(count):
            channels.append({"name": r.text(), "local": candidate(r), "remote": candidate(r)})
    elif kind == 1:
        out["kind"] = "rate"
        names = ["outAllRate", "inAllRate", "outAllPackets", "inAllPackets", "outAllBytes", "inAllBytes",
                 "outAdmittedRate", "inAdmittedRate", "outAdmittedPackets", "inAdmittedPackets",
                 "outAdmittedBytes", "inAdmittedBytes"]
        for _ in range(count):
            entry = {"name": r.text(2)}
            for name in names:
                entry[name] = r.f32() if name.endswith("Rate") else r.u32()
            channels.append(entry)
        rtcp = []
        for _ in range(2):
            rtcp.append({"firstValue": r.u16(), "counters": [r.u32() for _ in range(4)]})
        rtcp[1]["rates"] = [r.u32() for _ in range(4)]
        out["rtcp"] = rtcp
    else:
        raise ValueError(f"unknown report kind {kind}")
    out["channels"] = channels
    if r.at != len(report):
        raise ValueError(f"{len(report) - r.at} bytes left over")
    return out


def frames(read, deadline):
    buffer = b""
    while time.monotonic() < deadline:
        chunk = read()
        if not chunk:
            break
        buffer += chunk
        while len(buffer) >= 2 and len(buffer) >= 2 + struct.unpack(">H", buffer[:2])[0]:
            n = struct.unpack(">H", buffer[:2])[0]
            yield buffer[2:2 + n]
            buffer = buffer[2 + n:]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--connect", help="host:port of the monitor (standard input otherwise)")
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    deadline = time.monotonic() + args.seconds
    if args.connect:
        host, port = args.connect.rsplit(":", 1)
        sock = None
        while sock is None and time.monotonic() < deadline:
            try:
                sock = socket.create_connection((host, int(port)), timeout=1)
            except OSError:
                time.sleep(0.1)
        if sock is None:
            print("no monitor", file=sys.stderr)
            return 1
        sock.settimeout(max(0.1, deadline - time.monotonic()))

        def read():
            try:
                return sock.recv(65536)
            except socket.timeout:
                return b""
    else:
        def read():
            return sys.stdin.buffer.read1(65536)
    seen = 0
    for report in frames(read, deadline):
        print(json.dumps(decode(report)), flush=True)
        seen += 1
        if seen >= args.count:
            break
    return 0 if seen else 1


if __name__ == "__main__":
    sys.exit(main())
