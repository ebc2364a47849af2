"""An outside STUN server for the call checks: Debian's turnserver in STUN-only
mode on 127.0.0.1, returned once it answers a Binding request, so that no check
starts its calls before the server can serve them.

turnserver cannot pick a port itself and report it: it is handed one that was
free for UDP and TCP a moment before, and it listens there on both. Anyone may
take that port in between (another test's server, a connection's local port),
and then turnserver keeps trying to bind and never answers; such a server is
stopped and started again on another port.

    from stun_server import start
    process, port = start(work_dir)   # None, None when turnserver is missing

Run as a script (for the C++ checks, through tests/support/TestPeer):
    stun_server.py --log FOLDER/log.jsonl
prints {"port": N} (0 when turnserver is missing, with "error" when it does
not answer) and serves until stdin closes.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import time

# A Binding request without attributes: the RFC 5389 cookie and a fixed transaction id.
BINDING_REQUEST = bytes([0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42]) + bytes(range(1, 13))
# What turnserver logs, again and again, when a listener's port is taken.
BIND_FAILURE = "Cannot bind"
ATTEMPTS = 8


def free_port():
    """A port of 127.0.0.1 free for both UDP and TCP a moment ago."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp, socket.socket() as tcp:
            udp.bind(("127.0.0.1", 0))
            port = udp.getsockname()[1]
            try:
                tcp.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port


def log_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def come_up(process, port, log, deadline):
    """None once the server on 127.0.0.1:port answers a Binding request, else
    why it will not: it ended, or it cannot bind (its log says so)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.1)
        while time.monotonic() < deadline:
            s.sendto(BINDING_REQUEST, ("127.0.0.1", port))
            try:
                if len(s.recv(512)) >= 20:
                    return None
            except ConnectionRefusedError:  # the port is not open yet
                time.sleep(0.1)
            except OSError:  # no answer yet
                pass
            text = log_text(log)
            if BIND_FAILURE in text:
                return next(line.strip() for line in text.splitlines() if BIND_FAILURE in line)
            if process.poll() is not None:
                return "turnserver ended with %d: %s" % (process.returncode, text.strip()[-500:])
    return "no answer in time"


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def start(work, seconds=30):
    """The running server and its port; raises when none answers in time."""
    if not shutil.which("turnserver"):
        return None, None
    os.makedirs(work, exist_ok=True)
    deadline = time.monotonic() + seconds
    tried = []
    for _ in range(ATTEMPTS):
        port = free_port()
        log = os.path.join(work, "turn-%d.log" % port)
        process = subprocess.Popen(["turnserver", "-n", "--stun-only", "--no-cli", "-L", "127.0.0.1",
                                    "--listening-port", str(port), "--no-tls", "--no-dtls",
                                    "--pidfile", os.path.join(work, "turn.pid"), "--log-file", log, "--simple-log"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        failure = come_up(process, port, log, deadline)
        if failure is None:
            return process, port
        stop(process)
        tried.append("%d: %s" % (port, failure))
        if BIND_FAILURE not in failure:
            break
    raise RuntimeError("turnserver does not answer on 127.0.0.1 (%s)" % "; ".join(tried))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True, help="its folder holds turnserver's files")
    args = parser.parse_args()
    try:
        process, port = start(os.path.dirname(os.path.abspath(args.log)))
        print(json.dumps({"port": port or 0}), flush=True)
    except RuntimeError as error:
        process = None
        print(json.dumps({"port": 0, "error": str(error)}), flush=True)
    try:
        sys.stdin.read()  # ends with its parent: stdin closes when the test process goes away
    finally:
        if process:
            stop(process)


if __name__ == "__main__":
    main()
