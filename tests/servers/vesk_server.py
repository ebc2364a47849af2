#!/usr/bin/env python3
"""Own-protocol test peer: plays the redirect server and the IM server on
127.0.0.1 ephemeral ports, independently of the client's codec.

It prints one JSON line on stdout with its ports, checks the header fields and
bodies the client sends, and logs every packet and event as JSON lines to the
--log file. Login bodies are logged without the password digest.

Scripts pick the behaviour per connection: the k-th redirect connection uses
the k-th --redirect mode and the k-th IM connection the k-th --session script
(the last one repeats).

Redirect modes: ok, empty, nocolon, port0, bigport, silent, long, closedport,
trickle (the ok reply one byte a second, until the client gives up),
await:PATH (the ok reply once the file exists).
Session script: comma-separated steps; the first answers the login:
  ack | rej:REASON | rejshort | silent
(before it, hello:HEX answers the greeting with that body, a cut one say), then any of:
  sleep:MS  ping  params:N  logout:N  drop  dlen:N  raw:HEX  pkt:TYPE:HEX
  hold ... release (what the steps between send, and the answers to what the client sends meanwhile,
         goes out in one write: the client reads it at once)
  ended (until the client has ended its side of the stream; the server's side stays open for the
         steps after it, which the client reads as it closes)
  wait:TYPE:COUNT (until the client sent COUNT packets of TYPE on this connection)
  said:TEXT (until the client sent a message with the text TEXT on this connection; typing notices
             are messages too, so counting messages cannot tell them apart)
  await:PATH (until the file exists)
  case:NAME (one of the reader cases below)  cases (all of them, in order)
  flap:CONTACT:COUNT (COUNT presence notices of the contact, online and offline in turn)
  clist:NAME (one of the contact lists of CONTACT_LISTS, as the client's list handler takes it:
             login, refused, crowd, surrogate, malformed; or peers, the served logins)
  unlist:LOGIN  nick:LOGIN=NAME  regroup:LOGIN  unauth:LOGIN (the peers' list, from now on, without
             the login, with that nickname for it, with it in a second group "Moved", with it not yet
             authorizing the account (server flag 0x1); sent at once)
  gname:GROUP=NAME (the peers' list, from now on, with the group of that name called NAME; an empty
             NAME takes the group out, its people into the first group; sent at once)
  incoming:NAME (an incoming-traffic scenario of vesk_incoming.py)

A step written to the server's stdin (one a line) runs on the session of
--login as soon as it is read, and is logged "stdin_step" when it has run: a
test plays its events when it is ready for them.

--expect-login JSON checks the login record field by field against what the
client must send: "user_agent", "client_desc", "lang" (texts), "stats" (the
statistics block's own entries by tag, texts decoded by their encoding),
"nested_blocks" (how many tag-48 blocks follow them) and "status" (the fields
of the status sent after the login acknowledgement). Whenever it is given the
statistics block must have the own block's 11 entries in their order.

The message catalogue comes from ImClient/catalogue/vesk_messages.tsv, the
table the client's registry is generated from (--dump-catalogue prints it as
JSON). Packets the client sends are decoded and logged with their fields
(byte strings as hex) and their body; the reader cases log the record the
client must make of each packet they send.

Handlers for further message types are added with @handles(TYPE) and body
decoders with @decodes(TYPE).
"""
import argparse
import asyncio
import hashlib
import json
import os
import socket
import struct
import sys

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

    def take(self, n):
        if self.pos + n > len(self.data):
            raise AssertionFailed("%d bytes past the end of the body" % n)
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
    user_agent = body.lps()
    lang = body.lps()
    fields["user_agent"] = user_agent.decode("latin-1")
    fields["lang"] = lang.decode("latin-1")
    names_total, names_count = body.u32(), body.u32()
    client_desc = body.lps()
    fields["client_desc"] = client_desc.decode("latin-1")
    stat_data = body.rest()
    fields["stat_data"] = stat_data.hex()
    if server.expected is not None:
        check_login(fields, {"user_agent": user_agent, "client_desc": client_desc, "lang": lang}, stat_data,
                    server.expected)
    if len(digest) != 16:
        raise AssertionFailed("password digest of %d bytes" % len(digest))
    if digest != expected:
        raise AssertionFailed("password digest is not the MD5 of the Windows-1251 password")
    if fields["com_support"] != COM_SUPPORT:
        raise AssertionFailed("login com_support %d" % fields["com_support"])
    if (names_total, names_count) != (4, 0):
        raise AssertionFailed("ua_data_names %d/%d" % (names_total, names_count))
    if login not in server.logins:
        raise AssertionFailed("login %r" % login)
    return fields


# The own statistics block: tag and encoding of each entry, in order (None: a number).
STAT_LAYOUT = [(44, "ascii"), (67, "utf-16-le"), (79, "ascii"), (69, "utf-16-le"), (76, "utf-16-le"),
               (131, "ascii"), (133, "ascii"), (184, None), (183, None), (185, None), (186, None)]
STAT_NESTED = 48


def decode_stat_block(data):
    """Entries of a u32 tag, a kind byte (1 text, 2 number, 3 nested block) and the value."""
    body = Body(data)
    entries = []
    while body.pos < len(body.data):
        tag, kind = body.u32(), body.take(1)[0]
        if kind == 2:
            entries.append((tag, kind, body.u32()))
        elif kind in (1, 3):
            entries.append((tag, kind, body.lps()))
        else:
            raise AssertionFailed("statistics entry %d of kind %d" % (tag, kind))
    return entries


def check_stat_block(data):
    """The own entries by tag (texts decoded), and the number of nested blocks after them."""
    entries = decode_stat_block(data)
    own, nested = entries[:len(STAT_LAYOUT)], entries[len(STAT_LAYOUT):]
    if [e[0] for e in own] != [t for t, _ in STAT_LAYOUT]:
        raise AssertionFailed("statistics tags %r" % [e[0] for e in entries])
    values = {}
    for (tag, kind, value), (_, encoding) in zip(own, STAT_LAYOUT):
        if kind != (2 if encoding is None else 1):
            raise AssertionFailed("statistics entry %d of kind %d" % (tag, kind))
        values[str(tag)] = value if encoding is None else value.decode(encoding)
    if values["184"] + values["183"] != 1 or values["185"] + values["186"] != 1:
        raise AssertionFailed("statistics switches are not opposite pairs: %r" % values)
    for tag, kind, value in nested:
        if (tag, kind) != (STAT_NESTED, 3):
            raise AssertionFailed("statistics entry %d of kind %d after the own block" % (tag, kind))
        decode_stat_block(value)
    return values, len(nested)


def expect_equal(what, got, want):
    if got != want:
        raise AssertionFailed("%s %r instead of %r" % (what, got, want))


def check_login(fields, texts, stat_data, expected):
    """Compares the login record with the expectation, field by field."""
    for name in ("user_agent", "client_desc", "lang"):
        if name in expected:
            expect_equal(name, texts[name].decode("cp1251"), expected[name])
    stats, nested = check_stat_block(stat_data)
    fields["stats"] = stats
    fields["nested_blocks"] = nested
    for tag, want in expected.get("stats", {}).items():
        expect_equal("statistics entry %s" % tag, stats[tag], want)
    if "nested_blocks" in expected:
        expect_equal("nested statistics blocks", nested, expected["nested_blocks"])


def loggable(msg_type, body):
    """The body as it may go to the log: a login without its password digest."""
    if msg_type != LOGIN3:
        return body
    login_end = 4 + struct.unpack_from("<I", body)[0] if len(body) >= 4 else len(body)
    return body[:login_end + 4] + b"\0" * 16 + body[login_end + 20:]


@decodes(CHANGE_STATUS)
def decode_change_status(body, server):
    fields = {"status": body.u32(), "spec_status_uri": body.lps().decode("cp1251"),
              "status_title": body.lps().decode("utf-16-le"), "status_desc": body.lps().decode("utf-16-le"),
              "com_support": body.u32()}
    body.end()
    if fields["com_support"] != COM_SUPPORT:
        raise AssertionFailed("status com_support %d" % fields["com_support"])
    for name, want in (server.expected or {}).get("status", {}).items():
        expect_equal("status field " + name, fields[name], want)
    return fields


# --- the message catalogue, shared with the client's build ---

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True  # the source tree stays as checked out
sys.path.insert(0, os.path.join(ROOT, "ImClient", "catalogue"))
import vesk_catalogue  # noqa: E402
import vesk_incoming  # noqa: E402
from peer_base import ClosedPort, PeerServer  # noqa: E402

CATALOGUE = vesk_catalogue.load()
ENTRY = vesk_catalogue.by_type(CATALOGUE)
MSG = {e["name"]: e["type"] for e in CATALOGUE}
assert all(MSG[n] == v for n, v in [("VESK_CS_HELLO", HELLO), ("VESK_CS_LOGIN3", LOGIN3),
                                     ("VESK_CS_CHANGE_STATUS", CHANGE_STATUS), ("VESK_CS_PING", PING)])


def u32(v):
    return struct.pack("<I", v)


def counted(items):
    """A complex set with both prefixes: u32 length of what follows, u32 count, the items."""
    inner = u32(len(items)) + b"".join(lps(i) for i in items)
    return u32(len(inner)) + inner


def field_present(field, values):
    if not field["cond"]:
        return True
    value = values.get(field["cond"])
    if value is None:
        return False
    return bool(value & field["value"]) if field["mask"] else value == field["value"]


def _encode_pairs(pairs):
    return b"".join(u32(k) + lps(v) if isinstance(k, int) else lps(k) + lps(v) for k, v in pairs)


FIELD_ENCODERS = {
    "u32": u32,
    "lps": lps,
    "dict": _encode_pairs,
    "bset": lambda items: b"".join(lps(i) for i in items),
    "cset": lambda items: b"".join(lps(i) for i in items),
    "uidl": lambda b: b,
    "search": _encode_pairs,
    "complex": counted,
    "contactlist": lambda body: body,
}


def encode_by_catalogue(msg_type, values):
    """A body laid out as the catalogue says; fields not given are left out."""
    out = b""
    for field in ENTRY[msg_type]["fields"]:
        if field["name"] in values and field_present(field, values):
            out += FIELD_ENCODERS[field["type"]](values[field["name"]])
    return out


def _decode_complex(body, values):
    length = body.u32()
    end = body.pos + length
    items = [body.lps() for _ in range(body.u32())]
    if body.pos != end:
        raise AssertionFailed("complex set of %d bytes holds %d" % (length, body.pos - end + length))
    return [i.hex() for i in items]


def _until_end(read):
    def decode(body, values):
        out = []
        while body.pos < len(body.data):
            out.append(read(body))
        return out
    return decode


FIELD_DECODERS = {
    "u32": lambda body, values: body.u32(),
    "lps": lambda body, values: body.lps().hex(),
    "dict": _until_end(lambda body: [body.lps().hex(), body.lps().hex()]),
    "bset": _until_end(lambda body: body.lps().hex()),
    "cset": lambda body, values: [body.lps().hex() for _ in range(values["fields_num"])],
    "uidl": lambda body, values: list(struct.unpack("<2I", body.take(8))),
    "search": _until_end(lambda body: [body.u32(), body.lps().hex()]),
    "complex": _decode_complex,
}


def decode_by_catalogue(msg_type, body):
    """Fields as the catalogue lays them out, up to the end of the body."""
    values = {}
    for field in ENTRY[msg_type]["fields"]:
        if body.pos >= len(body.data):
            break
        if field_present(field, values):
            values[field["name"]] = FIELD_DECODERS[field["type"]](body, values)
    body.end()
    return values


# Sent by the client as the catalogue lays them out.
for _name in ("VESK_CS_SMS", "VESK_CS_AUTHORIZE", "VESK_CS_MODIFY_CONTACT", "VESK_CS_FILE_TRANSFER_ACK",
              "VESK_CS_PROXY_ACK", "VESK_CS_MESSAGE_RECV", "VESK_CS_DELETE_OFFLINE_MESSAGE",
              "VESK_CS_GET_MPOP_SESSION", "VESK_CS_CHANGE_USER_BLOG_STATUS"):
    DECODERS[MSG[_name]] = (lambda t: lambda body, server: decode_by_catalogue(t, body))(MSG[_name])


def decode_counted_list(body):
    """u32 total, u32 count, the items; the total must cover exactly the count and the items."""
    total = body.u32()
    start = body.pos
    items = [body.lps().hex() for _ in range(body.u32())]
    if body.pos - start != total:
        raise AssertionFailed("counted list total %d for %d bytes" % (total, body.pos - start))
    return items


def trailing_block(body, fields, read):
    """The conference block (an LPS holding fields) when the body goes on after
    the fixed fields, whatever the flags say; read(block) adds its fields."""
    if body.pos < len(body.data):
        block = Body(body.lps())
        fields.update(read(block))
        block.end()
    body.end()
    return fields


def read_sent_conference(block):
    fields = {"multichat_type": block.u32()}
    if fields["multichat_type"] in (3, 8):
        fields["multichat_members"] = decode_counted_list(block)
    return fields


@decodes(MSG["VESK_CS_MESSAGE"])
def decode_message(body, server):
    fields = {"flags": body.u32(), "to": body.lps().hex(), "message": body.lps().hex(),
              "rtf_message": body.lps().hex()}
    return trailing_block(body, fields, read_sent_conference)


@decodes(MSG["VESK_CS_ADD_CONTACT"])
def decode_add_contact(body, server):
    fields = {"flags": body.u32(), "group_id": body.u32(), "contact": body.lps().hex(), "name": body.lps().hex(),
              "phone": body.lps().hex(), "message": body.lps().hex(), "actions": body.u32()}
    return trailing_block(body, fields, lambda block: {"members": decode_counted_list(block)})


@decodes(MSG["VESK_CS_CLEAR_USER_EXT_STATUS"])
def decode_clear_ext_status(body, server):
    empty = body.u32()
    fields = {"recipients": decode_counted_list(body), "type": body.lps().hex()}
    body.end()
    if empty != (0 if fields["recipients"] else 1):
        raise AssertionFailed("empty-list word %d for %d recipients" % (empty, len(fields["recipients"])))
    return fields


@decodes(MSG["VESK_CS_WP_REQUEST"])
def decode_wp_request(body, server):
    pairs = []
    while body.pos < len(body.data):
        pairs.append([body.u32(), body.lps().hex()])
    return {"pairs": pairs}


def expect_words(body, *words):
    got = [body.u32() for _ in words]
    if got != list(words):
        raise AssertionFailed("kind words %r instead of %r" % (got, list(words)))


def call_block(body, fields):
    """The block both call packets carry after their kind word 8: three kind
    words, the session guid and one more kind word; the rest is the caller's."""
    expect_words(body, 8)
    block = Body(body.lps())
    body.end()
    expect_words(block, 4, 4, 0)
    fields["session_guid"] = block.lps().hex()
    expect_words(block, 4)
    return block


@decodes(MSG["VESK_CS_UDP_MEDIA"])
def decode_udp_media(body, server):
    fields = {"peer": body.lps().hex(), "session_id": body.u32()}
    block = call_block(body, fields)
    fields["call_type"] = block.u32()
    inner = Body(block.lps())
    block.end()
    expect_words(inner, 5)
    if inner.lps().hex() != fields["session_guid"]:
        raise AssertionFailed("inner block without the session guid")
    for name in ("call_data", "stun_servers", "udp_relays", "tcp_relays"):
        fields[name] = inner.lps().hex()
    inner.end()
    return fields


@decodes(MSG["VESK_CS_UDP_MEDIA_ACK"])
def decode_udp_media_ack(body, server):
    fields = {"peer": body.lps().hex(), "status": body.u32(), "session_id": body.u32()}
    block = call_block(body, fields)
    kind = block.u32()
    if kind == 3:
        fields["json"] = block.lps().hex()
    elif kind == 1:
        if block.lps() != u32(0):
            raise AssertionFailed("kind 1 without its zero block")
        fields["json"] = ""
    else:
        raise AssertionFailed("answer kind %d" % kind)
    block.end()
    return fields


INITIATOR_BIT = 1 << 24


@decodes(MSG["VESK_CS_TALK_SUCCESS"])
def decode_talk_success(body, server):
    session_id, word = body.u32(), body.u32()
    # The initiator is or-ed into the top byte as 1 << 24; the flags keep the rest
    # of the top byte (0x2808400 carries 0x02 there).
    fields = {"session_id": session_id, "flags": word & ~INITIATOR_BIT & 0xFFFFFFFF,
              "initiator": bool(word & INITIATOR_BIT), "opponent": body.lps().hex(), "duration": body.u32(),
              "cancelled": False}
    if body.pos < len(body.data):
        if body.lps() != b"0x00000001":
            raise AssertionFailed("cancelled mark")
        fields["cancelled"] = True
    body.end()
    return fields


DECODERS[MSG["VESK_CS_VOIP_SESSION_REQUEST"]] = decode_empty


# --- packets the server sends: one case per reader path ---
#
# Every case logs the record the client's reader must make of it ("fields":
# byte strings as hex, numbers as numbers) and sends the body, laid out as the
# peer speaks it.

CASES = []


def case(name, msg_type, body, fields):
    CASES.append({"name": name, "type": msg_type, "body": body, "fields": fields})


def utf16(text):
    return text.encode("utf-16-le")


def w1251(text):
    return text.encode("cp1251")


def hexed(value):
    """The expected record: bytes as hex, lists and dicts walked."""
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, list):
        return [hexed(v) for v in value]
    if isinstance(value, dict):
        return {k: hexed(v) for k, v in value.items()}
    return value


CONTACT_MASK = "uussuussssusuuussss"
CONTACT_FIELDS = ["flags", "group", "address", "nickname", "server_flags", "status", "phones", "status_uri",
                  "status_title", "status_desc", "features", "user_agent", "post_id_lo", "post_id_hi", "post_time",
                  "post_text", "music_track", "post_extra", "string_set"]


def encode_record(mask, values):
    out = b""
    for letter, value in zip(mask, values):
        if letter == "u":
            out += u32(value)
        elif letter == "s":
            out += lps(value)
        elif letter == "z":
            out += value + b"\0"
    return out


def contact_values(**given):
    """A contact's values by position of CONTACT_MASK; the nested set as its LPS content."""
    values = {n: (0 if CONTACT_MASK[i] == "u" else b"") for i, n in enumerate(CONTACT_FIELDS)}
    values.update(given)
    nested = values["string_set"]
    if isinstance(nested, list):  # count prefix, no length prefix
        values["string_set"] = u32(len(nested)) + b"".join(lps(i) for i in nested)
    return values, nested if isinstance(nested, list) else []


def contact_record(values, nested):
    """The decoded contact the client must make of the values."""
    record = {n: values[n] for n in CONTACT_FIELDS[:12]}
    record.update(post_id=str(values["post_id_lo"] | values["post_id_hi"] << 32), post_time=values["post_time"],
                  post_text=values["post_text"], music_track=values["music_track"], post_extra=values["post_extra"],
                  string_set=nested)
    return record


def contact_list_case(name, group_mask, contact_mask, groups, contacts, records):
    """groups: value lists by group mask; contacts: value lists by contact mask;
    records: the decoded groups and contacts expected."""
    group_bytes = [encode_record(group_mask, g) for g in groups]
    contact_bytes = [encode_record(contact_mask, c) for c in contacts]
    body = (u32(0) + u32(len(groups)) + lps(group_mask.encode()) + lps(contact_mask.encode())
            + b"".join(group_bytes) + b"".join(contact_bytes))
    fields = dict(records, status=0, group_mask=group_mask.encode(), contact_mask=contact_mask.encode(),
                  group_records=group_bytes, contact_records=contact_bytes)
    case(name, MSG["VESK_CS_CONTACT_LIST2"], body, hexed(fields))


def contact_list_cases():
    groups = [(0, utf16("Друзья")), (0x10000000, utf16("Работа")), (0, utf16("General"))]
    people = [
        contact_values(address=b"ivan@zorq.test", nickname=utf16("Иван Петров"), status=1,
                       phones=b"+79161234567,+74951234567", status_uri=b"status_chat",
                       status_title=utf16("Свободен"), status_desc=utf16("поговорим?"), features=0x4810,
                       user_agent=w1251("client=win 5.9"), post_id_lo=2, post_id_hi=1, post_time=1300000000,
                       post_text=utf16("Пост"), music_track=utf16("Трек"), post_extra=utf16("доп."),
                       string_set=[b"geo-point", b"55.75"]),
        contact_values(flags=0x100000, group=65536, address=b"phone:1", nickname=utf16("Мама"),
                       phones=b"+79001112233"),
        contact_values(flags=0x80, group=2, address=b"1234@chat.zorq.test", nickname=utf16("Конференция")),
        contact_values(group=7, address=w1251("олег@zorq.test"), nickname=utf16("Олег"), server_flags=1,
                       string_set=b"\xff\xff\xff\xff"),  # a nested set that does not parse stays empty
        contact_values(flags=0x11, group=0xFFFF, address=b"gone@zorq.test"),
        contact_values(address=b"empty@zorq.test"),
    ]
    records = {"groups": [{"flags": f, "name": n} for f, n in groups],
               "contacts": [contact_record(v, nested) for v, nested in people]}
    contact_list_case("contact_list", "us", CONTACT_MASK, [list(g) for g in groups],
                      [[v[n] for n in CONTACT_FIELDS] for v, _ in people], records)

    # A "z" and letters other than the expected ones are read and dropped; a
    # short mask leaves the later fields empty.
    short = contact_values(group=1, address=b"z@zorq.test", nickname=utf16("Зет"), status=2, phones=b"+7123")
    short_record = contact_record(*short)
    contact_list_case("contact_list_z", "usu", "uusszusu", [[5, utf16("Группа"), 77]],
                      [[0, 1, b"z@zorq.test", utf16("Зет"), b"zz-data", 2, b"+7123", 99]],
                      {"groups": [{"flags": 5, "name": utf16("Группа")}], "contacts": [short_record]})

    case("contact_list_refused", MSG["VESK_CS_CONTACT_LIST2"], u32(1),
         hexed({"status": 1, "group_mask": b"", "contact_mask": b"", "group_records": [], "contact_records": [],
                "groups": [], "contacts": []}))


# Lists the client's list handler takes (step clist:NAME).
CONTACT_LISTS = {}


def contact_lists():
    """"login": ordinary groups and one without a name; contacts in the last
    group, beyond it, with special-group numbers, of every special kind, an
    ignored, a removed one and one without an address."""
    groups = [[0x01000002, utf16("Друзья")], [0x02000002, utf16("Работа")], [0x03000000, b""]]
    people = [
        contact_values(group=1, address=b"ivan@zorq.test", nickname=utf16("Иван"), status=1,
                       status_uri=b"status_online", status_title=utf16("Свободен"), post_id_lo=2, post_id_hi=1,
                       post_time=1300000000, post_text=utf16("Пост")),
        contact_values(group=2, address=b"anna@zorq.test", nickname=utf16("Анна"), status=2),
        # Petr's client takes calls.
        contact_values(group=3, address=b"petr@zorq.test", nickname=utf16("Пётр"), status=1, features=0x800),
        contact_values(group=65536, address=b"oleg@zorq.test", nickname=utf16("Олег")),
        contact_values(flags=0x100000, group=65537, address=b"phone:1", nickname=utf16("Мама"),
                       phones=b"79001112233"),
        contact_values(flags=0x80, group=65538, address=b"1234@chat.zorq.test", nickname=utf16("Конференция")),
        contact_values(group=0xFFFFFFFF, address=w1251("олег@zorq.test"), nickname=utf16("Другой Олег"),
                       server_flags=1),
        contact_values(flags=0x10, group=1, address=b"spam@zorq.test"),
        contact_values(flags=0x1, group=0, address=b"gone@zorq.test"),
        contact_values(group=0, nickname=utf16("без адреса")),
    ]
    records = [encode_record(CONTACT_MASK, [v[n] for n in CONTACT_FIELDS]) for v, _ in people]
    CONTACT_LISTS["login"] = (u32(0) + u32(len(groups)) + lps(b"us") + lps(CONTACT_MASK.encode())
                              + b"".join(encode_record("us", g) for g in groups) + b"".join(records))
    CONTACT_LISTS["refused"] = u32(1)
    # "crowd": 50 online contacts c01..c50@zorq.test in one group, the senders of incoming:spread.
    crowd = [contact_values(group=0, address=b"c%02d@zorq.test" % n, nickname=utf16("Contact %02d" % n), status=1)
             for n in range(1, 51)]
    CONTACT_LISTS["crowd"] = (u32(0) + u32(1) + lps(b"us") + lps(CONTACT_MASK.encode())
                              + encode_record("us", [0x01000002, utf16("Crowd")])
                              + b"".join(encode_record(CONTACT_MASK, [v[n] for n in CONTACT_FIELDS]) for v, _ in crowd))
    # "surrogate": a group name, a nickname and a micro-post holding an
    # unpaired surrogate (each becomes U+FFFD), with a contact in that group.
    lone = "Дру\ud800зья".encode("utf-16-le", "surrogatepass")
    groups = [[0x01000002, utf16("Работа")], [0x02000002, lone]]
    people = [
        contact_values(group=1, address=b"ivan@zorq.test", nickname=lone, status=1, post_id_lo=7,
                       post_time=1300000000, post_text="Пост \udc00".encode("utf-16-le", "surrogatepass")),
        contact_values(group=0, address=b"anna@zorq.test", nickname=utf16("Анна"), status=1),
    ]
    records = [encode_record(CONTACT_MASK, [v[n] for n in CONTACT_FIELDS]) for v, _ in people]
    CONTACT_LISTS["surrogate"] = (u32(0) + u32(len(groups)) + lps(b"us") + lps(CONTACT_MASK.encode())
                                  + b"".join(encode_record("us", g) for g in groups) + b"".join(records))
    # "malformed": ivan's nickname is UTF-16LE of an odd length (its whole
    # characters are kept) and his client name holds 0x98, which code page 1251
    # leaves undefined (it becomes U+FFFD).
    people = [
        contact_values(group=0, address=b"ivan@zorq.test", nickname=utf16("Иван") + b"!", status=1,
                       user_agent=b"mac \x98 1.0"),
        contact_values(group=0, address=b"anna@zorq.test", nickname=utf16("Анна"), status=1),
    ]
    records = [encode_record(CONTACT_MASK, [v[n] for n in CONTACT_FIELDS]) for v, _ in people]
    CONTACT_LISTS["malformed"] = (u32(0) + u32(1) + lps(b"us") + lps(CONTACT_MASK.encode())
                                  + encode_record("us", [0x01000002, utf16("Друзья")]) + b"".join(records))


def message_ack(**given):
    record = {"msg_id": 0, "flags": 0, "from": b"", "message": b"", "rtf_message": b"", "has_multichat": False,
              "multichat_type": 0, "multichat_name": b"", "multichat_sender": b"", "multichat_member": b"",
              "multichat_members": [], "multichat_owner": b""}
    record.update(given)
    return record


def message_ack_cases():
    head = dict(msg_id=0x2A, flags=0x400080, **{"from": b"chat@zorq.test"}, message=utf16("Привет всем"),
                rtf_message=b"eJwrSS0u")

    def send(name, payload, **expected):
        body = (u32(head["msg_id"]) + u32(head["flags"]) + lps(head["from"]) + lps(head["message"])
                + lps(head["rtf_message"]))
        if payload is not None:
            body += lps(payload)
        fields = message_ack(**head, has_multichat=payload is not None, **expected)
        case(name, MSG["VESK_CS_MESSAGE_ACK"], body, hexed(fields))

    nick = utf16("Наша беседа")
    members = [b"a@zorq.test", b"b@zorq.test", w1251("в@zorq.test")]
    send("message_plain", None)
    send("message_conf0", u32(0) + lps(nick) + lps(b"a@zorq.test"), multichat_type=0, multichat_name=nick,
         multichat_sender=b"a@zorq.test")
    # The list's total covers four bytes beyond its items, which the reader skips.
    padded = u32(4 + sum(4 + len(m) for m in members) + 4) + u32(len(members)) + b"".join(lps(m) for m in members)
    send("message_conf2", u32(2) + lps(nick) + padded + b"\0\0\0\0" + lps(b"owner@zorq.test"), multichat_type=2,
         multichat_name=nick, multichat_members=members, multichat_owner=b"owner@zorq.test")
    send("message_conf2_no_owner", u32(2) + lps(nick) + counted(members), multichat_type=2, multichat_name=nick,
         multichat_members=members)
    send("message_conf3", u32(3) + lps(nick) + lps(b"a@zorq.test") + counted(members[1:]), multichat_type=3,
         multichat_name=nick, multichat_sender=b"a@zorq.test", multichat_members=members[1:])
    for kind in (4, 5):
        send("message_conf%d" % kind, u32(kind) + lps(nick) + lps(b"b@zorq.test"), multichat_type=kind,
             multichat_name=nick, multichat_member=b"b@zorq.test")
    send("message_conf7", u32(7) + lps(nick) + lps(b"host@zorq.test") + counted(members), multichat_type=7,
         multichat_name=nick, multichat_sender=b"host@zorq.test")
    # Kinds 8 (members removed) and 9 (this account removed) are not in the
    # catalogue; the reader takes their type and name only.
    send("message_conf8", u32(8) + lps(nick) + lps(b"a@zorq.test") + counted(members[2:]), multichat_type=8,
         multichat_name=nick)
    send("message_conf9", u32(9) + lps(nick) + lps(b"a@zorq.test"), multichat_type=9, multichat_name=nick)


def reader_cases():
    contact_list_cases()
    message_ack_cases()

    def simple(name, msg_type, values, fields=None):
        case(name, msg_type, encode_by_catalogue(msg_type, values), hexed(values if fields is None else fields))

    simple("user_status", MSG["VESK_CS_USER_STATUS"],
           {"status": 4, "spec_status_uri": b"status_dnd", "status_title": utf16("Занят"),
            "status_desc": utf16("не беспокоить"), "user": b"ivan@zorq.test", "com_support": 0x4810,
            "user_agent": b"client=mac 1.0"})
    info_pairs = [(b"ab", utf16("skipped")), (b"VESK.NICKNAME", utf16("Я сам")), (b"MESSAGES.TOTAL", utf16("1234")),
                  (b"MESSAGES.UNREAD", utf16("7 new")), (b"HAS_DRUVO", b""), (b"micblog.status.id", utf16("0x1F2")),
                  (b"micblog.status.time", utf16("1300000001")), (b"micblog.status.text", utf16("мой пост")),
                  (b"client.endpoint", utf16("192.0.2.7:41234")), (b"other.key", b"x")]
    simple("user_info", MSG["VESK_CS_USER_INFO"], {"user_info": info_pairs},
           {"nickname": utf16("Я сам"), "messages_total": 1234, "messages_unread": 7, "has_druvo": True,
            "post_id": "498", "post_time": 1300000001, "post_text": utf16("мой пост"),
            "client_endpoint": utf16("192.0.2.7:41234")})
    simple("offline_message", MSG["VESK_CS_OFFLINE_MESSAGE_ACK"],
           {"uidl": u32(0x11223344) + u32(0x55667788), "message": b"From: a@zorq.test\r\n\r\nhi"},
           {"uidl": [0x11223344, 0x55667788], "message": b"From: a@zorq.test\r\n\r\nhi"})
    names = [b"Username", b"Domain", b"Nickname"]
    values = [b"ivan", b"zorq.test", utf16("Ваня"), b"olga", b"zorq.test", utf16("Оля"), b"petr"]
    simple("anketa_info", MSG["VESK_CS_ANKETA_INFO"],
           {"status": 1, "fields_num": 3, "max_rows": 20, "server_time": 1300000002, "fields": names,
            "values": values},
           {"status": 1, "fields_num": 3, "max_rows": 20, "server_time": 1300000002, "fields": names,
            "values": values})
    for name, key in (("message_status", "VESK_CS_MESSAGE_STATUS"), ("sms_ack", "VESK_CS_SMS_ACK"),
                      ("mailbox_status", "VESK_CS_MAILBOX_STATUS"), ("ua_data_status", "VESK_CS_PUT_UA_DATA_STATUS")):
        simple(name, MSG[key], {"status": 0x8001})
    simple("add_contact_ack", MSG["VESK_CS_ADD_CONTACT_ACK"],
           {"status": 0, "contact_id": 65540, "multichat_id": b"77@chat.zorq.test"})
    simple("modify_contact_ack", MSG["VESK_CS_MODIFY_CONTACT_ACK"], {"status": 3},
           {"status": 3, "contact_id": 0, "multichat_id": b""})
    simple("authorize_ack", MSG["VESK_CS_AUTHORIZE_ACK"], {"contact": w1251("олег@zorq.test")})
    # The peer sends a string where the catalogue has files_desc_len.
    transfer = {"to_from": b"ivan@zorq.test", "id_request": 9, "filesize": 123456, "file_name": utf16("фото.jpg"),
                "file_desc": utf16("отпуск"), "hosts": b"192.0.2.1:443;192.0.2.2:443"}
    case("file_transfer", MSG["VESK_CS_FILE_TRANSFER"],
         lps(transfer["to_from"]) + u32(9) + u32(123456) + lps(b"\x01\x02\x03") + lps(transfer["file_name"])
         + lps(transfer["file_desc"]) + lps(transfer["hosts"]), hexed(transfer))
    simple("file_transfer_ack", MSG["VESK_CS_FILE_TRANSFER_ACK"],
           {"status": 4, "to_from": b"ivan@zorq.test", "id_request": 9, "description": b"192.0.2.1:443"})
    proxy = {"status": 1, "to_from": b"ivan@zorq.test", "id_request": 10, "data_type": 2, "user_data": utf16("файлы"),
             "hosts": b"192.0.2.3:2041", "user_data_2": b"tail"}
    simple("proxy_ack", MSG["VESK_CS_PROXY_ACK"],
           dict(proxy, session_id_0=u32(1) + u32(2), session_id_1=u32(3) + u32(0xFFFFFFFF)),
           dict(proxy, session_id_0=[1, 2], session_id_1=[3, 0xFFFFFFFF]))
    simple("mailbox_status2", MSG["VESK_CS_MAILBOX_STATUS_2"],
           {"status": 5, "from": w1251("Служба <s@zorq.test>"), "subject": w1251("Тема"), "id_hi": 1, "id_lo": 42})
    blog = {"flags": 0x5, "user": b"ivan@zorq.test", "time": 1300000003, "text": utf16("новый пост"),
            "originator": b"olga@zorq.test"}
    simple("user_blog_status", MSG["VESK_CS_USER_BLOG_STATUS"], dict(blog, id_lo=2, id_hi=1),
           dict(blog, id=str(2 + (1 << 32))))
    simple("mpop_session", MSG["VESK_CS_MPOP_SESSION"], {"status": 1, "session": b"a1b2c3d4"})
    alerts = [b"<alert id='1'/>", b"<alert id='2'>\xd0\x9f</alert>"]
    simple("alerts", MSG["VESK_CS_ALERTS"], {"list": alerts}, {"items": alerts})
    ext = [b"geo-point", b"55.7558", b"37.6173", utf16("Москва")]
    simple("user_ext_status", MSG["VESK_CS_USER_EXT_STATUS"], {"from": b"ivan@zorq.test", "status": ext},
           {"from": b"ivan@zorq.test", "items": ext})

    session = [b"guid-1", b"call-data", b"stun:192.0.2.9:3478", b"udp:192.0.2.10:3478", b"tcp:192.0.2.11:443"]
    case("voip_session", MSG["VESK_CS_VOIP_SESSION"], b"".join(lps(s) for s in session), hexed({"strings": session}))

    def udp_media(name, strings, call_type=2, first_kind=8):
        inner = u32(len(strings)) + b"".join(lps(s) for s in strings)
        block = u32(4) + u32(4) + u32(0) + lps(b"guid-7") + u32(4) + u32(call_type) + lps(inner)
        body = lps(b"olga@zorq.test") + u32(77) + u32(first_kind) + lps(block)
        media = {"peer": b"olga@zorq.test", "session_id": 77, "session_guid": b"", "session_guid_2": b"",
                 "call_type": 0, "call_data": b"", "stun_servers": b"", "udp_relays": b"", "tcp_relays": b""}
        if first_kind == 8:
            media.update(session_guid=b"guid-7")
            if call_type in (1, 2):
                media["call_type"] = call_type
                for key, value in zip(("session_guid_2", "call_data", "stun_servers", "udp_relays", "tcp_relays"),
                                      strings):
                    media[key] = value
        case(name, MSG["VESK_CS_UDP_MEDIA"], body, hexed(media))

    udp_media("udp_media", [b"guid-7", b"{\"v\":1}", b"stun:192.0.2.9:3478", b"udp:192.0.2.10", b"tcp:192.0.2.11"])
    udp_media("udp_media_three", [b"guid-7", b"{}", b"stun:192.0.2.9:3478"], call_type=1)
    udp_media("udp_media_bad_type", [b"guid-7", b"{}", b"stun"], call_type=3)
    udp_media("udp_media_bad_kind", [b"guid-7", b"{}", b"stun"], first_kind=7)

    def udp_media_ack(name, status, payload):
        block = u32(4) + u32(4) + u32(0) + lps(b"guid-7") + u32(4)
        block += u32(3) + lps(payload) if payload else u32(1) + lps(u32(0))
        body = lps(b"olga@zorq.test") + u32(status) + u32(77) + u32(8) + lps(block)
        case(name, MSG["VESK_CS_UDP_MEDIA_ACK"], body,
             hexed({"peer": b"olga@zorq.test", "status": status, "session_guid": b"guid-7", "json": payload}))

    udp_media_ack("udp_media_ack_json", 1, b"{\"sdp\":\"x\"}")
    udp_media_ack("udp_media_ack_plain", 6, b"")


reader_cases()
contact_lists()
CASE_BY_NAME = {c["name"]: c for c in CASES}

import vesk_outgoing  # noqa: E402  (answers to the client's requests)
vesk_outgoing.install(sys.modules[__name__])


class Session:
    """One IM connection."""

    def __init__(self, server, number, script, reader, writer):
        self.server = server
        self.number = number
        self.script = [s for s in script.split(",") if s]
        self.reader = reader
        self.writer = writer
        self.received = {}
        self.texts = []
        self.expect = [HELLO]
        self.arrived = asyncio.Event()
        self.login = None
        self.held = None  # between hold and release: what is sent, written then at once
        self.playing = None  # the script's task, once the login is answered
        self.client_ended = asyncio.Event()

    def log(self, **event):
        self.server.log(conn=self.number, **event)

    def out(self, data):
        if self.held is not None:
            self.held += data
        else:
            self.writer.write(data)

    def send(self, msg_type, body=b"", dlen=None):
        self.server.seq += 1
        self.out(packet(msg_type, body, self.server.seq, dlen))
        self.log(event="sent", type=msg_type, dlen=len(body) if dlen is None else dlen)

    def send_case(self, c):
        self.log(event="case", name=c["name"], type=c["type"], fields=c["fields"], body=c["body"].hex())
        self.send(c["type"], c["body"])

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
                self.log(event="packet", type=msg, seq=seq, dlen=dlen, fields=fields, body=loggable(msg, body).hex(),
                         **{"from": socket.inet_ntoa(struct.pack("<I", frm))},
                         fromport=struct.unpack(">H", struct.pack("<I", fromport)[:2])[0])
                if msg == MSG["VESK_CS_MESSAGE_RECV"] and "msg_id" in fields:
                    self.server.acknowledged.add(fields["msg_id"])
                if msg in self.expect:
                    self.expect = []
                elif self.expect:
                    self.server.fail(self.number, "type 0x%x while expecting %s" % (msg, self.expect))
                self.received[msg] = self.count(msg) + 1
                if msg == MSG["VESK_CS_MESSAGE"] and "message" in fields:
                    self.texts.append(bytes.fromhex(fields["message"]).decode("utf-16-le", "replace"))
                self.arrived.set()
                handler = HANDLERS.get(msg)
                self.current_type = msg
                if handler:
                    await handler(self, Body(body))
                await self.writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            self.client_ended.set()
            # A script that waits for the client's end sends on after it.
            if "ended" in self.script and self.playing and not self.playing.done():
                await asyncio.wait([self.playing])
        finally:
            self.log(event="closed")
            self.writer.close()
            if self.login and self.server.online.get(self.login) is self:
                del self.server.online[self.login]
                self.server.tell_presence(self.login, False)

    def check_header(self, magic, proto, seq, msg, dlen, frm, fromport, reserved):
        problems = []
        if magic != MAGIC:
            problems.append("magic 0x%x" % magic)
        if proto != PROTO:
            problems.append("proto 0x%x" % proto)
        # Each client process numbers its own packets: with several accounts the
        # sequence is followed per connection.
        key = self.number if len(self.server.logins) > 1 else 0
        last = self.server.seq_by_client.get(key)
        if last is not None and seq != (0 if last >= SEQ_WRAP else last + 1):
            problems.append("sequence %d after %d" % (seq, last))
        self.server.seq_by_client[key] = seq
        self.server.client_seq = seq  # the packet being handled, whose sequence answers echo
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
        try:
            for step in self.script[1:]:
                if not await self.run_step(step):
                    return
        except ConnectionError:
            pass  # the client went away mid-script: the reader logs "closed"

    async def run_step(self, step):
        """One script step; False when the session ends with it."""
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
            return False
        elif name == "dlen":
            self.send(0x2000, b"", dlen=int(arg, 0))
        elif name == "hold":
            self.held = bytearray()
        elif name == "release":
            self.writer.write(bytes(self.held))
            self.held = None
        elif name == "raw":
            self.out(bytes.fromhex(arg))
            self.log(event="raw", bytes=arg)
        elif name == "pkt":
            msg_type, _, hexbody = arg.partition(":")
            self.send(int(msg_type, 0), bytes.fromhex(hexbody))
        elif name in ("clist", "unlist", "nick", "regroup", "gname", "unauth"):
            changes = self.server.list_changes
            if name == "unlist":
                changes["unlisted"].add(arg)
            elif name == "unauth":
                changes.setdefault("unauthorized", set()).add(arg)
            elif name == "nick":
                login, _, nickname = arg.partition("=")
                changes["nicks"][login] = nickname
            elif name == "regroup":
                changes["moved"].add(arg)
            elif name == "gname":
                group, _, new_name = arg.partition("=")
                changes["groups"][group] = new_name
            if name != "clist":
                arg = "peers"
            self.log(event="clist", name=arg)
            online = set(self.server.online) if self.server.args.presence else None
            self.send(MSG["VESK_CS_CONTACT_LIST2"],
                      peers_contact_list(self.server.logins, self.login, online, changes) if arg == "peers"
                      else CONTACT_LISTS[arg])
        elif name == "flap":
            contact, _, count = arg.partition(":")
            for k in range(int(count)):
                if self.writer.transport.is_closing():
                    break  # the client went away: a count past its stay ends there
                self.send(MSG["VESK_CS_USER_STATUS"], encode_by_catalogue(MSG["VESK_CS_USER_STATUS"], {
                    "status": 1 if k % 2 == 0 else 0, "spec_status_uri": b"", "status_title": b"",
                    "status_desc": b"", "user": contact.encode("cp1251"), "com_support": 0, "user_agent": b""}))
                if k % 64 == 63:
                    await self.writer.drain()
            self.log(event="flap_done", count=int(count))
        elif name == "cases":
            for c in CASES:
                self.send_case(c)
            self.log(event="cases_sent", count=len(CASES))
        elif name == "case":
            self.send_case(CASE_BY_NAME[arg])
        elif name == "wait":
            msg_type, _, count = arg.partition(":")
            while self.count(int(msg_type, 0)) < int(count):
                self.arrived.clear()
                await self.arrived.wait()
        elif name == "said":
            while arg not in self.texts:
                self.arrived.clear()
                await self.arrived.wait()
        elif name == "await":
            while not os.path.exists(arg):
                await asyncio.sleep(0.02)
        elif name == "ended":
            await self.client_ended.wait()
            self.log(event="client_ended")
        elif name in vesk_incoming.STEPS:
            await vesk_incoming.STEPS[name](self, arg)
        else:
            self.server.fail(self.number, "unknown script step %r" % step)
        await self.writer.drain()
        return True


@handles(HELLO)
async def on_hello(session, body):
    answer = struct.pack("<I", session.server.args.hello_period)
    if session.script and session.script[0].startswith("hello:"):
        answer = bytes.fromhex(session.script.pop(0).partition(":")[2])
    session.send(HELLO_ACK, answer)
    session.expect = [CAPABILITIES]


@handles(CAPABILITIES)
async def on_capabilities(session, body):
    session.expect = [LOGIN3]


@handles(LOGIN3)
async def on_login(session, body):
    answer = session.script[0] if session.script else "ack"
    name, _, arg = answer.partition(":")
    if name == "ack":
        session.login = body.lps().decode("cp1251")
        session.server.online[session.login] = session
        session.server.tell_presence(session.login, True)
        session.send(LOGIN_ACK)
        session.expect = [CHANGE_STATUS]
    elif name == "rej":
        session.send(LOGIN_REJ, lps(arg.encode("cp1251")))
    elif name == "rejshort":
        session.send(LOGIN_REJ, struct.pack("<I", 200) + b"DENIED")
    elif name != "silent":
        session.server.fail(session.number, "unknown login answer %r" % answer)
    if name == "ack":
        session.playing = asyncio.get_running_loop().create_task(session.play())


@handles(PING)
async def on_ping(session, body):
    pass  # never answered: two peers answering pings would never stop


# --- calls between the logged-in accounts ---

CALL_FEATURE = 0x800


def peers_contact_list(logins, own, online=None, changes=None):
    """One group holding every other served login, taking calls: online, or
    with `online` (the logged-in logins) online only when logged in. With
    `changes` (list_changes of the server): without the unlisted logins, with
    the nicknames given, the unauthorized logins not yet authorizing (server
    flag 0x1), the moved logins in a second group, the groups named anew (a
    group named "" is left out, its people in the first group)."""
    changes = changes or {"unlisted": set(), "nicks": {}, "moved": set(), "groups": {}}
    renamed = changes.get("groups", {})
    names = [renamed.get(n, n) for n in ["Calls"] + (["Moved"] if changes["moved"] else [])]
    kept = [k for k, n in enumerate(names) if n]
    people = [contact_values(group=1 if login in changes["moved"] and 1 in kept else 0, address=login.encode("cp1251"),
                             nickname=utf16(changes["nicks"].get(login, login.partition("@")[0])),
                             server_flags=1 if login in changes.get("unauthorized", ()) else 0,
                             status=1 if online is None or login in online else 0, features=CALL_FEATURE)
              for login in logins if login != own and login not in changes["unlisted"]]
    groups = [[0x01000002 + k * 0x01000000, utf16(names[k])] for k in kept]
    return (u32(0) + u32(len(groups)) + lps(b"us") + lps(CONTACT_MASK.encode())
            + b"".join(encode_record("us", g) for g in groups)
            + b"".join(encode_record(CONTACT_MASK, [v[n] for n in CONTACT_FIELDS]) for v, _ in people))


@handles(MSG["VESK_CS_VOIP_SESSION_REQUEST"])
async def on_voip_session_request(session, body):
    """A fresh call session: guid, call data, STUN list, UDP and TCP relay lists."""
    args = session.server.args
    strings = [os.urandom(16), b"", args.stun.encode(), args.relay.encode(), args.relay.encode()]
    session.log(event="call_session", guid=strings[0].hex(), stun=args.stun, relays=args.relay)
    session.send(MSG["VESK_CS_VOIP_SESSION"], b"".join(lps(s) for s in strings))


def with_signalling(rest, change):
    """The answer `rest` (after its peer) with its signalling text replaced
    by change(text), and that text; None when it carries none or change
    gives None."""
    outer = Body(rest)
    status, session_id, eight = outer.u32(), outer.u32(), outer.u32()
    block = Body(outer.lps())
    words = [block.u32() for _ in range(3)]
    guid = block.lps()
    four, kind = block.u32(), block.u32()
    if status != 1 or kind != 3:
        return None
    text = change(block.lps())
    if text is None:
        return None
    inner = b"".join(u32(w) for w in words) + lps(guid) + u32(four) + u32(kind) + lps(text)
    return u32(status) + u32(session_id) + u32(eight) + lps(inner), text


def crowded_candidates(text, extra):
    """The signalling text with `extra` candidates of no channel appended to
    its candidate list, or None when it lists none."""
    message = json.loads(text)
    if not isinstance(message, dict) or not message.get("candidate"):
        return None
    message["candidate"] += [{"generation": 0, "proto": "udp", "priority": 0.5, "ip": "192.0.2.1",
                              "port": str(1024 + i), "type": "local", "name": "padding",
                              "network_name": "pad%d" % i, "username": "pad", "password": "pad"}
                             for i in range(extra)]
    return json.dumps(message, separators=(",", ":")).encode() + b"\n"


def call_peer(login):
    """A login as call records carry it: UTF-8, unlike the other packets' code page 1251."""
    return lps(login.encode("utf-8"))


async def relay_to_peer(session, body):
    """Hands an invitation or answer to the peer it names, naming the sender
    instead (call records name peers in UTF-8). With --oversized-signalling
    the first signalling text of each sender is preceded by a copy padded to
    that many bytes; with --crowd-candidates every candidate list grows by
    that many candidates of no channel; with --glare the first invitation
    waits for the second (also while its callee is not signed in yet), and
    both go out together."""
    msg_type = session.current_type
    peer = body.lps().decode("utf-8", "replace")
    rest = body.rest()
    held = session.server.held_invitations
    if session.server.args.glare and msg_type == MSG["VESK_CS_UDP_MEDIA"] and held is not None:
        held.append((session, peer, rest))
        if len(held) < 2:
            session.log(event="call_held", to=peer)
            return
        session.server.held_invitations = None
        for sender, to, invitation in held:
            target = session.server.online.get(to)
            if target is None or target.writer.is_closing():
                sender.log(event="call_unrelayed", type=msg_type, peer=to)
                continue
            target.send(msg_type, call_peer(sender.login) + invitation)
            sender.log(event="call_relayed", type=msg_type, to=to)
        return
    target = session.server.online.get(peer)
    if target is None or target.writer.is_closing():
        session.log(event="call_unrelayed", type=msg_type, peer=peer)
        return
    extra = session.server.args.crowd_candidates
    if extra and msg_type == MSG["VESK_CS_UDP_MEDIA_ACK"]:
        crowded = with_signalling(rest, lambda text: crowded_candidates(text, extra))
        if crowded is not None:
            rest, text = crowded
            session.log(event="call_crowded", to=peer, candidates=len(json.loads(text)["candidate"]))
    size = session.server.args.oversized_signalling
    if size and msg_type == MSG["VESK_CS_UDP_MEDIA_ACK"] and session.login not in session.server.padded:
        padded = with_signalling(rest, lambda text: b'{"padding":"' + b"x" * max(0, size - 14) + b'"}')
        if padded is not None:
            session.server.padded.add(session.login)
            target.send(msg_type, call_peer(session.login) + padded[0])
            session.log(event="call_oversized", to=peer, bytes=size)
    target.send(msg_type, call_peer(session.login) + rest)
    session.log(event="call_relayed", type=msg_type, to=peer)
    await target.writer.drain()


HANDLERS[MSG["VESK_CS_UDP_MEDIA"]] = relay_to_peer
HANDLERS[MSG["VESK_CS_UDP_MEDIA_ACK"]] = relay_to_peer


@handles(MSG["VESK_CS_TALK_SUCCESS"])
async def on_talk_success(session, body):
    session.log(event="call_stats", login=session.login, **decode_talk_success(body, session.server))


class Server(PeerServer):
    def __init__(self, args):
        super().__init__(args)
        self.redirects = 0
        self.sessions = 0
        self.seq = 0
        self.client_seq = None
        self.seq_by_client = {}
        self.logins = [args.login] + args.peer
        # What the steps changed of the peers' list, for every session after them.
        self.list_changes = {"unlisted": set(), "nicks": {}, "moved": set(), "groups": {}}
        # Logged-in sessions by login, for the calls between them.
        self.online = {}
        # Senders whose first signalling text was preceded by an oversized copy.
        self.padded = set()
        # With --glare: the invitations held until both are there (None once sent).
        self.held_invitations = []
        self.im_port = 0
        self.closed_port = 0
        self.expected = json.loads(args.expect_login) if args.expect_login else None
        # Message ids the client sent receipts for, over every connection.
        self.acknowledged = set()

    def fail(self, conn, message):
        self.log(event="assert", conn=conn, message=message)

    def tell_presence(self, login, online):
        """With --presence, every other logged-in peer hears the login come or go."""
        if not self.args.presence:
            return
        for other, session in list(self.online.items()):
            if other == login or session.writer.is_closing():
                continue
            session.send(MSG["VESK_CS_USER_STATUS"], encode_by_catalogue(MSG["VESK_CS_USER_STATUS"], {
                "status": 1 if online else 0, "spec_status_uri": b"", "status_title": b"", "status_desc": b"",
                "user": login.encode("cp1251"), "com_support": CALL_FEATURE, "user_agent": b""}))
            session.log(event="presence", user=login, online=online)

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
            elif mode.startswith("await:"):
                path = mode.partition(":")[2]
                while not os.path.exists(path):
                    await asyncio.sleep(0.01)
                self.log(event="awaited", path=path)
                writer.write(replies["ok"])
                await writer.drain()
            elif mode == "trickle":
                for byte in replies["ok"]:
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(1)
            else:
                writer.write(replies[mode])
                await writer.drain()
        except (ConnectionError, KeyError):
            pass
        self.log(event="redirect_closed", port_index=which, number=self.redirects)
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
        self.closed = ClosedPort()  # held while the server runs
        self.closed_port = self.closed.port
        await self.serve_until_stdin_closes({"redirect_ports": [red_a.sockets[0].getsockname()[1],
                                                                red_b.sockets[0].getsockname()[1]],
                                             "im_port": self.im_port, "closed_port": self.closed_port},
                                            self.on_stdin_step)

    async def on_stdin_step(self, step):
        """A step written to stdin runs on the session of --login, logged
        "stdin_step" once it has run."""
        session = self.online.get(self.args.login)
        if session is None or session.writer.is_closing():
            self.fail(0, "stdin step %r without a session of %s" % (step, self.args.login))
            return
        await session.run_step(step)
        self.log(event="stdin_step", step=step)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log")
    parser.add_argument("--redirect", action="append", default=[])
    parser.add_argument("--session", action="append", default=[])
    parser.add_argument("--login", default="user@zorq.test")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--peer", action="append", default=[],
                        help="a further login served at once (same password); logged-in accounts call each other")
    parser.add_argument("--stun", default="", help="the STUN list of call sessions, HOST:PORT[;HOST:PORT]")
    parser.add_argument("--relay", default="", help="the relay list of call sessions (UDP and TCP), HOST:PORT[;...]")
    parser.add_argument("--oversized-signalling", type=int, default=0,
                        help="precede each sender's first call signalling text by a copy of that many bytes")
    parser.add_argument("--crowd-candidates", type=int, default=0,
                        help="append that many candidates of no channel to each call candidate list relayed")
    parser.add_argument("--presence", action="store_true",
                        help="peers are listed online only while logged in, and hear each other come and go")
    parser.add_argument("--glare", action="store_true",
                        help="hold the first call invitation until a second one comes, then deliver both")
    parser.add_argument("--hello-period", type=int, default=0)
    parser.add_argument("--birthday", action="append", default=[],
                        help="LOGIN=YYYY-MM-DD: that user's profile rows carry the birthday")
    parser.add_argument("--sex", action="append", default=[],
                        help="LOGIN=1|2: that user's profile rows carry the sex (1 male, 2 female)")
    parser.add_argument("--expect-login", help="JSON: the login record the client must send")
    parser.add_argument("--dump-catalogue", action="store_true", help="print the catalogue as JSON and exit")
    args = parser.parse_args()
    if args.dump_catalogue:
        print(json.dumps(CATALOGUE))
        return
    if not args.log:
        parser.error("--log is required")
    asyncio.run(Server(args).run())


if __name__ == "__main__":
    main()
