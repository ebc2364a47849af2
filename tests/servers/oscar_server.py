#!/usr/bin/env python3
"""Test peer of the second service: a FLAP login server, a BOS server and the
web login's HTTP endpoints on 127.0.0.1 ephemeral ports, with a codec of its
own (struct), independent of the client's.

It prints one JSON line on stdout with its ports, checks what the client
sends (login fields, cookie, header numbering, the setup exchange, the web
login's queries and signature) and logs packets and events as JSON lines to
the --log file. Passwords are never logged; only whether they matched.

The k-th connection to the login server uses the k-th --login mode and the
k-th BOS connection the k-th --bos script (the last one repeats).

Login modes: ok | refuse (code 5 and a text) | codeonly (code 24 alone) | ratelimit (code 24 and a text) | badaddr |
  deadbos (a BOS address nothing listens on) | silent (no sign-on) | mute (no login reply)
BOS script: comma-separated steps run after the client's sign-on:
  setup (answer the setup exchange until the client's last meta request)
  drop  sleep:MS  chan4  chan5  junk  prefix  snac:TYPE:HEX
  hold ... release (what the steps between send goes out in one write: the client reads it at once)
  ended (until the client has ended its side of the stream; the server's side stays open for the
         steps after it, which the client reads as it closes)
  raw:CHANNEL:HEX (a frame of that channel holding the bytes as given, a cut SNAC say)
  cut:SNAC:HOW (the next SNAC of that type the server sends, setup answers and list parts included,
             goes damaged: HOW is header (its first 5 bytes), prefix (a prefix block announcing
             64 bytes where 3 follow) or data:N (its data cut to N bytes)); HOW@K cuts the K-th next one)
  case:NAME (a packet for the client's readers, from oscar_snac.CASES)
  list:FILE (the server-side list from a JSON fixture: {"parts": [[item...]...]},
             item {"name", "gid", "iid", "type", "nick"?, "nick_hex"?, "auth"?}; one SNAC per part)
  wait:SNAC:N (until the client has sent N SNACs of that type on this connection)
  ssiack:CODE.CODE...  ssi:SNAC:NAME:GID:IID:TYPE (a server edit)
  msg:CHANNEL:NAME:TEXT (UTF-8 on 2, code page 1251 on 1 and 4)  msgack (the last channel-2 cookie)
  msg16:NAME:HEX (channel 1, charset 2: the UTF-16BE bytes as given)
  msghex:CHANNEL:NAME:HEX (channel 1 or 2: the text's bytes as given, however malformed)
  msgfrom:CHANNEL:HEX:TEXT (as msg, the sender's name the bytes given, however malformed)
  await:PATH (until the file exists)
  flap:NAME:COUNT (COUNT presence notices, online and offline in turn)
  flood:NAME:COUNT (COUNT channel-1 messages "flood K", K counting on across floods of the
             connection, as fast as the socket takes them; logs "flood_full" once the kernel
             takes no more, and "flood" with how many the kernel took, after the step and
             when the client closes during it)
  online:NAME:CAPS (CAPS relay, unicode, both or none)  offline:NAME
  search:SNAC_SUBTYPE:NUMBER:NICK (420 more, 430 last)  searchfail (430 without result)
Web modes (--web): ok | nochallenge | wrongpassword | http500 | status500 (a 200 reply saying 500) |
  nocookie | silent (getChallenge is never answered)
The HTTP side also takes spam complaints (POST /complaint/pexa?23, logged with
their body); with --tls-cert and --tls-key it speaks HTTPS only.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import socket
import ssl
import struct
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True  # the source tree stays as checked out
import oscar_snac  # noqa: E402
from peer_base import ClosedPort, PeerServer  # noqa: E402

ROAST = bytes([0xF3, 0x26, 0x81, 0xC4, 0x39, 0x86, 0xDB, 0x92, 0x71, 0xA3, 0xB9, 0xE6, 0x53, 0x7A, 0x95, 0x7C])
FLAP = struct.Struct(">cBHH")
SNAC = struct.Struct(">HHHI")

# The client's login TLVs in order: type, expected value (None: checked elsewhere).
LOGIN_TLVS = [(0x0001, None), (0x0002, None), (0x004C, b""), (0x0003, b"Pexa Client"),
              (0x0017, struct.pack(">H", 1)), (0x0018, struct.pack(">H", 0)), (0x0019, struct.pack(">H", 0)),
              (0x001A, struct.pack(">H", 13082)), (0x0016, struct.pack(">H", 266)), (0x0014, struct.pack(">I", 198)),
              (0x000F, b"en"), (0x000E, b"us")]

CAPS = bytes.fromhex("0946134E4C7F11D18222444553540000" "563FC8090B6F41BD9F79422609DFA2F3"
                     "094613494C7F11D18222444553540000")
FAMILY_VERSIONS = [0x00150001, 0x00130004, 0x000C0001, 0x000B0001, 0x000A0001, 0x00090001, 0x00080001,
                   0x00040001, 0x00030001, 0x00020001, 0x00010003]
CLIENT_READY = [(0x0001, 4), (0x0013, 4), (0x0002, 1), (0x0003, 1), (0x0015, 1), (0x0004, 1), (0x0006, 1),
                (0x0009, 1), (0x000A, 1), (0x000B, 1)]

FLAP_COOKIE = bytes(range(1, 41))
# The client's name and version in the session start, logged for the test to check.
IDENTITY = ("buildNumber", "clientName", "clientVersion", "majorVersion", "minorVersion", "pointVersion")
WEB_COOKIE = b"web-cookie\x00\xff\x10"


from oscar_snac import AssertionFailed, expect, tlv


def read_tlvs(data):
    out, pos = [], 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise AssertionFailed("TLV header past the end")
        t, n = struct.unpack_from(">HH", data, pos)
        if pos + 4 + n > len(data):
            raise AssertionFailed("TLV 0x%04x of %d bytes past the end" % (t, n))
        out.append((t, data[pos + 4:pos + 4 + n]))
        pos += 4 + n
    return out


def roast(password):
    return bytes(b ^ ROAST[i % 16] for i, b in enumerate(password))


class Pcap:
    """The FLAP bytes of every connection as raw IPv4/TCP frames (pcap link type 101), for a dissector."""

    def __init__(self, path):
        self.file = open(path, "wb")
        self.file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        self.seq = {}

    def frame(self, src, dst, data):
        key = (src, dst)
        seq = self.seq.get(key, 1000)
        self.seq[key] = (seq + len(data)) & 0xFFFFFFFF
        tcp = struct.pack(">HHIIBBHHH", src[1], dst[1], seq, self.seq.get((dst, src), 1000), 5 << 4, 0x18, 65535, 0, 0)
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(data), 0, 0x4000, 64, 6, 0,
                         socket.inet_aton(src[0]), socket.inet_aton(dst[0]))
        packet = ip + tcp + data
        now = time.time()
        self.file.write(struct.pack("<IIII", int(now), int(now % 1 * 1e6), len(packet), len(packet)) + packet)
        self.file.flush()


class FlapPeer:
    """One client connection of the login or BOS server."""

    def __init__(self, server, kind, number, script, reader, writer):
        self.server, self.kind, self.number = server, kind, number
        self.script = script
        self.reader, self.writer = reader, writer
        self.seq = 0
        self.received = []
        self.arrived = asyncio.Event()
        self.last_cookie = 0
        self.cuts = {}  # SNAC type -> [how many more go whole first, how the one after goes damaged]
        self.held = None  # between hold and release: what is sent, written then at once
        self.playing = None  # the BOS script's task, once the client signed on
        self.client_ended = asyncio.Event()

    def log(self, **event):
        self.server.log(kind=self.kind, conn=self.number, **event)

    def fail(self, message):
        self.server.fail("%s %d: %s" % (self.kind, self.number, message))

    def capture(self, data, outgoing):
        if self.server.pcap:
            here, there = self.writer.get_extra_info("sockname")[:2], self.writer.get_extra_info("peername")[:2]
            self.server.pcap.frame(here, there, data) if outgoing else self.server.pcap.frame(there, here, data)

    def send(self, channel, data):
        self.seq = (self.seq + 1) & 0xFFFF
        packet = FLAP.pack(b"*", channel, self.seq, len(data)) + data
        self.capture(packet, True)
        if self.held is not None:
            self.held += packet
        else:
            self.writer.write(packet)

    def send_snac(self, snac_type, data=b"", flags=0):
        header = SNAC.pack(snac_type >> 8, snac_type & 0xFF, flags, 0)
        how = None
        if snac_type in self.cuts:
            cut = self.cuts[snac_type]
            if cut[0] == 0:
                how = self.cuts.pop(snac_type)[1]
            else:
                cut[0] -= 1
        if how is None:
            self.send(2, header + data)
            self.log(event="sent", snac=snac_type)
            return
        if how == "header":
            frame = header[:5]
        elif how == "prefix":
            frame = SNAC.pack(snac_type >> 8, snac_type & 0xFF, 0x8000, 0) + struct.pack(">H", 64) + b"abc"
        else:
            frame = header + data[:int(how.partition(":")[2])]
        self.send(2, frame)
        self.log(event="sent", snac=snac_type, cut=how)

    async def read_packet(self):
        head = await self.reader.readexactly(FLAP.size)
        marker, channel, seq, length = FLAP.unpack(head)
        data = await self.reader.readexactly(length)
        self.capture(head + data, False)
        if marker != b"*":
            self.fail("marker %r" % marker)
        self.server.check_sequence(self, seq)
        return channel, seq, data

    async def run(self):
        try:
            if self.script != "silent":
                self.send(1, struct.pack(">I", 1))
            while True:
                channel, seq, data = await self.read_packet()
                event = {"event": "packet", "channel": channel, "seq": seq}
                try:
                    if channel == 2:
                        family, subtype, flags, reqid = SNAC.unpack_from(data)
                        self.server.check_request_id(self, reqid)
                        snac_type = family << 8 | subtype
                        body = data[SNAC.size:]
                        event.update(snac=snac_type, flags=flags, body=body.hex())
                        fields = check_snac(snac_type, body)
                        if fields:
                            event["fields"] = fields
                            if snac_type == 0x0406 and fields.get("channel") == 2:
                                self.last_cookie = int(fields["cookie"], 16)
                        self.received.append(snac_type)
                    elif channel == 1 and self.kind == "login":
                        event["fields"] = self.check_login(data)
                    elif channel == 1 and self.kind == "bos":
                        event["fields"] = self.check_bos_sign_on(data)
                    else:
                        event["body"] = data.hex()
                except (AssertionFailed, struct.error) as e:
                    self.fail("channel %d: %s" % (channel, e))
                self.log(**event)
                self.arrived.set()
                await self.react(channel, data)
                await self.writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            self.client_ended.set()
            # A script that waits for the client's end sends on after it.
            if "ended" in self.script.split(",") and self.playing and not self.playing.done():
                await asyncio.wait([self.playing])
        finally:
            self.log(event="closed")
            self.writer.close()

    # --- login server ---

    def check_login(self, data):
        expect("FLAP version", data[:4], struct.pack(">I", 1))
        tlvs = read_tlvs(data[4:])
        expect("login TLV types", [t for t, _ in tlvs], [t for t, _ in LOGIN_TLVS])
        for (t, value), (_, want) in zip(tlvs, LOGIN_TLVS):
            if want is not None:
                expect("login TLV 0x%04x" % t, value, want)
        values = dict(tlvs)
        name = values[0x0001].decode("cp1251")
        expect("screen name", name, self.server.args.screen_name)
        password_ok = values[0x0002] == roast(self.server.args.password.encode("cp1251"))
        if not password_ok and self.script != "refuse":
            raise AssertionFailed("the password is not roasted with the table")
        return {"screen_name": name, "password_ok": password_ok}

    async def react(self, channel, data):
        if self.kind == "login":
            if channel == 1:
                self.answer_login()
            return
        if channel == 1:
            self.playing = asyncio.get_running_loop().create_task(self.play())
        elif channel == 2:
            self.answer_setup(struct.unpack_from(">HH", data))

    def answer_login(self):
        mode, bos = self.script, self.server.bos_port
        if mode == "mute":
            self.log(event="login_reply", mode=mode)
            return
        name = tlv(1, self.server.args.screen_name.encode("cp1251"))
        replies = {
            "ok": name + tlv(5, b"127.0.0.1:%d" % bos) + tlv(6, FLAP_COOKIE[:20]) + tlv(6, FLAP_COOKIE[20:]),
            "refuse": name + tlv(4, b"Wrong screen name or password") + tlv(8, struct.pack(">H", 5)),
            "codeonly": name + tlv(8, struct.pack(">H", 24)),
            "ratelimit": name + tlv(4, b"Rate limit exceeded, try later") + tlv(8, struct.pack(">H", 24)),
            "badaddr": name + tlv(5, b"127.0.0.1:notaport") + tlv(6, FLAP_COOKIE),
            "deadbos": name + tlv(5, b"127.0.0.1:%d" % self.server.dead_port) + tlv(6, FLAP_COOKIE),
        }
        self.send(4, replies[mode])
        self.log(event="login_reply", mode=mode)
        self.writer.close()

    # --- BOS server ---

    def check_bos_sign_on(self, data):
        expect("FLAP version", data[:4], struct.pack(">I", 1))
        tlvs = read_tlvs(data[4:])
        expect("sign-on TLV types", [t for t, _ in tlvs], [6])
        cookie = tlvs[0][1]
        if cookie not in (FLAP_COOKIE, WEB_COOKIE):
            raise AssertionFailed("cookie %s" % cookie.hex())
        return {"cookie": "web" if cookie == WEB_COOKIE else "flap"}

    def answer_setup(self, family_subtype):
        snac_type = family_subtype[0] << 8 | family_subtype[1]
        name = self.server.args.server_name.encode("cp1251")
        answers = {
            0x0117: [(0x0118, b"".join(struct.pack(">I", v) for v in FAMILY_VERSIONS)), (0x0113, b"")],
            0x0106: [(0x0107, struct.pack(">H", 1) + b"\x00" * 8)],
            0x010E: [(0x010F, bytes([len(name)]) + name + struct.pack(">HH", 0, 2) + tlv(1, b"\x00\x10")
                      + tlv(6, b"\x00\x00\x00\x00"))],
            0x1302: [(0x1303, tlv(4, struct.pack(">H", 1000)))],
            0x0902: [(0x0903, tlv(1, struct.pack(">H", 200)))],
        }
        for reply_type, body in answers.get(snac_type, []):
            self.send_snac(reply_type, body)

    async def flood(self, name, count):
        """Messages as fast as the socket takes them. A message counts as written once
        all its bytes are with the kernel: what the transport still buffers is not. When
        the client closes meanwhile, the count is the last one known, a lower bound."""
        if not hasattr(self, "flood_ends"):
            self.flood_ends, self.flood_bytes, self.flood_taken = [], 0, 0
        transport = self.writer.transport
        closed = full = False
        try:
            for _ in range(count):
                k = len(self.flood_ends) + 1
                text = ("flood %d" % k).encode("cp1251")
                packet = SNAC.pack(4, 7, 0, 0) + oscar_snac.icbm(1, name, [oscar_snac.channel1((0, text))])
                self.seq = (self.seq + 1) & 0xFFFF
                data = FLAP.pack(b"*", 2, self.seq, len(packet)) + packet
                self.writer.write(data)
                self.flood_bytes += len(data)
                self.flood_ends.append(self.flood_bytes)
                if not full and transport.get_write_buffer_size() > 0:
                    # The kernel's buffers on both sides are full: more waits
                    # there for the client to read, whether this process runs
                    # or not.
                    full = True
                    self.log(event="flood_full", at=k)
                if k % 64 == 0:
                    await self.writer.drain()
                    self.flood_taken = self.flood_bytes - transport.get_write_buffer_size()
            await self.writer.drain()
            self.flood_taken = self.flood_bytes - transport.get_write_buffer_size()
        except ConnectionError:
            closed = True
        written = sum(1 for end in self.flood_ends if end <= self.flood_taken)
        self.log(event="flood", written=written, closed=closed)
        return not closed

    async def wait_for(self, snac_type, count):
        while self.received.count(snac_type) < count:
            self.arrived.clear()
            await self.arrived.wait()

    async def play(self):
        for step in self.script.split(","):
            name, _, arg = step.partition(":")
            if name == "setup":
                self.send_snac(0x0103, struct.pack(">HH", 1, 2))
                self.send_snac(0x0115)
                await self.wait_for(0x1502, 2)
                self.log(event="setup_done")
            elif name == "sleep":
                await asyncio.sleep(int(arg) / 1000)
            elif name == "hold":
                self.held = bytearray()
            elif name == "release":
                self.writer.write(bytes(self.held))
                self.held = None
            elif name == "drop":
                self.log(event="drop")
                self.writer.close()
                return
            elif name in ("chan4", "chan5"):
                self.send(int(name[-1]), b"\x00\x01\x00\x00")
                self.log(event="sent", channel=int(name[-1]))
            elif name == "junk":
                self.writer.write(b"\x00\x13\x37")
                self.send_snac(0x0401, b"junk")
            elif name == "prefix":
                self.send_snac(0x0407, struct.pack(">H", 6) + b"prefix" + b"message", flags=0x8000)
            elif name == "case":
                snac_type, flags, body = oscar_snac.CASES[arg]
                self.send_snac(snac_type, body, flags=flags)
            elif name in oscar_snac.SCRIPTED:
                snac_type, flags, body = oscar_snac.SCRIPTED[name](self, arg)
                self.send_snac(snac_type, body, flags=flags)
                self.log(event="step", step=name)
            elif name == "list":
                with open(arg, encoding="utf-8") as f:
                    parts = json.load(f)["parts"]
                for i, part in enumerate(parts):
                    self.send_snac(0x1306, oscar_snac.ssi_list(part, last=i == len(parts) - 1),
                                   flags=0 if i == len(parts) - 1 else 1)
            elif name == "wait":
                snac_type, _, count = arg.partition(":")
                await self.wait_for(int(snac_type, 0), int(count or 1))
                self.log(event="waited", snac=int(snac_type, 0))
            elif name == "await":
                while not os.path.exists(arg):
                    await asyncio.sleep(0.01)
                self.log(event="awaited", path=arg)
            elif name == "ended":
                await self.client_ended.wait()
                self.log(event="client_ended")
            elif name == "flap":
                target, _, count = arg.partition(":")
                for k in range(int(count)):
                    step_name = "online" if k % 2 == 0 else "offline"
                    snac_type, flags, body = oscar_snac.SCRIPTED[step_name](
                        self, target + ":none" if step_name == "online" else target)
                    self.send_snac(snac_type, body, flags=flags)
                    if k % 64 == 63:
                        await self.writer.drain()
                self.log(event="flap_done", count=int(count))
            elif name == "flood":
                target, _, count = arg.partition(":")
                if not await self.flood(target.encode("cp1251"), int(count)):
                    return
            elif name == "snac":
                snac_type, _, hexbody = arg.partition(":")
                self.send_snac(int(snac_type, 0), bytes.fromhex(hexbody))
            elif name == "cut":
                snac_type, _, how = arg.partition(":")
                how, _, nth = how.partition("@")
                self.cuts[int(snac_type, 0)] = [int(nth or 1) - 1, how]
            elif name == "raw":
                channel, _, hexbody = arg.partition(":")
                self.send(int(channel), bytes.fromhex(hexbody))
                self.log(event="sent", channel=int(channel), raw=hexbody)
            else:
                self.fail("unknown script step %r" % step)
            await self.writer.drain()


def check_snac(snac_type, body):
    """The setup SNACs the client must send, field by field."""
    if snac_type == 0x0117:
        expect("family versions", list(struct.unpack(">%dI" % (len(body) // 4), body)), FAMILY_VERSIONS)
    elif snac_type == 0x0108:
        expect("rate ack", body, struct.pack(">5H", 1, 2, 3, 4, 5))
    elif snac_type in (0x0106, 0x010E, 0x1302, 0x1304, 0x0202, 0x0404, 0x0902):
        expect("body of 0x%04x" % snac_type, body, b"")
    elif snac_type == 0x0302:
        expect("buddy rights", body, tlv(5, struct.pack(">H", 5)))
    elif snac_type == 0x0204:
        (t, caps), = read_tlvs(body)
        expect("location TLV", t, 5)
        expect("capabilities", caps[:48], CAPS)
        expect("own capability length", len(caps), 64)
        return {"own_capability": caps[48:].hex()}
    elif snac_type == 0x0402:
        expect("message parameters", body, struct.pack(">HIHHHI", 0, 11, 8000, 900, 999, 0))
    elif snac_type == 0x0102:
        expect("client ready", body, b"".join(struct.pack(">4H", f, v, 0x0110, 0x08E4) for f, v in CLIENT_READY))
    elif snac_type == 0x0111:
        expect("idle time", body, struct.pack(">I", 0))
    elif snac_type == 0x011E:
        return {"tlvs": [[t, v.hex()] for t, v in read_tlvs(body)]}
    else:
        return oscar_snac.decode_client_snac(snac_type, body)
    return None


# --- web login ---

class HttpPeer:
    def __init__(self, server, reader, writer):
        self.server, self.reader, self.writer = server, reader, writer

    async def run(self):
        try:
            while True:
                line = await self.reader.readline()
                if not line:
                    return
                method, target, _ = line.decode("latin-1").split(" ", 2)
                headers = {}
                while True:
                    h = (await self.reader.readline()).decode("latin-1").strip()
                    if not h:
                        break
                    k, _, v = h.partition(":")
                    headers[k.strip().lower()] = v.strip()
                content = b""
                if int(headers.get("content-length", "0")):
                    content = await self.reader.readexactly(int(headers["content-length"]))
                status, body = self.answer(method, target, headers, content)
                if status is None:
                    await asyncio.sleep(3600)  # never answered
                self.writer.write(b"HTTP/1.1 %d X\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                                  % (status, len(body)) + body)
                await self.writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            pass
        finally:
            self.writer.close()

    def answer(self, method, target, headers, content):
        path, _, raw_query = target.partition("?")
        mode = self.server.args.web
        args = self.server.args
        event = {"event": "http", "method": method, "path": path}
        try:
            if path == "/complaint/pexa":
                expect("method", method, "POST")
                expect("query", raw_query, "23")
                expect("content type", headers.get("content-type"), "application/x-www-form-urlencoded")
                expect("content length", int(headers.get("content-length", "-1")), len(content))
                event["body"] = content.decode("ascii")
                return self.done(event, 200, b"ok")
            if path == "/auth/getChallenge":
                q = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
                expect("method", method, "GET")
                expect("challenge query", q, {"devId": args.client_key, "f": "xml", "s": args.screen_name})
                if mode == "http500":
                    return self.done(event, 500, b"")
                if mode == "status500":
                    return self.done(event, 200, b"<response><statusCode>500</statusCode></response>")
                if mode == "silent":
                    self.server.log(**event)
                    return None, None
                word = b"" if mode == "nochallenge" else b"<challengeWord>cw</challengeWord>"
                return self.done(event, 200, b"<response><statusCode>200</statusCode><data><tid>T-1</tid>"
                                 b"<normalize>1</normalize><truncate>0</truncate><realm>pexa</realm>%s"
                                 b"</data></response>" % word)
            if path == "/auth/clientLogin":
                q = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
                expect("method", method, "POST")
                password_ok = q.pop("pwd", None) == args.password
                event["password_ok"] = password_ok
                expect("client login query", q, {"clientName": "zevadove", "clientVersion": "5000", "f": "xml",
                                                 "k": args.client_key, "s": args.screen_name, "tid": "T-1",
                                                 "tokenType": "longterm"})
                if not password_ok or mode == "wrongpassword":
                    return self.done(event, 200, b"<response><statusCode>330</statusCode></response>")
                return self.done(event, 200, b"<response><statusCode>200</statusCode><data><token><a>tok/en=</a>"
                                 b"</token><sessionSecret>s3cr3t</sessionSecret><hostTime>1700000000</hostTime>"
                                 b"<attr><name>displayName</name><value>%s</value></attr></data></response>"
                                 % args.server_name.encode("utf-8"))
            if path == "/aim/startOSCARSession":
                expect("method", method, "POST")
                signed, _, sig = raw_query.rpartition("&sig_sha256=")
                query = urllib.parse.unquote(signed)
                url = "%s://%s%s" % ("https" if args.tls_cert else "http", headers["host"], path)
                quote = lambda s: urllib.parse.quote(s, safe="!*'()")
                key = base64.b64encode(hmac.new(args.password.encode("cp1251"), b"s3cr3t", hashlib.sha256).digest())
                base = "POST&%s&%s" % (quote(url), quote(query))
                want = base64.b64encode(hmac.new(key, base.encode(), hashlib.sha256).digest()).decode()
                expect("signature", urllib.parse.unquote(sig), want)
                q = dict(p.split("=", 1) for p in query.split("&"))
                identity = {k: q.pop(k, None) for k in IDENTITY}
                event["identity"] = identity
                expect("session query", q, {"a": "tok/en=", "distId": "30019", "f": "xml", "k": args.client_key,
                                            "port": "5190", "ts": "1700000000"})
                expect("identity fields", sorted(k for k, v in identity.items() if v is not None), sorted(IDENTITY))
                port = self.server.bos_port
                cookie = b"" if mode == "nocookie" else base64.b64encode(WEB_COOKIE)
                return self.done(event, 200, b"<response><statusCode>200</statusCode><data><host>127.0.0.1</host>"
                                 b"<port>%d</port><cookie>%s</cookie></data></response>" % (port, cookie))
            raise AssertionFailed("unknown path %s" % path)
        except (AssertionFailed, ValueError, KeyError) as e:
            self.server.fail("http %s: %s" % (path, e))
            return self.done(event, 400, b"")

    def done(self, event, status, body):
        event["status"] = status
        self.server.log(**event)
        return status, body


class Server(PeerServer):
    def __init__(self, args):
        super().__init__(args)
        self.logins = 0
        self.boses = 0
        self.bos_port = 0
        self.dead_port = 0
        self.last_seq = None
        self.last_reqid = None
        self.pcap = Pcap(args.pcap) if args.pcap else None

    def fail(self, message):
        self.log(event="assert", message=message)

    # The client's counters are process-wide: they run on across connections.
    def check_sequence(self, peer, seq):
        last = self.last_seq
        if last is not None and seq != (0 if last & 0x8000 else last + 1):
            peer.fail("FLAP sequence %d after %d" % (seq, last))
        self.last_seq = seq

    def check_request_id(self, peer, reqid):
        last = self.last_reqid
        if last is not None and reqid != (0 if last & 0x80000000 else last + 1):
            peer.fail("request id %d after %d" % (reqid, last))
        self.last_reqid = reqid

    async def on_login(self, reader, writer):
        self.logins += 1
        mode = self.pick(self.args.login, self.logins - 1, "ok")
        self.log(event="connect", kind="login", conn=self.logins, script=mode)
        await FlapPeer(self, "login", self.logins, mode, reader, writer).run()

    async def on_bos(self, reader, writer):
        self.boses += 1
        script = self.pick(self.args.bos, self.boses - 1, "setup")
        self.log(event="connect", kind="bos", conn=self.boses, script=script)
        await FlapPeer(self, "bos", self.boses, script, reader, writer).run()

    async def run(self):
        login = await asyncio.start_server(self.on_login, "127.0.0.1", 0)
        bos = await asyncio.start_server(self.on_bos, "127.0.0.1", 0)
        tls = None
        if self.args.tls_cert:
            tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls.load_cert_chain(self.args.tls_cert, self.args.tls_key)
        http = await asyncio.start_server(lambda r, w: HttpPeer(self, r, w).run(), "127.0.0.1", 0, ssl=tls)
        self.bos_port = bos.sockets[0].getsockname()[1]
        # A port that refuses connections, held while the server runs.
        self.dead = ClosedPort()
        self.dead_port = self.dead.port
        await self.serve_until_stdin_closes({"login_port": login.sockets[0].getsockname()[1],
                                             "bos_port": self.bos_port,
                                             "http_port": http.sockets[0].getsockname()[1]})


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True)
    parser.add_argument("--login", action="append", default=[])
    parser.add_argument("--bos", action="append", default=[])
    parser.add_argument("--web", default="ok")
    parser.add_argument("--screen-name", default="123456789")
    parser.add_argument("--server-name", default="123456789", help="the name the server reports back")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--client-key", default="key0123456789abc")
    parser.add_argument("--tls-cert", help="serve the HTTP endpoints over TLS with this certificate (PEM)")
    parser.add_argument("--tls-key")
    parser.add_argument("--pcap", help="write the FLAP connections' bytes to this capture file")
    asyncio.run(Server(parser.parse_args()).run())


if __name__ == "__main__":
    main()
