#!/usr/bin/env python3
"""Log lines that carry a peer's text, through the headless client
(build/app/zorq) against both test peers: an address and a screen name of
20,000 characters, and ones holding a line break followed by what would pass
for a line of the log. Every line of the log file starts with its time stamp
and stays short, every line the client writes to the terminal stays short,
and what the peers sent shows in them bounded and escaped.

- own service: messages whose text holds 0x98 (a log line names whose text
  it was) from the long address and from the one with the line break;
- second service: the long screen name in the list with a nickname of
  malformed UTF-8 (a log line names whose nickname it was), and a message from
  a listed contact whose name holds the line break.

Usage: log_text_check.py ZORQ
It prints what it found and each problem (headless_run.run_check).
"""
import re
import signal
import struct
import sys

import headless_run as run
from headless_run import lps, packet_step

IVAN = "ivan@zorq.test"
SCREEN_NAME = "123456789"
MESSAGE_ACK = 0x1009
FORGED = "[2026-01-01 00:00:00.000]: forged"
LONG = "a" * 19990 + "@zorq.test"
BROKEN = "x\n" + FORGED + "@zorq.test"
LONG_NAME = "1" * 20000
BROKEN_NAME = "ann\n" + FORGED
# The longest line a peer's text may make in the log file: its own words and
# a peer's text or two, each shown at most 64 characters and its length; the
# terminal's lines are cut at 1,024 characters whatever they hold.
MOST = 400
MOST_IN_TERMINAL = 1100
STAMP = re.compile(r"^\[[^\]\n]+\]: ")


def chat(msg_id, sender, text, flags=0x200000):
    return packet_step(MESSAGE_ACK, struct.pack("<II", msg_id, flags) + lps(sender) + lps(text) + lps(b""))


def own_session():
    return ",".join(["ack", "clist:malformed",
                     chat(1, LONG.encode("cp1251"), b"\xc0\x98"),
                     chat(2, BROKEN.encode("cp1251"), b"\xc1\x98"),
                     chat(3, IVAN.encode(), "after".encode("utf-16-le"), flags=0)])


def bos_script(listing):
    return ",".join(["setup", "list:" + listing,
                     "msgfrom:1:%s:from the broken name" % BROKEN_NAME.encode("cp1251").hex()])


def check_lines(what, lines, most, starts, problems):
    print("%s: %d lines, the longest %d characters" % (what, len(lines), max(map(len, lines), default=0)))
    for number, line in enumerate(lines, 1):
        if len(line) > most:
            problems.append("%s: line %d is %d characters long: %r" % (what, number, len(line), line[:120]))
        if not starts(line):
            problems.append("%s: line %d does not start as the client's lines do: %r" % (what, number, line[:120]))


def check(zorq, home, problems):
    listing = run.second_service_list(home, [
        {"name": "Friends", "gid": 7, "iid": 0, "type": 1},
        {"name": LONG_NAME, "gid": 7, "iid": 101, "type": 0, "nick_hex": "416ec3"},
        {"name": BROKEN_NAME, "gid": 7, "iid": 102, "type": 0}])
    vesk = run.Server(home, [own_session()])
    oscar = run.OscarServer(home, [bos_script(listing)], screen_name=SCREEN_NAME)
    client = run.Client(zorq, home, vesk.redirect, extra=oscar.client_args, env_extra=oscar.client_env)
    arrived = client.wait_for("message on 1_0 from %s" % IVAN) and client.wait_for("message on 2_1 from ann")
    client.signal(signal.SIGTERM)
    status = client.wait(60)
    vesk.close()
    oscar.close()
    if not arrived or status != 0:
        problems.append("not everything arrived, or the client failed (status %s)" % status)
    log = run.log_file_text(home)
    check_lines("log file", log.splitlines(), MOST, STAMP.match, problems)
    check_lines("terminal", client.log().splitlines(), MOST_IN_TERMINAL, lambda line: not line.startswith("[2026"),
                problems)
    shown = {
        "the long address": "own-service message from %s…(20000 characters): 2 bytes of malformed code page 1251"
                            % ("a" * 64),
        "the address with a line break": "own-service message from x\\n%s@zorq.test: 2 bytes" % FORGED,
        "the long screen name": "second-service nickname of %s…(20000 characters): 3 bytes of malformed UTF-8"
                                % ("1" * 64),
        "the screen name with a line break": "message on 2_1 from ann\\n%s" % FORGED,
    }
    for what, text in shown.items():
        found = [line for line in log.splitlines() if text in line]
        print("%s: %d line(s) %r" % (what, len(found), found[:1]))
        if len(found) != 1:
            problems.append("%s: %d lines showing %r" % (what, len(found), text))


if __name__ == "__main__":
    sys.exit(run.run_check(check))
