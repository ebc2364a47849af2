#!/usr/bin/env python3
"""How the headless client stops on SIGTERM while a second-service account is
flooded: the test peer writes --messages messages from one contact as fast as
the socket takes them, and the client gets SIGTERM --after seconds into the
flood. Printed per run: the time from the signal to the exit, what the peer
had written by then (the kernel's share, a lower bound) and what was stored,
which must be a run of the first messages in order. The stop reads for at most
a second; what it leaves is named in the client's log.

Usage: bench/oscar_incoming_stop.py build/app/zorq [--runs N]
"""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "CoreLogic"))
import headless_run as run  # noqa: E402

LIST = os.path.join(HERE, "..", "tests", "OscarClient", "Driver", "two_part_list.json")


def one_run(zorq, messages, after):
    with run.scratch_home() as home:
        run.enable_log_file(home)
        vesk = run.Server(home, ["ack,clist:login"])
        oscar = run.OscarServer(home, ["setup,list:%s,flood:333:%d" % (LIST, messages)])
        try:
            client = run.Client(zorq, home, vesk.redirect, extra=oscar.client_args, env_extra=oscar.client_env)
            if not client.wait_for("message on 2_1 from 333"):
                raise SystemExit("no message arrived: " + client.log()[-2000:])
            time.sleep(after)
            status, stopped = client.stop_timed()
            oscar.wait_for("flood", seconds=10)
        finally:
            vesk.close()
            oscar.close()
        written = [e["written"] for e in oscar.events("flood")]
        texts = run.archive_texts(run.login_folder(home, "123456789"), "333")
        in_order = texts == ["flood %d" % k for k in range(1, len(texts) + 1)]
        unread = [line.split("]: ", 1)[-1] for line in run.log_file_text(home).splitlines() if "left unread" in line]
        return stopped, status, written[0] if written else None, len(texts), in_order, unread


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zorq")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--messages", type=int, default=50000)
    parser.add_argument("--after", type=float, default=3)
    args = parser.parse_args()
    bad = False
    times = []
    for n in range(args.runs):
        stopped, status, written, stored, in_order, unread = one_run(args.zorq, args.messages, args.after)
        times.append(stopped)
        print("run %d: stopped %.3f s after SIGTERM (status %s); the peer had written at least %s, %d stored, "
              "in order: %s; %s" % (n + 1, stopped, status, written, stored, in_order,
                                    unread[0] if unread else "nothing left unread"))
        bad = bad or status != 0 or not in_order
    print("stop time median %.3f s, max %.3f s" % (statistics.median(times), max(times)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
