#!/usr/bin/env python3
"""How fast the headless client honours SIGTERM while messages keep coming:
the test peer floods it with 2,000 messages from one contact at 100 a second
(--rate), the client gets SIGTERM 10 s into the flood (--after), and the time
from the signal to its exit is printed, with what it stored against what it
acknowledged (every acknowledged message must be stored, once).
A second case writes --backlog messages at once and sends SIGTERM at the
first one stored, so the stop comes with a backlog still unread. A third
writes --burst messages from 10 senders at once and sends SIGTERM once every
one is acknowledged, the burst over.

Usage: bench/qeb_incoming_stop.py build/app/zorq [--runs N]
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "CoreLogic"))
import headless_run as run  # noqa: E402

CONTACT = "ivan@zorq.test"


def one_run(zorq, step, after_seconds, burst_over=0):
    with run.scratch_home() as home:
        clist = "crowd" if burst_over else "login"
        server = run.Server(home, ["ack,clist:%s,incoming:%s" % (clist, step)])
        try:
            client = run.Client(zorq, home, server.redirect)
            if not client.wait_for("message on 1_0 from " + ("c" if burst_over else CONTACT)):
                raise SystemExit("no message arrived: " + client.log()[-2000:])
            deadline = time.monotonic() + 60
            while burst_over and len(server.receipts()) < burst_over and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(after_seconds)
            status, stopped = client.stop_timed()
        finally:
            server.close()
        receipts = server.receipts()
        if burst_over:
            return stopped, status, len(receipts), len(receipts), [], []
        archive, history = run.stored_bursts(run.login_folder(home), CONTACT)
        lost = [k for k in receipts if archive.get(k, 0) == 0]
        twice = [k for k, n in list(archive.items()) + list(history.items()) if n > 1]
        return stopped, status, len(receipts), len(archive), lost, twice


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zorq")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--rate", type=float, default=100)
    parser.add_argument("--after", type=float, default=10)
    parser.add_argument("--backlog", type=int, default=100000)
    parser.add_argument("--burst", type=int, default=2000)
    args = parser.parse_args()
    bad = False
    for name, step, after, over in (("flood", "flood:2000:%g" % args.rate, args.after, 0),
                                    ("backlog", "burst:%d" % args.backlog, 0, 0),
                                    ("burst over", "spread:%d:10" % args.burst, 0, args.burst)):
        times = []
        for n in range(args.runs):
            stopped, status, acked, stored, lost, twice = one_run(args.zorq, step, after, over)
            times.append(stopped)
            print("%s run %d: stopped %.3f s after SIGTERM (status %s), %d acknowledged, %d stored, "
                  "%d acknowledged but not stored, %d stored twice" % (name, n + 1, stopped, status, acked, stored,
                                                                      len(lost), len(twice)))
            bad = bad or status != 0 or bool(lost) or bool(twice)
        print("%s: stop time median %.3f s, max %.3f s" % (name, statistics.median(times), max(times)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
