#!/usr/bin/env python3
"""HTTP test peer: one server on 127.0.0.1 (ephemeral port) with a handler per
service, chosen by --service:

  avatar (default)  answers GET and HEAD from a routes file (--routes) it
                    rereads on every request, so a test can change answers
                    between requests;
  loader            the plain loads of the URL loader: GET /body/TEXT answers
                    200 with TEXT, /empty 200 with no body, /status/CODE that
                    code with a reason phrase of the server's own (clients
                    must not show it) and a body, /slow/MS/TEXT TEXT after MS
                    milliseconds;
  update            the update service over the files of --files: GET
                    /update_mac/macos_agent_version.txt answers version.txt
                    (404 without it; 400 unless both "no-cache" headers
                    came), /update_mac/mac_update_log.html mac_update_log.html
                    or a built-in page with one internal and one external
                    link, /files/NAME the file NAME with an ETag, honouring
                    "Range: bytes=N-" with a matching "If-Range" (206 and
                    Content-Range); query "throttle=MS" sleeps MS between
                    4 KiB chunks, "nolength=1" sends no Content-Length and
                    closes.

It prints {"port": N} on stdout and appends one JSON line per request to the
--log file: {"method", "path" (as sent, still percent-encoded), "agent",
"headers" (names in lower case)}.
It ends when its stdin closes.

Routes file of the avatar service: a JSON object from request path to a route:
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
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time

AGENT_HEADER = "User-Zurur"


class LoggingHandler(http.server.BaseHTTPRequestHandler):
    """Logs each request as a JSON line, then lets the service answer."""
    protocol_version = "HTTP/1.1"
    log_path = None
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.log_request_line()
        self.answer(True)

    def do_HEAD(self):
        self.log_request_line()
        self.answer(False)

    def log_request_line(self):
        with self.lock, open(self.log_path, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "agent": self.headers.get(AGENT_HEADER, ""),
                                  "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")

    def send_body(self, status, body, with_body, reason=None, content_type="application/octet-stream"):
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body:
            self.wfile.write(body)


def make_loader_handler(args):
    class Handler(LoggingHandler):
        def answer(self, with_body):
            parts = self.path.split("/")
            if len(parts) == 3 and parts[1] == "body":
                self.send_body(200, parts[2].encode(), with_body)
            elif self.path == "/empty":
                self.send_body(200, b"", with_body)
            elif len(parts) == 3 and parts[1] == "status" and parts[2].isdigit():
                self.send_body(int(parts[2]), b"error page", with_body, "Server Own Words")
            elif len(parts) == 4 and parts[1] == "slow" and parts[2].isdigit():
                time.sleep(int(parts[2]) / 1000.0)
                self.send_body(200, parts[3].encode(), with_body)
            else:
                self.send_body(404, b"", with_body)

    return Handler


def make_avatar_handler(args):
    if not args.routes:
        sys.exit("the avatar service needs --routes")
    routes_path = args.routes

    class Handler(LoggingHandler):
        def answer(self, with_body):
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


DEFAULT_UPDATE_LOG = (b"<html><body><h1>Changes</h1>"
                      b"<a id='internal' href='/update_mac/mac_update_log.html#top'>top</a> "
                      b"<a id='external' href='http://example.invalid/news'>news</a></body></html>")


def make_update_handler(args):
    if not args.files:
        sys.exit("the update service needs --files")
    folder = args.files

    def read(name):
        try:
            with open(os.path.join(folder, name), "rb") as f:
                return f.read()
        except OSError:
            return None

    class Handler(LoggingHandler):
        def answer(self, with_body):
            path, _, query = self.path.partition("?")
            options = dict(p.partition("=")[::2] for p in query.split("&") if p)
            if path == "/update_mac/macos_agent_version.txt":
                if self.headers.get("Cache-Control") != "no-cache" or self.headers.get("Pragma") != "no-cache":
                    self.send_body(400, b"cache headers missing", with_body)
                    return
                body = read("version.txt")
                self.send_body(404 if body is None else 200, body or b"", with_body)
            elif path == "/update_mac/mac_update_log.html":
                self.send_body(200, read("mac_update_log.html") or DEFAULT_UPDATE_LOG, with_body,
                               content_type="text/html; charset=utf-8")
            elif path.startswith("/files/") and "/" not in path[len("/files/"):]:
                self.send_file(read(path[len("/files/"):]), options, with_body)
            else:
                self.send_body(404, b"", with_body)

        def send_file(self, body, options, with_body):
            if body is None:
                self.send_body(404, b"", with_body)
                return
            etag = '"%s"' % hashlib.sha1(body).hexdigest()[:16]
            start = 0
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-") and self.headers.get("If-Range") == etag:
                start = min(int(wanted[len("bytes="):-1] or 0), len(body))
            part = body[start:]
            self.send_response(206 if start else 200)
            self.send_header("ETag", etag)
            if start:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
            if options.get("nolength"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(part)))
            self.end_headers()
            if not with_body:
                return
            delay = int(options.get("throttle", 0)) / 1000.0
            for offset in range(0, len(part), 4096):
                self.wfile.write(part[offset:offset + 4096])
                self.wfile.flush()
                time.sleep(delay)

    return Handler


SERVICES = {"avatar": make_avatar_handler, "loader": make_loader_handler, "update": make_update_handler}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # HTTPServer's own bind asks the resolver for the host's full name, which can
        # stall for seconds on a machine without a name server.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def handle_error(self, request, client_address):
        # A client that gave up on its request (a cancelled load) is no fault.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--service", choices=sorted(SERVICES), default="avatar")
    parser.add_argument("--routes")
    parser.add_argument("--files")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    serve(SERVICES[args.service](args), args.log)


def serve(handler, log_path):
    """Serves on 127.0.0.1, prints the port, and ends when stdin closes."""
    handler.log_path = log_path
    server = Server(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
