#!/usr/bin/env python3
"""The client's tray item on a virtual X display, with Debian's trayer as the
tray host: starts the own-protocol test server with a test account, trayer,
and the client signed in there; waits for the icon to be docked in trayer,
clicks it with xdotool and checks that a menu window opens beside it and its
first entry opens the status menu, then closes them with a click beside them;
then hides the application with Ctrl+H and checks that the icon stays docked
and a left click on it brings the main window back; stops the client. Exits 77
(skipped) with a message where no tray host can run.

    xvfb-run -a tray_run_check.py ZORQ_BINARY SOURCE_DIR [--shot FILE.png]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from gui_run_check import LOGIN, client_environment, end_all, signed_in, start_server, stop_client, wait_for  # the same folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
import limits  # noqa: E402

SKIP = 77


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=limits.limit(10)).stdout


def geometry(window):
    """(x, y, width, height) of a window."""
    values = {}
    for line in xdotool("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value) if value.lstrip("-").isdigit() else value
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


def visible_windows(pid):
    return set(xdotool("search", "--onlyvisible", "--pid", str(pid), "").split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("source")
    parser.add_argument("--shot", help="PNG of the screen with the tray menu open")
    args = parser.parse_args()
    missing = [tool for tool in ("xdotool", "trayer") if not shutil.which(tool)]
    if not os.environ.get("DISPLAY") or missing:
        print("skipped: needs an X display (xvfb-run) and a tray host; missing:", " ".join(missing) or "DISPLAY")
        return SKIP

    work = tempfile.mkdtemp(prefix="zorq-tray-")
    server_log = os.path.join(work, "server.log")
    server = start_server(args.source, server_log)
    tray = client = None
    try:
        # The tray host: a panel at the top right that sizes itself to its icons.
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "28", "--transparent", "false", "--tint", "0x404040", "--SetDockType",
                                 "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            panel = wait_for("trayer's panel", lambda: xdotool("search", "--onlyvisible", "--pid", str(tray.pid),
                                                               "--name", "^panel$").split(), 10)[0]
        except SystemExit:
            print("skipped: trayer did not start:", tray.poll(), (tray.stderr.read() if tray.poll() is not None else ""))
            return SKIP

        ports = json.loads(server.stdout.readline())["redirect_ports"]
        # No session bus: the icon docks through the X11 tray protocol.
        env = client_environment(work)
        command = [args.binary, "--windowed", "--redirect", "127.0.0.1:%d,%d" % tuple(ports), "--sign-in", LOGIN]
        client_log = open(os.path.join(work, "client.log"), "w+")
        client = subprocess.Popen(command, env=env, stdout=client_log, stderr=subprocess.STDOUT)
        wait_for("the client signed in", lambda: signed_in(client_log.name), 30)

        # Docked: the panel grows from nothing to hold the icon.
        x, y, width, height = wait_for("the icon in the panel",
                                       lambda: (lambda g: g if g[2] >= 16 else None)(geometry(panel)), 15)
        print("panel", panel, (x, y, width, height))
        # The list window shows after sign-in, possibly late on a loaded machine: wait until the client's
        # windows stop changing, so no late window is taken for a menu.
        before, stable_since = visible_windows(client.pid), time.monotonic()
        deadline = limits.deadline(20)
        while time.monotonic() < deadline and (not before or time.monotonic() - stable_since < 1.0):
            time.sleep(0.1)
            now = visible_windows(client.pid)
            if now != before:
                before, stable_since = now, time.monotonic()
        xdotool("mousemove", str(x + width // 2), str(y + height // 2))
        xdotool("click", "3")
        menu = wait_for("the tray menu", lambda: sorted(visible_windows(client.pid) - before), 10)[0]
        mx, my, mwidth, mheight = geometry(menu)
        print("menu", menu, (mx, my, mwidth, mheight))
        if mheight < 60 or mwidth < 60:
            raise SystemExit("the menu is too small to hold its entries: %s" % ((mwidth, mheight),))
        # The first entry holds the status chooser: pointing at it opens the status menu.
        xdotool("mousemove", str(mx + mwidth // 3), str(my + 12))
        statuses = wait_for("the status menu", lambda: sorted(visible_windows(client.pid) - before - {menu}), 10)[0]
        sx, sy, swidth, sheight = geometry(statuses)
        print("status menu", statuses, (sx, sy, swidth, sheight))
        if sheight < 5 * 16:
            raise SystemExit("the status menu is too small to hold the statuses: %s" % ((swidth, sheight),))
        if args.shot:
            time.sleep(0.5)  # the first paint
            os.makedirs(os.path.dirname(os.path.abspath(args.shot)), exist_ok=True)
            subprocess.run(["import", "-window", "root", args.shot], check=True, timeout=limits.limit(30))
            print("screenshot", args.shot)
        # A click beside the menus closes them; an open popup would take the first quit.
        xdotool("mousemove", "20", str(y + height + 300))
        xdotool("click", "1")
        wait_for("the menus to close", lambda: not (visible_windows(client.pid) - before), 10)

        # Ctrl+H hides every window; the icon stays in the panel, and a left click on it brings the main window back.
        titled = [w for w in before if xdotool("getwindowname", w).strip() == "Tolvane Zurur"]
        main_window = max(titled, key=lambda w: geometry(w)[2] * geometry(w)[3])  # the icon's window is titled so too
        xdotool("mousemove", *(str(v) for v in (geometry(main_window)[0] + 40, geometry(main_window)[1] + 40)))
        xdotool("click", "1")
        xdotool("windowfocus", "--sync", main_window)
        print("main window", main_window, geometry(main_window))
        xdotool("key", "ctrl+h")
        wait_for("the windows hidden", lambda: main_window not in visible_windows(client.pid), 10)
        time.sleep(0.5)  # the tray host would shrink at once
        hidden_width = geometry(panel)[2]
        print("panel after Hide", hidden_width)
        if hidden_width < 16:
            raise SystemExit("Hide took the icon out of the tray: the panel is %d pixels wide" % hidden_width)
        xdotool("mousemove", str(x + width // 2), str(y + height // 2))
        xdotool("click", "1")
        wait_for("the main window back from the tray", lambda: main_window in visible_windows(client.pid), 10)
        print("main window back after Hide")

        stop_client(client, client_log)
        print("ok")
        return 0
    finally:
        end_all([client, tray], server, work)

if __name__ == "__main__":
    sys.exit(main())
