"""Incoming-traffic scenarios of the own-protocol test peer (vesk_server.py).

Step incoming:NAME plays one scenario after the login: it sends chat messages
(MESSAGE_ACK) and offline messages (OFFLINE_MESSAGE_ACK), logs what the client
must make of each as an "incoming_case" or "offline_case" event, waits until
the client has sent the receipts and offline deletions the scenario expects,
and then logs "incoming_done" (with a problem as an "assert" when the client
sent receipts nobody should get).

Offline messages are MIME texts written by Python's email generator; their
expected text, title, members and date are what Python's parser reads back.

Scenarios:
  live     messages of every plain kind, then conference kinds 0 to 9
  offline  the MIME fixtures
  all      both, in that order
  burst:N  N chat messages written at once ("burst K" with msg_id K, from
           ivan@zorq.test); nothing is awaited: the receipts are in the log
  spread:N:S  N chat messages written at once from S senders in turn
           (c01..cS@zorq.test, the "crowd" list's contacts; "spread K")
  flood:N:R  the same N messages written R a second ("flood" logged when
           the last one went)
  redeliver  every "burst K" not acknowledged on any connection so far,
           again as it was ("redelivered" logs the count), then waits for
           their receipts ("redeliver_done")
  from:FLAGS:SENDER:TEXT  one chat message with those flags (0x... or
           decimal; with 0x8 an authorization request carrying the text),
           nothing awaited ("sent_one" logs it)
  conf:CONFERENCE:SENDER:TEXT  one message of the sender in the
           conference ("sent_one")
  invite:CONFERENCE:INVITER  an invitation into the conference, naming
           the inviter and the account as its members ("sent_one")
  end:CONFERENCE:KIND  the conference closed (KIND 6) or the account
           taken out of it (KIND 9) ("sent_one")
"""
import asyncio
import base64
import struct
import zlib
import xml.etree.ElementTree as ET
from email import encoders, message_from_bytes, policy, utils
from email.header import Header, decode_header, make_header
from email.mime.application import MIMEApplication
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

MESSAGE_ACK, MESSAGE_RECV = 0x1009, 0x1011
OFFLINE_MESSAGE_ACK, DELETE_OFFLINE_MESSAGE = 0x101D, 0x101E

IVAN = "ivan@zorq.test"
TEAM = "team@chat.zorq.test"
SPAM = "spam@zorq.test"
PHONE = "79001112233"
DATE = "Mon, 4 Mar 2024 10:20:30 +0300"


def u32(v):
    return struct.pack("<I", v)


def lps(data):
    return u32(len(data)) + data


def utf16(text):
    return text.encode("utf-16-le")


def counted(items):
    inner = u32(len(items)) + b"".join(lps(i) for i in items)
    return u32(len(inner)) + inner


def rich_text(rtf):
    """The packed rich text: one item, zlib-compressed, as Base64 text."""
    return base64.b64encode(u32(1) + zlib.compress(rtf))


# --- live messages ---

def message_ack(msg_id, flags, sender, text, rtf=b"", conference=None):
    """The packet body and the sender as the receipt must name it."""
    body = u32(msg_id) + u32(flags) + lps(sender.encode("cp1251")) + lps(text) + lps(rtf)
    if conference is not None:
        kind, fields = conference
        body += lps(u32(kind) + lps(utf16("Команда")) + fields)
    return body, sender.encode("cp1251").hex()


def live_cases():
    """(body, expectation): "receipt" the msg_id answered, "stored" the contact
    and text of the history entry (None: nothing stored)."""
    rtf = rich_text(b"{\\rtf1 \\b Privet\\b0 }")
    cases = [
        (message_ack(0x51, 0x80, IVAN, utf16("Привет, мир"), rtf),
         {"receipt": 0x51, "stored": [IVAN, "Привет, мир"], "rtf": base64.b64decode(rtf).hex()}),
        (message_ack(0x52, 0x4, IVAN, utf16("без квитанции")), {"receipt": None, "stored": [IVAN, "без квитанции"]}),
        (message_ack(0x53, 0x400, IVAN, b""), {"receipt": 0x53, "stored": None}),
        (message_ack(0x54, 0x4000, IVAN, utf16("bzz")), {"receipt": 0x54, "stored": [IVAN, None]}),
        (message_ack(0x55, 0x800, PHONE, utf16("смс")), {"receipt": 0x55, "stored": ["phone", "смс"]}),
        (message_ack(0x56, 0, SPAM, utf16("реклама")), {"receipt": None, "stored": None}),
    ]
    members = [b"user@zorq.test", b"a@zorq.test", b"b@zorq.test"]
    kinds = [
        (0, lps(b"a@zorq.test")),
        (1, b""),
        (2, counted(members) + lps(b"a@zorq.test")),
        (3, lps(b"a@zorq.test") + counted([b"c@zorq.test"])),
        (4, lps(b"d@zorq.test")),
        (5, lps(b"b@zorq.test")),
        (7, lps(b"a@zorq.test")),
        (8, b""),
        (9, b""),
        (6, b""),
    ]
    for kind, fields in kinds:
        cases.append((message_ack(0x60 + kind, 0x400000, TEAM, utf16("в команде"), b"", (kind, fields)),
                      {"receipt": 0x60 + kind, "stored": [TEAM, "в команде"] if kind == 0 else None,
                       "kind": kind}))
    return cases


# --- offline messages ---

def head(m, frm, flags=None, kind=None, subject=None, sender=None):
    m["From"] = frm
    if sender:
        m["Sender"] = sender
    if subject is not None:
        m["Subject"] = subject
    m["Date"] = DATE
    if flags is not None:
        m["X-VESK-Flags"] = "%x" % flags
    if kind is not None:
        m["X-VESK-Multichat-Type"] = str(kind)
    return m


def text_part(text, charset):
    part = MIMEBase("text", "plain", charset=charset)
    part.set_payload(text.encode("utf-16-le" if charset == "UTF-16LE" else charset))
    encoders.encode_base64(part)
    return part


def members_part(*ids):
    xml = "<members>" + "".join('<member id="%s"/>' % i for i in ids) + "</members>"
    return MIMEApplication(xml.encode(), "x-vesk+xml")


def rtf_part(blob):
    """The packed rich text; its transfer encoding is the Base64 the record carries."""
    return MIMEApplication(blob, "x-vesk-rtf")


def offline_fixtures():
    """(MIME bytes, stored-under contact id) in delivery order."""
    long_title = "Очень длинное название конференции, которое не помещается в одну строку заголовка"
    fixtures = []

    plain = head(text_part("Пока тебя не было,\nя написал", "UTF-16LE"), IVAN)
    fixtures.append((plain, IVAN))

    cp1251 = head(text_part("Текст в кодировке 1251", "windows-1251"), IVAN, flags=0x200000)
    fixtures.append((cp1251, IVAN))

    rich = MIMEMultipart("mixed", boundary="b1")
    rich.attach(text_part("С форматированием", "UTF-16LE"))
    rich.attach(rtf_part(u32(1) + zlib.compress(b"{\\rtf1 \\i x\\i0 }")))
    fixtures.append((head(rich, IVAN, flags=0x80), IVAN))

    # A conference this account does not know: its first message names it.
    conf = MIMEMultipart("mixed", boundary="=_part 7")
    conf.attach(text_part("Всем привет", "UTF-16LE"))
    fixtures.append((head(conf, "night@chat.zorq.test", flags=0x400000, kind=0,
                          subject=Header(long_title, "utf-16"), sender="a@zorq.test"),
                     "night@chat.zorq.test"))

    listing = MIMEMultipart("mixed", boundary="b2")
    listing.attach(text_part("-", "UTF-16LE"))
    listing.attach(members_part("user@zorq.test", "a@zorq.test", "e@zorq.test"))
    fixtures.append((head(listing, "night@chat.zorq.test", flags=0x400000, kind=2), None))

    # Nothing readable: delivered as the error text.
    broken = head(MIMEText("", "plain"), IVAN)
    broken.set_payload("")
    fixtures.append((broken, IVAN))
    # The generator's own folding (compat32): encoded words stay as the Header made them.
    return [(m.as_bytes(policy=policy.compat32.clone(linesep="\r\n")), contact) for m, contact in fixtures]


def first_part(message, content_type):
    for part in message.walk():
        if part.get_content_type() == content_type:
            return part
    return None


def python_reading(raw):
    """What Python's parser reads: text, title, members, date."""
    m = message_from_bytes(raw, policy=policy.compat32)
    text = first_part(m, "text/plain")
    payload = text.get_payload(decode=True) if text is not None else b""
    charset = (text.get_content_charset() or "utf-16-le") if text is not None else "utf-16-le"
    body = payload.decode("utf-16-le" if "utf-16" in charset.lower() else charset) if payload else None
    xml = first_part(m, "application/x-vesk+xml")
    members = ([e.get("id") for e in ET.fromstring(xml.get_payload(decode=True)) if e.tag == "member"]
               if xml is not None else [])
    subject = m.get("Subject")
    # Python joins the words' bytes before decoding: their byte-order marks are no text.
    title = str(make_header(decode_header(subject))).replace("\ufeff", "") if subject else None
    rtf = first_part(m, "application/x-vesk-rtf")
    return {"from": m["From"], "text": body, "title": title, "members": members,
            "date": utils.parsedate_to_datetime(m["Date"]).timestamp(),
            "rtf": rtf.get_payload(decode=True).hex() if rtf is not None else None}


# --- steps ---

async def wait_for(session, msg_type, count):
    while session.count(msg_type) < count:
        session.arrived.clear()
        try:
            await asyncio.wait_for(session.arrived.wait(), 10)
        except asyncio.TimeoutError:
            session.server.fail(session.number, "0x%x: %d of %d packets" % (msg_type, session.count(msg_type), count))
            return


async def play_live(session):
    receipts = 0
    for (body, sender), expect in live_cases():
        session.log(event="incoming_case", sender=sender, **expect)
        session.send(MESSAGE_ACK, body)
        receipts += expect["receipt"] is not None
    return receipts


async def play_offline(session):
    for n, (raw, contact) in enumerate(offline_fixtures()):
        uidl = [0x1000 + n, 0xABCD0000 + n]
        session.log(event="offline_case", uidl=uidl, contact=contact, **python_reading(raw))
        session.send(OFFLINE_MESSAGE_ACK, u32(uidl[0]) + u32(uidl[1]) + lps(raw))
    return n + 1


def burst_message(k):
    return u32(k) + u32(0) + lps(IVAN.encode("cp1251")) + lps(utf16("burst %d" % k)) + lps(b"")


async def play_burst(session, count):
    session.server.burst_count = count
    session.log(event="burst", sender=IVAN.encode("cp1251").hex(), count=count)
    for k in range(1, count + 1):
        session.send(MESSAGE_ACK, burst_message(k))
    await session.writer.drain()
    session.log(event="burst_sent")


async def play_spread(session, count, senders):
    session.log(event="spread", count=count, senders=senders)
    for k in range(1, count + 1):
        sender = b"c%02d@zorq.test" % (1 + (k - 1) % senders)
        body = u32(k) + u32(0) + lps(sender) + lps(utf16("spread %d" % k)) + lps(b"")
        session.send(MESSAGE_ACK, body)
    await session.writer.drain()
    session.log(event="spread_sent")
async def play_flood(session, count, rate):
    session.server.burst_count = count
    session.log(event="burst", sender=IVAN.encode("cp1251").hex(), count=count)
    loop = asyncio.get_running_loop()
    start = loop.time()
    for k in range(1, count + 1):
        delay = start + (k - 1) / rate - loop.time()
        if delay > 0:
            await asyncio.sleep(delay)
        session.send(MESSAGE_ACK, burst_message(k))
        await session.writer.drain()
    session.log(event="flood", count=count)


async def play_redeliver(session):
    missing = [k for k in range(1, getattr(session.server, "burst_count", 0) + 1)
               if k not in session.server.acknowledged]
    session.log(event="redelivered", count=len(missing))
    for k in missing:
        session.send(MESSAGE_ACK, burst_message(k))
    await session.writer.drain()
    while any(k not in session.server.acknowledged for k in missing):
        session.arrived.clear()
        try:
            await asyncio.wait_for(session.arrived.wait(), 20)
        except asyncio.TimeoutError:
            session.server.fail(session.number, "redelivered messages not acknowledged")
            return
    session.log(event="redeliver_done")


def next_one_id(session):
    session.server.one_ids = getattr(session.server, "one_ids", 0x7000) + 1
    return session.server.one_ids


async def play_one(session, name):
    kind, _, rest = name.partition(":")
    if kind == "from":
        flags, sender, text = rest.split(":", 2)
        flags = int(flags, 0)
        if flags & 0x8:
            # An authorization request: Base64 (in 1251) of the nickname and the text.
            items = [utf16(sender.partition("@")[0]), utf16(text)]
            data = base64.b64encode(u32(len(items)) + b"".join(lps(i) for i in items))
        else:
            data = utf16(text)
        body, _ = message_ack(next_one_id(session), flags, sender, data)
    elif kind == "conf":
        conference, sender, text = rest.split(":", 2)
        body, _ = message_ack(next_one_id(session), 0x400000, conference, utf16(text), b"",
                              (0, lps(sender.encode("cp1251"))))
        sender = conference
    elif kind == "end":
        # The conference closed (6), or this account taken out of it (9): the kind and the name only.
        conference, end_kind = rest.split(":")
        body, _ = message_ack(next_one_id(session), 0x400000, conference, b"", b"", (int(end_kind), b""))
        sender = conference
    else:
        conference, inviter = rest.split(":")
        members = counted([inviter.encode("cp1251"), session.login.encode("cp1251")])
        body, _ = message_ack(next_one_id(session), 0x400000, conference, b"", b"",
                              (7, lps(inviter.encode("cp1251")) + members))
        sender = conference
    session.send(MESSAGE_ACK, body)
    await session.writer.drain()
    session.log(event="sent_one", kind=kind, sender=sender)


async def play(session, name):
    if name.startswith(("from:", "conf:", "end:", "invite:")):
        await play_one(session, name)
        return
    if name.startswith("burst:"):
        await play_burst(session, int(name.partition(":")[2]))
        return
    if name.startswith("spread:"):
        count, _, senders = name.partition(":")[2].partition(":")
        await play_spread(session, int(count), int(senders))
        return
    if name.startswith("flood:"):
        _, count, rate = name.split(":")
        await play_flood(session, int(count), float(rate))
        return
    if name == "redeliver":
        await play_redeliver(session)
        return
    if name == "offline-nowait":
        # The client may keep some on the server: nothing is awaited. One that
        # cannot store them signs out, possibly before they are all written.
        await play_offline(session)
        try:
            await session.writer.drain()
            await asyncio.sleep(0.5)
        except ConnectionError:
            pass
        session.log(event="incoming_done")
        return
    receipts = deletions = 0
    if name in ("live", "all"):
        receipts = await play_live(session)
    if name in ("offline", "all"):
        deletions = await play_offline(session)
    await session.writer.drain()
    await wait_for(session, MESSAGE_RECV, receipts)
    await wait_for(session, DELETE_OFFLINE_MESSAGE, deletions)
    await asyncio.sleep(0.2)  # a receipt that should not come
    if session.count(MESSAGE_RECV) != receipts:
        session.server.fail(session.number, "%d receipts for %d" % (session.count(MESSAGE_RECV), receipts))
    session.log(event="incoming_done")


STEPS = {"incoming": play}
