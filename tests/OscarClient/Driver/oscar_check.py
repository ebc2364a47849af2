#!/usr/bin/env python3
"""Independent checks of the second-service driver's output, in Python.

  clist FILE          the stored contact list as JSON: groups [id, name], contacts [id, nick, group, auth]
  plist FILE          any stored property list as JSON (a history, say)
  encrypt KEYHEX HEX  Blowfish ECB of whole blocks (no padding)
  complaint KEY BODY  the complaint body ("xml=%XX...") decrypted, unpadded and parsed: its attributes as JSON
"""
import json
import plistlib
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import warnings

warnings.simplefilter("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def cipher(key):
    return Cipher(Blowfish(key), modes.ECB())


def main(args):
    if args[0] in ("clist", "plist"):
        with open(args[1], "rb") as f:
            data = plistlib.load(f)
        print(json.dumps(data, default=str, sort_keys=True))
    elif args[0] == "encrypt":
        e = cipher(bytes.fromhex(args[1])).encryptor()
        print((e.update(bytes.fromhex(args[2])) + e.finalize()).hex())
    elif args[0] == "complaint":
        key = args[1].encode("utf-8")
        body = open(args[2], "rb").read().decode("ascii")
        assert body.startswith("xml="), body[:10]
        raw = urllib.parse.unquote_to_bytes(body[4:])
        d = cipher(key).decryptor()
        plain = d.update(raw) + d.finalize()
        pad = plain[-1]
        n = len(plain)
        while n > 0 and plain[n - 1] == pad:
            n -= 1
        assert pad == plain[n - 1] ^ 0xCC, "padding"
        root = ET.fromstring(plain[:n].decode("utf-8"))
        assert root.tag == "head" and len(root) == 1 and root[0].tag == "message"
        print(json.dumps(root[0].attrib, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1:])
