#!/usr/bin/env python3
"""The windowed client on a virtual X display against the local test server.

Run under xvfb-run: starts the own-protocol test server with a test account,
starts the client signed in there, waits until the server has the login and
the main window is on screen (found by its title), optionally takes a
screenshot, checks that a second start hands over to the running client and
exits, and that SIGTERM stops the client cleanly.

    xvfb-run -a gui_run_check.py ZORQ_BINARY SOURCE_DIR [--shot FILE.png] [--messages ID,ID]

--messages has each contact send a chat message after the list: the reopen of
the second start opens their chats as tabs, and the screenshot follows it.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
import limits  # noqa: E402

SKIP = 77
TITLE = "Tolvane Zurur"
LOGIN, PASSWORD = "demo@zorq.test", "demo"


def signed_in(log_path):
    """The client's log holds the server's contact list: the empty list it logs
    as it starts, before it connects, is not the sign-in."""
    with open(log_path, encoding="utf-8", errors="replace") as log:
        return re.search(r"contact list of 1_0: \d+ groups, [1-9]", log.read()) is not None


def wait_for(what, check, seconds):
    deadline = limits.deadline(seconds)
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def start_server(source, server_log, session="ack,clist:login", extra=()):
    """The own-protocol test server with the test account; its redirect ports."""
    server = subprocess.Popen(
        [sys.executable, os.path.join(source, "tests/servers/vesk_server.py"), "--login", LOGIN,
         "--password", PASSWORD, "--session", session, "--log", server_log, *extra],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return server


def client_environment(work):
    """The client's folders in `work`, its password, X as it finds it, and no buses."""
    env = dict(os.environ, XDG_DATA_HOME=work + "/data", XDG_CONFIG_HOME=work + "/config",
               XDG_CACHE_HOME=work + "/cache", ZORQ_PASSWORD=PASSWORD)
    env.pop("QT_QPA_PLATFORM", None)  # the client picks X itself
    # No notices or sleep inhibitors on the buses of whoever runs the tests.
    env["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + work + "/no-bus"
    return env


def stop_client(client, client_log):
    """SIGTERM ends the client cleanly, with its last log line."""
    client.send_signal(signal.SIGTERM)
    try:
        code = client.wait(timeout=limits.limit(20))
    except subprocess.TimeoutExpired:
        code = None
    log = open(client_log.name).read()
    if code != 0 or "zorq: stopped" not in log:
        raise SystemExit("client ended with %s:\n%s" % (code, log))


def terminate_all(processes):
    """SIGTERM to each process still running, the last started first; a kill after 10 s."""
    for process in reversed(processes):
        if process.poll() is None:
            if process.stdin:
                process.stdin.close()
            process.terminate()
            try:
                process.wait(timeout=limits.limit(10))
            except subprocess.TimeoutExpired:
                process.kill()


def end_all(processes, server, work):
    for process in processes:
        if process and process.poll() is None:
            process.kill()
            process.wait()
    server.stdin.close()
    try:
        server.wait(timeout=limits.limit(10))
    except subprocess.TimeoutExpired:
        server.kill()
    shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("source")
    parser.add_argument("--shot", help="PNG of the screen once signed in")
    parser.add_argument("--messages", help="contact ids that each send a chat message")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        print("needs an X display (xvfb-run) and xdotool")
        return SKIP

    sys.path.insert(0, os.path.join(args.source, "tests/servers"))
    from peer_base import read_events as server_events
    session = "ack,clist:login"
    if args.messages:
        from vesk_incoming import MESSAGE_ACK, message_ack, utf16
        for n, sender in enumerate(args.messages.split(",")):
            session += ",sleep:300,pkt:%d:%s" % (MESSAGE_ACK, message_ack(0x70 + n, 0, sender, utf16("hello"))[0].hex())
    work = tempfile.mkdtemp(prefix="zorq-gui-")
    server_log = os.path.join(work, "server.log")
    server = start_server(args.source, server_log, session)
    client = None
    try:
        ports = json.loads(server.stdout.readline())["redirect_ports"]
        env = client_environment(work)
        command = [args.binary, "--windowed", "--redirect", "127.0.0.1:%d,%d" % tuple(ports)]
        client_log = open(os.path.join(work, "client.log"), "w+")
        client = subprocess.Popen(command + ["--sign-in", LOGIN], env=env, stdout=client_log, stderr=subprocess.STDOUT)

        wait_for("the login at the server", lambda: any(e.get("event") == "clist" for e in server_events(server_log)),
                 30)
        wait_for("the client signed in with its contact list",
                 lambda: signed_in(client_log.name), 20)
        windows = wait_for("the main window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % TITLE], capture_output=True,
            text=True).stdout.split(), 20)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", windows[0]], capture_output=True, text=True).stdout
        print("main window", windows[0], geometry.replace("\n", " "))
        # A second start brings the running client forward and ends at once.
        second = subprocess.run(command, env=env, capture_output=True, text=True, timeout=limits.limit(20))
        if second.returncode != 0 or "forward" not in second.stderr:
            raise SystemExit("second start: %d %s" % (second.returncode, second.stderr))
        wait_for("the reopen in the client", lambda: "zorq: reopen" in open(client_log.name).read(), 10)
        if args.shot:
            time.sleep(1.5)  # the first paint, and the chats the reopen brought up
            subprocess.run(["import", "-window", "root", args.shot], check=True, timeout=limits.limit(30))
            print("screenshot", args.shot)

        stop_client(client, client_log)
        failures = [e for e in server_events(server_log) if e.get("event") == "assert"]
        if failures:
            raise SystemExit("server: %s" % failures)
        print("ok")
        return 0
    finally:
        end_all([client], server, work)


if __name__ == "__main__":
    sys.exit(main())
