#!/usr/bin/env python3
"""Checks that the object files of each dispatch level use no instruction
beyond that level: the portable and level 0/1 objects nothing past SSE2, the
level 2 objects nothing past SSSE3, the level 3 objects nothing past SSE4.1,
and none of them a VEX- or EVEX-encoded instruction; the level 4 objects no
AVX2 and the level 5 objects nothing past AVX2 (no FMA, no EVEX).

Usage: check_instruction_sets.py LEVEL=OBJ[,OBJ...] ...
with LEVEL one of portable, sse2, ssse3, sse41, avx, avx2. Exits 77 without objdump."""
import re
import shutil
import subprocess
import sys

SSE3 = {"addsubpd", "addsubps", "haddpd", "haddps", "hsubpd", "hsubps", "lddqu", "movddup",
        "movshdup", "movsldup", "fisttp", "fisttps", "fisttpl", "fisttpll", "monitor", "mwait"}
SSSE3 = {"pabsb", "pabsw", "pabsd", "palignr", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd",
         "phsubsw", "pmaddubsw", "pmulhrsw", "pshufb", "psignb", "psignw", "psignd"}
SSE41 = {"blendpd", "blendps", "blendvpd", "blendvps", "dppd", "dpps", "extractps", "insertps",
         "movntdqa", "mpsadbw", "packusdw", "pblendvb", "pblendw", "pcmpeqq", "pextrb", "pextrd",
         "pextrq", "pinsrb", "pinsrd", "pinsrq", "phminposuw", "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw",
         "pminsb", "pminsd", "pminud", "pminuw", "pmuldq", "pmulld", "ptest", "roundpd", "roundps",
         "roundsd", "roundss"} | {f"pmov{s}x{a}" for s in "sz" for a in ("bw", "bd", "bq", "wd", "wq", "dq")}
LATER = {"crc32", "crc32b", "crc32w", "crc32l", "crc32q", "pcmpestri", "pcmpestrm", "pcmpistri",
         "pcmpistrm", "pcmpgtq", "popcnt", "lzcnt", "tzcnt", "andn", "bextr", "blsi", "blsmsk", "blsr",
         "shlx", "shrx", "sarx", "rorx", "pdep", "pext", "mulx", "movbe"}
# AVX2's own mnemonics; its other integer instructions are AVX ones on ymm
# registers. FMA and the bit-manipulation sets come with level 5's processors
# but its objects are not built for them.
AVX2 = {"vpbroadcastb", "vpbroadcastw", "vpbroadcastd", "vpbroadcastq", "vbroadcasti128", "vinserti128",
        "vextracti128", "vperm2i128", "vpermq", "vpermd", "vpermps", "vpermpd", "vpblendd", "vpsllvd",
        "vpsllvq", "vpsrlvd", "vpsrlvq", "vpsravd", "vpmaskmovd", "vpmaskmovq"}
AVX_ON_YMM = {"vptest", "vpermilps", "vpermilpd", "vperm2f128"}
FMA = re.compile(r"^vf(n?m(add|sub)|maddsub|msubadd)")


def evex_encoded(operands):
    return bool(re.search(r"%zmm|%k[0-7]\b|%[xy]mm(1[6-9]|2[0-9]|3[01])\b|\{", operands))


def avx2_encoded(mnemonic, operands):
    if mnemonic in AVX2 or "gather" in mnemonic:
        return True
    if mnemonic in ("vbroadcastss", "vbroadcastsd") and operands.startswith("%xmm"):
        return True
    return mnemonic.startswith("vp") and mnemonic not in AVX_ON_YMM and "%ymm" in operands


BEYOND = {
    "sse2": SSE3 | SSSE3 | SSE41 | LATER,
    "ssse3": SSE41 | LATER,
    "sse4.1": LATER,
}
CEILING = {"portable": "sse2", "sse2": "sse2", "ssse3": "ssse3", "sse41": "sse4.1", "avx": "avx", "avx2": "avx2"}

LINE = re.compile(r"^\s+[0-9a-f]+:\s+(?:(?:rep|repz|repnz|lock|data16|addr32|notrack|bnd)\s+)*([a-z][a-z0-9.]*)\s*(.*)$")


def vex_encoded(mnemonic, operands):
    if mnemonic.startswith("v") and mnemonic not in ("verr", "verw"):
        return True
    return bool(re.search(r"%[yz]mm|%k[0-7]\b", operands))


def check(path, ceiling, objdump):
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                         capture_output=True, text=True).stdout
    problems = []
    function = "?"
    for line in out.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            function = header.group(1)
            continue
        m = LINE.match(line)
        if not m:
            continue
        mnemonic, operands = m.group(1), m.group(2)
        if ceiling in ("avx", "avx2"):
            if evex_encoded(operands) or FMA.match(mnemonic) or mnemonic in LATER:
                problems.append(f"{function}: beyond {ceiling}: {mnemonic} {operands}")
            elif ceiling == "avx" and avx2_encoded(mnemonic, operands):
                problems.append(f"{function}: AVX2 {mnemonic} {operands}")
        elif vex_encoded(mnemonic, operands):
            problems.append(f"{function}: VEX/EVEX {mnemonic} {operands}")
        elif mnemonic in BEYOND[ceiling]:
            problems.append(f"{function}: beyond {ceiling}: {mnemonic} {operands}")
    return problems


def main():
    objdump = shutil.which("objdump")
    if not objdump:
        print("objdump is not installed (Debian package binutils)")
        return 77
    failures = 0
    checked = 0
    for arg in sys.argv[1:]:
        level, _, objects = arg.partition("=")
        ceiling = CEILING[level]
        for path in filter(None, objects.split(",")):
            checked += 1
            problems = check(path, ceiling, objdump)
            for p in problems[:20]:
                print(f"{path}: {p}")
            failures += len(problems)
            print(f"{'FAIL' if problems else 'ok  '} {level:8} (up to {ceiling}) {path}")
    if checked == 0:
        print("no object files given")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
