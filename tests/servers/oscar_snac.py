"""SNAC services of the second service's test peer, with their own struct codec.

CASES: packets the peer sends to exercise the client's readers, by name:
well-formed ones and malformed or truncated ones. decode_client_snac() takes
the client's SNACs apart field by field and raises AssertionFailed on any
fixed field that is wrong.
"""
import struct

CAP_RELAY = bytes.fromhex("094613494C7F11D18222444553540000")
CAP_UNICODE = bytes.fromhex("0946134E4C7F11D18222444553540000")
TEXT_TAGS = (0x0154, 0x0140, 0x014A)  # nickname, first and last name in a details search
UNICODE_GUID_TEXT = b"{0946134E-4C7F-11D1-8222-444553540000}"


class AssertionFailed(Exception):
    pass


def expect(what, got, want):
    if got != want:
        raise AssertionFailed("%s %r instead of %r" % (what, got, want))


def tlv(t, value):
    return struct.pack(">HH", t, len(value)) + value


def bstr(name):
    return bytes([len(name)]) + name


class Reader:
    """Bounded big- or little-endian reader of one value."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise AssertionFailed("%d bytes past the end at %d" % (n, self.pos))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def unpack(self, fmt):
        values = struct.unpack(fmt, self.take(struct.calcsize(fmt)))
        return values[0] if len(values) == 1 else values

    def bstr(self):
        return self.take(self.unpack(">B"))

    def tlvs(self):
        out = []
        while self.pos < len(self.data):
            t, n = self.unpack(">HH")
            out.append((t, self.take(n)))
        return out

    def end(self, what):
        expect("bytes after " + what, self.data[self.pos:], b"")


# --- packets for the client's readers ---

def icbm(channel, name, tlvs, cookie=0x0102030405060708, user_tlvs=(tlv(1, b"\x00\x10"), tlv(6, b"\0\0\0\0"))):
    return (struct.pack(">QH", cookie, channel) + bstr(name) + struct.pack(">HH", 0, len(user_tlvs))
            + b"".join(user_tlvs) + b"".join(tlvs))


def channel1(*fragments):
    inner = tlv(0x0501, b"\x01\x06")
    for charset, text in fragments:
        inner += tlv(0x0101, struct.pack(">HH", charset, 0) + text)
    return tlv(2, inner)


def relay_plugin(text, plugin=bytes(16), msg_type=1, length=None):
    head = struct.pack("<HH", 27, 10) + plugin + struct.pack("<HIBH", 0, 3, 0, 0x7000)
    head2 = struct.pack("<HH", 14, 0x7000) + bytes(12)
    if msg_type == 0x1A:
        body = bytes([0x1A]) + bytes(8 + 1 + 16 + 2) + struct.pack("<I", 3) + b"abc"
    else:
        n = len(text) + 1 if length is None else length
        body = struct.pack("<BBHHH", msg_type, 0, 0, 4, n) + text + b"\0" + bytes(8)
    return head + head2 + body


def channel2(plugin, cap=CAP_RELAY):
    return tlv(5, struct.pack(">HQ", 0, 7) + cap + tlv(0x000A, b"\x00\x01") + tlv(0x2711, plugin))


def channel4(text, length=None):
    n = len(text) + 1 if length is None else length
    return tlv(5, struct.pack("<IBBH", 123456, 1, 0, n) + text + b"\0")


def user_status(name, tlvs, count=None):
    return bstr(name) + struct.pack(">HH", 0, len(tlvs) if count is None else count) + b"".join(tlvs)


def ssi_item(name, gid, iid, kind, tlvs=b""):
    return struct.pack(">H", len(name)) + name + struct.pack(">HHHH", gid, iid, kind, len(tlvs)) + tlvs


def meta_string(text, length=None):
    return struct.pack("<H", len(text) + 1 if length is None else length) + text + b"\0"


def meta_reply(subtype, payload, req_type=2010):
    body = struct.pack("<IHHH", 123456789, req_type, 2, subtype) + payload
    return tlv(1, struct.pack("<H", len(body)) + body)


def person(number, names, tail=struct.pack("<BHBH", 1, 0, 2, 33)):
    data = struct.pack("<I", number) + b"".join(meta_string(n) for n in names) + tail
    return bytes([10]) + struct.pack("<H", len(data)) + data


NAMES = [b"Nick", b"Ivan", b"Petrov", b"ivan@pexa.test"]

# name: (SNAC type, SNAC flags, body)
CASES = {
    # incoming messages
    "msg_ch1": (0x0407, 0, icbm(1, b"111222", [channel1((0, "Привет".encode("cp1251")))])),
    "msg_ch1_fragments": (0x0407, 0, icbm(1, b"111222", [channel1((0, b"old"), (2, "Hi \u263a".encode("utf-16-be")))],
                                          user_tlvs=())),
    "msg_ch2_utf8": (0x0407, 0, icbm(2, b"333", [channel2(relay_plugin("Grüße".encode("utf-8")))])),
    "msg_ch2_cp1251": (0x0407, 0, icbm(2, b"333", [channel2(relay_plugin("Да".encode("cp1251")))])),
    "msg_ch2_other_cap": (0x0407, 0, icbm(2, b"333", [channel2(relay_plugin(b"no"), cap=CAP_UNICODE)])),
    "msg_ch2_plugin": (0x0407, 0, icbm(2, b"333", [channel2(relay_plugin(b"", plugin=b"\x01" * 16))])),
    "msg_ch2_plugin_message": (0x0407, 0, icbm(2, b"333", [channel2(relay_plugin(b"", msg_type=0x1A))])),
    "msg_ch4": (0x0407, 0, icbm(4, b"444", [channel4(b"hello")])),
    "msg_ch4_empty": (0x0407, 0, icbm(4, b"444", [channel4(b"", length=1)])),
    "msg_name_past_end": (0x0407, 0, struct.pack(">QH", 1, 1) + bytes([50]) + b"abc"),
    "msg_user_tlvs_past_end": (0x0407, 0, struct.pack(">QH", 1, 1) + bstr(b"1") + struct.pack(">HH", 0, 0xFFFF)),
    "msg_ch2_text_past_end": (0x0407, 0, icbm(2, b"333", [channel2(relay_plugin(b"ab", length=0xFFFF))])),
    "msg_ch4_text_past_end": (0x0407, 0, icbm(4, b"444", [channel4(b"x", length=900)])),
    "msg_tlv_past_end": (0x0407, 0, icbm(1, b"1", [struct.pack(">HH", 2, 40) + b"short"])),
    # contact online notices
    "status_full": (0x030B, 0, user_status(b"555", [
        tlv(0x0006, struct.pack(">I", 0x00010020)), tlv(0x000A, struct.pack(">I", 0x7F000001)),
        tlv(0x000D, CAP_RELAY + CAP_UNICODE),
        tlv(0x001D, struct.pack(">HBB", 2, 1, 16) + bytes(range(16)) + struct.pack(">HH", 0x000E, 4) + b"Busy")])),
    "status_text_item": (0x030B, 0, user_status(b"556", [
        tlv(0x001D, struct.pack(">HBB", 2, 4, 5) + b"Hello")])),
    "status_long_text": (0x030B, 0, user_status(b"557", [
        tlv(0x001D, struct.pack(">HH", 0x000E, 20) + b"abcdefghijklmnopqrst")])),
    "status_count_past_end": (0x030B, 0, user_status(b"558", [tlv(0x0006, b"\0\0\0\x01")], count=3)),
    "status_item_past_end": (0x030B, 0, user_status(b"559", [tlv(0x001D, struct.pack(">HBB", 2, 1, 30) + b"xx")])),
    # offline notices, acknowledgements
    "offline": (0x030C, 0, bstr(b"777")),
    "offline_past_end": (0x030C, 0, bytes([9]) + b"77"),
    "ack": (0x040C, 0, struct.pack(">QH", 0xA1B2C3D4E5F60718, 2) + bstr(b"888")),
    "ack_short": (0x040C, 0, struct.pack(">Q", 5)),
    "ssi_ack": (0x130E, 0, struct.pack(">3H", 0, 0x0E, 0x0A)),
    "ssi_ack_odd": (0x130E, 0, struct.pack(">H", 0) + b"\x01"),
    # meta replies
    "meta_search": (0x1503, 0, meta_reply(420, person(424242, NAMES))),
    "meta_last_failed": (0x1503, 0, meta_reply(420, b"", req_type=65) + meta_reply(430, b"\x32")),
    "meta_basic": (0x1503, 0, meta_reply(200, bytes([10]) + b"".join(meta_string(n) for n in NAMES))),
    "meta_zero_string": (0x1503, 0, meta_reply(420, bytes([10]) + struct.pack("<HI", 0, 1) + meta_string(b"", 0))),
    "meta_string_past_end": (0x1503, 0, meta_reply(200, bytes([10]) + meta_string(b"ab", 300))),
    "meta_other": (0x1503, 0, meta_reply(420, b"", req_type=65)),
    # server-side list: a part that announces more, a truncated one, the last one
    "ssi_part": (0x1306, 1, b"\x00" + struct.pack(">H", 2) + ssi_item(b"Friends", 7, 0, 1, tlv(0xC8, b"\x00\x01"))
                 + ssi_item(b"123456", 7, 1, 0, tlv(0x0131, "Иван".encode("utf-8")))),
    "ssi_truncated": (0x1306, 0, b"\x00" + struct.pack(">H", 5) + ssi_item(b"lost", 1, 2, 0)),
    "ssi_last": (0x1306, 0, b"\x00" + struct.pack(">H", 1) + ssi_item(b"654321", 7, 2, 0, tlv(0x0066, b""))
                 + struct.pack(">I", 1700000000)),
}


# --- the client's SNACs, field by field ---

def decode_message(r):
    cookie, channel = r.unpack(">QH")
    fields = {"cookie": "%016x" % cookie, "channel": channel, "name": r.bstr().decode("cp1251")}
    tlvs = r.tlvs()
    fields["tlvs"] = [t for t, _ in tlvs]
    values = dict(tlvs)
    if channel == 1:
        expect("store-offline TLV", values.get(6), b"")
        inner = Reader(values[2]).tlvs()
        expect("channel-1 inner TLVs", [t for t, _ in inner], [0x0501, 0x0101])
        expect("features", inner[0][1], b"\x01\x06")
        text = Reader(inner[1][1])
        fields["charset"], subset = text.unpack(">HH")
        expect("charset subset", subset, 0x0020)
        fields["text"] = text.take(len(text.data) - 4).hex()
    elif channel == 2:
        expect("acknowledgement TLV", values.get(3), b"")
        rv = Reader(values[5])
        expect("rendezvous request", rv.unpack(">H"), 0)
        expect("rendezvous cookie", "%016x" % rv.unpack(">Q"), fields["cookie"])
        expect("capability", rv.take(16), CAP_RELAY)
        inner = dict(rv.tlvs())
        expect("TLV 0x000A", inner.get(0x000A), b"\x00\x01")
        expect("TLV 0x000F", inner.get(0x000F), b"")
        p = Reader(inner[0x2711])
        expect("first header", p.unpack("<HH"), (27, 10))
        expect("plug-in", p.take(16), bytes(16))
        zero, three, zero8, counter1 = p.unpack("<HIBH")
        expect("first header fields", (zero, three, zero8), (0, 3, 0))
        expect("second header length", p.unpack("<H"), 14)
        counter2 = p.unpack("<H")
        expect("second header zeros", p.take(12), bytes(12))
        expect("message head", p.unpack("<BBHH"), (1, 0, 0, 4))
        n = p.unpack("<H")
        text = p.take(n)
        expect("text terminator", text[-1:], b"\0")
        expect("colours", p.unpack("<II"), (0, 0))
        expect("GUID text", p.take(p.unpack("<I")), UNICODE_GUID_TEXT)
        p.end("the plug-in message")
        fields.update(counters=[counter1, counter2], text=text[:-1].hex())
    return fields


def decode_ssi_item(r):
    name = r.take(r.unpack(">H"))
    gid, iid, kind, n = r.unpack(">4H")
    tlvs = Reader(r.take(n)).tlvs()
    r.end("the item")
    return {"name": name.decode("utf-8"), "gid": gid, "iid": iid, "type": kind,
            "tlvs": [[t, v.hex()] for t, v in tlvs]}


def decode_meta(r):
    (t, meta), = r.tlvs()
    expect("meta TLV", t, 1)
    m = Reader(meta)
    length, number, req_type, req_seq = m.unpack("<HIHH")
    expect("meta length", length, len(meta) - 2)
    fields = {"number": number, "type": req_type, "seq": req_seq}
    if req_type != 2000:
        m.end("the meta request")
        return fields
    fields["subtype"] = m.unpack("<H")
    if fields["subtype"] == 1060:
        expect("subtype 1060 data", m.take(4), b"\x01\x00\x01\x00")
    elif fields["subtype"] in (1385, 1375):
        tags = []
        while m.pos < len(meta):
            tag, n = m.unpack("<HH")
            value = m.take(n)
            if tag in TEXT_TAGS:
                expect("text tag 0x%04x framing" % tag, (struct.unpack_from("<H", value)[0] + 2, value[-1:]), (n, b"\0"))
            tags.append([tag, value.hex()])
        fields["tags"] = tags
    m.end("the meta request")
    return fields


def decode_auth_request(r):
    name = r.bstr()
    message = r.take(r.unpack(">H"))
    expect("authorization trailer", r.unpack(">H"), 0)
    r.end("the authorization request")
    return {"name": name.decode("cp1251"), "message": message.decode("utf-8")}


def decode_client_snac(snac_type, body):
    """Fields of one of the client's service SNACs; None for other types."""
    r = Reader(body)
    if snac_type == 0x0406:
        return decode_message(r)
    if snac_type in (0x1308, 0x1309, 0x130A):
        return decode_ssi_item(r)
    if snac_type == 0x1307:
        expect("list activation", body, b"")
        return None
    if snac_type == 0x1318:
        return decode_auth_request(r)
    if snac_type == 0x1502:
        return decode_meta(r)
    return None


# --- scripted steps of the BOS server (oscar_server.py) ---

def ssi_list(items, last):
    body = b"\x00" + struct.pack(">H", len(items))
    for it in items:
        tlvs = b""
        if it.get("auth"):
            tlvs += tlv(0x0066, b"")
        if "nick" in it:
            tlvs += tlv(0x0131, it["nick"].encode("utf-8"))
        if "nick_hex" in it:  # bytes as given, however malformed
            tlvs += tlv(0x0131, bytes.fromhex(it["nick_hex"]))
        name = it["name"].encode("utf-8" if it["type"] == 1 else "cp1251")
        body += ssi_item(name, it["gid"], it["iid"], it["type"], tlvs)
    return body + (struct.pack(">I", 1700000000) if last else b"")


def _ssiack(peer, arg):
    codes = [int(c) for c in arg.split(".")]
    return 0x130E, 0, struct.pack(">%dH" % len(codes), *codes)


def _ssi(peer, arg):
    snac_type, name, gid, iid, kind = arg.split(":")
    return int(snac_type, 0), 0, ssi_item(name.encode("cp1251"), int(gid), int(iid), int(kind))


def message(channel, name, text):
    """A message as each channel carries text: code page 1251 on 1 and 4, UTF-8 on 2."""
    if channel == 1:
        data = channel1((0, text.encode("cp1251")))
    elif channel == 2:
        data = channel2(relay_plugin(text.encode("utf-8")))
    else:
        data = channel4(text.encode("cp1251"))
    return 0x0407, 0, icbm(channel, name, [data])


def _msg(peer, arg):
    channel, name, text = arg.split(":", 2)
    return message(int(channel), name.encode("cp1251"), text)


def _msgfrom(peer, arg):
    """The sender's name as bytes given in hex, however malformed."""
    channel, name, text = arg.split(":", 2)
    return message(int(channel), bytes.fromhex(name), text)


def _msghex(peer, arg):
    """The text bytes as given: channel 1 in code page 1251's charset, channel 2 as UTF-8 would travel."""
    channel, name, hexbytes = arg.split(":")
    text = bytes.fromhex(hexbytes)
    data = channel1((0, text)) if channel == "1" else channel2(relay_plugin(text))
    return 0x0407, 0, icbm(int(channel), name.encode("cp1251"), [data])


def _msg16(peer, arg):
    name, hexbytes = arg.split(":")
    return 0x0407, 0, icbm(1, name.encode("cp1251"), [channel1((2, bytes.fromhex(hexbytes)))])


def _msgack(peer, arg):
    return 0x040C, 0, struct.pack(">QH", peer.last_cookie, 2) + bstr(b"x")


def _online(peer, arg):
    name, caps = arg.split(":")
    cap = {"relay": CAP_RELAY, "unicode": CAP_UNICODE, "both": CAP_RELAY + CAP_UNICODE, "none": b""}[caps]
    return 0x030B, 0, user_status(name.encode("cp1251"), [tlv(0x0006, struct.pack(">I", 0)), tlv(0x000D, cap)])


def _offline(peer, arg):
    return 0x030C, 0, bstr(arg.encode("cp1251"))


def _search(peer, arg):
    subtype, number, nick = arg.split(":")
    names = [nick.encode("cp1251"), b"First", b"Last", b"x@pexa.test"]
    return 0x1503, 0, meta_reply(int(subtype), person(int(number), names))


def _searchfail(peer, arg):
    return 0x1503, 0, meta_reply(430, b"\x32")


SCRIPTED = {"ssiack": _ssiack, "ssi": _ssi, "msg": _msg, "msgfrom": _msgfrom, "msg16": _msg16, "msghex": _msghex,
            "msgack": _msgack, "online": _online,
            "offline": _offline, "search": _search, "searchfail": _searchfail}
