#!/usr/bin/env python3
"""Own-protocol test peer: plays the redirect server and the IM server on
127.0.0.1 ephemeral ports, independently of the client's codec.

It prints one JSON line on stdout with its ports, checks the header fields and
bodies the client sends, and logs every packet and event as JSON lines to the
--log file. Login bodies are logged without the password digest.

Scripts pick the behaviour per connection: the k-th redirect connection uses
the k-th --redirect mode and the k-th IM connection the k-th --session script
(the last one repeats).

Redirect modes: ok, empty, nocolon, port0, bigport, silent, long, closedport.
Session script: comma-separated steps; the first answers the login:
  ack | rej:REASON | rejshort | silent
then any of:
  sleep:MS  ping  params:N  logout:N  drop  dlen:N  raw:HEX  pkt:TYPE:HEX
  wait:TYPE:COUNT (until the client sent COUNT packets of TYPE on this connection)

Handlers for further message types are added with @handles(TYPE) and body
decoders with @decodes(TYPE).
"""
import argparse
import asyncio
import hashlib
import json
import socket
import struct
import sys
import time

MAGIC = 0xDEADBEEF
PROTO = 0x00010016
HEADER = struct.Struct("<7I16s")
COM_SUPPORT = 18837
SEQ_WRAP = 0x800000

HELLO, HELLO_ACK, LOGIN_ACK, LOGIN_REJ, PING = 0x1001, 0x1002, 0x1004, 0x1005, 0x1006
LOGOUT, CONNECTION_PARAMS, CHANGE_STATUS = 0x1013, 0x1014, 0x1022
LOGIN3, CAPABILITIES = 0x1078, 0x1090

HANDLERS = {}
DECODERS = {}


def handles(msg_type):
    def register(fn):
        HANDLERS[msg_type] = fn
        return fn
    return register


def decodes(msg_type):
    def register(fn):
        DECODERS[msg_type] = fn
        return fn
    return register


class AssertionFailed(Exception):
    pass


class Body:
    """Reads a packet body; running past the end raises AssertionFailed."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u32(self):
        if self.pos + 4 > len(self.data):
            raise AssertionFailed("u32 past the end of the body")
        (v,) = struct.unpack_from("<I", self.data, self.pos)
        self.pos += 4
        return v

    def lps(self):
        n = self.u32()
        if self.pos + n > len(self.data):
            raise AssertionFailed("LPS of %d bytes past the end of the body" % n)
        v = self.data[self.pos:self.pos + n]
        self.pos += n
        return v

    def rest(self):
        v = self.data[self.pos:]
        self.pos = len(self.data)
        return v

    def end(self):
        if self.pos != len(self.data):
            raise AssertionFailed("%d unread bytes at the end of the body" % (len(self.data) - self.pos))


def lps(data):
    return struct.pack("<I", len(data)) + data


def packet(msg_type, body=b"", seq=0, dlen=None):
    return HEADER.pack(MAGIC, PROTO, seq, msg_type, len(body) if dlen is None else dlen,
                       0, 0, b"\0" * 16) + body


@decodes(HELLO)
@decodes(PING)
def decode_empty(body, server):
    body.end()
    return {}


@decodes(CAPABILITIES)
def decode_capabilities(body, server):
    fields = {"quantity": body.u32(), "id": body.u32(), "value": body.lps().hex(),
              "id2": body.u32(), "value2": body.lps().hex()}
    body.end()
    if (fields["quantity"], fields["id"], fields["id2"]) != (4, 0, 2) or fields["value"] or fields["value2"]:
        raise AssertionFailed("capabilities body %r" % fields)
    return fields


@decodes(LOGIN3)
def decode_login3(body, server):
    login = body.lps().decode("cp1251")
    digest = body.lps()
    fields = {"login": login}
    expected = hashlib.md5(server.args.password.encode("cp1251")).digest()
    fields["password_ok"] = digest == expected
    fields["com_support"] = body.u32()
    fields["user_agent"] = body.lps().decode("latin-1")
    fields["lang"] = body.lps().decode("latin-1")
    names_total, names_count = body.u32(), body.u32()
    fields["client_desc"] = body.lps().decode("latin-1")
    fields["stat_data"] = body.rest().hex()
    if len(digest) != 16:
        raise AssertionFailed("password digest of %d bytes" % len(digest))
    if digest != expected:
        raise AssertionFailed("password digest is not the MD5 of the Windows-1251 password")
    if fields["com_support"] != COM_SUPPORT:
        raise AssertionFailed("login com_support %d" % fields["com_support"])
    if (names_total, names_count) != (4, 0):
        raise AssertionFailed("ua_data_names %d/%d" % (names_total, names_count))
    if login != server.args.login:
        raise AssertionFailed("login %r" % login)
    return fields


@decodes(CHANGE_STATUS)
def decode_change_status(body, server):
    fields = {"status": body.u32(), "spec_status_uri": body.lps().decode("cp1251"),
              "status_title": body.lps().decode("utf-16-le"), "status_desc": body.lps().decode("utf-16-le"),
              "com_support": body.u32()}
    body.end()
    if fields["com_support"] != COM_SUPPORT:
        raise AssertionFailed("status com_support %d" % fields["com_support"])
    return fields


class Session:
    """One IM connection."""

    def __init__(self, server, number, script, reader, writer):
        self.server = server
        self.number = number
        self.script = [s for s in script.split(",") if s]
        self.reader = reader
        self.writer = writer
        self.received = {}
        self.expect = [HELLO]
        self.arrived = asyncio.Event()

    def log(self, **event):
        self.server.log(conn=self.number, **event)

    def send(self, msg_type, body=b"", dlen=None):
        self.server.seq += 1
        self.writer.write(packet(msg_type, body, self.server.seq, dlen))
        self.log(event="sent", type=msg_type, dlen=len(body) if dlen is None else dlen)

    def count(self, msg_type):
        return self.received.get(msg_type, 0)

    async def run(self):
        try:
            while True:
                head = await self.reader.readexactly(HEADER.size)
                magic, proto, seq, msg, dlen, frm, fromport, reserved = HEADER.unpack(head)
                body = await self.reader.readexactly(dlen) if dlen else b""
                self.check_header(magic, proto, seq, msg, dlen, frm, fromport, reserved)
                fields = {}
                try:
                    decoder = DECODERS.get(msg)
                    fields = decoder(Body(body), self.server) if decoder else {"body": body.hex()}
                except (AssertionFailed, UnicodeDecodeError) as e:
                    self.server.fail(self.number, "type 0x%x: %s" % (msg, e))
                self.log(event="packet", type=msg, seq=seq, dlen=dlen, fields=fields,
                         **{"from": socket.inet_ntoa(struct.pack("<I", frm))},
                         fromport=struct.unpack(">H", struct.pack("<I", fromport)[:2])[0])
                if msg in self.expect:
                    self.expect = []
                elif self.expect:
                    self.server.fail(self.number, "type 0x%x while expecting %s" % (msg, self.expect))
                self.received[msg] = self.count(msg) + 1
                self.arrived.set()
                handler = HANDLERS.get(msg)
                if handler:
                    await handler(self, Body(body))
                await self.writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            self.log(event="closed")
            self.writer.close()

    def check_header(self, magic, proto, seq, msg, dlen, frm, fromport, reserved):
        problems = []
        if magic != MAGIC:
            problems.append("magic 0x%x" % magic)
        if proto != PROTO:
            problems.append("proto 0x%x" % proto)
        last = self.server.client_seq
        if last is not None and seq != (0 if last >= SEQ_WRAP else last + 1):
            problems.append("sequence %d after %d" % (seq, last))
        self.server.client_seq = seq
        if frm not in (0, struct.unpack("<I", socket.inet_aton("127.0.0.1"))[0]):
            problems.append("from 0x%x" % frm)
        if fromport >> 16:
            problems.append("fromport 0x%x" % fromport)
        if reserved != b"\0" * 16:
            problems.append("reserved bytes")
        for p in problems:
            self.server.fail(self.number, "header of type 0x%x: %s" % (msg, p))

    async def play(self):
        """Runs the script after the login arrived."""
        for step in self.script[1:]:
            name, _, arg = step.partition(":")
            if name == "sleep":
                await asyncio.sleep(int(arg) / 1000)
            elif name == "ping":
                self.send(PING)
            elif name == "params":
                self.send(CONNECTION_PARAMS, struct.pack("<I", int(arg)))
            elif name == "logout":
                self.send(LOGOUT, struct.pack("<I", int(arg, 0)))
            elif name == "drop":
                self.log(event="drop")
                self.writer.close()
                return
            elif name == "dlen":
                self.send(0x2000, b"", dlen=int(arg, 0))
            elif name == "raw":
                self.writer.write(bytes.fromhex(arg))
                self.log(event="raw", bytes=arg)
            elif name == "pkt":
                msg_type, _, hexbody = arg.partition(":")
                self.send(int(msg_type, 0), bytes.fromhex(hexbody))
            elif name == "wait":
                msg_type, _, count = arg.partition(":")
                while self.count(int(msg_type, 0)) < int(count):
                    self.arrived.clear()
                    await self.arrived.wait()
            else:
                self.server.fail(self.number, "unknown script step %r" % step)
            await self.writer.drain()


@handles(HELLO)
async def on_hello(session, body):
    session.send(HELLO_ACK, struct.pack("<I", session.server.args.hello_period))
    session.expect = [CAPABILITIES]


@handles(CAPABILITIES)
async def on_capabilities(session, body):
    session.expect = [LOGIN3]


@handles(LOGIN3)
async def on_login(session, body):
    answer = session.script[0] if session.script else "ack"
    name, _, arg = answer.partition(":")
    if name == "ack":
        session.send(LOGIN_ACK)
        session.expect = [CHANGE_STATUS]
    elif name == "rej":
        session.send(LOGIN_REJ, lps(arg.encode("cp1251")))
    elif name == "rejshort":
        session.send(LOGIN_REJ, struct.pack("<I", 200) + b"DENIED")
    elif name != "silent":
        session.server.fail(session.number, "unknown login answer %r" % answer)
    if name == "ack":
        asyncio.get_running_loop().create_task(session.play())


@handles(PING)
async def on_ping(session, body):
    pass  # never answered: two peers answering pings would never stop


class Server:
    def __init__(self, args):
        self.args = args
        self.logfile = open(args.log, "a", encoding="utf-8")
        self.start = time.monotonic()
        self.redirects = 0
        self.sessions = 0
        self.seq = 0
        self.client_seq = None
        self.im_port = 0
        self.closed_port = 0

    def log(self, **event):
        event["t"] = round((time.monotonic() - self.start) * 1000, 1)
        self.logfile.write(json.dumps(event) + "\n")
        self.logfile.flush()

    def fail(self, conn, message):
        self.log(event="assert", conn=conn, message=message)

    @staticmethod
    def pick(script, index, default):
        if not script:
            return default
        return script[min(index, len(script) - 1)]

    async def on_redirect(self, which, reader, writer):
        mode = self.pick(self.args.redirect, self.redirects, "ok")
        self.redirects += 1
        self.log(event="redirect", port_index=which, mode=mode, number=self.redirects)
        replies = {
            "ok": b"127.0.0.1:%d\r\n" % self.im_port,
            "empty": b"",
            "nocolon": b"127.0.0.1\r\n",
            "port0": b"127.0.0.1:0\r\n",
            "bigport": b"127.0.0.1:70000\r\n",
            "long": b"x" * 4096 + b":%d" % self.im_port,
            "closedport": b"127.0.0.1:%d\r\n" % self.closed_port,
        }
        try:
            if mode == "silent":
                await reader.read()  # until the client gives up
            else:
                writer.write(replies[mode])
                await writer.drain()
        except (ConnectionError, KeyError):
            pass
        writer.close()

    async def on_session(self, reader, writer):
        self.sessions += 1
        script = self.pick(self.args.session, self.sessions - 1, "ack")
        self.log(event="connect", conn=self.sessions, script=script)
        await Session(self, self.sessions, script, reader, writer).run()

    async def run(self):
        red_a = await asyncio.start_server(lambda r, w: self.on_redirect(0, r, w), "127.0.0.1", 0)
        red_b = await asyncio.start_server(lambda r, w: self.on_redirect(1, r, w), "127.0.0.1", 0)
        im = await asyncio.start_server(self.on_session, "127.0.0.1", 0)
        self.im_port = im.sockets[0].getsockname()[1]
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.closed_port = probe.getsockname()[1]
        probe.close()
        print(json.dumps({"redirect_ports": [red_a.sockets[0].getsockname()[1], red_b.sockets[0].getsockname()[1]],
                          "im_port": self.im_port, "closed_port": self.closed_port}), flush=True)
        # Ends with its parent: stdin closes when the test process goes away.
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True)
    parser.add_argument("--redirect", action="append", default=[])
    parser.add_argument("--session", action="append", default=[])
    parser.add_argument("--login", default="user@zorq.test")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--hello-period", type=int, default=0)
    asyncio.run(Server(parser.parse_args()).run())


if __name__ == "__main__":
    main()
