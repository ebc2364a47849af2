#!/usr/bin/env python3
"""Turns RTP dump files ("#!rtpplay1.0" format) into one pcap file that
packet tools read: each packet becomes an IPv4/UDP datagram from 127.0.0.1,
RTP to the destination port (5004 by default), RTCP to the port above it.
Each input file gets a source port of its own (10000, 10002, ...), so its
packets form a stream of their own. Standard library only."""

import argparse
import struct
import sys

LINE_START = b"#!rtpplay1.0 "
MAX_LINE = 80


def read_dump(path):
    """Yields (seconds, microseconds, is_rtcp, payload) for each packet."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"\n", 0, MAX_LINE + 1)
    if not data.startswith(LINE_START) or end < 0:
        raise ValueError(f"{path}: not an RTP dump")
    at = end + 1
    if len(data) < at + 16:
        return
    start_sec, start_usec = struct.unpack_from(">II", data, at)
    at += 16
    while len(data) - at >= 8:
        length, plen, offset = struct.unpack_from(">HHI", data, at)
        if length < 8 or at + length > len(data):
            break  # a damaged packet ends the stream
        payload = data[at + 8:at + length]
        at += length
        usec = start_usec + (offset % 1000) * 1000
        yield start_sec + offset // 1000 + usec // 1000000, usec % 1000000, plen == 0, payload


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(src_port, dst_port, payload, ident):
    udp = struct.pack(">HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), ident & 0xFFFF, 0, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    ip = ip[:10] + struct.pack(">H", checksum(ip)) + ip[12:]
    ethernet = b"\0" * 12 + b"\x08\x00"
    return ethernet + ip + udp


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("dumps", nargs="+")
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--port", type=int, default=5004, help="RTP destination port (RTCP goes to port + 1)")
    args = parser.parse_args()

    records = []
    for index, path in enumerate(args.dumps):
        src = 10000 + 2 * index
        for sec, usec, rtcp, payload in read_dump(path):
            records.append((sec, usec, src + (1 if rtcp else 0), args.port + (1 if rtcp else 0), payload))
    records.sort(key=lambda r: (r[0], r[1]))
    with open(args.output, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for ident, (sec, usec, src, dst, payload) in enumerate(records):
            packet = frame(src, dst, payload, ident)
            out.write(struct.pack("<IIII", sec, usec, len(packet), len(packet)))
            out.write(packet)
    print(f"{len(records)} packets from {len(args.dumps)} dumps", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
