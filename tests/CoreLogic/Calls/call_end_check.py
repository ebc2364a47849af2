"""How calls between two headless clients (own homes, no sound server) end,
through the own-protocol test peer and the test relay. One case a run:

  descriptors   20 calls in a row leave each process with the descriptors it
                had after the first
  killed        the callee killed (-9) in the call: the caller ends it within
                the peer-silence bound and keeps a record saying it was cut off,
                of the time media flowed
  offline       a call to a contact the server shows offline ends at once with
                a record and a notice
  no-answer     a call to a contact that looks online but is not there: after
                the answer timer, a record and a notice say it was not answered
  unconnected   an answered call whose media never connects: a record and a
                notice on both sides
  blackout      the relay drops everything for 8 s in mid-call: the call goes on
                and both records hold it whole
  blackout-ends the relay goes dark for good 3 s into the call: the side whose
                wait for the peer runs out first hangs up on the other, whose
                media is lost too, and both records read the same, cut off
  glare         both call each other at once: they end up in one call
  glare-lost-lower, glare-lost-higher
                one calls the other before it is signed in, so the server drops
                that invitation (of the lower or the higher identity); signed
                in, the other calls back while the first still invites: they
                end up in one call
  crowded       every candidate text carries more candidates than a peer
                takes: the first ones are used, the rest logged, the call
                connects
  many-addresses
                both run on a host with many more networks than they gather on
                (a network namespace of their own, 71 addresses): each sends
                the candidates of the first few only, and the call connects
  one-network   both gather as users' calls do on a host where one network of
                many works (a network namespace of their own: the default
                route on a veth, 12 bridges that lose what is sent on them):
                each sends every channel's candidates in its networks' rank
                (the default route's first, then the bridges as the system
                lists them, whose addresses sort the other way), and the call
                connects
  one-network-sorts-last, one-network-sorts-middle
                the same where the working network's address sorts after the
                bridges' (192.168.77.1 after 172.31.0.1 ...) or among them
  one-network-listed-last
                sorting last, its veth made after the bridges, so that the
                system lists it last too
  one-network-ipv6
                sorting last, every network with an IPv6 address too, the
                working one's sorting first

usage: call_end_check.py build/app/zorq CASE
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE)))
import headless_run  # noqa: E402
from peer_base import ClosedPort  # noqa: E402
from call_run_check import CALLER, CALLEE, call_records, check, failures, file_log, seconds_of, states  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

# No sound server: the case in which each call used to leave descriptors behind.
NO_SOUND_SERVER = {"PULSE_SERVER": "unix:/nonexistent/zorq-no-sound-server"}
# The peer-silence bound (10 s after the library reports the loss, itself some
# 6 s after the last packet), with room for a loaded machine.
GONE_BOUND_SECONDS = 25
TALK_SUCCESS = 0x1034
UDP_MEDIA = 0x1059
UDP_MEDIA_ACK = 0x1060
ANSWER_TIMEOUT_SECONDS = 30
# What a peer takes of one candidate text (voip/transport/CandidateJson.h).
MAX_CANDIDATES_PER_TEXT = 64
# The networks a client gathers on at most (voip/base/NetworkManager.h), and
# the addresses beyond the loopback's own of the many-addresses case.
MAX_NETWORKS = 8
NAMESPACE_ADDRESSES = 70
# The bridges beside the one working network of the one-network case.
LOST_BRIDGES = 12
# The call of the lower identity stands when both invitations arrive.
LOWER, HIGHER = sorted((CALLER, CALLEE))


def wait_until(condition, seconds, clients=()):
    """True once `condition` holds; False after `seconds` or once a client died."""
    deadline = limits.deadline(seconds)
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

    def start(self, login, *options, env_extra=None):
        client = headless_run.Client(self.zorq, self.homes[login], self.server.redirect, login=login,
                                     extra=list(options), env_extra=dict(NO_SOUND_SERVER, **(env_extra or {})))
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


def check_one_call_each(run, hold, window):
    """Each side keeps one record of one talked call (a duration; a busy or
    failed call has none), and the side whose `hold` ended the call counted at
    least a second of it. The other side counts from when its own media came,
    which on a loaded machine can be just before the hang-up reached it. A
    side's call lasts `hold` seconds and then as long as the hang-up takes to
    reach it, which a loaded machine stretches: no record can be longer than
    the `window` seconds this check saw from starting the clients to both ends."""
    durations = {}
    for login in (CALLER, CALLEE):
        records = run.records(login)
        seconds = [seconds_of(t) for t in records]
        check(len(records) == 1 and seconds[0] is not None and 0 <= seconds[0] <= max(hold, window) + 1,
              "%s keeps one record of the one call, no busy one: %s" % (login, records))
        durations[login] = seconds[0] if len(records) == 1 else None
    longest = max((d for d in durations.values() if d is not None), default=None)
    check(longest is not None and longest >= 1, "the side that hung up counted its talk: %s" % durations)


def talked_and_ended(first, second, since):
    """Both sides had media and ended; returns the seconds from `since` until this was seen."""
    ended = wait_until(lambda: ended_after(first, 6) and ended_after(second, 6), 120, (first, second))
    check(ended, "both sides talked and ended: %s / %s" % (states(first.log()), states(second.log())))
    return time.monotonic() - since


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
    flowing = wait_until(lambda: 6 in states(caller.log()), 60, (caller, callee))
    since = time.monotonic()
    flowing = flowing and wait_until(lambda: 6 in states(callee.log()), 60, (caller, callee))
    check(flowing, "the call has media on both sides")
    # Some talk, so that the record's duration tells the talk from the seconds
    # the loss takes to be noticed.
    time.sleep(3)
    callee.process.kill()
    callee.process.wait()
    killed = time.monotonic()
    talked = killed - since
    ended = wait_until(lambda: ended_after(caller, 6), 60, (caller,))
    took = time.monotonic() - killed
    check(ended and took <= GONE_BOUND_SECONDS, "the caller ended the call %.1f s after the kill (bound %d s)"
          % (took, GONE_BOUND_SECONDS))
    run.stop()
    records = run.records(CALLER)
    cut = loc("_voip_record_cut_off").replace("%@", "")
    check(len(records) == 1 and records[0].endswith(cut) and seconds_of(records[0][:-len(cut)]) is not None,
          "the caller keeps one record of the call, cut off: %s" % records)
    # The record shows whole seconds, cut: it holds no more than the talk
    # measured here, shown <= talked + 1, and not the seconds the loss took to
    # be noticed. It may hold less: it ends at the last packet that came, and a
    # loaded machine can hold the callee's sending back for a second or more
    # before the kill, which nothing here sees; some talk is always counted.
    duration = seconds_of(records[0][:-len(cut)]) if len(records) == 1 else None
    check(duration is not None and 1 <= duration <= talked + 1,
          "the record holds the %.1f s media flowed, not the seconds until the loss was noticed: %s"
          % (talked, records))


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


def cut_off_seconds(records):
    """The seconds of a one-record history that says it was cut off, else None."""
    cut = loc("_voip_record_cut_off").replace("%@", "")
    if len(records) != 1 or not records[0].endswith(cut):
        return None
    return seconds_of(records[0][:-len(cut)])


def case_blackout_ends(run):
    callee = run.start(CALLEE, "--answer-calls", "--call-relay-only")
    caller = run.start(CALLER, "--call", CALLEE, "--call-relay-only", "--call-seconds", "600")
    ended = wait_until(lambda: ended_after(caller, 11) and ended_after(callee, 11), 150, (caller, callee))
    check(ended, "both sides lost the media and ended the call: %s / %s" % (states(caller.log()), states(callee.log())))
    relay = headless_run.read_events(os.path.join(run.work, "relay.jsonl"))
    check(any(e.get("event") == "blackout_start" for e in relay), "the relay went dark in mid-call")
    # The side whose wait ran out first hung up on the other while its media was lost too.
    endings = {login: states(c.log())[-3:] for login, c in ((CALLER, caller), (CALLEE, callee))}
    check(any(e == [11, 8, 0] for e in endings.values()) and any(e == [11, 7, 0] for e in endings.values()),
          "one side ended the call, the other heard its hang-up with the media lost: %s" % endings)
    run.stop()
    seconds = {login: cut_off_seconds(run.records(login)) for login in (CALLER, CALLEE)}
    for login in (CALLER, CALLEE):
        check(seconds[login] is not None and seconds[login] <= 5,
              "%s's record says the call was cut off, after the seconds media flowed: %s"
              % (login, run.records(login)))
    check(None not in seconds.values() and abs(seconds[CALLER] - seconds[CALLEE]) <= 1,
          "both records hold the same call: %s" % seconds)


def case_glare(run):
    hold = 3
    since = time.monotonic()
    # Both log in first; the peer holds the first invitation until the second comes.
    first = run.start(CALLER, "--call", CALLEE, "--call-seconds", str(hold))
    second = run.start(CALLEE, "--call", CALLER, "--call-seconds", str(hold))
    window = talked_and_ended(first, second, since)
    check(any(e.get("event") == "call_held" for e in run.server.events()), "the invitations crossed")
    run.stop()
    check_one_call_each(run, hold, window)


def case_glare_lost(run, first_login):
    """`first_login` calls before the other is signed in: the server drops that
    invitation. Then the other signs in and calls back while the first still invites."""
    hold = 3
    second_login = CALLEE if first_login == CALLER else CALLER
    since = time.monotonic()
    first = run.start(first_login, "--call", second_login, "--call-seconds", str(hold))
    dropped = wait_until(lambda: any(e.get("event") == "call_unrelayed" and e.get("type") == UDP_MEDIA
                                     for e in run.server.events()), 60, (first,))
    check(dropped, "the server dropped %s's invitation: %s was not signed in" % (first_login, second_login))
    second = run.start(second_login, "--call", first_login, "--call-seconds", str(hold))
    window = talked_and_ended(first, second, since)
    check(2 in states(first.log()), "%s was still inviting when the call came: %s"
          % (first_login, states(first.log())))
    run.stop()
    check_one_call_each(run, hold, window)


def transport_log(home):
    return file_log(home, os.path.join(home, "voip-logs"))


def sent_candidate_lists(run, login):
    """The candidate lists of the signalling texts `login` sent, in order."""
    to = (CALLEE if login == CALLER else CALLER).encode("cp1251").hex()
    lists = []
    for e in run.server.events():
        fields = e.get("fields") or {}
        if e.get("event") != "packet" or e.get("type") != UDP_MEDIA_ACK or fields.get("peer") != to:
            continue
        text = bytes.fromhex(fields.get("json") or "")
        try:
            message = json.loads(text) if text else None
        except ValueError:
            continue
        if isinstance(message, dict) and isinstance(message.get("candidate"), list):
            lists.append(message["candidate"])
    return lists


def case_crowded(run):
    hold = 3
    for login in (CALLER, CALLEE):
        # The transport's log, where a receiver notes the candidates it left out.
        os.makedirs(os.path.join(run.homes[login], "Documents"), exist_ok=True)
        with open(os.path.join(run.homes[login], "Documents", "voip.tolvane.txt"), "w") as f:
            json.dump({"logMode": 1, "logPath": os.path.join(run.homes[login], "voip-logs")}, f)
        os.makedirs(os.path.join(run.homes[login], "voip-logs"), exist_ok=True)
    home = {"HOME": run.homes[CALLEE]}
    since = time.monotonic()
    callee = run.start(CALLEE, "--answer-calls", env_extra=home)
    caller = run.start(CALLER, "--call", CALLEE, "--call-seconds", str(hold), env_extra={"HOME": run.homes[CALLER]})
    window = talked_and_ended(caller, callee, since)
    crowded = [e for e in run.server.events() if e.get("event") == "call_crowded"]
    check(crowded and all(e.get("candidates", 0) > MAX_CANDIDATES_PER_TEXT for e in crowded),
          "the candidate texts carried more than %d candidates: %s"
          % (MAX_CANDIDATES_PER_TEXT, [e.get("candidates") for e in crowded]))
    run.stop()
    for login in (CALLER, CALLEE):
        check("more, left out:" in transport_log(run.homes[login]),
              "%s logged the candidates beyond the first %d" % (login, MAX_CANDIDATES_PER_TEXT))
    check_one_call_each(run, hold, window)


def case_one_network(run):
    hold = 3
    since = time.monotonic()
    callee = run.start(CALLEE, "--answer-calls", "--call-all-networks")
    caller = run.start(CALLER, "--call", CALLEE, "--call-seconds", str(hold), "--call-all-networks")
    window = talked_and_ended(caller, callee, since)
    run.stop()
    # The default route's network, then the bridges in the order the system lists them.
    ranked = ["veth0"] + ["br%d" % i for i in range(1, MAX_NETWORKS)]
    for login in (CALLER, CALLEE):
        candidates = [c for found in sent_candidate_lists(run, login) for c in found if isinstance(c, dict)]
        # The peer ranks a channel's networks in the order their candidates
        # come, and checks the pairs by that rank: they must come in the
        # order of the networks' likelihood wherever their addresses sort.
        channels = {}
        for c in candidates:
            channels.setdefault(c.get("name"), {}).setdefault(c.get("network_name"))
        orders = {name: list(networks) for name, networks in channels.items()}
        check(orders and all(order == ranked for order in orders.values()),
              "%s sent each channel's candidates by its networks' rank, %s: %s" % (login, ranked, orders))
    check_one_call_each(run, hold, window)


def case_many_addresses(run):
    hold = 3
    since = time.monotonic()
    callee = run.start(CALLEE, "--answer-calls")
    caller = run.start(CALLER, "--call", CALLEE, "--call-seconds", str(hold))
    window = talked_and_ended(caller, callee, since)
    run.stop()
    for login in (CALLER, CALLEE):
        lists = sent_candidate_lists(run, login)
        networks = sorted({c.get("network_name") for candidates in lists for c in candidates if isinstance(c, dict)})
        # The loopback itself first, then its labels in the order the system lists them.
        check(len(networks) == MAX_NETWORKS and "lo" in networks,
              "%s gathered on %d of its %d networks, the loopback's own among them: %s"
              % (login, MAX_NETWORKS, NAMESPACE_ADDRESSES + 1, networks))
        check(lists and all(len(candidates) <= MAX_CANDIDATES_PER_TEXT for candidates in lists),
              "%s sent texts of at most %d candidates: %s"
              % (login, MAX_CANDIDATES_PER_TEXT, [len(candidates) for candidates in lists]))
    check_one_call_each(run, hold, window)


CASES = {
    "descriptors": (case_descriptors, {}),
    "killed": (case_killed, {}),
    "offline": (case_offline, {"server_extra": ["--presence"]}),
    "no-answer": (case_no_answer, {}),
    "unconnected": (case_unconnected, {"closed_relay": True}),
    "blackout": (case_blackout, {"relay_args": ["--blackout", "3:8"]}),
    "blackout-ends": (case_blackout_ends, {"relay_args": ["--blackout", "3:600"]}),
    "glare": (case_glare, {"server_extra": ["--glare"]}),
    "glare-lost-lower": (lambda run: case_glare_lost(run, LOWER), {}),
    "glare-lost-higher": (lambda run: case_glare_lost(run, HIGHER), {}),
    "crowded": (case_crowded, {"server_extra": ["--crowd-candidates", "80"]}),
    "many-addresses": (case_many_addresses, {"namespace_addresses": NAMESPACE_ADDRESSES}),
    "one-network": (case_one_network, {"lost_bridges": LOST_BRIDGES}),
    "one-network-sorts-last": (case_one_network, {"lost_bridges": LOST_BRIDGES, "host": {"layout": "last"}}),
    "one-network-sorts-middle": (case_one_network, {"lost_bridges": LOST_BRIDGES, "host": {"layout": "middle"}}),
    "one-network-listed-last": (case_one_network, {"lost_bridges": LOST_BRIDGES,
                                                   "host": {"layout": "last", "bridges_first": True}}),
    "one-network-ipv6": (case_one_network, {"lost_bridges": LOST_BRIDGES, "host": {"layout": "last", "ipv6": True}}),
}


# Set in the copy of this check that runs in a network namespace of its own.
IN_NAMESPACE = "ZZ_CALL_END_CHECK_IN_NAMESPACE"
SKIPPED = 77


def in_namespace_with_addresses(count):
    """Runs this check again in a network namespace whose loopback carries
    `count` more addresses, each under a name of its own (what the clients
    take for interfaces): its exit status, or SKIPPED where no namespace can be made."""
    setup = "ip link set lo up" + "".join(" && ip addr add 127.0.1.%d/32 dev lo label lo:%d" % (i, i)
                                          for i in range(1, count + 1))
    return in_namespace(setup + ' && exec "$@"', [sys.executable] + sys.argv)


# A host where one network of many works: the default route leaves by a veth,
# and traffic to or from any bridge's address leaves by the first bridge,
# where nobody answers. The local table comes after these rules, so that even
# this host's own traffic takes them. Where the working network's address
# sorts among the bridges' (`layout`): its address, and bridge i's. The
# bridges' addresses sort against the order they are made in, so that a list
# sorted by address is told from one in the networks' order.
HOST_LAYOUTS = {
    "first": ("10.200.0.1", lambda i: "10.%d.0.1" % (220 - i)),
    # A home network's address after container bridges', as on many users' machines.
    "last": ("192.168.77.1", lambda i: "172.%d.0.1" % (32 - i)),
    # Between 10.216.0.1 and 10.217.0.1, among the bridges a call gathers on.
    "middle": ("10.216.5.1", lambda i: "10.%d.0.1" % (220 - i)),
}


def one_network_host(bridges, layout="first", bridges_first=False, ipv6=False):
    """The shell text making that host; `bridges_first` makes the bridges
    before the veth, so that the system lists them first; `ipv6` gives every
    network an IPv6 address too (the working one's sorting first), and the
    veth the IPv6 default route."""
    working, bridge = HOST_LAYOUTS[layout]
    bridge_addresses = [bridge(i) for i in range(1, bridges + 1)]
    veth = ["ip link add veth0 type veth peer name veth1", "ip addr add %s/24 dev veth0" % working,
            "ip link set veth0 up", "ip link set veth1 up"]
    made = []
    for i, address in enumerate(bridge_addresses, 1):
        made += ["ip link add br%d type bridge" % i, "ip addr add %s/24 dev br%d" % (address, i),
                 "ip link set br%d up" % i]
        if ipv6:
            made.append("ip -6 addr add fd00:%x::1/64 dev br%d nodad" % (i + 1, i))
    if ipv6:
        veth.append("ip -6 addr add fd00:1::1/64 dev veth0 nodad")
    lines = ["set -e", "ip link set lo up"] + (made + veth if bridges_first else veth + made)
    lines.append("ip route add default via %s.2 dev veth0" % working.rsplit(".", 1)[0])
    if ipv6:
        lines.append("ip -6 route add default via fd00:1::2 dev veth0")
    lines += ["ip route add default via %s.2 dev br1 onlink table 100" % bridge_addresses[0].rsplit(".", 1)[0],
              "ip rule add pref 100 lookup local", "ip rule del pref 0"]
    for address in bridge_addresses:
        lines += ["ip rule add pref 10 to %s lookup 100" % address, "ip rule add pref 11 from %s lookup 100" % address]
    return "\n".join(lines + ['exec "$@"']) + "\n"


def in_namespace(setup, argv):
    """Runs `argv` in a network namespace of its own made by the shell text
    `setup` (which ends by running its arguments): its exit status, or
    SKIPPED where no namespace can be made."""
    own = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    try:
        probe = subprocess.run(own + ["sh", "-c", setup, "sh", "true"], capture_output=True, text=True)
    except OSError as error:
        probe = error
    if not isinstance(probe, subprocess.CompletedProcess) or probe.returncode != 0:
        print("no network namespace with these networks can be made here (unshare, ip, user namespaces): %s; "
              "skipped" % (probe.stderr.strip() if isinstance(probe, subprocess.CompletedProcess) else probe))
        return SKIPPED
    return subprocess.call(own + ["sh", "-c", setup, "sh", "env", "%s=1" % IN_NAMESPACE] + argv)


def in_namespace_with_lost_bridges(bridges, **host):
    """Runs this check again on a host where one network works beside
    `bridges` that lose their traffic (`host`: one_network_host's layout)."""
    return in_namespace(one_network_host(bridges, **host), [sys.executable] + sys.argv)


def main():
    zorq, name = sys.argv[1], sys.argv[2]
    case, setup = CASES[name]
    if setup.get("namespace_addresses") and not os.environ.get(IN_NAMESPACE):
        return in_namespace_with_addresses(setup["namespace_addresses"])
    if setup.get("lost_bridges") and not os.environ.get(IN_NAMESPACE):
        return in_namespace_with_lost_bridges(setup["lost_bridges"], **setup.get("host", {}))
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
