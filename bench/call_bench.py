#!/usr/bin/env python3
"""Calls between two headless clients on loopback, as users place them: both
sign in to the own-protocol test peer, with the test relay (and a STUN server
where `turnserver` is installed) in the call sessions; the callee answers
every call (--answer-calls), the caller is started once per call (--call).

Prints, with the machine's load before and after and how busy its cores were:
- set-up: from the caller's call command to the media flowing at the caller
  (its state 6), to the callee's ringing, and to the first decoded audio at
  each side (the first sound in that side's speaker file, which its file
  device writes as it plays), over --calls calls (median, p95, maximum);
- mouth to ear of a voice-only call and of a video call (--seconds each):
  each client's microphone file holds clicks at intervals that never repeat, and both
  files of a client's file device keep to one clock, so a click said by A and
  heard by B gives B's speaker position minus A's microphone position, which
  is the delay less the offset between the two clocks; the same from B to A
  carries the offset with the opposite sign, so their mean is the one-way
  delay (both directions run the same code);
- CPU per process over the media-flowing part of each call (percent of one
  core), its threads and their wake-ups a second (the busiest four named);
- voice_loop's mouth to ear with the same clicks and codec in the same run:
  one engine, one file device, no call around it.

With --addresses N only the set-up calls run, in a network namespace of
their own whose loopback carries N more addresses, each under a name of its
own, which the clients take for as many networks (a machine with container
bridges and VPNs): it prints, besides the set-up, the time from the callee's
answer to the media flowing at both sides.

With --lost-bridges N likewise only the set-up calls run, in a network
namespace whose default route leaves by a veth, beside N bridges whose
traffic is lost (containers' and virtual machines' bridges nobody answers
on): one network of many works; --address-order first|middle|last puts the
working network's address before the bridges' (10.200.0.1 beside 10.201.i.1,
the default), among them (10.201.50.1) or after them (192.168.77.1 beside
172.17.0.1 ...). --load N runs N busy loops beside the calls.
With --one-caller the set-up calls come from one caller process, as a user
places them: a first call makes both media engines and is left out. With
--answer-after MS the callee answers once a call rang that long, as a user
does, and the time from the answer to the first audio at each side is
printed as well.

All clients of a run share one plugin cache of the media framework, as a
user's runs of the client share theirs. The first client of a run writes it
(a scan of every plugin, once a machine, ahead of the first call a user can
place); the set-up calls begin once it is written, and the time that took
is printed.

With --first-starts N only N calls run, each to a callee on its first start
on a machine (a plugin cache of its own, empty), called as soon as it is
signed in by a caller whose cache is written: it prints, from the callee's
start, when it was signed in, rang, had scanned its plugins and had media at
both sides, and the time from its answer to media at both sides.

With --baresip N the same run also places N calls between two instances of
another softphone (Debian's baresip-core: opus, loopback, the callee answers
at once, one long-lived process each) and prints, beside this client's
figures measured the same way, the time from the dial command to the first
decoded audio at each side: the first sound in the speaker file its file
player writes as it plays. Without baresip installed a line says the
comparison is skipped. The set-up calls of both programs say a tone without
pauses, so that the first audio decoded is heard at once.

usage: bench/call_bench.py BUILD_DIR [--calls N] [--seconds S] [--keep DIR] [--perf DIR] [--addresses N]
                           [--lost-bridges N [--address-order first|middle|last]] [--load N] [--one-caller]
                           [--baresip N] [--first-starts N]
(`perf report -i DIR/caller.data --no-children --sort comm,dso` then shows
where the caller's time went.)
"""
import argparse
import bisect
import glob
import json
import math
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "CoreLogic"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "CoreLogic", "Calls"))
import headless_run  # noqa: E402
import call_end_check  # noqa: E402

CALLER, CALLEE = "caller@zorq.test", "callee@zorq.test"
RATE = 16000
# Gaps (ms) drawn anew for every click, so that the train never repeats: a
# train with a period matches a shifted copy of itself one period off about
# as well as at the true offset, and a delay read there is off by the period.
GAP_MIN, GAP_MAX = 700, 1400
CLICK_MS, CLICK_LEVEL, THRESHOLD = 20, 16000, 3000
TICKS = os.sysconf("SC_CLK_TCK")


def click_times(seconds, first_ms, seed):
    """The times (ms) of an aperiodic click train over `seconds`."""
    pick = random.Random(seed)
    times, t = [], first_ms
    while t + CLICK_MS < seconds * 1000:
        times.append(t)
        t += pick.randint(GAP_MIN, GAP_MAX)
    return times


def write_clicks(path, seconds, first_ms, seed):
    """A 16 kHz mono WAV of silence with a 1 kHz burst at each click time; the times in ms."""
    times = click_times(seconds, first_ms, seed)
    write_wav(path, seconds, times)
    return times


def write_wav(path, seconds, times):
    """`seconds` of 16 kHz mono silence with a click at each time (ms)."""
    samples = [0] * (seconds * RATE)
    for at in times:
        start = at * RATE // 1000
        for n in range(CLICK_MS * RATE // 1000):
            samples[start + n] = int(CLICK_LEVEL * (1 if (n * 1000 * 2 // RATE) % 2 == 0 else -1))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def click_onsets(path):
    """Times (ms) at which a click starts in a WAV: the first loud sample after a quiet half second."""
    try:
        with wave.open(path, "rb") as w:
            rate, channels = w.getframerate(), w.getnchannels()
            data = w.readframes(w.getnframes())
    except (OSError, EOFError, wave.Error):
        return []
    samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])[::channels]
    onsets, last = [], -10 ** 9
    for i, v in enumerate(samples):
        if abs(v) >= THRESHOLD:
            if i - last > rate // 2:
                onsets.append(i * 1000.0 / rate)
            last = i
    return onsets


def write_tone(path, seconds):
    """`seconds` of a tone that changes pitch every 100 ms, so that no noise
    suppression takes it for steady noise: what the set-up calls say."""
    period = []
    for hz in (500, 800):
        period += [int(8000 * math.sin(2 * math.pi * hz * n / RATE)) for n in range(RATE // 10)]
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(period), *period) * (seconds * 5))


class SpeakerWatch:
    """Watches the WAV file a call's decoded audio goes to as it comes: one
    file opened anew, emptied, for every call, or the newest of a pattern's
    files (a file for every call). Keeps the times at which sound first
    reached it, each with the time its file was opened."""
    SOUND = 500

    def __init__(self, pattern):
        self.pattern, self.heard, self.stopped = pattern, [], False
        self.path, self.opened, self.offset, self.sounding = None, 0.0, None, False
        threading.Thread(target=self._watch, daemon=True).start()

    @staticmethod
    def data_offset(path):
        try:
            with open(path, "rb") as f:
                head = f.read(512)
        except OSError:
            return None
        at = head.find(b"data", 12)
        return at + 8 if at >= 0 and len(head) >= at + 8 else None

    def _watch(self):
        while not self.stopped:
            newest = max(glob.glob(self.pattern), key=lambda p: (os.path.getmtime(p), p), default=None) \
                if any(c in self.pattern for c in "*?[") else self.pattern
            try:
                size = os.stat(newest).st_size if newest else None
            except OSError:
                size = None
            now = time.monotonic()
            if size is not None and (newest != self.path or self.offset is None or size < self.offset):
                # Opened anew: a new call plays into it.
                self.path, self.opened, self.sounding = newest, now, False
                self.offset = self.data_offset(newest)
            if self.offset is None and self.path:
                self.offset = self.data_offset(self.path)
            if size is None or self.offset is None:
                time.sleep(0.002)
                continue
            if size is not None and size - self.offset >= 2:
                end = self.offset + (size - self.offset) // 2 * 2
                try:
                    with open(self.path, "rb") as f:
                        f.seek(self.offset)
                        data = f.read(end - self.offset)
                except OSError:
                    data = b""
                self.offset += len(data) // 2 * 2
                samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
                if not self.sounding and any(abs(v) >= self.SOUND for v in samples):
                    self.sounding = True
                    self.heard.append((now, self.opened))
            time.sleep(0.002)

    def first_after(self, at, seconds=10):
        """When sound first reached a file opened after `at`, waiting up to `seconds`; None if never."""
        deadline = time.monotonic() + seconds
        while True:
            heard = next((t for t, opened in list(self.heard) if opened >= at), None)
            if heard is not None or time.monotonic() > deadline:
                return heard
            time.sleep(0.005)

    def stop(self):
        self.stopped = True


def matched_delays(said, heard, tolerance=40):
    """Heard minus said for each click, at the offset that matches the most
    clicks; [] when no offset stands out: at least half the clicks heard and
    twice the matches of any offset more than two tolerances away, so that a
    chance alignment is never read as a delay."""
    heard = sorted(heard)

    def near(at):
        i = bisect.bisect_left(heard, at - tolerance)
        return heard[i] if i < len(heard) and heard[i] <= at + tolerance else None

    tried = []
    for offset in {h - s for h in heard for s in said if abs(h - s) <= 20000}:
        tried.append((len([s for s in said if near(s + offset) is not None]), offset))
    if not tried:
        return []
    count, offset = max(tried)
    rival = max((c for c, o in tried if abs(o - offset) > 2 * tolerance), default=0)
    if count < max(2, len(heard) // 2) or count < 2 * rival:
        return []
    return [h - s for s in said for h in [near(s + offset)] if h is not None]


def figures(values):
    if not values:
        return "no samples"
    v = sorted(values)
    p95 = v[min(len(v) - 1, int(0.95 * len(v)))]
    return "p50 %4.0f ms  p95 %4.0f ms  max %4.0f ms  (%d)" % (statistics.median(v), p95, v[-1], len(v))


def sample(pid):
    """CPU seconds so far, and context switches so far by thread name."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu = (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None, {}
    switches = {}
    for task in os.listdir("/proc/%d/task" % pid) if os.path.isdir("/proc/%d/task" % pid) else []:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                count = sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
        except (OSError, ValueError, IndexError):
            continue
        switches[name] = switches.get(name, 0) + count
    return cpu, switches


def usage(before, after, span):
    """CPU percent of one core, thread count and the wake-ups a second of the busiest threads."""
    cpu = 100 * (after[0] - before[0]) / span if after[0] is not None and before[0] is not None else None
    rates = sorted(((after[1][name] - before[1].get(name, 0)) / span, name) for name in after[1])
    top = ", ".join("%s %.0f" % (name, rate) for rate, name in reversed(rates[-4:]))
    return "CPU %s of a core, %d threads, %.0f wake-ups/s (%s)" % (
        "%.1f %%" % cpu if cpu is not None else "?", len(after[1]), sum(r for r, _ in rates), top)


def machine():
    load = os.getloadavg()
    return "load %.1f %.1f %.1f on %d cores" % (load[0], load[1], load[2], os.cpu_count())


def cpu_times():
    """Busy and total jiffies of the whole machine."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + (values[4] if len(values) > 4 else 0)
    return sum(values) - idle, sum(values)


class Stamped(headless_run.Client):
    """A client whose log lines carry the time they arrived. All clients of a
    run share GStreamer's plugin registry, as a user's kept cache is shared by
    the runs of the client: a home of its own would have each new caller scan
    every plugin again before its first call."""

    def __init__(self, zorq, home, redirect, login, extra):
        self.stamps = []
        self.home = home
        os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
        saved = os.environ.get("HOME")
        os.environ["HOME"] = home  # the VoIP params file is read from $HOME/Documents
        try:
            super().__init__(zorq, home, redirect, login=login, extra=extra, env_extra={
                "GST_REGISTRY": os.path.join(os.path.dirname(home), "gst-registry.bin")})
        finally:
            if saved is None:
                del os.environ["HOME"]
            else:
                os.environ["HOME"] = saved

    def _read(self):
        for line in self.process.stderr:
            self.stamps.append((time.monotonic(), line))
            self.lines.append(line)

    def first(self, text, after=0.0):
        return next((t for t, line in list(self.stamps) if t >= after and text in line), None)

    def wait_stamp(self, text, after, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            t = self.first(text, after)
            if t is not None or self.process.poll() is not None:
                return t
            time.sleep(0.005)
        return None


def params(home, mic, speaker):
    with open(os.path.join(home, "Documents", "voip.tolvane.txt"), "w") as f:
        json.dump({"audioFileMic": mic, "audioFileSpk": speaker}, f)


# Options of both clients of every call (set by main).
CLIENT_OPTIONS = []


def heard_after(watches, at):
    """Seconds from `at` to the first decoded audio at each watched side (None where none came)."""
    return [(t - at) if t is not None else None for t in (w.first_after(at) for w in watches)]


def one_call(zorq, work, server, callee, seconds, video, tag, perf=None, setup=False):
    """Runs one call; returns (set-up s, ring s, cpu figures, answer to media
    at both sides s, call command to media at the callee s, call command to
    the first decoded audio at the caller s and at the callee s) or None.
    A set-up call says a tone. With `perf` (a folder) both processes are
    sampled while the media flow."""
    home = os.path.join(work, "caller-" + tag)
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
    speakers = [os.path.join(work, "spk-%s-%s.wav" % (side, tag)) for side in ("caller", "callee")]
    mics = [os.path.join(work, "tone.wav" if setup else "mic-%s.wav" % side) for side in ("caller", "callee")]
    params(home, mics[0], speakers[0])
    params(callee.home, mics[1], speakers[1])
    watches = [SpeakerWatch(path) for path in speakers]
    extra = ["--call", CALLEE, "--call-seconds", str(seconds)] + (["--send-video"] if video else []) + CLIENT_OPTIONS
    caller = Stamped(zorq, home, server.redirect, CALLER, extra)
    result = None
    try:
        asked = caller.wait_stamp("zorq: calling", 0, 60)
        flowing = asked and caller.wait_stamp("zorq: call state 6", asked, 60)
        ringing = asked and callee.wait_stamp("zorq: call state 4", asked, 1)
        answered = asked and callee.wait_stamp("zorq: answering the call", asked, 60)
        both = answered and callee.wait_stamp("zorq: call state 6", answered, 60)
        if flowing:
            # CPU over the part where media flow, away from its edges.
            lead = min(2.0, seconds / 4)
            time.sleep(lead)
            before = [sample(p.process.pid) for p in (caller, callee)]
            started = time.monotonic()
            planned = max(0.5, seconds - 2 * lead)
            recorders = [subprocess.Popen(
                ["perf", "record", "-q", "-F", "499", "-g", "-p", str(p.process.pid), "-o",
                 os.path.join(perf, "%s.data" % name), "--", "sleep", "%.1f" % planned],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for name, p in (("caller", caller), ("callee", callee))] if perf else []
            time.sleep(planned)
            after = [sample(p.process.pid) for p in (caller, callee)]
            for recorder in recorders:
                recorder.wait(60)
            span = time.monotonic() - started
            cpu = [usage(b, a, span) for a, b in zip(after, before)]
            caller.wait_stamp("zorq: call state 0", flowing, seconds + 30)
            callee.wait_stamp("zorq: call state 0", flowing, 30)
            result = (flowing - asked, (ringing - asked) if ringing else None, cpu,
                      (max(flowing, both) - answered) if both else None, (both - asked) if both else None,
                      *heard_after(watches, asked), (answered - asked) if answered else None)
        else:
            print("  call %s did not reach media: %s" % (tag, caller.log()[-1500:]))
    finally:
        caller.signal(15)
        caller.wait(30)
        for watch in watches:
            watch.stop()
    return result


def calls_of_one_caller(zorq, work, server, callee, calls):
    """`calls` calls from one caller process after one that makes the
    engines; the (set-up s, ring s, answer to media at both sides s, call
    command to media at the callee s, call command to the first decoded
    audio at the caller s and at the callee s) of each. Both say a tone."""
    home = os.path.join(work, "caller-one")
    os.makedirs(os.path.join(home, "Documents"), exist_ok=True)
    speakers = [os.path.join(work, "spk-%s-one.wav" % side) for side in ("caller", "callee")]
    params(home, os.path.join(work, "tone.wav"), speakers[0])
    params(callee.home, os.path.join(work, "tone.wav"), speakers[1])
    watches = [SpeakerWatch(path) for path in speakers]
    caller = Stamped(zorq, home, server.redirect, CALLER,
                     ["--call", CALLEE, "--call-seconds", "1", "--call-count", str(calls + 1)] + CLIENT_OPTIONS)
    results, after = [], 0.0
    try:
        for i in range(calls + 1):
            asked = caller.wait_stamp("zorq: calling", after, 60)
            flowing = asked and caller.wait_stamp("zorq: call state 6", asked, 60)
            ringing = asked and callee.wait_stamp("zorq: call state 4", asked, 1)
            answered = asked and callee.wait_stamp("zorq: answering the call", asked, 60)
            both = answered and callee.wait_stamp("zorq: call state 6", answered, 60)
            ended = flowing and caller.wait_stamp("zorq: call state 0", flowing, 60)
            if not ended:
                print("  call %d did not reach media and end: %s" % (i, caller.log()[-1500:]))
                break
            after = ended
            if i > 0:
                results.append((flowing - asked, (ringing - asked) if ringing else None,
                                (max(flowing, both) - answered) if both else None, (both - asked) if both else None,
                                *heard_after(watches, asked), (answered - asked) if answered else None))
    finally:
        caller.signal(15)
        caller.wait(30)
        for watch in watches:
            watch.stop()
    return results


def first_start_calls(zorq, work, server, count):
    """`count` calls, each to a callee on its first start on a machine: a home
    and a plugin cache of its own, empty, and a caller (whose cache is the
    run's, written) started once the callee is signed in, calling at once. The (sign-in,
    ringing, scan over, media at both sides) of each, in s from the callee's
    start, and the time from its answer to media at both sides."""
    results = []
    for i in range(count):
        folder = os.path.join(work, "first-start-%d" % i)
        registry = os.path.join(folder, "gst-registry.bin")
        started = time.monotonic()
        callee = Stamped(zorq, os.path.join(folder, "callee"), server.redirect, CALLEE,
                         ["--answer-calls"] + CLIENT_OPTIONS)
        # The test server shows the callee online from the start: a call
        # placed before it signed in would be lost.
        callee.wait_stamp("zorq: call state 0", 0, 60)
        caller = Stamped(zorq, os.path.join(work, "caller-first-%d" % i), server.redirect, CALLER,
                         ["--call", CALLEE, "--call-seconds", "1"] + CLIENT_OPTIONS)
        scanned = []
        try:
            def over():
                if not scanned and os.path.exists(registry):
                    scanned.append(time.monotonic())
                return scanned and caller.first("zorq: call state 6") and callee.first("zorq: call state 6")
            call_end_check.wait_until(over, 60, [callee, caller])
            stamps = [callee.first("zorq: call state 0"), callee.first("zorq: call state 4"),
                      scanned[0] if scanned else None, callee.first("zorq: answering the call")]
            media = [caller.first("zorq: call state 6"), callee.first("zorq: call state 6")]
            both = max(media) if None not in media else None
            results.append([t - started if t is not None else None for t in stamps[:3] + [both]]
                           + [both - stamps[3] if both is not None and stamps[3] is not None else None])
            print("  first start %d: signed in %s, rang %s, scan over %s, media at both sides %s s after its start"
                  % (i, *("%.2f" % t if t is not None else "-" for t in results[-1][:4])))
        finally:
            for client in (caller, callee):
                client.signal(15)
                client.wait(30)
    return results


# The decoded audio goes to a file of each call (the sndfile filter's
# dump-*-dec.wav, written as it is decoded); the player plays into nothing.
BARESIP_CONFIG = """poll_method epoll
sip_listen 127.0.0.1:{port}
net_interface 127.0.0.1
audio_player alsa,null
audio_source ausine,440
audio_alert alsa,null
snd_path {folder}
module_path /usr/lib/baresip/modules
module stdio.so
module opus.so
module alsa.so
module ausine.so
module sndfile.so
module_app account.so
module_app menu.so
"""


class Softphone:
    """One baresip process fed commands on its standard input; its output
    lines (status lines end in a carriage return) with the time they came."""

    def __init__(self, folder, name, port):
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config"), "w") as f:
            f.write(BARESIP_CONFIG.format(port=port, folder=folder))
        with open(os.path.join(folder, "accounts"), "w") as f:
            f.write("<sip:%s@127.0.0.1:%d;transport=udp>;regint=0;answermode=auto;audio_codecs=opus/48000/2\n"
                    % (name, port))
        self.stamps = []
        self.process = subprocess.Popen(["baresip", "-f", folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        left = b""
        for chunk in iter(lambda: os.read(self.process.stdout.fileno(), 4096), b""):
            left += chunk
            *lines, left = left.replace(b"\r", b"\n").split(b"\n")
            now = time.monotonic()
            self.stamps += [(now, line.decode("utf-8", "replace")) for line in lines if line.strip()]

    def command(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    def wait_stamp(self, text, after, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            t = next((t for t, line in list(self.stamps) if t >= after and text in line), None)
            if t is not None or self.process.poll() is not None:
                return t
            time.sleep(0.002)
        return None

    def stop(self):
        if self.process.poll() is None:
            self.command("/quit")
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def softphone_calls(work, calls):
    """`calls` calls between two baresip processes after one that starts
    their audio: the (dial to the first decoded audio at the callee s, at
    the caller s) of each."""
    port = 20000 + os.getpid() % 20000
    callee = Softphone(os.path.join(work, "baresip-callee"), "callee", port)
    caller = Softphone(os.path.join(work, "baresip-caller"), "caller", port + 10)
    watches = [SpeakerWatch(os.path.join(work, name, "dump-*-dec.wav")) for name in ("baresip-callee", "baresip-caller")]
    results = []
    try:
        for phone in (callee, caller):
            if phone.wait_stamp("baresip is ready", 0, 30) is None:
                raise SystemExit("baresip did not start: %s" % [line for _, line in phone.stamps][-10:])
        for i in range(calls + 1):
            dialled = time.monotonic()
            caller.command("/dial sip:callee@127.0.0.1:%d" % port)
            there, back = watches[0].first_after(dialled, 30), watches[1].first_after(dialled, 30)
            time.sleep(0.5)
            caller.command("/hangup")
            callee.wait_stamp("terminated", dialled, 10)
            time.sleep(0.3)
            if i > 0 and there and back:
                results.append((there - dialled, back - dialled))
    finally:
        caller.stop()
        callee.stop()
        for watch in watches:
            watch.stop()
    return results


def refused(delays):
    """Why a run of delays cannot be a mouth-to-ear figure, or None: sound
    never arrives before it was said."""
    if delays and min(delays) < 0:
        return "refused: a delay of %.0f ms, below zero, means the clicks were matched wrongly" % min(delays)
    return None


def mouth_to_ear(work, tag, said_caller, said_callee):
    heard_callee = click_onsets(os.path.join(work, "spk-callee-%s.wav" % tag))
    heard_caller = click_onsets(os.path.join(work, "spk-caller-%s.wav" % tag))
    there = matched_delays(said_caller, heard_callee)
    back = matched_delays(said_callee, heard_caller)
    if not there or not back:
        return [], "(clicks matched: %d there, %d back)" % (len(there), len(back))
    # Each direction carries the clock offset with its own sign: the mean of
    # the two drops it.
    n = min(len(there), len(back))
    delays = [(there[i] + back[i]) / 2 for i in range(n)]
    why = refused(delays)
    if why:
        return [], "(%s)" % why
    return delays, "(clock offset %+.0f ms)" % ((statistics.median(back) - statistics.median(there)) / 2)


def voice_loop(build, work, seconds, said):
    out = os.path.join(work, "voice_loop-out.wav")
    run = subprocess.run([os.path.join(build, "tools", "voice_loop"), "--codec", "speex-wb", "--seconds",
                          str(seconds), "--mic", os.path.join(work, "mic-caller.wav"), "--out", out],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        print("  voice_loop failed: " + run.stdout[-500:])
        return []
    delays = matched_delays(said, click_onsets(out))
    # One engine, one clock: no offset to cancel.
    why = refused(delays)
    if why:
        print("  voice_loop: " + why)
        return []
    return delays


def busy_loops(count):
    """`count` processes that keep a core busy each, until killed."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--calls", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--keep", help="leave the run's files in this folder")
    parser.add_argument("--perf", help="sample both processes of the voice-only call with perf into this folder "
                                       "(caller.data, callee.data)")
    parser.add_argument("--addresses", type=int,
                        help="only the set-up calls, on a loopback with this many more addresses")
    parser.add_argument("--lost-bridges", type=int,
                        help="only the set-up calls, beside this many bridges that lose their traffic")
    parser.add_argument("--address-order", choices=sorted(call_end_check.HOST_LAYOUTS), default="first",
                        help="with --lost-bridges: where the working network's address sorts among the bridges'")
    parser.add_argument("--bridges-first", action="store_true",
                        help="with --lost-bridges: the bridges are made before the working network, so that the "
                             "system lists it last")
    parser.add_argument("--load", type=int, default=0, help="busy loops running beside the calls")
    parser.add_argument("--baresip", type=int, default=0,
                        help="also this many calls between two baresip softphones, measured the same way")
    parser.add_argument("--answer-after", type=int, default=0,
                        help="the callee answers once a call rang this many ms, as a user takes a while to; "
                             "the time from the answer to the first audio at each side is printed too")
    parser.add_argument("--first-starts", type=int, default=0,
                        help="only this many calls, each to a callee on its first start (an empty plugin cache)")
    parser.add_argument("--one-caller", action="store_true",
                        help="the set-up calls from one caller process, after one that makes the engines")
    args = parser.parse_args()
    only_setup = args.addresses is not None or args.lost_bridges is not None or args.first_starts > 0
    if only_setup and not args.first_starts and not os.environ.get(call_end_check.IN_NAMESPACE):
        if args.lost_bridges is not None:
            return call_end_check.in_namespace_with_lost_bridges(args.lost_bridges, layout=args.address_order,
                                                                 bridges_first=args.bridges_first)
        return call_end_check.in_namespace_with_addresses(args.addresses)
    if args.lost_bridges is not None:
        CLIENT_OPTIONS.append("--call-all-networks")
        print("%d bridges that lose their traffic; the working network's address sorts %s (%s)%s" % (
            args.lost_bridges, args.address_order, call_end_check.HOST_LAYOUTS[args.address_order][0],
            "; the system lists it last" if args.bridges_first else ""))
    zorq = os.path.join(args.build, "app", "zorq")
    work = args.keep or tempfile.mkdtemp(prefix="call-bench-")
    if args.perf:
        os.makedirs(args.perf, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    seconds = max(args.seconds, 6)
    said_caller = write_clicks(os.path.join(work, "mic-caller.wav"), seconds + 60, 1000, "caller")
    said_callee = write_clicks(os.path.join(work, "mic-callee.wav"), seconds + 60, 1500, "callee")
    write_tone(os.path.join(work, "tone.wav"), 120)
    loops = busy_loops(args.load)
    print("machine at the start: %s%s" % (machine(), ", %d busy loops beside the calls" % args.load if loops else ""))
    busy_before = cpu_times()

    calls = headless_run.CallServers(work, max_seconds=3600)
    server = headless_run.Server(work, ["ack,clist:peers"], login=CALLER, extra=["--peer", CALLEE] + calls.peer_args())
    callee = None

    def start_callee(video):
        home = os.path.join(work, "callee-video" if video else "callee")
        client = Stamped(zorq, home, server.redirect, CALLEE,
                         ["--answer-calls", "--answer-after", str(args.answer_after)]
                         + (["--send-video"] if video else []) + CLIENT_OPTIONS)
        if not client.wait_for("zorq: call state 0", 60):
            raise SystemExit("the callee did not start: " + client.log()[-2000:])
        return client

    def stop(client):
        client.signal(15)
        client.wait(30)

    try:
        registry = os.path.join(work, "gst-registry.bin")
        fresh = not os.path.exists(registry)
        started = time.monotonic()
        callee = start_callee(False)
        if fresh:
            # The framework writes its cache whole and renames it into place:
            # its being there means the scan is over.
            scanned = call_end_check.wait_until(lambda: os.path.exists(registry), 120, [callee])
            print("the callee's first start scanned the media framework's plugins: %s" % (
                "%.2f s after its start" % (time.monotonic() - started) if scanned else "no cache written in 120 s"))
        if args.first_starts:
            stop(callee)
            callee = None
            firsts = first_start_calls(zorq, work, server, args.first_starts)
            for name, index in (("signed in", 0), ("ringing", 1), ("scan over", 2), ("media at both sides", 3)):
                print("first start, the callee's start to %s: %s" % (
                    name, figures([r[index] * 1000 for r in firsts if r[index] is not None])))
            answers = [r[4] * 1000 for r in firsts if r[4] is not None]
            print("first start, answer to media flowing at both sides: %s%s" % (
                figures(answers), ", %d of %d over 1.0 s" % (len([a for a in answers if a > 1000]), len(answers))
                if answers else ""))
        else:
            setups, rings, answers = [], [], []
            if args.one_caller:
                results = calls_of_one_caller(zorq, work, server, callee, args.calls)
            else:
                results = [r and (r[0], r[1], r[3], r[4], r[5], r[6], r[7])
                           for r in (one_call(zorq, work, server, callee, 2, False, "setup%d" % i, setup=True)
                                     for i in range(args.calls))]
            at_callee = [r[3] * 1000 for r in results if r and r[3] is not None]
            for result in results:
                if result:
                    setups.append(result[0] * 1000)
                    if result[1] is not None:
                        rings.append(result[1] * 1000)
                    if result[2] is not None:
                        answers.append(result[2] * 1000)
            print("set-up, call command to media flowing at the caller: %s%s" % (
                figures(setups), ", min %.0f ms" % min(setups) if setups else ""))
            print("set-up, call command to the callee ringing:          " + figures(rings))
            print("set-up, call command to media flowing at the callee: " + figures(at_callee))
            for side, index in (("callee", 5), ("caller", 4)):
                print("set-up, call command to the first audio at the %s: %s" % (
                    side, figures([r[index] * 1000 for r in results if r and r[index] is not None])))
            if args.answer_after:
                for side, index in (("callee", 5), ("caller", 4)):
                    print("set-up, answer to the first audio at the %s:       %s" % (side, figures(
                        [(r[index] - r[6]) * 1000 for r in results
                         if r and r[index] is not None and r[6] is not None])))
            if args.baresip and not shutil.which("baresip"):
                print("baresip: not installed (Debian's baresip-core), the comparison is skipped")
            elif args.baresip:
                phones = softphone_calls(work, args.baresip)
                print("baresip, dial to the first audio at the callee:      " + figures(
                    [r[0] * 1000 for r in phones if r[0] is not None]))
                print("baresip, dial to the first audio at the caller:      " + figures(
                    [r[1] * 1000 for r in phones if r[1] is not None]))
            print("set-up, answer to media flowing at both sides:       %s%s" % (
                figures(answers), ", min %.0f ms, %d of %d over 1.0 s" % (
                    min(answers), len([a for a in answers if a > 1000]), len(answers)) if answers else ""))
        for video in () if only_setup else (False, True):
            if video:
                stop(callee)
                callee = start_callee(True)
            tag = "video" if video else "voice"
            result = one_call(zorq, work, server, callee, seconds, video, tag, None if video else args.perf)
            delays, note = mouth_to_ear(work, tag, said_caller, said_callee)
            print("%s call: set-up %s; mouth to ear %s %s" % (
                "video" if video else "voice-only", "%.0f ms" % (result[0] * 1000) if result else "failed",
                figures(delays), note))
            if result:
                for name, figures_ in zip(("caller", "callee"), result[2]):
                    print("  %s: %s" % (name, figures_))
    finally:
        if callee:
            stop(callee)
        server.close()
        calls.close()
        for loop in loops:
            loop.kill()
            loop.wait()
    if not only_setup:
        print("voice_loop (speex-wb, same clicks): mouth to ear " + figures(voice_loop(args.build, work, seconds,
                                                                                       said_caller)))
    busy_after = cpu_times()
    print("machine at the end: %s; its cores were %.0f %% busy during the run" % (
        machine(), 100 * (busy_after[0] - busy_before[0]) / max(1, busy_after[1] - busy_before[1])))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
