#!/usr/bin/env python3
"""SIGTERM at a spread of moments after launch, from the first instant to
well after the sign-in: over the media framework's start, the voip object
made ahead of the first call, the sign-in and, in the "call" case, a call
placed at once and one with its media flowing. Every run must end by itself
within the hang bound, with its stop lines, and a second start in the same
home right after it must take the instance lock and stop cleanly too.

Cases (one a run of this script):
  silent    headless, no sound server
  sound     headless, a private sound server (null sink and source)
  call      headless, no sound server: a caller that calls a contact as soon
            as it is online (the call waits for, or is handed, the voip object
            made at start), stopped at a spread of moments, then once with the
            media flowing; the callee stops last, in a call or just out of one
  windowed  the windows on the offscreen platform, no sound server

The runs take the media framework's plugin registry in turn: built afresh
in the run's own cache (the framework's slow start), kept from an earlier
run, or built by a scanner that never answers, so that the framework's start
does not end while the client runs (as on a machine so loaded that it takes
minutes): nothing of a stop may wait for it. A signal that comes before
the client installed its handler ends it at once: that is a pass only while
nothing had started (no "started" line). Pass or fail never depends on when
a run stops, only on whether it does: the moments only spread the signal
over the start-up.

Usage: quit_moment_check.py ZORQ CASE [--moments N] [--rounds R] [--last S]
       [--hang-seconds S] [--busy K] [--pin CPU]
--busy K keeps K busy loops running meanwhile (pinned with the client to CPU
with --pin), as a loaded machine would. Exit status 0 when every run holds, 1
otherwise, 77 when the case cannot run here (no sound server installed).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import headless_run  # noqa: E402
from call_end_check import wait_until  # noqa: E402
from call_run_check import CALLER, CALLEE, states  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import limits  # noqa: E402

NO_SOUND_SERVER = {"PULSE_SERVER": "unix:/nonexistent/zorq-no-sound-server"}
MEDIA_FLOWING = 6


class Launcher:
    """Starts the client: headless or windowed (offscreen), pinned to a CPU when asked."""

    def __init__(self, zorq, windowed, pin, env):
        self.zorq, self.windowed, self.pin, self.env = zorq, windowed, pin, env
        self.started = "zorq: started (pid" if windowed else "zorq: started headless"
        self.stop_lines = ["zorq: stopped"] if windowed else \
            ["zorq: stopping (signal 15)", "all connections stopped, files written", "zorq: stopped"]

    def start(self, home, redirect, login="user@zorq.test", extra=(), env=None):
        return headless_run.Client(self.zorq, home, redirect, login=login, extra=extra,
                                   env_extra=dict(self.env, **(env or {})))

    def wrap(self, folder):
        """The client's command: itself, or through taskset and --windowed."""
        if not self.windowed and self.pin is None:
            return
        script = os.path.join(folder, "zorq-launch.sh")
        pin = "taskset -c %s " % self.pin if self.pin is not None else ""
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
            if self.windowed:
                # headless_run starts it headless: the windows instead, drawn offscreen.
                f.write('shift\nexec %s"%s" --windowed "$@"\n' % (pin, self.zorq))
            else:
                f.write('exec %s"%s" "$@"\n' % (pin, self.zorq))
        os.chmod(script, 0o755)
        self.zorq = script


def stacks(pid):
    """Every thread's stack of a process that did not end, where gdb is installed."""
    if not shutil.which("gdb"):
        return "(gdb is not installed: no stacks)"
    try:
        return subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=limits.limit(120)).stdout
    except subprocess.TimeoutExpired:
        return "(gdb did not answer)"


class Outcome:
    def __init__(self):
        self.problems = []
        self.hung = 0
        self.runs = 0
        self.exit_seconds = []

    def fail(self, what):
        print("FAIL: " + what, flush=True)
        self.problems.append(what)


def stop_and_check(launcher, client, what, hang_seconds, outcome):
    """SIGTERM and the run's verdict; the seconds it took to end, None when it did not."""
    signalled_at = time.monotonic()
    client.signal(signal.SIGTERM)
    try:
        status = client.process.wait(hang_seconds)
    except subprocess.TimeoutExpired:
        outcome.hung += 1
        outcome.fail("%s: still running %d s after SIGTERM; its threads:\n%s\nits log:\n%s"
                     % (what, hang_seconds, stacks(client.process.pid), client.log()[-3000:]))
        client.process.kill()
        client.process.wait()
        return None
    took = time.monotonic() - signalled_at
    client.reader.join(10)
    log = client.log()
    if status == -signal.SIGTERM and launcher.started not in log:
        return took  # ended before its handler was there, with nothing started
    missing = [line for line in launcher.stop_lines if line not in log]
    if status != 0 or missing:
        outcome.fail("%s: ended with status %s, stop lines missing %s:\n%s" % (what, status, missing, log[-3000:]))
    return took


def second_start(launcher, home, redirect, hang_seconds, outcome, what, login="user@zorq.test", env=None):
    """A start right after the stop takes the lock and stops cleanly."""
    client = launcher.start(home, redirect, login=login, env=env)
    if not client.wait_for(launcher.started, 120):
        outcome.fail("%s: the second start did not start: %s" % (what, client.log()[-2000:]))
        client.process.kill()
        client.process.wait()
        return
    stop_and_check(launcher, client, what + ", second start", hang_seconds, outcome)


def moments(count, last):
    """From 0 to `last` seconds, closest together at the start, where the start-up's work is."""
    return [last * (i / max(1, count - 1)) ** 2 for i in range(count)]


REGISTRIES = ("fresh", "kept", "stalled")


def registry_env(index, work):
    """The media framework's plugin registry of run `index`, in turn: built
    afresh in the run's own cache, kept in `work` from an earlier run, or
    built by a scanner that never answers (as one stuck on a plugin or
    starved on a loaded machine would be): a start that does not end."""
    kind = REGISTRIES[index % len(REGISTRIES)]
    if kind == "kept":
        return kind, {"GST_REGISTRY_1_0": os.path.join(work, "gst-registry.bin")}
    if kind == "stalled":
        scanner = os.path.join(work, "stalled-scanner.sh")
        if not os.path.exists(scanner):
            with open(scanner, "w") as f:
                # Reads what it is sent and never answers; ends with its caller.
                f.write("#!/bin/sh\ncat >/dev/null\n")
            os.chmod(scanner, 0o755)
        return kind, {"GST_PLUGIN_SCANNER_1_0": scanner}
    return kind, {}


def sweep(launcher, args, work, outcome, redirect):
    for round_ in range(args.rounds):
        for index, moment in enumerate(moments(args.moments, args.last)):
            kind, env = registry_env(index, work)
            what = "round %d, %s registry, SIGTERM %.3f s after launch" % (round_ + 1, kind, moment)
            with tempfile.TemporaryDirectory(prefix="quit-", dir=work) as home:
                client = launcher.start(home, redirect, env=env)
                time.sleep(moment)
                took = stop_and_check(launcher, client, what, args.hang_seconds, outcome)
                outcome.runs += 1
                if took is not None:
                    outcome.exit_seconds.append(took)
                    print("%s: ended %.2f s after it%s" % (what, took, "" if launcher.started in client.log()
                                                            else " (before it had started)"), flush=True)
                    second_start(launcher, home, redirect, args.hang_seconds, outcome, what, env=env)


def call_sweep(launcher, args, work, outcome):
    calls = headless_run.CallServers(work, max_seconds=900)
    server = headless_run.Server(work, ["ack,clist:peers"], login=CALLER,
                                 extra=["--peer", CALLEE] + calls.peer_args())
    callee_home = os.path.join(work, "callee")
    callee = launcher.start(callee_home, server.redirect, login=CALLEE, extra=["--answer-calls"])
    try:
        if not callee.wait_for("zorq: call state 0", 120):
            outcome.fail("the callee did not start: " + callee.log()[-2000:])
            return
        calling = ["--call", CALLEE, "--call-seconds", "600"]
        runs = [(m, False) for round_ in range(args.rounds) for m in moments(args.moments, args.last)] + [(None, True)]
        for index, (moment, flowing) in enumerate(runs):
            # The call with its media flowing needs a framework that starts.
            kind, env = registry_env(1 if flowing else index, work)
            what = "call, %s registry, SIGTERM %s" % (kind, "with the media flowing" if flowing
                                                       else "%.3f s after launch" % moment)
            if flowing and not wait_until(lambda: states(callee.log())[-1:] == [0], 120, (callee,)):
                outcome.fail("the callee is still in a call: %s" % states(callee.log()))
            with tempfile.TemporaryDirectory(prefix="quit-", dir=work) as home:
                caller = launcher.start(home, server.redirect, login=CALLER, extra=calling, env=env)
                if flowing:
                    if not wait_until(lambda: MEDIA_FLOWING in states(caller.log()), 120, (caller,)):
                        outcome.fail("the call's media did not flow: " + caller.log()[-2000:])
                else:
                    time.sleep(moment)
                took = stop_and_check(launcher, caller, what, args.hang_seconds, outcome)
                outcome.runs += 1
                if took is not None:
                    outcome.exit_seconds.append(took)
                    print("%s: ended %.2f s after it, call states %s" % (what, took, states(caller.log())), flush=True)
                    second_start(launcher, home, server.redirect, args.hang_seconds, outcome, what, login=CALLER,
                                 env=env)
        stop_and_check(launcher, callee, "the callee", args.hang_seconds, outcome)
        print("the callee's call states: %s" % states(callee.log()), flush=True)
    finally:
        if callee.process.poll() is None:
            callee.process.kill()
            callee.process.wait()
        server.close()
        calls.close()


def start_sound_server(folder):
    """A private sound server with a null sink and source; None when it is not installed."""
    if not shutil.which("pulseaudio") or not shutil.which("pactl"):
        return None, {}
    socket = os.path.join(folder, "native")
    env = {"HOME": folder, "XDG_RUNTIME_DIR": folder, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
         "-L", "module-native-protocol-unix auth-anonymous=1 socket=%s" % socket,
         "-L", "module-null-sink sink_name=zz_sink", "-L", "module-null-source source_name=zz_source"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env["PULSE_SERVER"] = "unix:" + socket
    for _ in range(200):
        if subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0:
            return server, {"PULSE_SERVER": env["PULSE_SERVER"]}
        time.sleep(0.05)
    server.terminate()
    server.wait(limits.limit(10))
    return None, {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zorq")
    parser.add_argument("case", choices=["silent", "sound", "call", "windowed"])
    parser.add_argument("--moments", type=int, default=12)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--last", type=float, default=3.0, help="the latest moment, in seconds after launch")
    parser.add_argument("--hang-seconds", type=float, default=60)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--pin", default=None)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="zorq-quit-")
    helpers = []
    outcome = Outcome()
    try:
        env = dict(NO_SOUND_SERVER)
        if args.case == "sound":
            sound, env = start_sound_server(work)
            if not sound:
                print("no sound server could be started (pulseaudio, pactl)")
                return 77
            helpers.append(sound)
        if args.case == "windowed":
            env.update(QT_QPA_PLATFORM="offscreen", QTWEBENGINE_CHROMIUM_FLAGS="--no-sandbox",
                       DBUS_SESSION_BUS_ADDRESS="unix:path=%s/no-bus" % work,
                       DBUS_SYSTEM_BUS_ADDRESS="unix:path=%s/no-bus" % work)
        pin = ["taskset", "-c", args.pin] if args.pin is not None else []
        for _ in range(args.busy):
            helpers.append(subprocess.Popen(pin + ["sh", "-c", "while :; do :; done"]))
        launcher = Launcher(os.path.abspath(args.zorq), args.case == "windowed", args.pin, env)
        launcher.wrap(work)
        if args.case == "call":
            call_sweep(launcher, args, work, outcome)
        else:
            server = headless_run.Server(work, ["ack,clist:login"])
            try:
                sweep(launcher, args, work, outcome, server.redirect)
            finally:
                server.close()
    finally:
        for helper in helpers:
            helper.terminate()
            helper.wait(limits.limit(10))
        shutil.rmtree(work, ignore_errors=True)
    slowest = max(outcome.exit_seconds, default=0)
    print("%s: %d runs, %d hung, %d problems; the slowest stop took %.2f s" %
          (args.case, outcome.runs, outcome.hung, len(outcome.problems), slowest))
    return 1 if outcome.problems else 0


if __name__ == "__main__":
    sys.exit(main())
