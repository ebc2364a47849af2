#!/usr/bin/env python3
"""The README's first command, `scripts/run.sh`, as a new user runs it.

First the configuration it builds: run.sh is run into a scratch build folder
with a `cmake` in front of the real one that configures but builds nothing,
and every project setting of that folder must equal the build the tests run
on (the test command's), so that what the tests prove is what the first
command builds. Then run.sh itself on that build (BUILD_DIR): it starts the
local test server and the client signed in there, in the terminal, or
windowed when DISPLAY is set (then its main window must show); the check
waits for the contact list, presses Ctrl+C as the user would (SIGINT to the
whole foreground group) and checks that the client, the server and the
script all end.

    run_command_check.py SOURCE_DIR BUILD_DIR [--windowed] [--configuration]
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import limits  # noqa: E402

TITLE = "Tolvane Zurur"
# The server's list: the empty one the client logs as it starts is not the sign-in.
SIGNED_IN = re.compile(r"contact list of 1_0: \d+ groups, [1-9]")


def cache_settings(build):
    """The project's own settings of a configured folder, and the build type and flags."""
    settings = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            name, sep, value = line.rstrip("\n").partition("=")
            key = name.split(":")[0]
            if sep and not line.startswith(("#", "//")) and (
                    key.startswith("ZZ_") or key in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS",
                                                     "CMAKE_CXX_FLAGS_RELWITHDEBINFO")):
                settings[key] = value
    return settings


def check_configuration(source, build):
    """run.sh's configure of a fresh folder against the tests' build."""
    scratch = tempfile.mkdtemp(prefix="zorq-run-configure-")
    try:
        fake = os.path.join(scratch, "bin")
        os.makedirs(fake)
        real = shutil.which("cmake")
        with open(os.path.join(fake, "cmake"), "w") as script:
            script.write('#!/bin/sh\n[ "$1" = --build ] && exit 0\nexec "%s" "$@"\n' % real)
        os.chmod(os.path.join(fake, "cmake"), 0o755)
        folder = os.path.join(scratch, "build")
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"], BUILD_DIR=folder, ZORQ_SERVER="real")
        # The client it then starts does not exist in the scratch folder: only the configure counts.
        run = subprocess.run([os.path.join(source, "scripts", "run.sh")], cwd=source, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=limits.limit(600))
        if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            print(run.stdout[-5000:])
            raise SystemExit("run.sh configured no build folder")
        theirs, ours = cache_settings(folder), cache_settings(build)
        differ = sorted(k for k in set(theirs) | set(ours) if theirs.get(k) != ours.get(k))
        for key in differ:
            print("%s: run.sh builds with %r, the tests' build has %r" % (key, theirs.get(key), ours.get(key)))
        if differ:
            raise SystemExit("the first command builds another configuration than the tests run on")
        print("configuration: run.sh builds what the tests run on (%d settings)" % len(ours))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def wait_for(what, probe, seconds, script):
    deadline = limits.deadline(seconds)
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        if script.poll() is not None:
            raise SystemExit("run.sh ended (%s) before %s" % (script.returncode, what))
        time.sleep(0.1)
    raise SystemExit("timed out waiting for " + what)


def group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def check_run(source, build, windowed):
    env = dict(os.environ, BUILD_DIR=build, ZORQ_SERVER="local")
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WAYLAND_DISPLAY", None)
    if not windowed:
        env.pop("DISPLAY", None)
    # No notices or sleep inhibitors on the buses of whoever runs the tests.
    work = tempfile.mkdtemp(prefix="zorq-run-")
    env["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + work + "/no-bus"
    output = open(os.path.join(work, "run.log"), "w+")
    script = subprocess.Popen([os.path.join(source, "scripts", "run.sh")], cwd=source, env=env,
                              stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    group = script.pid
    try:
        wait_for("the client signed in", lambda: SIGNED_IN.search(open(output.name).read()), 120, script)
        print("signed in")
        # The demo's settings and data live in the build folder, however BUILD_DIR names it.
        for kind in ("config", "data"):
            if not os.path.isdir(os.path.join(build, "demo", kind, "Tolvane Zurur")):
                raise SystemExit("the client's %s folder is not in %s" % (kind, os.path.join(build, "demo")))
        if windowed:
            wait_for("the main window", lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], capture_output=True,
                text=True).stdout.split(), 30, script)
            print("main window shown")
        os.killpg(group, signal.SIGINT)
        try:
            code = script.wait(timeout=limits.limit(30))
        except subprocess.TimeoutExpired:
            raise SystemExit("run.sh did not end after Ctrl+C")
        print("run.sh ended with", code)
        if code not in (0, 130):
            raise SystemExit("run.sh ended with %s after Ctrl+C" % code)
        deadline = limits.deadline(10)
        while group_alive(group) and time.monotonic() < deadline:
            time.sleep(0.1)
        if group_alive(group):
            raise SystemExit("the client or the test server outlived run.sh")
        print("ok")
    finally:
        if group_alive(group):
            os.killpg(group, signal.SIGKILL)
        script.wait()
        print("--- run.sh's output (last lines)")
        print("".join(open(output.name).readlines()[-30:]))
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("build")
    parser.add_argument("--windowed", action="store_true")
    parser.add_argument("--configuration", action="store_true", help="also compare run.sh's configure")
    args = parser.parse_args()
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    if args.windowed and (not os.environ.get("DISPLAY") or not shutil.which("xdotool")):
        print("skipped: needs an X display and xdotool")
        return 77
    if args.configuration:
        check_configuration(source, build)
    check_run(source, build, args.windowed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
