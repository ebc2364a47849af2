#!/usr/bin/env python3
"""Test relay server for the media transport's relay ports, on 127.0.0.1 only.

One port number serves UDP and TCP (TCP packets behind a 16-bit big-endian
length). Speaks the relay protocol of the relay ports:

- allocate request (0x0003): checks the cookie attribute (0x000F) and USERNAME;
  keeps the allocation by username (a renewed one replaces it) and answers
  with the server's own address. --mode silent never answers, --mode error
  answers with an error, --mode tcp-silent accepts TCP and never answers there.
- send request (0x0004): forwards DATA from the server's own address, to the
  peer of the channel attribute when it names one, else to DESTINATION-ADDRESS;
  with the lock option (0x8001 bit 0) answers a send response with bit 0 and
  relays raw both ways from then on.
- pairing: a binding request from an unknown source whose USERNAME begins with
  an allocation's username makes that source a peer of the allocation with a
  channel number of its own; whatever the peer sends reaches the allocation as
  a data indication (0x0115: MAPPED-ADDRESS, DATA, channel 0x0019), raw once
  locked on it.

--loss, --delay-ms and --jitter-ms impair every UDP datagram the relay sends,
either way: each is dropped with the given probability (--seed fixes the
draws), or sent after the delay plus a uniform share of +-jitter, so later
ones may overtake it, as a lossy path does.

Prints {"port": P} on its first line, logs JSON lines to --log, writes every
datagram it handles to --pcap (raw IPv4/UDP records), and ends when its stdin
closes (unless --ignore-stdin) or after --max-seconds. --blackout AFTER:SECONDS
drops every datagram and TCP packet for a while in mid-call, as a blocked port would.
"""
import argparse
import heapq
import json
import os
import random
import selectors
import socket
import struct
import sys
import time

HOST = "127.0.0.1"
MAGIC = 0x2112A442
ALLOCATE, SEND, BINDING = 0x0003, 0x0004, 0x0001
ATTR_MAPPED, ATTR_USERNAME, ATTR_ERROR = 0x0001, 0x0006, 0x0009
ATTR_COOKIE, ATTR_DEST, ATTR_DATA, ATTR_CHANNEL = 0x000F, 0x0011, 0x0013, 0x0019
ATTR_XOR_MAPPED, ATTR_OPTIONS, ATTR_TOKEN = 0x0020, 0x8001, 0x8002
DATA_INDICATION = 0x0115


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, event, **fields):
        if self.file:
            fields["event"] = event
            self.file.write(json.dumps(fields) + "\n")
            self.file.flush()


class Pcap:
    """Every datagram as a raw IPv4/UDP record (link type 101)."""

    def __init__(self, path):
        self.file = open(path, "wb") if path else None
        if self.file:
            self.file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))

    def write(self, src, dst, data):
        if not self.file:
            return
        data = data[:65507]
        udp = struct.pack("!HHHH", src[1], dst[1], 8 + len(data), 0) + data
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                             socket.inet_aton(src[0]), socket.inet_aton(dst[0]))
        total = sum(struct.unpack("!10H", header))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        header = header[:10] + struct.pack("!H", ~total & 0xFFFF) + header[12:]
        packet = header + udp
        now = time.time()
        self.file.write(struct.pack("<IIII", int(now), int((now % 1) * 1e6), len(packet), len(packet)))
        self.file.write(packet)
        self.file.flush()


def parse_stun(data):
    """(type, transaction id, {attr: [values]}) or None."""
    if len(data) < 20:
        return None
    mtype, length = struct.unpack_from("!HH", data)
    if 20 + length != len(data):
        return None
    tid = data[4:20]
    attrs = {}
    pos = 20
    while pos + 4 <= len(data):
        atype, alen = struct.unpack_from("!HH", data, pos)
        value = data[pos + 4:pos + 4 + alen]
        if len(value) != alen:
            return None
        attrs.setdefault(atype, []).append(value)
        pos += 4 + ((alen + 3) & ~3)
    return mtype, tid, attrs


def attr(atype, value):
    return struct.pack("!HH", atype, len(value)) + value + b"\0" * ((4 - len(value) % 4) % 4)


def address_value(addr):
    return struct.pack("!BBH4s", 0, 1, addr[1], socket.inet_aton(addr[0]))


def read_address(value, xor=False):
    if len(value) != 8 or value[1] != 1:
        return None
    port, ip = struct.unpack_from("!H4s", value, 2)
    if xor:
        port ^= MAGIC >> 16
        ip = struct.pack("!I", struct.unpack("!I", ip)[0] ^ MAGIC)
    return (socket.inet_ntoa(ip), port)


def message(mtype, tid, body, cookie=None):
    """A relay message: with `cookie`, that attribute goes first (clients tell relay messages by it)."""
    if cookie is not None:
        body = attr(ATTR_COOKIE, cookie) + body
    return struct.pack("!HH", mtype, len(body)) + tid + body


class Endpoint:
    """A source or destination: a UDP address or a TCP connection."""

    def __init__(self, server, addr, conn=None):
        self.server, self.addr, self.conn = server, addr, conn

    @property
    def key(self):
        return ("tcp", id(self.conn)) if self.conn else ("udp", self.addr)

    def send(self, data):
        server = self.server
        server.pcap.write(server.address, self.addr, data)
        try:
            if self.conn:
                self.conn.sendall(struct.pack("!H", len(data)) + data)
            else:
                server.send_udp(data, self.addr)
        except OSError as error:
            server.log("send_failed", to=list(self.addr), error=str(error))


class Allocation:
    def __init__(self, username, client):
        self.username, self.client = username, client
        self.locked = None  # key of the locked peer or destination


class RelayServer:
    def __init__(self, args):
        self.args = args
        self.cookie = bytes.fromhex(args.cookie)
        self.log = Log(args.log)
        self.pcap = Pcap(args.pcap)
        self.selector = selectors.DefaultSelector()
        self.udp, self.tcp = self.bind()
        self.address = self.udp.getsockname()
        self.allocations = {}      # username -> Allocation
        self.clients = {}          # client key -> username
        self.peers = {}            # peer key -> (username, channel, Endpoint)
        self.channels = {}         # (username, channel) -> peer Endpoint
        self.next_channel = 1
        self.buffers = {}          # tcp conn -> bytes
        self.paired_at = None      # when the first peer paired, for --blackout
        self.in_blackout = False
        self.random = random.Random(args.seed)
        self.delayed = []          # (due, order, data, addr), a heap
        self.impaired = {"sent": 0, "dropped": 0}

    def send_udp(self, data, addr):
        args = self.args
        if args.loss <= 0 and args.delay_ms <= 0 and args.jitter_ms <= 0:
            self.udp.sendto(data, addr)
            return
        if self.random.random() < args.loss:
            self.impaired["dropped"] += 1
            return
        self.impaired["sent"] += 1
        delay = max(0.0, args.delay_ms + self.random.uniform(-args.jitter_ms, args.jitter_ms)) / 1000
        heapq.heappush(self.delayed, (time.monotonic() + delay, self.impaired["sent"], data, addr))
        self.flush_delayed()

    def flush_delayed(self):
        """Sends what is due; the seconds until the next one (at most 0.1)."""
        now = time.monotonic()
        while self.delayed and self.delayed[0][0] <= now:
            _, _, data, addr = heapq.heappop(self.delayed)
            try:
                self.udp.sendto(data, addr)
            except OSError as error:
                self.log("send_failed", to=list(addr), error=str(error))
        return min(0.1, self.delayed[0][0] - now) if self.delayed else 0.1

    def bind(self):
        for _ in range(20):
            udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            udp.bind((HOST, 0))
            tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                tcp.bind((HOST, udp.getsockname()[1]))
            except OSError:
                udp.close()
                tcp.close()
                continue
            tcp.listen(16)
            return udp, tcp
        raise SystemExit("relay_server: no port free for both UDP and TCP")

    # --- packets ---------------------------------------------------------

    def blacked_out(self):
        """With --blackout AFTER:SECONDS: from AFTER s after the first pairing, SECONDS s of nothing."""
        if not self.args.blackout or self.paired_at is None:
            return False
        after, seconds = (float(x) for x in self.args.blackout.split(":"))
        elapsed = time.monotonic() - self.paired_at
        inside = after <= elapsed < after + seconds
        if inside != self.in_blackout:
            self.in_blackout = inside
            self.log("blackout_start" if inside else "blackout_end")
        return inside

    def handle(self, source, data):
        if self.blacked_out():
            return None
        self.pcap.write(source.addr, self.address, data)
        parsed = parse_stun(data)
        relay_message = len(data) >= 24 + len(self.cookie) and data[24:24 + len(self.cookie)] == self.cookie
        if relay_message and parsed and parsed[0] in (ALLOCATE, SEND):
            if parsed[0] == ALLOCATE:
                return self.on_allocate(source, parsed)
            return self.on_send(source, parsed)
        if source.key in self.clients:
            return self.on_client_raw(source, data)
        return self.on_peer(source, data, parsed)

    def on_allocate(self, source, parsed):
        _, tid, attrs = parsed
        cookie = attrs.get(ATTR_COOKIE, [b""])[0]
        username = attrs.get(ATTR_USERNAME, [b""])[0]
        token = attrs.get(ATTR_TOKEN, [None])[0]
        self.log("allocate", username=username.decode("latin-1"), cookie=cookie.hex(),
                 token=None if token is None else token.hex(), transport="tcp" if source.conn else "udp",
                 source=list(source.addr))
        if cookie != self.cookie or not username:
            return self.answer_error(source, ALLOCATE, tid, 400, b"BAD REQUEST")
        mode = self.args.mode
        if mode == "silent" or (mode == "tcp-silent" and source.conn):
            return None
        if mode == "error":
            return self.answer_error(source, ALLOCATE, tid, 600, b"NO ALLOCATION")
        old = self.allocations.get(username)
        if old:
            self.clients.pop(old.client.key, None)
        self.allocations[username] = Allocation(username, source)
        self.clients[source.key] = username
        source.send(message(0x0103, tid, attr(ATTR_MAPPED, address_value(self.address)), self.cookie))
        return None

    def answer_error(self, source, request, tid, code, reason):
        value = struct.pack("!HBB", 0, code // 100, code % 100) + reason
        source.send(message(request | 0x0110, tid, attr(ATTR_ERROR, value), self.cookie))

    def on_send(self, source, parsed):
        _, tid, attrs = parsed
        username = self.clients.get(source.key)
        allocation = self.allocations.get(username) if username else None
        dest = read_address(attrs.get(ATTR_DEST, [b""])[0])
        payload = attrs.get(ATTR_DATA, [None])[0]
        channel = attrs.get(ATTR_CHANNEL, [None])[0]
        channel = struct.unpack("!I", channel)[0] if channel and len(channel) == 4 else None
        options = attrs.get(ATTR_OPTIONS, [None])[0]
        lock = bool(options and len(options) == 4 and struct.unpack("!I", options)[0] & 1)
        self.log("send", username=username.decode("latin-1") if username else None, destination=list(dest) if dest else None, channel=channel,
                 lock=lock, size=len(payload) if payload is not None else None)
        if not allocation or dest is None or payload is None:
            return None
        target = self.channels.get((username, channel)) if channel is not None else None
        if target is None:
            target = Endpoint(self, dest)
        target.send(payload)
        if lock:
            allocation.locked = target.key
            source.send(message(0x0104, tid, attr(ATTR_OPTIONS, struct.pack("!I", 1)), self.cookie))
        return None

    def on_client_raw(self, source, data):
        allocation = self.allocations.get(self.clients[source.key])
        if allocation is None or allocation.locked is None:
            self.log("raw_dropped", size=len(data))
            return None
        peer = self.peers.get(allocation.locked)
        target = peer[2] if peer else Endpoint(self, allocation.locked[1]) if allocation.locked[0] == "udp" else None
        if target:
            self.log("raw", direction="to_peer", size=len(data))
            target.send(data)
        return None

    def on_peer(self, source, data, parsed):
        known = self.peers.get(source.key)
        if known is None:
            if not parsed or parsed[0] != BINDING:
                self.log("dropped", source=list(source.addr), size=len(data))
                return None
            username = parsed[2].get(ATTR_USERNAME, [b""])[0]
            owner = next((name for name in self.allocations if username.startswith(name)), None)
            if owner is None:
                self.log("dropped", source=list(source.addr), size=len(data))
                return None
            known = (owner, self.next_channel, source)
            self.next_channel += 1
            self.peers[source.key] = known
            self.channels[(owner, known[1])] = source
            self.log("pair", username=owner.decode("latin-1"), channel=known[1], source=list(source.addr))
            if self.paired_at is None:
                self.paired_at = time.monotonic()
        owner, channel, _ = known
        allocation = self.allocations.get(owner)
        if allocation is None:
            return None
        if allocation.locked == source.key:
            self.log("raw", direction="to_client", size=len(data))
            return allocation.client.send(data)
        body = (attr(ATTR_MAPPED, address_value(source.addr)) + attr(ATTR_DATA, data)
                + attr(ATTR_CHANNEL, struct.pack("!I", channel)))
        self.log("indication", channel=channel, size=len(data))
        allocation.client.send(message(DATA_INDICATION, struct.pack("!I", MAGIC) + os.urandom(12), body, self.cookie))
        return None

    # --- sockets ---------------------------------------------------------

    def on_tcp_data(self, conn, endpoint):
        try:
            chunk = conn.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.selector.unregister(conn)
            self.buffers.pop(conn, None)
            conn.close()
            self.log("tcp_closed", source=list(endpoint.addr))
            return
        buffer = self.buffers.get(conn, b"") + chunk
        while len(buffer) >= 2:
            length = struct.unpack_from("!H", buffer)[0]
            if len(buffer) < 2 + length:
                break
            self.handle(endpoint, buffer[2:2 + length])
            buffer = buffer[2 + length:]
        self.buffers[conn] = buffer

    def run(self):
        self.selector.register(self.udp, selectors.EVENT_READ, "udp")
        self.selector.register(self.tcp, selectors.EVENT_READ, "listen")
        if not self.args.ignore_stdin:
            self.selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
        print(json.dumps({"port": self.address[1]}), flush=True)
        self.log("started", port=self.address[1], mode=self.args.mode)
        deadline = time.monotonic() + self.args.max_seconds
        while time.monotonic() < deadline:
            for key, _ in self.selector.select(timeout=self.flush_delayed()):
                if key.data == "stdin":
                    if not sys.stdin.buffer.read1(4096):
                        self.log("stopped", reason="stdin", **self.impaired)
                        return
                elif key.data == "udp":
                    data, addr = self.udp.recvfrom(65535)
                    self.handle(Endpoint(self, addr), data)
                elif key.data == "listen":
                    conn, addr = self.tcp.accept()
                    self.log("tcp_accepted", source=list(addr))
                    self.selector.register(conn, selectors.EVENT_READ, Endpoint(self, addr, conn))
                else:
                    self.on_tcp_data(key.fileobj, key.data)
        self.log("stopped", reason="max-seconds", **self.impaired)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", help="JSON-lines log file")
    parser.add_argument("--pcap", help="capture file of every datagram handled")
    parser.add_argument("--mode", default="normal", choices=["normal", "silent", "error", "tcp-silent"])
    parser.add_argument("--cookie", default="31b10fb7", help="expected cookie bytes, hex")
    parser.add_argument("--max-seconds", type=float, default=120.0)
    parser.add_argument("--ignore-stdin", action="store_true", help="run until --max-seconds only")
    parser.add_argument("--blackout", help="AFTER:SECONDS: drop everything for SECONDS s, AFTER s after the first pairing")
    parser.add_argument("--loss", type=float, default=0.0, help="share of UDP datagrams sent that are dropped")
    parser.add_argument("--delay-ms", type=float, default=0.0, help="delay of every UDP datagram sent")
    parser.add_argument("--jitter-ms", type=float, default=0.0, help="uniform variation of that delay, +-")
    parser.add_argument("--seed", type=int, default=1, help="seed of the loss and delay draws")
    RelayServer(parser.parse_args()).run()


if __name__ == "__main__":
    main()
