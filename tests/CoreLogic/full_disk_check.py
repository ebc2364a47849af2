#!/usr/bin/env python3
"""The headless client's data on a small file system that fills up during a
burst of 500 messages: the account says why it stops taking messages, signs
out, and once room is made signs in again by itself; the test peer delivers
again what was not acknowledged, and every message of the burst ends up in
the contact's archive exactly once, each acknowledged.

Usage: full_disk_check.py ZORQ
Exit status 77 where no file system can be mounted (not root), 1 on a problem.
"""
import os
import subprocess
import sys

import headless_run as run

BURST = 500
CONTACT = "ivan@zorq.test"
# Room left for the burst: less than its messages take in the journal.
ROOM = 24 * 1024


def check(zorq, home, data, problems):
    trigger = os.path.join(home, "go")
    filler = os.path.join(data, "filler")
    server = run.Server(home, ["ack,clist:login,await:%s,incoming:burst:%d" % (trigger, BURST),
                               "ack,clist:login,incoming:redeliver"])
    try:
        client = run.Client(zorq, home, server.redirect)
        if not client.wait_for("contact list of 1_0: 6 groups"):
            problems.append("no sign-in: " + client.log()[-2000:])
            client.stop_timed()
            return
        free = os.statvfs(data)
        with open(filler, "wb") as f:
            f.write(b"\0" * max(0, free.f_bavail * free.f_frsize - ROOM))
        open(trigger, "w").close()
        said = client.wait_for("connection error on 1_0: Incoming messages could not be saved", seconds=60)
        lines = [line for line in client.log().splitlines() if "connection error on 1_0" in line]
        if not said or "signs in again by itself once they can be saved" not in lines[0]:
            problems.append("the error does not say the account signs in again: %r" % lines)
        os.unlink(filler)
        if not server.wait_for("redeliver_done", seconds=60):
            problems.append("no new sign-in once the disk had room: " + client.log()[-3000:])
        status, _ = client.stop_timed()
        if status != 0:
            problems.append("exit status %s" % status)
    finally:
        server.close()
    missing, twice, unacknowledged, _, _ = run.burst_outcome(server, run.login_folder(home), CONTACT, BURST)
    print("full disk: %d of %d stored, %d twice, %d not acknowledged; error shown: %s" % (
        BURST - len(missing), BURST, len(twice), len(unacknowledged), lines[:1]))
    if missing or twice or unacknowledged:
        problems.append("stored: %d missing, %d twice; %d not acknowledged" % (len(missing), len(twice),
                                                                            len(unacknowledged)))


def main():
    zorq = sys.argv[1]
    problems = []
    with run.scratch_home() as home:
        data = os.path.join(home, "data")
        os.makedirs(data)
        if subprocess.call(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", data],
                           stderr=subprocess.DEVNULL) != 0:
            print("full disk: no file system can be mounted here; skipped")
            return 77
        try:
            check(zorq, home, data, problems)
        finally:
            subprocess.call(["umount", "-l", data])
    for p in problems:
        print("PROBLEM: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
