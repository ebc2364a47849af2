#!/usr/bin/env python3
"""Kills the headless client with SIGKILL at a random point of a burst of
4,000 messages, starts it again, lets the test peer deliver again whatever
was not acknowledged, and stops it; then every message of the burst must be
in the contact's archive exactly once, and in its history at most once.

Usage: crash_check.py ZORQ [--runs N] [--seed S]
Prints one line per run; exit status 1 when a run went wrong.
"""
import argparse
import random
import signal
import sys
import time

import headless_run as run

BURST = 4000
CONTACT = "ivan@zorq.test"


def one_run(zorq, rng):
    problems = []
    with run.scratch_home() as home:
        server = run.Server(home, ["ack,clist:login,incoming:burst:%d" % BURST, "ack,clist:login,incoming:redeliver"])
        try:
            first = run.Client(zorq, home, server.redirect)
            if not first.wait_for("message on 1_0 from " + CONTACT):
                first.signal(signal.SIGKILL)
                first.wait()
                return ["no message arrived: " + first.log()[-2000:]], 0
            # Anywhere from the first stored batch to well after the last.
            delay = rng.uniform(0.0, 1.5)
            time.sleep(delay)
            first.signal(signal.SIGKILL)
            first.wait()
            acknowledged_before = len(server.receipts())

            second = run.Client(zorq, home, server.redirect, sign_in=False)
            if not server.wait_for("redeliver_done", seconds=60):
                problems.append("the messages delivered again were not all acknowledged")
            second.signal(signal.SIGTERM)
            if second.wait() != 0:
                problems.append("the restarted client did not stop cleanly: " + second.log()[-2000:])
        finally:
            server.close()
        missing, twice, unacknowledged, archive, history = run.burst_outcome(server, run.login_folder(home), CONTACT,
                                                                              BURST)
        history_twice = [k for k, n in history.items() if n > 1]
        if missing:
            problems.append("%d not archived, first %r" % (len(missing), missing[:10]))
        if twice:
            problems.append("%d archived more than once, first %r" % (len(twice), twice[:10]))
        if history_twice:
            problems.append("%d in the history more than once, first %r" % (len(history_twice), history_twice[:10]))
        if unacknowledged:
            problems.append("%d never acknowledged, first %r" % (len(unacknowledged), unacknowledged[:10]))
        print("killed after %.2f s with %d acknowledged; archive %d, history %d" %
              (delay, acknowledged_before, len(archive), len(history)))
    return problems, acknowledged_before


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zorq")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print("seed %d" % seed)
    rng = random.Random(seed)
    failed = 0
    for n in range(args.runs):
        problems, _ = one_run(args.zorq, rng)
        for p in problems:
            print("run %d: %s" % (n + 1, p))
        failed += bool(problems)
    print("%d of %d runs stored every acknowledged message exactly once" % (args.runs - failed, args.runs))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
