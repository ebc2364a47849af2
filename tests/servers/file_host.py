#!/usr/bin/env python3
"""HTTP test peer: the web file host on 127.0.0.1 (ephemeral port).

  GET /cgi-bin/files/fajaxcall?...&data=%5B%22<size>%22%5D
        the storage choice: ["x","OK",{"max_filesize", "host", "url": "/up"}]
  POST /up?upload=1&swf=1&upmode=...&sig_sha256=
        one piece: "X-Content-Range: bytes a-b/total" and "Session-ID"; 201
        "a-b/total", after the last piece 200 "linkcode=<id>&..."
  GET /<id>?json=1&meta=1 and /get/<id>?json=1&meta=1
        the file's description: {"file_list": [{"filename", "filesize",
        "dlink", "file_notready_count"}]}
  GET /dl/<id>
        the bytes, with Content-Disposition: attachment; filename="<name>"

Fault modes come from the --modes file (a JSON object, reread on every
request, so a test can change them between requests):
  choose         "OK" (default), "ERR", "notarray", "small" (a limit of 10
                 bytes), "500"
  fail_piece     1-based piece answered 500
  early_200      answer 200 with a link to the first piece
  slow_ms        milliseconds before each piece's answer
  drop_piece     1-based piece from which on connections close without an answer
  meta           "ok" (default), "notready", "empty", "500"
  name           the name the description and the download give instead
  nolength       the download has no Content-Length and closes
  throttle_ms    milliseconds between the download's 4 KiB chunks
  cut            the download stops after this many bytes

Uploaded files are kept in --store (<id> and <id>.name). It prints {"port":
N} on stdout, appends one JSON line per request to --log ({"method", "path",
"headers", and for pieces "range", "length", "session", "query_keys"}), and
ends when its stdin closes."""
import argparse
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from avatar_server import LoggingHandler, serve  # noqa: E402

QUERY_ORDER = ["upload", "swf", "upmode", "sourcehost", "fuid", "a", "k", "ts", "sig_sha256"]


def make_handler(args):
    sessions = {}
    lock = threading.Lock()
    counter = [0]

    def modes():
        if not args.modes or not os.path.exists(args.modes):
            return {}
        with open(args.modes, encoding="utf-8") as f:
            return json.load(f)

    class Handler(LoggingHandler):
        def setup(self):
            super().setup()
            # Headers and body go out as separate writes: without this each
            # answer waits for the client's delayed acknowledgement.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def log_event(self, **event):
            with self.lock, open(self.log_path, "a") as log:
                log.write(json.dumps(event) + "\n")

        def answer(self, with_body):
            m = modes()
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/cgi-bin/files/fajaxcall":
                return self.choose(url, m)
            if url.path.startswith("/dl/"):
                return self.download(url.path[4:], m)
            file_id = url.path[5:] if url.path.startswith("/get/") else url.path[1:]
            if url.query == "json=1&meta=1":
                return self.describe(file_id, m)
            self.send_body(404, b"", with_body)

        def choose(self, url, m):
            data = urllib.parse.parse_qs(url.query).get("data", [""])[0]
            size = json.loads(data)[0] if data.startswith("[") else None
            mode = m.get("choose", "OK")
            if mode == "500":
                return self.send_body(500, b"no", True)
            if mode == "notarray":
                return self.send_body(200, b'{"a": 1}', True, content_type="application/json")
            limit = 10 if mode == "small" else 200 * 1024 * 1024
            host = "http://127.0.0.1:%d" % self.server.server_address[1]
            answer = ["x", "ERR" if mode == "ERR" else "OK",
                      {"max_filesize": limit, "host": host, "url": "/up", "asked": size}]
            self.send_body(200, json.dumps(answer).encode(), True, content_type="application/json")

        def do_POST(self):
            m = modes()
            url = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length", "0"))
            body = bytearray()
            while len(body) < length:
                # Acknowledged at once, so the client's last partial segment is not held back.
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
                chunk = self.rfile.read1(length - len(body))
                if not chunk:
                    break
                body += chunk
            body = bytes(body)
            rng = self.headers.get("X-Content-Range", "")
            session = self.headers.get("Session-ID", "")
            keys = [kv.split("=")[0] for kv in url.query.split("&")]
            self.log_event(method="POST", path=self.path, range=rng, length=len(body), session=session,
                           query_keys=keys, headers={k.lower(): v for k, v in self.headers.items()})
            with lock:
                state = sessions.setdefault(session, {"data": bytearray(), "pieces": 0,
                                                      "name": self.headers.get("Content-Disposition", "")})
                state["pieces"] += 1
                piece = state["pieces"]
            if m.get("slow_ms"):
                time.sleep(m["slow_ms"] / 1000.0)
            if m.get("drop_piece") and piece >= m["drop_piece"]:  # a retry is dropped too
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if m.get("fail_piece") == piece:
                return self.send_body(500, b"error", True)
            try:
                first, rest = rng.split(" ", 1)[1].split("-", 1)
                last, total = rest.split("/")
                first, last, total = int(first), int(last), int(total)
            except (IndexError, ValueError):
                return self.send_body(400, b"bad range", True)
            if keys != QUERY_ORDER or "cookie" in {k.lower() for k in self.headers.keys()} or \
                    last - first + 1 != len(body):
                return self.send_body(400, b"bad request", True)
            with lock:
                data = state["data"]
                if len(data) < first:
                    data.extend(b"\0" * (first - len(data)))
                data[first:first + len(body)] = body
                done = last + 1 >= total or m.get("early_200")
                if done:
                    counter[0] += 1
                    file_id = "f%04d" % counter[0]
                    name = state["name"].split('filename="', 1)[-1].rstrip('"')
                    with open(os.path.join(args.store, file_id), "wb") as f:
                        f.write(bytes(data))
                    with open(os.path.join(args.store, file_id + ".name"), "w") as f:
                        f.write(urllib.parse.unquote(name))
                    del sessions[session]
            if done:
                return self.send_body(200, ("linkcode=%s&x=%%20y" % file_id).encode(), True)
            self.send_body(201, ("%d-%d/%d" % (first, last, total)).encode(), True)

        def stored(self, file_id, m):
            path = os.path.join(args.store, os.path.basename(file_id))
            if not file_id or not os.path.exists(path):
                return None, None
            with open(path + ".name") as f:
                name = f.read()
            return path, m.get("name", name)

        def describe(self, file_id, m):
            path, name = self.stored(file_id, m)
            mode = m.get("meta", "ok")
            if mode == "500" or path is None:
                return self.send_body(500 if path else 404, b"", True)
            if mode == "empty":
                return self.send_body(200, b'{"file_list": []}', True, content_type="application/json")
            entry = {"filename": name, "filesize": str(os.path.getsize(path)),
                     "dlink": "http://127.0.0.1:%d/dl/%s" % (self.server.server_address[1], file_id),
                     "file_notready_count": 1 if mode == "notready" else 0}
            self.send_body(200, json.dumps({"file_list": [entry]}).encode(), True, content_type="application/json")

        def download(self, file_id, m):
            path, name = self.stored(file_id, m)
            if path is None:
                return self.send_body(404, b"", True)
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name.replace('"', '\\"'))
            if m.get("nolength"):
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            end = min(len(body), m.get("cut", len(body)))
            for at in range(0, end, 4096):
                self.wfile.write(body[at:min(at + 4096, end)])
                self.wfile.flush()
                if m.get("throttle_ms"):
                    time.sleep(m["throttle_ms"] / 1000.0)
            if end < len(body):
                self.close_connection = True
                self.connection.shutdown(2)

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True)
    parser.add_argument("--modes")
    parser.add_argument("--store")
    args = parser.parse_args()
    if not args.store:
        args.store = os.path.join(os.path.dirname(os.path.abspath(args.log)), "store")
    os.makedirs(args.store, exist_ok=True)
    serve(make_handler(args), args.log)


if __name__ == "__main__":
    main()
