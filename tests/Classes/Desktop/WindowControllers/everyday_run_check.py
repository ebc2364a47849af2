#!/usr/bin/env python3
"""The windowed client as a new user meets it, on a virtual X display with a
window manager (openbox), a tray host (trayer) and a notification server
(dbusmock's) on a private session bus, driven with xdotool against the
own-protocol test server:

- the first sign-in from the login window (typed, Return) ends online: the
  server's first status change is online, by its code alone;
- Ctrl+F puts the typing into the contact filter, Return opens the chat of the
  first contact found, Return in the editor sends;
- a sent and a received message leave the chat page light: the window's
  pixels in the chat area are mostly the page's light background; both
  texts ("hello", "hello back": the same letter heights) are drawn in one
  size: their lines of dark ink are equally tall;
- a minimized main window comes back from a left click on the tray item and
  from a second start (_NET_WM_STATE without _NET_WM_STATE_HIDDEN, mapped);
- 150 messages from one contact, the window minimized, show exactly one
  notice (every later Notify replaces the first, the last holds the latest
  message), and the keep-alives (asked every 5 s) go on through the burst on
  the one sign-in (how late they come under a burst is desktop_burst_bench's
  figure: on a loaded machine it is the load's);
- the chat page's script reports no error;
- the interface follows the locale: under en_US.UTF-8 and ru_RU.UTF-8 the
  login window is titled from that language's table, and the client logs the
  language.

    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \\
        everyday_run_check.py ZORQ_BINARY SOURCE_DIR [--shots DIR]

Exits 77 (skipped) where a tool is missing.
"""
import argparse
import json
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile

from gui_run_check import LOGIN, PASSWORD, start_server, stop_client, terminate_all, wait_for  # the same folder
from notify_run_check import notify_calls as notices
from tray_run_check import xdotool
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support"))
import limits  # noqa: E402

SKIP = 77
MOCK_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
MESSAGE, MESSAGE_RECV, CHANGE_STATUS, PING, SIGN_IN = 0x1008, 0x1011, 0x1022, 0x1006, 0x1078
BURST = 150
KEEPALIVE_PERIOD_S = 5


def run(*args, timeout=limits.limit(15)):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout).stdout


def strings(source, language):
    """The language's default string table as a dict."""
    table = {}
    path = os.path.join(source, "Resources/Strings", language, "Localizable.strings")
    for match in re.finditer(r'^"((?:[^"\\]|\\.)*)"\s*=\s*"((?:[^"\\]|\\.)*)"\s*;', open(path, encoding="utf-8").read(),
                             re.M):
        table[match.group(1)] = match.group(2)
    return table


def server_events(path):
    from peer_base import read_events
    return read_events(path)


def packets(path, msg_type):
    return [e for e in server_events(path) if e.get("event") == "packet" and e.get("type") == msg_type]


def said(path, text):
    """The client's first message with the text (typing notices are messages too), or None."""
    for packet in packets(path, MESSAGE):
        if bytes.fromhex(packet["fields"].get("message", "")).decode("utf-16-le", "replace") == text:
            return packet
    return None


def window_named(prefix, pid):
    for window in xdotool("search", "--onlyvisible", "--pid", str(pid), "").split():
        if xdotool("getwindowname", window).strip().startswith(prefix):
            return window
    return None


def main_window_of(pid):
    """The largest visible window titled as the application (the tray item's window is titled so too)."""
    windows = [w for w in xdotool("search", "--onlyvisible", "--pid", str(pid), "").split()
               if xdotool("getwindowname", w).strip() == "Tolvane Zurur"]
    sizes = {w: geometry(w)[2] * geometry(w)[3] for w in windows}
    return max(windows, key=sizes.get) if windows and max(sizes.values()) > 200 * 200 else None


def net_wm_state(window):
    return run("xprop", "-id", window, "_NET_WM_STATE")


def is_viewable(window):
    return "IsViewable" in run("xwininfo", "-id", window)


def geometry(window):
    """(x, y, width, height) of a window's inside on the screen, from the X server."""
    info = run("xwininfo", "-id", window)
    value = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")


def window_pixels(window, path=None, box=None):
    """The window's pixels, or those of a box (x, y, w, h) in it, as rows of (r, g, b); kept as a PNG
    when a path is given."""
    if path:
        subprocess.run(["import", "-window", window, path], check=True, timeout=limits.limit(30))
    _, _, width, height = geometry(window)
    command = ["import", "-window", window]
    if box:
        command += ["-crop", "%dx%d+%d+%d" % (box[2], box[3], box[0], box[1])]
        width, height = box[2], box[3]
    raw = subprocess.run(command + ["-depth", "8", "rgb:-"], capture_output=True, timeout=limits.limit(30)).stdout
    if len(raw) < width * height * 3:
        raise SystemExit("short capture of window %s: %d bytes for %dx%d" % (window, len(raw), width, height))
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def chat_shown(window):
    """Whether the window's right part shows a chat: its header's dark name over the pane's even
    background."""
    _, _, width, height = geometry(window)
    header = window_pixels(window, box=(int(width * 0.55), int(height * 0.05), int(width * 0.4), int(height * 0.15)))
    return any(max(pixel) < 90 for row in header for pixel in row)


def chat_page(window, path=None):
    """The chat page's light share and the ink heights of its message lines, from the window's pixels."""
    rows = window_pixels(window, path)
    _, _, width, height = geometry(window)
    # The message list: the window's right part, below the chat header, above the editor.
    chat_area = (int(width * 0.45), int(height * 0.25), int(width * 0.5), int(height * 0.35))
    # The page's own columns: from its empty bottom rows leftwards to its frame.
    bottom, left = chat_area[1] + chat_area[3] - 1, int(width * 0.75)
    while left > 0 and 0.299 * rows[bottom][left - 1][0] + 0.587 * rows[bottom][left - 1][1] + \
            0.114 * rows[bottom][left - 1][2] > 200:
        left -= 1
    return light_share(rows, chat_area), ink_lines(rows, (left, chat_area[1], int(width * 0.95) - left, chat_area[3]))


def light_share(rows, box):
    """The share of light pixels (luma above 200) in the box (x, y, w, h)."""
    x, y, w, h = box
    pixels = [rows[j][i] for j in range(y, y + h) for i in range(x, x + w)]
    light = sum(1 for r, g, b in pixels if 0.299 * r + 0.587 * g + 0.114 * b > 200)
    return light / max(len(pixels), 1)


def ink_lines(rows, box):
    """The heights of the runs of rows holding near-black pixels (message text; captions and times are
    coloured or grey) in the box (x, y, w, h), top to bottom."""
    x, y, w, h = box
    inked = [any(max(rows[j][i]) < 90 for i in range(x, x + w)) for j in range(y, y + h)]
    heights, run = [], 0
    for dark in inked + [False]:
        if dark:
            run += 1
        elif run:
            heights.append(run)
            run = 0
    return heights


def start_client(binary, ports, work, language, extra=()):
    env = dict(os.environ, XDG_DATA_HOME=work + "/data", XDG_CONFIG_HOME=work + "/config",
               XDG_CACHE_HOME=work + "/cache", LANG=language, LANGUAGE="",
               DBUS_SYSTEM_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"])
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    env.pop("QT_QPA_PLATFORM", None)
    # Messages open no chat: the burst's chat stays closed, so its messages stay unread and are announced.
    os.makedirs(os.path.join(work, "config", "Tolvane Zurur"), exist_ok=True)
    with open(os.path.join(work, "config", "Tolvane Zurur", "defaults.plist"), "wb") as defaults:
        plistlib.dump({"ZorqOpenChatDialogOnNewMessagePrefKey": False}, defaults, fmt=plistlib.FMT_BINARY)
    command = [binary, "--windowed", "--redirect", "127.0.0.1:%d,%d" % tuple(ports), *extra]
    log = open(os.path.join(work, "client-%s.log" % language), "w+")
    return subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT), log, command, env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("source")
    parser.add_argument("--shots", help="folder for screenshots")
    args = parser.parse_args()
    missing = [t for t in ("openbox", "xdotool", "xprop", "xwininfo", "trayer", "import") if not shutil.which(t)]
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or missing:
        print("skipped: needs xvfb-run, dbus-run-session and", " ".join(missing) or "a display and a bus")
        return SKIP
    try:
        import dbus  # noqa: F401  the system's python3-dbus
    except ImportError:
        print("skipped: needs python3-dbus")
        return SKIP
    sys.path.insert(0, os.path.join(args.source, "tests/servers"))
    from vesk_incoming import IVAN, MESSAGE_ACK, message_ack, utf16

    shots = args.shots or tempfile.mkdtemp(prefix="zorq-shots-")
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zorq-everyday-")
    processes = []

    def shot(name, window="root"):
        path = os.path.join(shots, "everyday-%s.png" % name)
        subprocess.run(["import", "-window", window, path], check=True, timeout=limits.limit(30))
        return path

    try:
        # The window manager, the tray host and the notification server.
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(wm)
        wait_for("the window manager", lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 20)
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                 "28", "--transparent", "false", "--tint", "0x404040", "--SetDockType", "true"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(tray)
        mock = subprocess.Popen([MOCK_PYTHON, "-m", "dbusmock", "--template", "notification_daemon"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(mock)
        import dbus
        bus = dbus.SessionBus()
        wait_for("the notification server", lambda: bus.name_has_owner("org.freedesktop.Notifications"), 20)

        # The server answers "hello" with a message of its own (waiting for the
        # text: typing notices are messages too); the burst is played once the
        # window is minimized.
        hello_back = message_ack(0x60, 0, IVAN, utf16("hello back"))[0].hex()
        session = "ack,clist:login,said:hello,sleep:300,pkt:%d:%s,said:go" % (MESSAGE_ACK, hello_back)
        server_log = os.path.join(work, "server.log")
        server = start_server(args.source, server_log, session, ("--hello-period", str(KEEPALIVE_PERIOD_S)))
        processes.append(server)
        ports = json.loads(server.stdout.readline())["redirect_ports"]

        # ---- English, the first start: the login window ----
        en = strings(args.source, "en")
        client, client_log, command, env = start_client(args.binary, ports, work + "/en", "en_US.UTF-8")
        processes.append(client)
        login = wait_for("the login window", lambda: window_named(en["LoginWindowTitle"], client.pid), 30)
        print("login window:", xdotool("getwindowname", login).strip())
        xdotool("windowactivate", "--sync", login)
        xdotool("type", "--delay", "40", LOGIN)
        xdotool("key", "Tab")
        xdotool("type", "--delay", "40", PASSWORD)
        xdotool("key", "Return")
        status = wait_for("the first status change", lambda: packets(server_log, CHANGE_STATUS), 30)[0]["fields"]
        print("first status:", status)
        if status.get("spec_status_uri") != "status_online" and status.get("status") != 1:
            raise SystemExit("the first sign-in did not go online: %r" % (status,))
        if status.get("status_title"):
            raise SystemExit("the status went out titled %r" % status.get("status_title"))
        wait_for("the contact list", lambda: re.search(r"contact list of 1_0: \d+ groups, [1-9]",
                                                       open(client_log.name).read()), 20)
        main_window = wait_for("the main window", lambda: main_window_of(client.pid), 20)
        print("main window", main_window, geometry(main_window))
        xdotool("windowactivate", "--sync", main_window)

        # ---- Ctrl+F, the filter, Return opens the chat, Return sends ----
        # The client takes the keys in order: the filter has the typing, Return opens what it found.
        xdotool("key", "ctrl+f")
        xdotool("type", "--delay", "60", "ivan")
        xdotool("key", "Return")
        # The editor has the keyboard once the chat shows (the main window looked for again each time:
        # a platform may make its X window anew for the chat's web view).
        main_window = wait_for("the chat", lambda: (lambda w: w if w and chat_shown(w) else None)(
            main_window_of(client.pid)), 30)
        xdotool("type", "--delay", "40", "hello")
        xdotool("key", "Return")
        sent = wait_for("the sent message", lambda: said(server_log, "hello"), 30)["fields"]
        if bytes.fromhex(sent.get("to", "")) != IVAN.encode():
            raise SystemExit("the message went to %r" % (sent,))
        wait_for("the receipt of the answer", lambda: packets(server_log, MESSAGE_RECV), 15)
        print("main window with the chat", main_window, geometry(main_window))
        # Both messages on the page: two lines of ink.
        wait_for("the answer on the page", lambda: len(chat_page(main_window)[1]) >= 2, 30)
        share, lines = chat_page(main_window, os.path.join(shots, "everyday-chat.png"))
        print("light share of the chat page: %.2f" % share)
        if share < 0.8:
            raise SystemExit("the chat page is not light (%.2f of its pixels)" % share)
        print("ink heights of the message lines:", lines)
        if len(lines) < 2 or abs(lines[0] - lines[1]) > 1:
            raise SystemExit("the own and the incoming text differ in size: ink heights %s" % lines)

        # ---- minimized, then back from the tray and from a second start ----
        panel = wait_for("the tray panel", lambda: xdotool("search", "--onlyvisible", "--pid", str(tray.pid),
                                                            "--name", "^panel$").split(), 10)[0]
        px, py, pwidth, pheight = geometry(panel)

        def restored_by(what, action):
            xdotool("windowminimize", main_window)
            wait_for("the minimized state", lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(main_window), 10)
            action()
            wait_for("the window back (%s)" % what, lambda: "_NET_WM_STATE_HIDDEN" not in net_wm_state(main_window)
                     and is_viewable(main_window), 10)
            print("restored by", what + ":", net_wm_state(main_window).strip())

        def tray_click():
            xdotool("mousemove", str(px + pwidth // 2), str(py + pheight // 2))
            xdotool("click", "1")

        restored_by("a left click on the tray item", tray_click)
        restored_by("a second start", lambda: subprocess.run(command, env=env, capture_output=True,
                    timeout=limits.limit(20)))

        # ---- the burst, the window minimized (its chat still open there) ----
        # Typing in the window brought back goes on in its chat.
        xdotool("windowactivate", "--sync", main_window)
        xdotool("type", "--delay", "40", "go")
        xdotool("key", "Return")
        wait_for("the message typed in the window brought back", lambda: said(server_log, "go"), 30)
        xdotool("windowminimize", "--sync", main_window)
        wait_for("the minimized state", lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(main_window), 10)
        pings_before = len(packets(server_log, PING))
        server.stdin.write("incoming:burst:%d\n" % BURST)
        server.stdin.flush()
        wait_for("the burst's receipts", lambda: len(packets(server_log, MESSAGE_RECV)) >= 1 + BURST, 60)
        # The last replacement goes out once the server answered.
        wait_for("the notice of the last message",
                 lambda: any(n[2].endswith("burst %d" % BURST) for n in notices(bus)), 60)
        burst_notices = [n for n in notices(bus) if "burst" in n[2]]
        shown = sum(1 for n in burst_notices if n[0] == 0)
        print("notices of the burst: %d calls, %d shown" % (len(burst_notices), shown))
        if shown != 1:
            raise SystemExit("the burst made %d notices, not one: %r" % (shown, burst_notices[:5]))
        if not burst_notices[-1][2].endswith("burst %d" % BURST):
            raise SystemExit("the last notice is not the latest message: %r" % (burst_notices[-1],))
        # Two more keep-alives after the burst, on the sign-in the client began with.
        wait_for("keep-alives after the burst", lambda: len(packets(server_log, PING)) >= pings_before + 2,
                 6 * KEEPALIVE_PERIOD_S)
        times = [p["t"] for p in packets(server_log, PING)]
        gap = max((b - a for a, b in zip(times, times[1:])), default=0) / 1000.0
        print("keep-alives: %d, the largest gap %.1f s" % (len(times), gap))
        sign_ins = len(packets(server_log, SIGN_IN))
        if sign_ins != 1:
            raise SystemExit("the client signed in %d times: the burst cost it its connection" % sign_ins)
        stop_client(client, client_log)
        english_log = open(client_log.name).read()
        if "interface language en" not in english_log:
            raise SystemExit("no language line in the English log")
        # Calls made before the page's script is there wait for it, through the burst too.
        script_errors = [line for line in english_log.splitlines() if "chat page script" in line]
        if script_errors:
            raise SystemExit("page script errors: %s" % script_errors[:3])

        # ---- Russian: the login window's title from the Russian table ----
        ru = strings(args.source, "ru")
        client, client_log, _, _ = start_client(args.binary, ports, work + "/ru", "ru_RU.UTF-8")
        processes.append(client)
        login = wait_for("the Russian login window", lambda: window_named(ru["LoginWindowTitle"], client.pid), 30)
        print("login window:", xdotool("getwindowname", login).strip())
        shot("ru")
        stop_client(client, client_log)
        if "interface language ru" not in open(client_log.name).read():
            raise SystemExit("no language line in the Russian log")

        failures = [e for e in server_events(server_log) if e.get("event") == "assert"]
        if failures:
            raise SystemExit("server: %s" % failures)
        print("ok")
        return 0
    finally:
        terminate_all(processes)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
