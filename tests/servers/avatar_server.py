#!/usr/bin/env python3
"""Avatar endpoint test peer: an HTTP server on 127.0.0.1 (ephemeral port)
that answers GET and HEAD from a routes file it rereads on every request, so
a test can change answers between requests.

It prints {"port": N} on stdout and appends one JSON line per request to the
--log file: {"method", "path" (as sent, still percent-encoded), "agent"}.
It ends when its stdin closes.

Routes file: a JSON object from request path to a route:
  status         HTTP status (default 200)
  file           body: a file name relative to the routes file's folder
  text           body: inline text (default empty)
  last_modified  Last-Modified header (absent when not given)
  location       Location header
  length         declared Content-Length (default: the body's length)
  truncate       send only this many body bytes, then close the connection
  delay          seconds to wait before answering
A path without a route gets 404.
"""
import argparse
import http.server
import json
import os
import sys
import threading
import time

AGENT_HEADER = "User-Zurur"


def make_handler(routes_path, log_path):
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.answer(True)

        def do_HEAD(self):
            self.answer(False)

        def answer(self, with_body):
            with lock, open(log_path, "a") as log:
                log.write(json.dumps({"method": self.command, "path": self.path,
                                      "agent": self.headers.get(AGENT_HEADER, "")}) + "\n")
            try:
                with open(routes_path) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path, {"status": 404})
            time.sleep(route.get("delay", 0))
            if "file" in route:
                with open(os.path.join(os.path.dirname(routes_path), route["file"]), "rb") as f:
                    body = f.read()
            else:
                body = route.get("text", "").encode()
            self.send_response(route.get("status", 200))
            if "last_modified" in route:
                self.send_header("Last-Modified", route["last_modified"])
            if "location" in route:
                self.send_header("Location", route["location"])
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(route.get("length", len(body))))
            self.end_headers()
            if not with_body:
                return
            if "truncate" in route:
                self.wfile.write(body[:route["truncate"]])
                self.wfile.flush()
                self.close_connection = True
                return
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.routes, args.log))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
