"""Two headless clients (own homes) call each other through the own-protocol
test peer: the caller calls, the callee's hook answers, the caller hangs up
after five seconds of media. Checks the state sequences both log, the stream
states, the call record in both chat histories and the statistics the server
receives. With --not-ascii the caller's or the callee's login is Cyrillic:
the server names peers in call records in UTF-8 and in its other packets in
code page 1251, and both sides' statistics name the other in UTF-8.

usage: call_run_check.py build/app/zorq [--not-ascii caller|callee]
"""
import argparse
import json
import os
import plistlib
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "CoreLogic"))
import headless_run  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

CALLER, CALLEE = "caller@zorq.test", "callee@zorq.test"
NOT_ASCII = "маша@zorq.test"
HOLD_SECONDS = 5
SUCCESS = 0x2808400
TALK_SUCCESS = 0x1034

failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures.append(what)


def states(log):
    return [int(n) for n in re.findall(r"zorq: call state (\d+)", log)]


def call_records(home, login, peer):
    """Texts of the entries marked as calls in the peer's chat history."""
    path = os.path.join(headless_run.login_folder(home, login), peer + ".plist")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return [e.get("t") for e in plistlib.load(f).get("history", []) if e.get("ic")]


def file_log(home, folder=None):
    """The client's log files (on while a call hook runs), or those of `folder`."""
    folder = folder or os.path.join(home, "data", "Tolvane Zurur", "logs")
    text = ""
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def seconds_of(text):
    m = re.fullmatch(r"(\d+):(\d\d)", text or "")
    return int(m.group(1)) * 60 + int(m.group(2)) if m else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zorq")
    parser.add_argument("--not-ascii", choices=("caller", "callee"))
    args = parser.parse_args()
    return run_call(args.zorq, NOT_ASCII if args.not_ascii == "caller" else CALLER,
                    NOT_ASCII if args.not_ascii == "callee" else CALLEE)


def run_call(zorq, caller_login, callee_login):
    base = headless_run.scratch_home()
    work = base.name
    calls = headless_run.CallServers(work, relay_log=os.path.join(work, "relay.jsonl"))
    # Both sessions: the contact list naming the other account, then the calls.
    server = headless_run.Server(work, ["ack,clist:peers"], login=caller_login,
                                 extra=["--peer", callee_login] + calls.peer_args())
    homes = {login: os.path.join(work, login.partition("@")[0]) for login in (caller_login, callee_login)}
    callee = headless_run.Client(zorq, homes[callee_login], server.redirect, login=callee_login,
                                 extra=["--answer-calls"])
    caller = None
    try:
        check(callee.wait_for("zorq: call state 0", 30), "the callee's hook is installed")
        caller = headless_run.Client(zorq, homes[caller_login], server.redirect, login=caller_login,
                                     extra=["--call", callee_login, "--call-seconds", str(HOLD_SECONDS)])
        ended = False
        deadline = limits.deadline(60)
        while time.monotonic() < deadline and not ended:
            ended = states(caller.log())[-1:] == [0] and len(states(caller.log())) > 1 \
                and states(callee.log())[-1:] == [0] and len(states(callee.log())) > 1
            time.sleep(0.1)
        # The statistics go out on the queue after the last state; give them a moment.
        server.wait_for_packets(TALK_SUCCESS, 2, 10)
        for client in (caller, callee):
            client.signal(15)
            check(client.wait(30) == 0, "a client stops cleanly")
    finally:
        for client in (caller, callee):
            if client and client.process.poll() is None:
                client.process.kill()
                client.process.wait()
        server.close()
        calls.close()

    caller_log, callee_log = caller.log(), callee.log()
    check(states(caller_log) == [0, 1, 2, 3, 6, 8, 0], "caller states %s" % states(caller_log))
    check(states(callee_log) == [0, 4, 3, 6, 7, 0], "callee states %s" % states(callee_log))
    for name, login in (("caller", caller_login), ("callee", callee_login)):
        audio = [int(a) for a in re.findall(r"VoIP: stream states audio (\d+)", file_log(homes[login]))]
        # 2 to 4: the voice channel has a route (direct UDP, TCP or relayed).
        check(any(a in (2, 3, 4) for a in audio), "%s: the stream states report media (audio states %s)" % (name, audio))
    for login, peer in ((caller_login, callee_login), (callee_login, caller_login)):
        texts = call_records(homes[login], login, peer)
        durations = [seconds_of(t) for t in texts if seconds_of(t) is not None]
        check(len(durations) == 1 and abs(durations[0] - HOLD_SECONDS) <= 1,
              "%s's history holds one call record of about %d s: %s" % (login, HOLD_SECONDS, texts))
    stats = [e for e in server.events() if e.get("event") == "call_stats"]
    by_login = {e["login"]: e for e in stats}
    check(len(stats) == 2 and set(by_login) == {caller_login, callee_login},
          "one statistics record per side: %s" % stats)
    for login, initiator, other in ((caller_login, True, callee_login), (callee_login, False, caller_login)):
        record = by_login.get(login, {})
        check(record.get("flags") == SUCCESS and record.get("initiator") is initiator
              and record.get("cancelled") is False and abs(record.get("duration", -9) - HOLD_SECONDS) <= 1
              and record.get("opponent") == other.encode("utf-8").hex(),
              "%s's statistics record: %s" % (login, record))
    asserts = [e for e in server.events() if e.get("event") == "assert"]
    check(not asserts, "the server found nothing wrong in what the clients sent: %s" % asserts[:5])
    for e in server.events():
        if e.get("event") in ("call_session", "call_relayed", "call_unrelayed", "call_stats"):
            print("server:", json.dumps(e))
    if failures:
        print("--- caller log ---\n" + caller_log[-6000:])
        print("--- callee log ---\n" + callee_log[-6000:])
    print("failures:", failures)
    base.cleanup()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
