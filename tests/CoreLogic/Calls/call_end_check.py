"""How calls between two headless clients (own homes, no sound server) end,
through the own-protocol test peer and the test relay. One case a run:

  descriptors   20 calls in a row leave each process with the descriptors it
                had after the first
  killed        the callee killed (-9) in the call: the caller ends it within
                the peer-silence bound and keeps a record saying it was cut off
  offline       a call to a contact the server shows offline ends at once with
                a record and a notice
  no-answer     a call to a contact that looks online but is not there: after
                the answer timer, a record and a notice say it was not answered
  unconnected   an answered call whose media never connects: a record and a
                notice on both sides
  blackout      the relay drops everything for 8 s in mid-call: the call goes on
                and both records hold it whole
  glare         both call each other at once: they end up in one call

usage: call_end_check.py build/app/zorq CASE
"""
import os
import re
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE)))
import headless_run  # noqa: E402
from peer_base import ClosedPort  # noqa: E402
from call_run_check import CALLER, CALLEE, call_records, check, failures, seconds_of, states  # noqa: E402

# No sound server: the case in which each call used to leave descriptors behind.
NO_SOUND_SERVER = {"PULSE_SERVER": "unix:/nonexistent/zorq-no-sound-server"}
# The peer-silence bound (10 s after the library reports the loss, itself some
# 6 s after the last packet), with room for a loaded machine.
GONE_BOUND_SECONDS = 25
TALK_SUCCESS = 0x1034
ANSWER_TIMEOUT_SECONDS = 30


def wait_until(condition, seconds, clients=()):
    """True once `condition` holds; False after `seconds` or once a client died."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        if any(c.process.poll() is not None for c in clients):
            return condition()
        time.sleep(0.05)
    return False


def ended_after(client, state):
    """The client's states reached `state` and then came back to 0."""
    seen = states(client.log())
    return state in seen and seen[-1] == 0 and seen.index(state) < len(seen) - 1


def notices(client):
    return re.findall(r"zorq: call notice (\S+) for (\S+)", client.log())


def loc(key):
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "Resources", "Strings", "en",
                        "Localizable.strings")
    with open(path, encoding="utf-8") as f:
        m = re.search(r'^"%s" = "(.*)";$' % re.escape(key), f.read(), re.M)
    return m.group(1) if m else key


class Run:
    """The test peer serving both logins and the clients of a case."""

    def __init__(self, zorq, server_extra=(), relay_args=None):
        self.zorq = zorq
        self.base = headless_run.scratch_home()
        self.work = self.base.name
        self.calls = headless_run.CallServers(self.work, relay_log=os.path.join(self.work, "relay.jsonl"),
                                              max_seconds=240, relay_extra=relay_args or [])
        self.server = headless_run.Server(self.work, ["ack,clist:peers"], login=CALLER,
                                          extra=["--peer", CALLEE] + self.calls.peer_args() + list(server_extra))
        self.homes = {login: os.path.join(self.work, login.partition("@")[0]) for login in (CALLER, CALLEE)}
        self.clients = {}

    def start(self, login, *options):
        client = headless_run.Client(self.zorq, self.homes[login], self.server.redirect, login=login,
                                     extra=list(options), env_extra=NO_SOUND_SERVER)
        self.clients[login] = client
        check(client.wait_for("zorq: call state 0", 60), "%s: the call hooks are installed" % login)
        return client

    def stop(self):
        for client in self.clients.values():
            if client.process.poll() is None:
                client.signal(signal.SIGTERM)
                client.wait(30)

    def records(self, login):
        other = CALLEE if login == CALLER else CALLER
        return call_records(self.homes[login], login, other)

    def close(self):
        self.stop()
        self.server.close()
        self.calls.close()
        if failures:
            for login, client in self.clients.items():
                print("--- %s log ---\n%s" % (login, client.log()[-5000:]))
        self.base.cleanup()


def case_descriptors(run):
    calls = 21
    callee = run.start(CALLEE, "--answer-calls")
    caller = run.start(CALLER, "--call", CALLEE, "--call-seconds", "1", "--call-count", str(calls))
    over = re.compile(r"zorq: call over, (\d+) descriptors open")
    done = wait_until(lambda: len(over.findall(caller.log())) >= calls and len(over.findall(callee.log())) >= calls,
                      calls * 20, (caller, callee))
    check(done, "%d calls ended on both sides" % calls)
    for login, client in ((CALLER, caller), (CALLEE, callee)):
        counts = [int(n) for n in over.findall(client.log())]
        # The first call makes what the process keeps for every call (the media
        # framework, its device monitor); from then on each call gives back all it took.
        check(len(counts) >= calls and counts[-1] <= counts[0],
              "%s: the descriptors after each call stay where the first call left them: %s" % (login, counts))
    check(states(caller.log()).count(6) == calls, "each call had media: %s" % states(caller.log()))


def case_killed(run):
    callee = run.start(CALLEE, "--answer-calls")
    caller = run.start(CALLER, "--call", CALLEE, "--call-seconds", "600")
    flowing = wait_until(lambda: 6 in states(caller.log()) and 6 in states(callee.log()), 60, (caller, callee))
    check(flowing, "the call has media on both sides")
    callee.process.kill()
    callee.process.wait()
    killed = time.monotonic()
    ended = wait_until(lambda: ended_after(caller, 6), 60, (caller,))
    took = time.monotonic() - killed
    check(ended and took <= GONE_BOUND_SECONDS, "the caller ended the call %.1f s after the kill (bound %d s)"
          % (took, GONE_BOUND_SECONDS))
    run.stop()
    records = run.records(CALLER)
    cut = loc("_voip_record_cut_off").replace("%@", "")
    check(len(records) == 1 and records[0].endswith(cut) and seconds_of(records[0][:-len(cut)]) is not None,
          "the caller keeps one record of the call, cut off: %s" % records)


def case_offline(run):
    caller = run.start(CALLER, "--call", CALLEE)
    called = time.monotonic()
    ended = wait_until(lambda: ended_after(caller, 1), 60, (caller,))
    took = time.monotonic() - called
    check(ended and states(caller.log()) == [0, 1, 8, 0], "the call ended at once (%.1f s): %s"
          % (took, states(caller.log())))
    check(took < ANSWER_TIMEOUT_SECONDS, "sooner than the answer timer (%.1f s)" % took)
    check(("offline", CALLEE) in notices(caller), "the caller is told the contact is offline: %s" % notices(caller))
    run.stop()
    check(run.records(CALLER) == [loc("_voip_record_offline")], "the record says so: %s" % run.records(CALLER))


def case_no_answer(run):
    caller = run.start(CALLER, "--call", CALLEE)
    ended = wait_until(lambda: ended_after(caller, 2), 90, (caller,))
    check(ended and states(caller.log()) == [0, 1, 2, 8, 0], "the answer timer ended the call: %s"
          % states(caller.log()))
    check(("no-answer", CALLEE) in notices(caller), "the caller is told nobody answered: %s" % notices(caller))
    run.stop()
    check(run.records(CALLER) == [loc("_voip_record_not_answered")], "the record says so: %s" % run.records(CALLER))


def case_unconnected(run):
    callee = run.start(CALLEE, "--answer-calls", "--call-relay-only")
    caller = run.start(CALLER, "--call", CALLEE, "--call-relay-only")
    ended = wait_until(lambda: ended_after(caller, 3) and ended_after(callee, 3), 120, (caller, callee))
    check(ended, "both sides gave the call up: %s / %s" % (states(caller.log()), states(callee.log())))
    check(6 not in states(caller.log()) + states(callee.log()), "media never flowed")
    for login, client in ((CALLER, caller), (CALLEE, callee)):
        other = CALLEE if login == CALLER else CALLER
        check(("failed", other) in notices(client), "%s is told the call failed: %s" % (login, notices(client)))
    run.stop()
    for login in (CALLER, CALLEE):
        check(run.records(login) == [loc("_voip_record_failed")], "%s's record says so: %s"
              % (login, run.records(login)))


def case_blackout(run):
    hold = 20
    callee = run.start(CALLEE, "--answer-calls", "--call-relay-only")
    caller = run.start(CALLER, "--call", CALLEE, "--call-relay-only", "--call-seconds", str(hold))
    ended = wait_until(lambda: ended_after(caller, 6) and ended_after(callee, 6), 120, (caller, callee))
    check(ended, "the call ended: %s / %s" % (states(caller.log()), states(callee.log())))
    relay = headless_run.read_events(os.path.join(run.work, "relay.jsonl"))
    check(any(e.get("event") == "blackout_end" for e in relay), "the relay was dark for a while in mid-call")
    check(11 in states(caller.log()) + states(callee.log()), "the loss was noticed: %s / %s"
          % (states(caller.log()), states(callee.log())))
    check(states(caller.log())[-3:] == [6, 8, 0], "the caller hung up with media flowing: %s" % states(caller.log()))
    run.server.wait_for_packets(TALK_SUCCESS, 2, 20)
    run.stop()
    for login in (CALLER, CALLEE):
        durations = [seconds_of(t) for t in run.records(login)]
        check(len(durations) == 1 and durations[0] is not None and abs(durations[0] - hold) <= 1,
              "%s's record holds the whole call of about %d s: %s" % (login, hold, run.records(login)))
    stats = [e for e in run.server.events() if e.get("event") == "call_stats"]
    check(len(stats) == 2 and all(abs(e.get("duration", -9) - hold) <= 1 for e in stats),
          "the statistics hold the whole call: %s" % stats)


def case_glare(run):
    hold = 3
    # Both log in first; the peer holds the first invitation until the second comes.
    first = run.start(CALLER, "--call", CALLEE, "--call-seconds", str(hold))
    second = run.start(CALLEE, "--call", CALLER, "--call-seconds", str(hold))
    ended = wait_until(lambda: ended_after(first, 6) and ended_after(second, 6), 90, (first, second))
    check(ended, "both sides talked and ended: %s / %s" % (states(first.log()), states(second.log())))
    check(any(e.get("event") == "call_held" for e in run.server.events()), "the invitations crossed")
    run.stop()
    for login in (CALLER, CALLEE):
        records = run.records(login)
        durations = [seconds_of(t) for t in records]
        check(len(records) == 1 and durations[0] is not None and 1 <= durations[0] <= hold + 1,
              "%s keeps one record of the one call, no busy one: %s" % (login, records))


CASES = {
    "descriptors": (case_descriptors, {}),
    "killed": (case_killed, {}),
    "offline": (case_offline, {"server_extra": ["--presence"]}),
    "no-answer": (case_no_answer, {}),
    "unconnected": (case_unconnected, {"closed_relay": True}),
    "blackout": (case_blackout, {"relay_args": ["--blackout", "3:8"]}),
    "glare": (case_glare, {"server_extra": ["--glare"]}),
}


def main():
    zorq, name = sys.argv[1], sys.argv[2]
    case, setup = CASES[name]
    server_extra = list(setup.get("server_extra", []))
    closed = None
    if setup.get("closed_relay"):
        # Relay-only calls through a relay nobody serves: no route ever.
        closed = ClosedPort()
        server_extra += ["--relay", "127.0.0.1:%d" % closed.port]
    run = Run(zorq, server_extra, setup.get("relay_args"))
    try:
        case(run)
    finally:
        run.close()
        if closed:
            closed.close()
    print("failures:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
