#!/usr/bin/env python3
"""What the servers keep or the client stores when received data is damaged,
through the headless client (build/app/zorq) against both test peers, in two
runs of the client on one home:

- own service: a chat message and an offline message whose sender address
  holds code page 1251's undefined byte 0x98 are neither acknowledged nor
  deleted, so the server keeps them; delivered again at the next sign-in they
  are known: no second log line, still no receipt or deletion;
- own service: an offline message the server offers again under the id the
  client stored and deleted, its MIME text built anew (another boundary), is
  stored once and deleted again;
- second service (no receipts, nothing kept on the server): messages on
  channels 1, 2 and 4 from such a sender are stored under the name read with
  U+FFFD, one log line each;
- second service: a SNAC cut to five bytes of its header, and one whose
  prefix block's length runs past its frame, are dropped with a log line
  each; the session goes on (no second BOS connection, no error) and the
  messages after them are stored.

Usage: received_data_check.py ZORQ
It prints what it found and each problem (headless_run.run_check).
"""
import os
import signal
import struct
import sys
import time

import headless_run as run
from headless_run import count_lines, lps, packet_step
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import limits  # noqa: E402

IVAN = "ivan@zorq.test"
SCREEN_NAME = "123456789"
FRIEND = "111"
MESSAGE_ACK, MESSAGE_RECV = 0x1009, 0x1011
OFFLINE_MESSAGE_ACK, DELETE_OFFLINE_MESSAGE = 0x101D, 0x101E
UNREADABLE = bytes.fromhex("6998407a2e7275")  # "i", 0x98, "@z.ru"
READ_AS = "i\ufffd@z.ru"
LIVE_ID = 21
UNREADABLE_UIDL = (31, 0x5151)
RESENT_UIDL = (32, 0x5252)


def chat(msg_id, sender, text):
    body = struct.pack("<II", msg_id, 0) + lps(sender) + lps(text.encode("utf-16-le")) + lps(b"")
    return packet_step(MESSAGE_ACK, body)


def offline(uidl, mime):
    return packet_step(OFFLINE_MESSAGE_ACK, struct.pack("<II", *uidl) + lps(mime))


def plain_mime(sender, text):
    return (b"From: " + sender + b"\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n"
            + text.encode("cp1251") + b"\r\n")


def multipart_mime(sender, text, boundary):
    """The server writes the MIME text anew for each delivery: its boundary differs."""
    return (b"From: " + sender + b"\r\nContent-Type: multipart/alternative; boundary=" + boundary + b"\r\n\r\n"
            b"--" + boundary + b"\r\nContent-Type: text/plain; charset=windows-1251\r\n\r\n"
            + text.encode("cp1251") + b"\r\n--" + boundary + b"--\r\n")


def own_session(number):
    """The k-th sign-in: what the server holds for the account, then a message to wait for."""
    return ",".join(["ack", "clist:malformed",
                     chat(LIVE_ID, UNREADABLE, "unreadable sender, live"),
                     offline(UNREADABLE_UIDL, plain_mime(UNREADABLE, "unreadable sender, offline")),
                     offline(RESENT_UIDL, multipart_mime(IVAN.encode(), "offered again", b"b%d" % number)),
                     chat(100 + number, IVAN.encode(), "after %d" % number)])


# SNAC header (family, subtype, flags, request id) cut to five bytes; a
# prefix block announcing 64 bytes where three follow.
CUT_HEADER = bytes.fromhex("0004000700")
CUT_PREFIX = struct.pack(">HHHIH", 4, 7, 0x8000, 0, 64) + b"abc"


def bos_script(listing):
    steps = ["setup", "list:" + listing]
    steps += ["msgfrom:%d:%s:unreadable sender on channel %d" % (channel, UNREADABLE.hex(), channel)
              for channel in (1, 2, 4)]
    steps += ["raw:2:" + CUT_HEADER.hex(), "msg:1:%s:after the cut header" % FRIEND,
              "raw:2:" + CUT_PREFIX.hex(), "msg:1:%s:after the cut prefix" % FRIEND]
    return ",".join(steps)


def packets(server, msg_type):
    return [e for e in server.events() if e.get("event") == "packet" and e.get("type") == msg_type]


def receipts(vesk):
    return sorted(e["fields"]["msg_id"] for e in packets(vesk, MESSAGE_RECV))


def deletions(vesk):
    return [tuple(e["fields"]["uidl"]) for e in packets(vesk, DELETE_OFFLINE_MESSAGE)]


def wait_until(done, seconds=30):
    deadline = limits.deadline(seconds)
    while time.monotonic() < deadline and not done():
        time.sleep(0.05)
    return done()


def one_run(zorq, home, vesk, oscar, number, waits, problems):
    """The client signs in, takes what the servers send and, once the readable
    message is acknowledged and the message offered again deleted, quits."""
    client = run.Client(zorq, home, vesk.redirect, extra=oscar.client_args, env_extra=oscar.client_env)
    arrived = all(client.wait_count(text, count) for text, count in waits)
    answered = wait_until(lambda: 100 + number in receipts(vesk) and deletions(vesk).count(RESENT_UIDL) >= number)
    client.signal(signal.SIGTERM)
    status = client.wait(limits.limit(60))
    if not arrived or not answered or status != 0:
        problems.append("run %d: arrived %s, answered %s, exit status %s" % (number, arrived, answered, status))


def check_own_service(home, vesk, log, problems):
    print("own service: receipts %r, deletions %r" % (receipts(vesk), deletions(vesk)))
    if receipts(vesk) != [101, 102]:
        problems.append("own service: receipts for %r, not for the two readable messages alone" % receipts(vesk))
    if deletions(vesk) != [RESENT_UIDL, RESENT_UIDL]:
        problems.append("own service: deleted %r, not the message offered twice, twice" % deletions(vesk))
    stored = run.archive_texts(run.login_folder(home), IVAN)
    print("own service: stored for %s %r" % (IVAN, stored))
    if stored != ["offered again", "after 1", "after 2"]:
        problems.append("own service: stored %r" % stored)
    for line in ("own-service message without a readable sender (7 bytes); left on the server",
                 "own-service offline message without a readable sender (%d bytes); left on the server"
                 % len(plain_mime(UNREADABLE, "unreadable sender, offline"))):
        if count_lines(log, line) != 1:
            problems.append("own service: %d log lines %r over two sign-ins" % (count_lines(log, line), line))


def check_second_service(home, oscar, log, problems):
    folder = run.login_folder(home, SCREEN_NAME)
    unreadable = run.archive_texts(folder, READ_AS)
    friend = run.archive_texts(folder, FRIEND)
    print("second service: stored for %r %r, for %s %r" % (READ_AS, unreadable, FRIEND, friend))
    if unreadable != ["unreadable sender on channel %d" % channel for channel in (1, 2, 4)]:
        problems.append("second service: stored for %r: %r" % (READ_AS, unreadable))
    if friend != ["after the cut header", "after the cut prefix"]:
        problems.append("second service: stored for %s: %r" % (FRIEND, friend))
    for channel in (1, 2, 4):
        line = ("second-service message on channel %d from %s: sender 7 bytes of malformed code page 1251, "
                "1 replaced with U+FFFD" % (channel, READ_AS))
        if count_lines(log, line) != 1:
            problems.append("second service: %d log lines %r" % (count_lines(log, line), line))
    for line in ("second-service SNAC (5 bytes) damaged; dropped",
                 "second-service SNAC 0x0407 (%d bytes) damaged; dropped" % len(CUT_PREFIX)):
        if count_lines(log, line) != 1:
            problems.append("second service: %d log lines %r" % (count_lines(log, line), line))
    bos = [e for e in oscar.events("connect") if e.get("kind") == "bos"]
    if len(bos) != 2:
        problems.append("second service: %d BOS connections over two runs, not one each" % len(bos))


def check(zorq, home, problems):
    listing = run.second_service_list(home, [{"name": "Friends", "gid": 7, "iid": 0, "type": 1},
                                             {"name": FRIEND, "gid": 7, "iid": 101, "type": 0}])
    vesk = run.Server(home, [own_session(1), own_session(2)])
    oscar = run.OscarServer(home, [bos_script(listing), "setup"], screen_name=SCREEN_NAME)
    own = "message on 1_0 from %s" % IVAN
    one_run(zorq, home, vesk, oscar, 1, [(own, 2), ("message on 2_1 from %s" % FRIEND, 2)], problems)
    # The second sign-in: the same messages offered again.
    one_run(zorq, home, vesk, oscar, 2, [(own, 1)], problems)
    vesk.close()
    oscar.close()
    log = run.log_file_text(home)
    check_own_service(home, vesk, log, problems)
    check_second_service(home, oscar, log, problems)


if __name__ == "__main__":
    sys.exit(run.run_check(check))
