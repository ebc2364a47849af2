#!/usr/bin/env python3
"""The windowed client's desktop notifications on a private session bus.

Run under dbus-run-session: starts dbusmock's notification server on that
bus, the own-protocol test server with a test account that receives one
message after the login, and the client (offscreen) signed in there; checks
that the server's Notify calls hold the message once the wait for offline
messages is over, then that a click (ActionInvoked) reaches the client.
The client's system bus is pointed at the same private bus.

    dbus-run-session -- notify_run_check.py ZORQ_BINARY SOURCE_DIR
"""
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from gui_run_check import terminate_all, wait_for  # the same folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
import limits  # noqa: E402

SKIP = 77
LOGIN, PASSWORD = "demo@zorq.test", "demo"
MOCK_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def notify_calls(bus):
    """The Notify calls the mock answered: (replaces_id, summary, body)."""
    import dbus
    mock = dbus.Interface(bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications"),
                          "org.freedesktop.DBus.Mock")
    return [(int(args[1]), str(args[3]), str(args[4])) for _, args in mock.GetMethodCalls("Notify")]


def main():
    binary, source = sys.argv[1], sys.argv[2]
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("needs a private session bus (dbus-run-session)")
        return SKIP
    try:
        import dbus  # noqa: F401  the system's python3-dbus
    except ImportError:
        print("needs python3-dbus")
        return SKIP

    work = tempfile.mkdtemp(prefix="zorq-notify-")
    processes = []
    try:
        mock = subprocess.Popen([MOCK_PYTHON, "-m", "dbusmock", "--template", "notification_daemon"])
        processes.append(mock)
        import dbus
        bus = dbus.SessionBus()
        wait_for("the notification server", lambda: bus.name_has_owner("org.freedesktop.Notifications"), 20)

        server_log = os.path.join(work, "server.log")
        server = subprocess.Popen(
            [sys.executable, os.path.join(source, "tests/servers/vesk_server.py"), "--login", LOGIN,
             "--password", PASSWORD, "--session", "ack,clist:login,incoming:burst:1", "--log", server_log],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        processes.append(server)
        ports = json.loads(server.stdout.readline())["redirect_ports"]

        env = dict(os.environ, XDG_DATA_HOME=work + "/data", XDG_CONFIG_HOME=work + "/config",
                   XDG_CACHE_HOME=work + "/cache", ZORQ_PASSWORD=PASSWORD, QT_QPA_PLATFORM="offscreen",
                   DBUS_SYSTEM_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"])
        # A chat opened by the message would be in front and read at once, and a
        # message read as it came is not announced: messages open no chat here.
        os.makedirs(os.path.join(work, "config", "Tolvane Zurur"))
        with open(os.path.join(work, "config", "Tolvane Zurur", "defaults.plist"), "wb") as defaults:
            plistlib.dump({"ZorqOpenChatDialogOnNewMessagePrefKey": False}, defaults, fmt=plistlib.FMT_BINARY)
        client_log = open(os.path.join(work, "client.log"), "w+")
        client = subprocess.Popen([binary, "--windowed", "--redirect", "127.0.0.1:%d,%d" % tuple(ports),
                                   "--sign-in", LOGIN], env=env, stdout=client_log, stderr=subprocess.STDOUT)
        processes.append(client)

        # The message arrives right after the login; its notice waits until offline messages are in.
        calls = wait_for("the message's notification", lambda: [c for c in notify_calls(bus) if "burst 1" in c[2]], 30)
        replaces_id, summary, body = calls[0]
        print("Notify:", summary, "|", body)
        if replaces_id != 0 or summary != "Иван":  # the contact list's nickname
            raise SystemExit("unexpected notice %r" % (calls[0],))

        mock_obj = bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
        dbus.Interface(mock_obj, "org.freedesktop.DBus.Mock").EmitSignal(
            "org.freedesktop.Notifications", "ActionInvoked", "us", [dbus.UInt32(1), "default"])
        wait_for("the click in the client", lambda: "zorq: chat opened from a notification" in open(client_log.name).read(),
                 10)

        client.send_signal(signal.SIGTERM)
        code = client.wait(timeout=limits.limit(20))
        log = open(client_log.name).read()
        if code != 0:
            raise SystemExit("client ended with %d:\n%s" % (code, log))
        print("ok")
        return 0
    finally:
        terminate_all(processes)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
