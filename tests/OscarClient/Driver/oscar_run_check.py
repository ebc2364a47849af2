#!/usr/bin/env python3
"""The headless client (build/app/zorq) with an own-service account and a
second-service profile against both test peers, for what only a whole run
shows:

- malformed texts (overlong UTF-8, an encoded surrogate, odd-length UTF-16
  starting with a low surrogate) are stored with U+FFFD, one log line each;
- SIGTERM while the socket holds a flood stores all of it, in order: the client
  is stopped (SIGSTOP) while the peer writes 1,000 messages and goes on
  writing; SIGTERM and SIGCONT follow once the kernel took the 1,000;
- presence that flaps 5,000 times on each service is logged in summary;
- in Russian, a fault of the own protocol reads whole from the string table.

Usage: oscar_run_check.py ZORQ
Prints what it found; exit status 1 when something went wrong.
"""
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "CoreLogic"))
import headless_run as run  # noqa: E402

LIST = os.path.join(HERE, "two_part_list.json")
SCREEN_NAME = "123456789"


def oscar_folder(home):
    return run.login_folder(home, SCREEN_NAME)


def start(home, vesk_session, bos, language="en_US.UTF-8"):
    run.enable_log_file(home)
    vesk = run.Server(home, [vesk_session])
    oscar = run.OscarServer(home, [bos], screen_name=SCREEN_NAME)
    env = dict(oscar.client_env, LANG=language)
    client = run.Client(sys.argv[1], home, vesk.redirect, extra=oscar.client_args, env_extra=env)
    return vesk, oscar, client


def stop(client, servers):
    client.signal(signal.SIGTERM)
    status = client.wait(60)
    for server in servers:
        server.close()
    return status


def malformed_texts(problems):
    with run.scratch_home() as home:
        vesk, oscar, client = start(home, "ack,clist:login", "setup,list:%s,msghex:2:333:c0af,msghex:2:111:eda080,"
                                    "msg16:222:dc00004200" % LIST)
        arrived = all(client.wait_for("message on 2_1 from " + c) for c in ("333", "111", "222"))
        status = stop(client, [vesk, oscar])
        if not arrived or status != 0:
            problems.append("malformed texts: run failed (status %s): %s" % (status, client.log()[-2000:]))
            return
        expected = {"333": "\ufffd\ufffd", "111": "\ufffd\ufffd\ufffd", "222": "\ufffdB"}
        for contact, text in expected.items():
            stored = run.archive_texts(oscar_folder(home), contact)
            if stored != [text]:
                problems.append("malformed text from %s stored as %r" % (contact, stored))
        lines = [line for line in run.log_file_text(home).splitlines() if "second-service message from" in line]
        if len(lines) != 3:
            problems.append("malformed texts: %d log lines instead of 3: %r" % (len(lines), lines))
        print("malformed texts: stored %r; log:\n  %s" % (
            {c: run.archive_texts(oscar_folder(home), c) for c in expected}, "\n  ".join(lines)))


def stop_during_flood(problems):
    with run.scratch_home() as home:
        trigger = os.path.join(home, "go")
        vesk, oscar, client = start(home, "ack,clist:login",
                                    "setup,list:%s,await:%s,flood:333:1000,flood:333:1000000" % (LIST, trigger))
        if not client.wait_for("contact list of 2_1: 2 groups"):
            problems.append("flood: no sign-in: " + client.log()[-2000:])
            stop(client, [vesk, oscar])
            return
        client.signal(signal.SIGSTOP)
        open(trigger, "w").close()
        taken = oscar.wait_for("flood")
        status, stopped = client.stop_timed(then=[signal.SIGCONT])
        oscar.wait_for("flood", 2, seconds=10)
        written = [e["written"] for e in oscar.events("flood")]
        vesk.close()
        oscar.close()
        texts = run.archive_texts(oscar_folder(home), "333")
        in_order = texts == ["flood %d" % k for k in range(1, len(texts) + 1)]
        unread = [line for line in run.log_file_text(home).splitlines() if "left unread" in line]
        read = [re.search(r"of (\d+) bytes that had arrived (\d+) left unread, and (\d+) that came", line)
                for line in unread]
        print("flood: the peer wrote 1,000 before SIGTERM (its count %s, then at least %s in all); stored %d, "
              "in order %s; stopped %.3f s after SIGTERM, status %s; log: %s" % (
                  written[:1], written[1:], len(texts), in_order, stopped, status, unread))
        if not taken or written[:1] != [1000]:
            problems.append("flood: the peer did not write the first 1,000: %r" % written)
        if status != 0:
            problems.append("flood: status %s" % status)
        # What the client's socket held when the stop began is all stored,
        # however slow the machine; the rest of the 1,000 may still have been
        # in the peer's buffers, held back by the client's receive window.
        if not texts or not in_order:
            problems.append("flood: %d stored (in order: %s)" % (len(texts), in_order))
        if len(read) != 1 or not read[0] or int(read[0].group(2)) != 0:
            problems.append("flood: the stop left some of what had arrived unread: %r" % unread)
        elif len(written) > 1 and written[1] > len(texts) and int(read[0].group(3)) == 0:
            problems.append("flood: what was left unread is not in the log")


def presence_flaps(problems):
    with run.scratch_home() as home:
        vesk, oscar, client = start(home, "ack,clist:login,flap:ivan@zorq.test:5000",
                                    "setup,list:%s,flap:111:5000" % LIST)
        flapped = vesk.wait_for("flap_done", seconds=60) and oscar.wait_for("flap_done", seconds=60)
        # The last notice of each service was handled: it shows up once the peers are done.
        time.sleep(1)
        status = stop(client, [vesk, oscar])
        lines = [line for line in run.log_file_text(home).splitlines()
                 if re.search(r"(ivan@zorq\.test|: 111) (came online|changed status)", line)]
        print("presence: 5,000 notices a service, %d log lines:\n  %s" % (len(lines), "\n  ".join(lines)))
        if not flapped or status != 0:
            problems.append("presence: run failed (status %s)" % status)
        if len(lines) > 12:
            problems.append("presence: %d log lines for 10,000 notices" % len(lines))


def russian_fault(problems):
    with run.scratch_home() as home:
        vesk, oscar, client = start(home, "ack,clist:login,dlen:2147483632", "setup,list:%s" % LIST, "ru_RU.UTF-8")
        shown = client.wait_for("connection error on ")
        stop(client, [vesk, oscar])
        lines = [line for line in client.log().splitlines() if "connection error on " in line]
        want = "Внутренняя ошибка (приём заголовка входящего пакета): сервер объявил пакет длиной 2147483632 байт"
        print("Russian: %s" % lines)
        if not shown or not any(line.endswith(": " + want) for line in lines):
            problems.append("Russian: %r shown instead of %r" % (lines, want))


def main():
    problems = []
    for check in (malformed_texts, stop_during_flood, presence_flaps, russian_fault):
        check(problems)
    for p in problems:
        print("PROBLEM: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
