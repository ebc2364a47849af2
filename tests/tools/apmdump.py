#!/usr/bin/env python3
"""Lists the records of an audio-processing debug recording, one line each:
DeviceId (the hardware model), Init (rates and channel counts), Stream (analog
level, drift, delay and the captured frame before and after processing) and
ReverseStream (the far-end frame), with N, the record's length after its
length field. Every length inside a record is checked against the bytes.
--input, --output and --reverse write the frames of that kind one after the
other as raw 16-bit samples (e.g. for sox -t raw -r 16000 -e signed -b 16 -c 1).
Standard library only. Exit status 1 on a record that does not hold together."""

import argparse
import struct
import sys

NAMES = {1: "Init", 2: "Stream", 3: "ReverseStream", 4: "DeviceId"}


class BadRecord(Exception):
    pass


def ints(body, count, at=0):
    if len(body) < at + 4 * count:
        raise BadRecord(f"{len(body)} bytes hold no {count} integers at {at}")
    return struct.unpack_from(f"<{count}i", body, at)


def prefixed(body, at):
    (length,) = ints(body, 1, at)
    if length < 0 or at + 4 + length > len(body):
        raise BadRecord(f"length {length} at {at} runs past the record's {len(body)} bytes")
    return body[at + 4:at + 4 + length], at + 4 + length


def records(data):
    """(N, type code, body) for every record; BadRecord on a cut one."""
    at = 0
    while at < len(data):
        if at + 8 > len(data):
            raise BadRecord(f"record at {at} is cut")
        n, kind = struct.unpack_from("<Ii", data, at)
        if n < 4 or at + 4 + n > len(data):
            raise BadRecord(f"record at {at}: N = {n} with {len(data) - at - 4} bytes left")
        yield n, kind, data[at + 8:at + 4 + n]
        at += 4 + n


def describe(kind, body, frames):
    if kind == 1:
        if len(body) != 20:
            raise BadRecord(f"Init body of {len(body)} bytes")
        rate, device, inputs, outputs, reverse = ints(body, 5)
        return f"rate={rate} device_rate={device} input_channels={inputs} output_channels={outputs} " \
               f"reverse_channels={reverse}"
    if kind == 2:
        level, drift, delay, in_length, out_length = ints(body, 5)
        if in_length < 0 or out_length < 0 or 20 + in_length + out_length != len(body):
            raise BadRecord(f"Stream lengths {in_length} + {out_length} in a body of {len(body)} bytes")
        frames["input"].append(body[20:20 + in_length])
        frames["output"].append(body[20 + in_length:])
        return f"level={level} drift={drift} delay={delay} L1={in_length} L2={out_length}"
    if kind in (3, 4):
        data, end = prefixed(body, 0)
        if end != len(body):
            raise BadRecord(f"{len(body) - end} bytes after the data")
        if kind == 3:
            frames["reverse"].append(data)
            return f"L={len(data)}"
        return f"L={len(data)} model={data.decode('utf-8', 'replace')!r}"
    return "unknown type"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dump")
    for kind in ("input", "output", "reverse"):
        parser.add_argument(f"--{kind}", metavar="RAW", help=f"write the {kind} frames here")
    args = parser.parse_args()
    with open(args.dump, "rb") as f:
        data = f.read()
    frames = {"input": [], "output": [], "reverse": []}
    try:
        for n, kind, body in records(data):
            print(f"{NAMES.get(kind, kind)} N={n} {describe(kind, body, frames)}")
    except BadRecord as error:
        sys.exit(f"apmdump: {error}")
    for kind, chunks in frames.items():
        path = getattr(args, kind)
        if path:
            with open(path, "wb") as f:
                f.write(b"".join(chunks))


if __name__ == "__main__":
    main()
