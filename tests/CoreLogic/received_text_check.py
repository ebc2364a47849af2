#!/usr/bin/env python3
"""Received texts that do not decode, and connection packets cut short, through
the headless client (build/app/zorq) against both test peers:

- own service: chat messages in code page 1251 holding 0x98 (which the code
  page leaves undefined), an offline message holding it, a contact list whose
  client name holds it and whose nickname, like a micro-post, is UTF-16LE of
  an odd length are acknowledged and stored with what they say: U+FFFD for
  each such 0x98 and the rest of the text (the whole characters of the odd
  UTF-16LE), each named once in the log;
- a LOGOUT and a CONNECTION_PARAMS cut to three bytes are refused with a log
  line: no error is shown, the session goes on (a later message arrives on it)
  and no new connection is made; the cut LOGOUT's first byte is the
  double-login bit, so neither reading of it as a logout goes unseen;
- second service: a list nickname of malformed UTF-8 is stored with U+FFFD,
  one log line.

Usage: received_text_check.py ZORQ
It prints what it found and each problem (headless_run.run_check).
"""
import os
import plistlib
import signal
import struct
import sys

import headless_run as run
from headless_run import lps, packet_step

IVAN = "ivan@zorq.test"
SCREEN_NAME = "123456789"
MESSAGE_ACK, LOGOUT, CONNECTION_PARAMS, OFFLINE_MESSAGE_ACK, BLOG_STATUS = 0x1009, 0x1013, 0x1014, 0x101D, 0x1063
MESSAGE_RECV, DELETE_OFFLINE_MESSAGE = 0x1011, 0x101E
R = "\ufffd"
# The bytes of each chat message's text (code page 1251) and what must be stored.
TEXTS = [("c098c1", "А%sБ" % R), ("98", R), ("c0983d98c1", "А%s=%sБ" % (R, R)), ("ff98ff", "я%sя" % R)]
OFFLINE_TEXT = b"\xc0\x98\xc1 offline"
OFFLINE = b"From: ivan@zorq.test\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n" + OFFLINE_TEXT + b"\r\n"
POST = "Пост".encode("utf-16-le") + b"!"
AFTER = "still here"


def chat(msg_id, text, flags=0x200000):
    return packet_step(MESSAGE_ACK, struct.pack("<II", msg_id, flags) + lps(IVAN.encode()) + lps(text) + lps(b""))


def session_script():
    steps = ["ack", "clist:malformed"]
    steps += [chat(k + 1, bytes.fromhex(hexed)) for k, (hexed, _) in enumerate(TEXTS)]
    steps.append(packet_step(OFFLINE_MESSAGE_ACK, struct.pack("<II", 7, 8) + lps(OFFLINE)))
    post = struct.pack("<I", 1) + lps(IVAN.encode()) + struct.pack("<III", 0x1F2, 0, 1300000000) + lps(POST) + lps(b"")
    steps.append(packet_step(BLOG_STATUS, post))
    steps.append(packet_step(LOGOUT, b"\x10\x00\x00"))
    steps.append(packet_step(CONNECTION_PARAMS, b"\x0a\x00\x00"))
    steps.append(chat(len(TEXTS) + 1, AFTER.encode("utf-16-le"), flags=0))
    return ",".join(steps)


def count_lines(log, text):
    """The log's lines that end with the text."""
    return sum(1 for line in log.splitlines() if line.endswith(text))


def check_own_service(home, vesk, client, log, problems):
    folder = run.login_folder(home)
    stored = run.archive_texts(folder, IVAN)
    want = [text for _, text in TEXTS] + ["А%sБ offline" % R, "Пост", AFTER]
    print("own service: stored %r" % stored)
    if stored != want:
        problems.append("own service: %r stored instead of %r" % (stored, want))
    receipts = client_receipts(vesk)
    if receipts != list(range(1, len(TEXTS) + 2)):
        problems.append("own service: receipts for %r" % receipts)
    if not vesk.count("packet") or not any(e.get("type") == DELETE_OFFLINE_MESSAGE for e in vesk.events()):
        problems.append("own service: the offline message was not deleted")
    faults = ["own-service message from %s: %d bytes of malformed code page 1251, %d replaced with U+FFFD"
              % (IVAN, len(bytes.fromhex(hexed)), hexed.count("98")) for hexed, _ in TEXTS]
    faults.append("own-service offline message from %s: text: %d bytes of malformed code page 1251, "
                  "1 replaced with U+FFFD" % (IVAN, len(OFFLINE_TEXT)))
    faults.append("own-service nickname of %s: 9 bytes of malformed UTF-16LE, odd last byte dropped" % IVAN)
    faults.append("own-service client name of %s: 9 bytes of malformed code page 1251, 1 replaced with U+FFFD" % IVAN)
    faults.append("own-service micro-post of %s: 9 bytes of malformed UTF-16LE, odd last byte dropped" % IVAN)
    for fault in set(faults):
        if count_lines(log, fault) != faults.count(fault):
            problems.append("own service: %d log lines %r" % (count_lines(log, fault), fault))
    ivan = stored_contacts(folder).get(IVAN, {})
    print("own service: ivan listed as %r with client %r" % (ivan.get("n"), ivan.get("a")))
    if ivan.get("n") != "Иван" or ivan.get("a") != "mac %s 1.0" % R:
        problems.append("own service: ivan listed as %r, client %r" % (ivan.get("n"), ivan.get("a")))


def stored_contacts(folder):
    try:
        with open(os.path.join(folder, "clist.plist"), "rb") as f:
            return {c.get("e"): c for c in plistlib.load(f).get("contacts", [])}
    except FileNotFoundError:
        return {}


def client_receipts(vesk):
    return sorted(e["fields"]["msg_id"] for e in vesk.events()
                  if e.get("event") == "packet" and e.get("type") == MESSAGE_RECV)


def check_cut_packets(vesk, client, log, problems):
    refused = [line for line in log.splitlines() if "damaged; dropped" in line]
    print("cut packets: %s" % refused)
    for what, msg_type in (("logout", LOGOUT), ("connection parameters", CONNECTION_PARAMS)):
        line = "%s (packet 0x%x, 3 bytes) damaged; dropped" % (what, msg_type)
        if count_lines(log, line) != 1:
            problems.append("cut packets: %d log lines %r" % (count_lines(log, line), line))
    errors = [line for line in client.log().splitlines() if "connection error on 1_0" in line]
    connections = vesk.count("connect")
    if errors or connections != 1:
        problems.append("cut packets: errors %r, %d connections to the server" % (errors, connections))


def check_second_service(home, log, problems):
    nick = stored_contacts(run.login_folder(home, SCREEN_NAME)).get("111", {}).get("n")
    print("second service: 111 listed as %r" % nick)
    if nick != "Ann%s" % R:
        problems.append("second service: 111 listed as %r" % nick)
    fault = "second-service nickname of 111: 4 bytes of malformed UTF-8, 1 replaced with U+FFFD"
    if count_lines(log, fault) != 1:
        problems.append("second service: %d log lines %r" % (count_lines(log, fault), fault))


def check(zorq, home, problems):
    listing = run.second_service_list(home, [{"name": "Friends", "gid": 7, "iid": 0, "type": 1},
                                             {"name": "111", "gid": 7, "iid": 101, "type": 0, "nick_hex": "416e6ec3"}])
    vesk = run.Server(home, [session_script()])
    oscar = run.OscarServer(home, ["setup,list:%s" % listing], screen_name=SCREEN_NAME)
    client = run.Client(zorq, home, vesk.redirect, extra=oscar.client_args, env_extra=oscar.client_env)
    # The four texts, the offline message, the micro-post and the message after the cut packets.
    arrived = client.wait_for("contact list of 2_1: 1 groups") and client.wait_count(
        "message on 1_0 from %s" % IVAN, len(TEXTS) + 3)
    client.signal(signal.SIGTERM)
    status = client.wait(60)
    vesk.close()
    oscar.close()
    log = run.log_file_text(home)
    if not arrived or status != 0:
        problems.append("not everything arrived, or the client failed (status %s)" % status)
    check_own_service(home, vesk, client, log, problems)
    check_cut_packets(vesk, client, log, problems)
    check_second_service(home, log, problems)


if __name__ == "__main__":
    sys.exit(run.run_check(check))
