#!/usr/bin/env python3
"""What the user's log costs: the headless client takes a flood of --messages
messages from one contact of its second-service account, with the logging
preference off and on in turn, and the rates from the flood's start to the
last message handled are printed side by side: messages a second, and
messages a second of the client's processor time (user and system), which
other load on the machine disturbs far less. Each message writes log lines of
its own, and the client's own terminal lines either way.

Usage: bench/log_cost.py build/app/zorq [--runs N] [--messages N]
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
LINE = "message on 2_1 from 333"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_run(zorq, messages, logging):
    with run.scratch_home() as home:
        if logging:
            run.enable_log_file(home)
        trigger = os.path.join(home, "go")
        vesk = run.Server(home, ["ack,clist:login"])
        oscar = run.OscarServer(home, ["setup,list:%s,await:%s,flood:333:%d" % (LIST, trigger, messages)])
        try:
            client = run.Client(zorq, home, vesk.redirect, extra=oscar.client_args, env_extra=oscar.client_env)
            if not client.wait_for("contact list of 2_1: 2 groups"):
                raise SystemExit("no sign-in: " + client.log()[-2000:])
            start = time.monotonic()
            cpu_start = cpu_seconds(client.process.pid)
            open(trigger, "w").close()
            seen, scanned, last = 0, 0, start
            deadline = start + 300
            while seen < messages and time.monotonic() < deadline:
                lines = client.lines
                for line in lines[scanned:len(lines)]:
                    if LINE in line:
                        seen += 1
                        last = time.monotonic()
                scanned = len(lines)
                time.sleep(0.005)
            cpu = cpu_seconds(client.process.pid) - cpu_start
            client.stop_timed()
        finally:
            vesk.close()
            oscar.close()
        log_bytes = len(run.log_file_text(home).encode())
        return seen / (last - start), seen / cpu, seen, log_bytes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zorq")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--messages", type=int, default=20000)
    args = parser.parse_args()
    rates = {False: [], True: []}
    cpu_rates = {False: [], True: []}
    for n in range(args.runs):
        for logging in (False, True):
            rate, cpu_rate, seen, log_bytes = one_run(args.zorq, args.messages, logging)
            rates[logging].append(rate)
            cpu_rates[logging].append(cpu_rate)
            print("run %d, log %s: %d messages at %.0f a second, %.0f a processor second (log file %d bytes)" % (
                n + 1, "on " if logging else "off", seen, rate, cpu_rate, log_bytes))
    for name, values in (("a second", rates), ("a processor second", cpu_rates)):
        off, on = statistics.median(values[False]), statistics.median(values[True])
        print("median messages %s: log off %.0f, log on %.0f (%.1f %% fewer)" % (name, off, on,
                                                                             100.0 * (off - on) / off))
    return 0


if __name__ == "__main__":
    sys.exit(main())
