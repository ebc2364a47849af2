"""Runs the headless client (build/app/zorq) against the own-protocol test
peer (tests/servers/vesk_server.py) in a scratch home, for the checks that
stop or kill it (crash_check.py, bench/qeb_incoming_stop.py), and reads back
what it stored: the "burst K" messages of a contact's archive and history.
"""
import json
import os
import plistlib
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "servers"))
from peer_base import read_events  # noqa: E402
import stun_server  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import limits  # noqa: E402

ARCHIVE_SEPARATOR = bytes([0xEE, 0xDD, 0xFF, 0xEE, 0xEE, 0xDD])
MESSAGE_RECV = 0x1011


class Server:
    """The test peer with its sessions; its log is read as it grows."""

    def __init__(self, folder, sessions, login="user@zorq.test", extra=()):
        self.log_path = os.path.join(folder, "server.jsonl")
        args = [sys.executable, os.path.join(SOURCE, "tests", "servers", "vesk_server.py"), "--log", self.log_path,
                "--login", login, "--password", "secret"] + list(extra)
        for session in sessions:
            args += ["--session", session]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ports = json.loads(self.process.stdout.readline())
        self.redirect = "127.0.0.1:%d,%d" % tuple(ports["redirect_ports"])

    def events(self):
        return read_events(self.log_path)

    def count(self, kind):
        return sum(1 for e in self.events() if e.get("event") == kind)

    def wait_for(self, kind, count=1, seconds=30):
        deadline = limits.deadline(seconds)
        while time.monotonic() < deadline:
            if self.count(kind) >= count:
                return True
            time.sleep(0.05)
        return False

    def wait_for_packets(self, msg_type, count, seconds):
        deadline = limits.deadline(seconds)
        while time.monotonic() < deadline:
            if sum(1 for e in self.events() if e.get("event") == "packet" and e.get("type") == msg_type) >= count:
                return True
            time.sleep(0.05)
        return False

    def receipts(self):
        """msg_id -> how many receipts the client sent for it."""
        seen = {}
        for e in self.events():
            if e.get("event") == "packet" and e.get("type") == MESSAGE_RECV:
                k = e["fields"]["msg_id"]
                seen[k] = seen.get(k, 0) + 1
        return seen

    def close(self):
        self.process.stdin.close()
        self.process.wait(limits.limit(10))


class OscarServer:
    """The second service's test peer (tests/servers/oscar_server.py) with its BOS scripts."""

    def __init__(self, folder, bos, login=(), screen_name="123456789", password="oscar-pw"):
        self.log_path = os.path.join(folder, "oscar.jsonl")
        args = [sys.executable, os.path.join(SOURCE, "tests", "servers", "oscar_server.py"), "--log", self.log_path,
                "--screen-name", screen_name, "--password", password]
        for script in bos:
            args += ["--bos", script]
        for mode in login:
            args += ["--login", mode]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ports = json.loads(self.process.stdout.readline())
        self.client_args = ["--oscar-sign-in", screen_name, "--oscar-login", "127.0.0.1:%d" % ports["login_port"]]
        self.client_env = {"ZORQ_OSCAR_PASSWORD": password}

    def events(self, kind=None):
        return [e for e in read_events(self.log_path) if kind is None or e.get("event") == kind]

    def wait_for(self, kind, count=1, seconds=30):
        deadline = limits.deadline(seconds)
        while time.monotonic() < deadline:
            if len(self.events(kind)) >= count:
                return True
            time.sleep(0.01)
        return False

    def close(self):
        self.process.stdin.close()
        self.process.wait(limits.limit(10))


def lps(data):
    return struct.pack("<I", len(data)) + data


def packet_step(msg_type, body):
    """The test peer's session step that sends one own-protocol packet with that body, however malformed."""
    return "pkt:0x%x:%s" % (msg_type, body.hex())


def count_lines(log, text):
    """The log's lines that hold the text."""
    return sum(1 for line in log.splitlines() if text in line)


def enable_log_file(home, on=True):
    """The logging preference on (or off), as the preferences window sets it: the log file is written (or not)."""
    folder = os.path.join(home, "config", "Tolvane Zurur")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "defaults.plist"), "wb") as f:
        plistlib.dump({"ZorqEnableLoggingPrefKey": on}, f)


def log_file_text(home):
    folder = os.path.join(home, "data", "Tolvane Zurur", "logs")
    if not os.path.isdir(folder):
        return ""
    return "".join(open(os.path.join(folder, name), encoding="utf-8").read() for name in sorted(os.listdir(folder)))


class Client:
    """One run of the client; its log (stderr) is collected as it comes."""

    def __init__(self, zorq, home, redirect, sign_in=True, login="user@zorq.test", extra=(), env_extra=None):
        env = dict(os.environ)
        env.update({"XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_CACHE_HOME": os.path.join(home, "cache"), "ZORQ_PASSWORD": "secret", "LANG": "en_US.UTF-8"})
        env.update(env_extra or {})
        for name in ("ZZ_RESOURCES_DIR", "LC_ALL", "LANGUAGE", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        args = [zorq, "--headless", "--redirect", redirect]
        if sign_in:
            args += ["--sign-in", login]
        args += list(extra)
        self.process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line)

    def log(self):
        return "".join(self.lines)

    def wait_count(self, text, count, seconds=60):
        """Until the log holds the text `count` times; False when it did not in time or the client ended."""
        deadline = limits.deadline(seconds)
        while time.monotonic() < deadline and self.process.poll() is None:
            if self.log().count(text) >= count:
                return True
            time.sleep(0.02)
        return self.log().count(text) >= count

    def wait_for(self, text, seconds=30):
        deadline = limits.deadline(seconds)
        while time.monotonic() < deadline:
            if text in self.log():
                return True
            if self.process.poll() is not None:
                return text in self.log()
            time.sleep(0.01)
        return False

    def signal(self, number):
        self.process.send_signal(number)

    def stop_timed(self, then=()):
        """SIGTERM (then the signals `then`, SIGCONT say): the exit status and the seconds to the exit."""
        signalled = time.monotonic()
        self.signal(signal.SIGTERM)
        for number in then:
            self.signal(number)
        status = self.wait(60)
        return status, time.monotonic() - signalled

    def wait(self, seconds=30):
        """The exit status, None when it did not end in time (it is killed then)."""
        try:
            status = self.process.wait(limits.limit(seconds))
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        self.reader.join(5)
        return status


class CallServers:
    """The test relay and, where `turnserver` is installed, a STUN server on
    127.0.0.1, for calls between headless clients; `peer_args` hands their
    addresses to the own-protocol test peer's call sessions."""

    def __init__(self, folder, max_seconds=120, relay_log=None, relay_extra=()):
        self.helpers = []
        args = [sys.executable, os.path.join(SOURCE, "tests", "servers", "relay_server.py"),
                "--max-seconds", str(max_seconds)] + (["--log", relay_log] if relay_log else []) + list(relay_extra)
        relay = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.helpers.append(relay)
        self.relay_port = json.loads(relay.stdout.readline())["port"]
        self.stun = ""
        stun, stun_port = stun_server.start(folder)
        if stun:
            self.helpers.append(stun)
            self.stun = "127.0.0.1:%d" % stun_port

    def peer_args(self):
        return ["--stun", self.stun, "--relay", "127.0.0.1:%d" % self.relay_port]

    def close(self):
        for helper in self.helpers:
            if helper.stdin:
                helper.stdin.close()
            else:
                helper.terminate()
            helper.wait(limits.limit(30))


def login_folder(home, login="user@zorq.test"):
    return os.path.join(home, "data", "Tolvane Zurur", login)


def archive_texts(folder, contact):
    """The texts of the contact's archive file, in order."""
    try:
        with open(os.path.join(folder, contact + ".zorq"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    texts, pos = [], 0
    while pos + 4 <= len(data):
        (length,) = struct.unpack_from("<I", data, pos)
        end = pos + 4 + length
        if data[end:end + 6] != ARCHIVE_SEPARATOR:
            break
        texts.append(plistlib.loads(data[pos + 4:end]).get("t") or "")
        pos = end + 6
    return texts


def stored_bursts(folder, contact):
    """How often each "burst K" is in the contact's archive and in its history."""
    archive, history = {}, {}
    for text in archive_texts(folder, contact):
        m = re.fullmatch(r"burst (\d+)", text)
        if m:
            archive[int(m.group(1))] = archive.get(int(m.group(1)), 0) + 1
    path = os.path.join(folder, contact + ".plist")
    if os.path.exists(path):
        with open(path, "rb") as f:
            for entry in plistlib.load(f).get("history", []):
                m = re.fullmatch(r"burst (\d+)", entry.get("t") or "")
                if m:
                    history[int(m.group(1))] = history.get(int(m.group(1)), 0) + 1
    return archive, history


def burst_outcome(server, folder, contact, count):
    """Of "burst 1" to "burst COUNT": those not archived, those archived more than
    once and those never acknowledged, with the archive's and history's counts."""
    receipts = server.receipts()
    archive, history = stored_bursts(folder, contact)
    missing = [k for k in range(1, count + 1) if archive.get(k, 0) == 0]
    twice = [k for k, n in archive.items() if n > 1]
    unacknowledged = [k for k in range(1, count + 1) if k not in receipts]
    return missing, twice, unacknowledged, archive, history


def scratch_home():
    return tempfile.TemporaryDirectory(prefix="zorq-run-")


def second_service_list(home, items):
    """The second service's list in one part, as the test peer's list:FILE step takes it; the file's path."""
    path = os.path.join(home, "list.json")
    with open(path, "w") as f:
        json.dump({"parts": [items]}, f)
    return path


def run_check(check):
    """A check against the test peers: the client named on the command line,
    a scratch home with the log file on, check(zorq, home, problems), then
    each problem printed. The exit status: 1 when there was one."""
    problems = []
    with scratch_home() as home:
        enable_log_file(home)
        check(sys.argv[1], home, problems)
    for p in problems:
        print("PROBLEM: " + p)
    return 1 if problems else 0
