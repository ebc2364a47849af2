#!/usr/bin/env python3
"""What the user's log costs: the headless client takes a flood of --messages
messages from one contact of its second-service account (of its own-service
account with --service own: a burst, each message acknowledged once stored),
with the logging preference off and on in turn, and the rates from the flood's start to the
last message handled are printed side by side: messages a second, and
messages a second of the client's processor time (user and system), which
other load on the machine disturbs far less. Each message writes log lines of
its own, and the client's own terminal lines either way.

The runs come in pairs, one with the log off and one with it on, their order
alternating from pair to pair; the cost is the median of the pairs' costs,
printed with their spread. On a shared machine run the bench under taskset
on one core and give the client another with --client-core: the test peers
then never take the client's core, and how the flood's messages batch up
depends less on them. --instructions counts instead the instructions the client
executes for the flood (valgrind's callgrind, from the flood's start to its
last message, every thread), which load does not disturb: one pair, with a
flood of a tenth the size by default. Besides the whole client's, it prints
the instructions of the log's own code (WriteToLog with all it calls, and
the log's writer thread), which the event loop's batching, varying from run
to run, leaves out.

Usage: bench/log_cost.py build/app/zorq [--service own] [--runs N] [--messages N] [--client-core N]
       bench/log_cost.py build/app/zorq --instructions [--service own] [--messages N] [--profiles DIR]
"""
import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "CoreLogic"))
import headless_run as run  # noqa: E402

LIST = os.path.join(HERE, "..", "tests", "OscarClient", "Driver", "two_part_list.json")
# Per service: the line of a signed-in list and that of a message handled.
SIGNED_IN = {"second": "contact list of 2_1: 2 groups", "own": "contact list of 1_0: 6 groups"}
LINE = {"second": "message on 2_1 from 333", "own": "message on 1_0 from ivan@zorq.test"}


def tasks(pid):
    return [int(t) for t in os.listdir("/proc/%d/task" % pid)]


def cpu_seconds(pid):
    """The processor time of the process's threads, from the scheduler's nanosecond counts (the clock ticks of
    /proc/PID/stat are a hundredth of a second, a percent and more of a run)."""
    total = 0
    for task in tasks(pid):
        try:
            with open("/proc/%d/task/%d/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def pin(pid, core):
    """Every thread of the client on the core; the threads it starts later inherit it."""
    for task in tasks(pid):
        try:
            os.sched_setaffinity(task, {core})
        except (FileNotFoundError, ProcessLookupError):
            pass


class Callgrind:
    """The client under callgrind, counting only while asked to."""

    def __init__(self, zorq, folder, out):
        self.out = out
        self.wrapper = os.path.join(folder, "zorq-callgrind")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\nexec valgrind -q --tool=callgrind --instr-atstart=no --callgrind-out-file=%s %s "$@"\n'
                    % (self.out, os.path.abspath(zorq)))
        os.chmod(self.wrapper, 0o755)

    @staticmethod
    def instrument(pid, on):
        subprocess.run(["callgrind_control", "-i", "on" if on else "off", str(pid)], check=True, capture_output=True)

    def instructions(self):
        total = 0
        for name in glob.glob(self.out + "*"):
            with open(name) as f:
                for line in f:
                    if line.startswith(("summary:", "totals:")):
                        total = max(total, int(line.split()[1]))
        return total

    def log_instructions(self):
        """The inclusive count of WriteToLog and of the log's writer thread (split by source file where inlined)."""
        # Run from the root: in the source tree it lists a function of the tree's files twice, by both paths.
        listing = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", "--auto=no", self.out],
                                 capture_output=True, text=True, check=True, cwd="/").stdout
        total = 0
        for line in listing.splitlines():
            m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+\S*?:(.*)$", line)
            if m and (m.group(2).startswith("WriteToLog(QString const&)") or
                      ("Logger::writeString(QString const&)::{lambda()#1}" in m.group(2) and "_M_run()" in m.group(2))):
                total += int(m.group(1).replace(",", ""))
        return total


def seen_count(client, line, scanned, seen):
    lines = client.lines
    for text in lines[scanned:len(lines)]:
        if line in text:
            seen += 1
    return len(lines), seen


def one_run(zorq, messages, logging, service, instructions=None, client_core=None):
    """(messages a second, messages a processor second, messages seen, log bytes), or with
    `instructions` (the profile's path: instructions a message, the log's own of them, messages seen,
    log bytes)."""
    with run.scratch_home() as home:
        # Both runs read the same preferences, but for the switch.
        run.enable_log_file(home, logging)
        trigger = os.path.join(home, "go")
        grind = Callgrind(zorq, home, instructions) if instructions else None
        if service == "own":
            vesk = run.Server(home, ["ack,clist:login,await:%s,incoming:burst:%d" % (trigger, messages)])
            oscar, extra, env = None, (), None
        else:
            vesk = run.Server(home, ["ack,clist:login"])
            oscar = run.OscarServer(home, ["setup,list:%s,await:%s,flood:333:%d" % (LIST, trigger, messages)])
            extra, env = oscar.client_args, oscar.client_env
        try:
            client = run.Client(grind.wrapper if grind else zorq, home, vesk.redirect, extra=extra, env_extra=env)
            if client_core is not None:
                pin(client.process.pid, client_core)
            if not client.wait_for(SIGNED_IN[service], 600 if grind else 30):
                raise SystemExit("no sign-in: " + client.log()[-2000:])
            if grind:
                time.sleep(2)  # the sign-in's last work is no part of the flood
                Callgrind.instrument(client.process.pid, True)
            if client_core is not None:
                pin(client.process.pid, client_core)  # threads started before the first call too
            start = time.monotonic()
            cpu_start = cpu_seconds(client.process.pid)
            open(trigger, "w").close()
            seen, scanned, last = 0, 0, start
            deadline = start + (3600 if grind else 300)
            while seen < messages and time.monotonic() < deadline:
                scanned, now_seen = seen_count(client, LINE[service], scanned, seen)
                if now_seen > seen:
                    seen, last = now_seen, time.monotonic()
                time.sleep(0.05 if grind else 0.005)
            cpu = cpu_seconds(client.process.pid) - cpu_start
            if grind:
                # The writer's next turn, which the lines just written wait for.
                time.sleep(1)
                Callgrind.instrument(client.process.pid, False)
            client.stop_timed()
        finally:
            vesk.close()
            if oscar:
                oscar.close()
        log_bytes = len(run.log_file_text(home).encode())
        if grind:
            return grind.instructions() / max(seen, 1), grind.log_instructions() / max(seen, 1), seen, log_bytes
        return seen / (last - start), seen / cpu, seen, log_bytes


def spread(values):
    return "%.1f to %.1f" % (min(values), max(values))


def rates(zorq, runs, messages, service, client_core):
    rate, cpu_rate, cost, cpu_cost = {False: [], True: []}, {False: [], True: []}, [], []
    for n in range(runs):
        pair = {}
        for logging in (False, True) if n % 2 == 0 else (True, False):
            pair[logging] = one_run(zorq, messages, logging, service, client_core=client_core)
            r, c, seen, log_bytes = pair[logging]
            rate[logging].append(r)
            cpu_rate[logging].append(c)
            print("pair %d, log %s: %d messages at %.0f a second, %.0f a processor second (log file %d bytes)" % (
                n + 1, "on " if logging else "off", seen, r, c, log_bytes), flush=True)
        cost.append(100.0 * (pair[False][0] - pair[True][0]) / pair[False][0])
        cpu_cost.append(100.0 * (pair[False][1] - pair[True][1]) / pair[False][1])
    for name, values, costs in (("a second", rate, cost), ("a processor second", cpu_rate, cpu_cost)):
        print("messages %s: log off median %.0f (%s), on median %.0f (%s); the log's cost, median of %d pairs: "
              "%.1f %% fewer (pairs %s %%)" % (
                  name, statistics.median(values[False]), spread(values[False]),
                  statistics.median(values[True]), spread(values[True]), len(costs),
                  statistics.median(costs), spread(costs)))


def instructions(zorq, messages, service, profiles):
    counted, own = {}, {}
    for logging in (False, True):
        profile = os.path.join(profiles, "callgrind.log-%s.out" % ("on" if logging else "off"))
        for old in glob.glob(profile + "*"):
            os.remove(old)
        counted[logging], own[logging], seen, log_bytes = one_run(zorq, messages, logging, service,
                                                                  instructions=profile)
        print("log %s: %d messages, %.0f instructions a message, %.0f of them the log's own (log file %d bytes)" % (
            "on " if logging else "off", seen, counted[logging], own[logging], log_bytes), flush=True)
    print("instructions a message: log off %.0f, on %.0f (%.1f %% more); the log's own code %.0f a message "
          "(%.1f %% of the client's with the log on)" % (
              counted[False], counted[True], 100.0 * (counted[True] - counted[False]) / counted[False], own[True],
              100.0 * own[True] / counted[True]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zorq")
    parser.add_argument("--runs", type=int, default=5, help="off/on pairs (5)")
    parser.add_argument("--messages", type=int, help="the flood (20,000; 2,000 with --instructions)")
    parser.add_argument("--instructions", action="store_true", help="count instructions under callgrind")
    parser.add_argument("--profiles", default=".", help="where --instructions leaves callgrind's profiles (.)")
    parser.add_argument("--client-core", type=int, help="the core the client runs on, apart from the bench's")
    parser.add_argument("--service", choices=("second", "own"), default="second", help="whose flood (second)")
    args = parser.parse_args()
    if args.instructions:
        instructions(args.zorq, args.messages or 2000, args.service, os.path.abspath(args.profiles))
    else:
        rates(args.zorq, args.runs, args.messages or 20000, args.service, args.client_core)
    return 0


if __name__ == "__main__":
    sys.exit(main())
