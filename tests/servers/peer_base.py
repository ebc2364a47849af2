"""Scaffolding the asyncio test peers share: the JSON-lines event log with its
millisecond clock, the per-connection script pick, and serving until the
parent test process goes away."""
import asyncio
import json
import sys
import time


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
    async def serve_until_stdin_closes(ports):
        print(json.dumps(ports), flush=True)
        # Ends with its parent: stdin closes when the test process goes away.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
