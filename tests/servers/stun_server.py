"""An outside STUN server for the call checks: Debian's turnserver in STUN-only
mode on 127.0.0.1 and a free UDP port, returned once it answers a Binding
request, so that no check starts its calls before the server can serve them.

    from stun_server import start
    process, port = start(work_dir)   # None, None when turnserver is missing
"""
import os
import shutil
import socket
import subprocess
import time

# A Binding request without attributes: the RFC 5389 cookie and a fixed transaction id.
BINDING_REQUEST = bytes([0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42]) + bytes(range(1, 13))


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port, seconds):
    """True once the server on 127.0.0.1:port answers a Binding request."""
    deadline = time.monotonic() + seconds
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.1)
        while time.monotonic() < deadline:
            s.sendto(BINDING_REQUEST, ("127.0.0.1", port))
            try:
                if len(s.recv(512)) >= 20:
                    return True
            except ConnectionRefusedError:  # the port is not open yet
                time.sleep(0.1)
            except OSError:  # no answer yet
                pass
    return False


def start(work, seconds=30):
    """The running server and its port; raises when it does not answer in time."""
    if not shutil.which("turnserver"):
        return None, None
    port = free_udp_port()
    os.makedirs(work, exist_ok=True)
    process = subprocess.Popen(["turnserver", "-n", "--stun-only", "--no-cli", "-L", "127.0.0.1", "--listening-port",
                                str(port), "--no-tls", "--no-dtls", "--pidfile", os.path.join(work, "turn.pid"),
                                "--log-file", os.path.join(work, "turn.log")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not answers(port, seconds):
        process.terminate()
        process.wait(30)
        raise RuntimeError("turnserver does not answer on 127.0.0.1:%d" % port)
    return process, port
