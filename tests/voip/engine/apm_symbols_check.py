#!/usr/bin/env python3
"""The audio processing wrapper keeps the processing library's webrtc:: classes
to itself: fails when a webrtc:: symbol is defined both in what the wrapper
exports (nm -DC) and in the voice engine (its archive and the dynamic table of
a program linking it), or when the wrapper loads the library as a shared
object, whose symbols the program's same-named ones would interpose.

usage: apm_symbols_check.py WRAPPER.so ENGINE.a PROGRAM"""
import subprocess
import sys


def defined(*args):
    out = subprocess.run(["nm", "-C", "--defined-only", *args], capture_output=True, text=True, check=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3 and len(parts[1]) == 1:
            names.add(parts[2])
    return names


def main():
    wrapper, engine, program = sys.argv[1:4]
    exported = defined("-D", wrapper)
    own = {n for n in defined(engine) | defined("-D", program) if "webrtc::" in n}
    if not any(n.startswith("voip::AudioProcessor::Create") for n in exported):
        sys.exit(f"{wrapper} does not export its interface")
    if not own:
        sys.exit(f"no webrtc:: symbol found in {engine}: the check would prove nothing")
    clashes = sorted(n for n in exported if "webrtc::" in n and n in own)
    needed = subprocess.run(["readelf", "-d", wrapper], capture_output=True, text=True, check=True).stdout
    problems = [f"defined in both: {n}" for n in clashes]
    if "webrtc_audio_processing" in needed:
        problems.append("the wrapper loads the processing library as a shared object")
    if problems:
        sys.exit("\n".join(problems))
    print(f"{len(exported)} symbols exported by the wrapper, none of {len(own)} webrtc:: symbols of the engine")


if __name__ == "__main__":
    main()
