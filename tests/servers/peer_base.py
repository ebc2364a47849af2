"""Scaffolding the asyncio test peers share: the JSON-lines event log with its
millisecond clock, the per-connection script pick, and serving until the
parent test process goes away."""
import asyncio
import json
import socket
import sys
import time


def read_events(path):
    """The complete events of a peer's log as it stands, [] before it exists.
    The file is taken in one read: iterating it line by line while the peer
    appends would go on past a torn last line and yield the rest of that
    record as a line of its own."""
    try:
        with open(path, encoding="utf-8") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    # A last line without its newline is still being written.
    return [json.loads(line) for line in data.split("\n")[:-1] if line.strip()]


class ClosedPort:
    """A port of 127.0.0.1 that nobody serves, over TCP or UDP, while this
    object lives: bound, never listening nor read. A port bound and closed
    again could be taken by the next server that binds (another test's), and
    then a connection meant to be refused would be answered."""

    def __init__(self):
        while True:
            self.tcp = socket.socket()
            self.tcp.bind(("127.0.0.1", 0))
            self.port = self.tcp.getsockname()[1]
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                self.udp.bind(("127.0.0.1", self.port))
                return
            except OSError:
                self.tcp.close()
                self.udp.close()

    def close(self):
        self.tcp.close()
        self.udp.close()


class PeerServer:
    """Base of a peer's server object: events go to the --log file as JSON
    lines, each stamped with the milliseconds since the peer started."""

    def __init__(self, args):
        self.args = args
        self.logfile = open(args.log, "a", encoding="utf-8")
        self.start = time.monotonic()

    def log(self, **event):
        event["t"] = round((time.monotonic() - self.start) * 1000, 1)
        self.logfile.write(json.dumps(event) + "\n")
        self.logfile.flush()

    @staticmethod
    def pick(script, index, default):
        """The index-th script of a list, the last one repeating; default when none is given."""
        return default if not script else script[min(index, len(script) - 1)]

    @staticmethod
    async def serve_until_stdin_closes(ports, on_line=None):
        """Prints the ports, then serves until stdin closes; each line read
        meanwhile goes to the coroutine `on_line` when one is given."""
        print(json.dumps(ports), flush=True)
        # Ends with its parent: stdin closes when the test process goes away.
        loop = asyncio.get_running_loop()
        if on_line is None:
            await loop.run_in_executor(None, sys.stdin.read)
            return
        while True:
            line = await loop.run_in_executor(None, sys.stdin.readline)
            if not line:
                return
            if line.strip():
                await on_line(line.strip())
