#!/usr/bin/env python3
"""The chat archive's record format read from its description alone: u32 LE
length, binary plist, EE DD FF EE EE DD; a length that does not end at a
separator makes the reader go on after the next separator. Prints, per file
named, a list of [offset, "t" or null] (null for a record that does not parse,
as a deleted one)."""
import json, plistlib, struct, sys
SEP = bytes([0xEE, 0xDD, 0xFF, 0xEE, 0xEE, 0xDD])
def records(path):
    data = open(path, 'rb').read()
    out, pos = [], 0
    while pos + 4 <= len(data):
        (length,) = struct.unpack_from('<I', data, pos)
        end = pos + 4 + length
        if length and end + 6 <= len(data) and data[end:end + 6] == SEP:
            try:
                value = plistlib.loads(data[pos + 4:end])
                text = value.get('t') if isinstance(value, dict) else None
            except Exception:
                text = None
            out.append([pos, text])
            pos = end + 6
            continue
        nxt = data.find(SEP, pos + 4)
        if nxt < 0:
            break
        pos = nxt + 6
    return out
print(json.dumps({path: records(path) for path in sys.argv[1:]}))
