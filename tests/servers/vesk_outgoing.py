"""The test peer's side of the client's outgoing operations.

Installed into vesk_server by install(module). Every request below is decoded
with Python's own codecs (cp1251, UTF-16LE, base64, zlib) and logged as a
"decoded" event {type, seq, fields} (or "undecodable"); the requests the service answers get
their answer with the request's sequence number, chosen by what they carry:

  VESK_CS_MESSAGE   a text "status:N" (N decimal or 0x..) answers status N, a
                    text starting with "silent" is not answered, any other
                    chat text answers 0; messages with flag 0x4 get no answer,
                    except the conference member operations, answered 0 unless
                    the conference id starts with "silent".
  VESK_CS_SMS       SMS_ACK 1, or 2 for the text "fail".
  VESK_CS_ADD_CONTACT   ADD_CONTACT_ACK 0 with contact_id 70001, 70002, ...
                    (5 for an id starting with "exists", 4 for a conference
                    named "refuse..."); a conference gets the id
                    "77@chat.zorq.test".
  VESK_CS_MODIFY_CONTACT  MODIFY_CONTACT_ACK 0 (5 for a record named "refuse..." or
                    carrying the phone 70000000000).
  VESK_CS_CHANGE_USER_BLOG_STATUS  a micro-post: decoded (flags, the UTF-16LE text,
                    the answered post's id in hex) and echoed as the account's own
                    new post (USER_BLOG_STATUS flag 1), unless its text starts with
                    "silent".
  VESK_CS_WP_REQUEST  an e-mail search answers that user's profile row (an account
                    served with --peer gets its real presence; a row of one
                    user carries the birthday --birthday gives it, and the sex
                    --sex gives; "nobody"
                    answers status 0, one starting with "silent" is never answered, "twice" first sends a profile nobody asked
                    for, "zero" answers values without names); a search by the first
                    name "long" answers two people with long Russian names; any other search answers 3 names x 7 values, the
                    domain named before the user name.

A group record (flag 0x2) must carry a name and neither an id nor phones; a
conference created (flag 0x80, no id yet) must name its members.

Contact list "editing" (step clist:editing): groups "Друзья" (ivan) and "New
group", and anna in the second group "Работа".

Conference member lists: a member-list request (VESK_CS_MESSAGE of conference
kind 1) for a conference of MEMBER_LISTS is answered status 0, then the list as
a conference message of kind 2 from that conference; a conference listed as
None answers 0x8001, the server's "no such conference". Contact list "members"
(step clist:members): ivan, anna, the conference "5001@chat.zorq.test" (members
ivan, anna and olga, who is not in the list), "5003@chat.zorq.test", whose
members are never sent, and "gone@chat.zorq.test", which the server no longer
knows (the client marks it closed, server flag 0x10000).

Contact list "contacts" (step clist:contacts): groups "Друзья" and "Работа";
ivan (phones 79161234567, posted "Hello" at a known time) in "Друзья", nadia
in "Работа" not yet authorizing the account (server flag 0x1), the ignored
igor (flags 0x10), the conference "1234@chat.zorq.test", a stranger kept
only to be ignored (flags 0x30) and "refuse@zorq.test", whose changes the
server refuses (its name starts with "refuse").

Contact list "outgoing" (step clist:outgoing): ivan on the maker's Windows
client with calls and wake-ups, anna on another known client, a conference
and a conference known only locally is added by the tests themselves.
"""
import base64
import struct
import zlib

S = None  # the vesk_server module


def u16(data):
    return data.decode("utf-16-le")


def auth_payload(text):
    """Base64 of a u32 count and that many UTF-16LE strings."""
    raw = base64.b64decode(text, validate=True)
    count = struct.unpack_from("<I", raw)[0]
    pos, items = 4, []
    for _ in range(count):
        n = struct.unpack_from("<I", raw, pos)[0]
        items.append(u16(raw[pos + 4:pos + 4 + n]))
        pos += 4 + n
    if pos != len(raw):
        raise S.AssertionFailed("authorization payload with %d bytes left" % (len(raw) - pos))
    return items


def rich_text(blob):
    """The packed rich text: zlib of a u32 count, the RTF and a 4-byte colour."""
    body = S.Body(zlib.decompress(base64.b64decode(blob, validate=True)))
    count = body.u32()
    rtf = body.lps().decode("ascii")
    color = list(body.lps()) if count > 1 else []
    body.end()
    return {"rtf": rtf, "color": color}


def status_of(text):
    return int(text[len("status:"):], 0)


class Outgoing:
    def __init__(self):
        self.added = 0
        self.posts = 0

    def reply(self, session, msg_type, values, seq):
        body = S.encode_by_catalogue(msg_type, values)
        session.out(S.packet(msg_type, body, seq))
        session.log(event="sent", type=msg_type, dlen=len(body), seq=seq)

    def decoded(self, session, msg_type, seq, fields):
        session.log(event="decoded", type=msg_type, seq=seq, fields=fields)

    async def on_message(self, session, body):
        seq = session.server.client_seq
        raw = S.decode_message(body, session.server)
        flags = raw["flags"]
        to = bytes.fromhex(raw["to"]).decode("cp1251")
        message = bytes.fromhex(raw["message"])
        rtf = bytes.fromhex(raw["rtf_message"])
        fields = {"flags": flags, "to": to}
        if flags & 0x8:
            fields["auth"] = auth_payload(message.decode("ascii"))
            fields["rtf_raw"] = u16(rtf)
        else:
            fields["text"] = u16(message)
            if flags & 0x4000:
                fields["rtf_raw"] = rtf.decode("cp1251")
            elif flags & 0x80:
                fields.update(rich_text(rtf.decode("ascii")))
            elif rtf:
                raise S.AssertionFailed("rich text without flag 0x80")
        if "multichat_type" in raw:
            fields["multichat_type"] = raw["multichat_type"]
            fields["members"] = [bytes.fromhex(m).decode("cp1251") for m in raw.get("multichat_members", [])]
        self.decoded(session, S.MSG["VESK_CS_MESSAGE"], seq, fields)

        if fields.get("multichat_type") == 1 and to in MEMBER_LISTS:
            answer_member_list(self, session, to, seq)
            return
        status = None
        if fields.get("multichat_type") in (1, 3, 8):
            status = None if to.startswith("silent") else 0
        elif not flags & 0x4:
            text = fields.get("text", "")
            status = status_of(text) if text.startswith("status:") else None if text.startswith("silent") else 0
        if status is not None:
            self.reply(session, S.MSG["VESK_CS_MESSAGE_STATUS"], {"status": status}, seq)

    async def on_sms(self, session, body):
        seq = session.server.client_seq
        raw = S.decode_by_catalogue(S.MSG["VESK_CS_SMS"], body)
        fields = {"flags": raw["flags"], "phone": bytes.fromhex(raw["phone"]).decode("cp1251"),
                  "text": u16(bytes.fromhex(raw["message"]))}
        self.decoded(session, S.MSG["VESK_CS_SMS"], seq, fields)
        self.reply(session, S.MSG["VESK_CS_SMS_ACK"], {"status": 2 if fields["text"] == "fail" else 1}, seq)

    async def on_authorize(self, session, body):
        raw = S.decode_by_catalogue(S.MSG["VESK_CS_AUTHORIZE"], body)
        self.decoded(session, S.MSG["VESK_CS_AUTHORIZE"], session.server.client_seq,
                     {"contact": bytes.fromhex(raw["contact"]).decode("cp1251")})

    @staticmethod
    def contact_fields(raw):
        fields = {"flags": raw["flags"], "group_id": raw["group_id"],
                  "contact": bytes.fromhex(raw["contact"]).decode("cp1251"),
                  "name": u16(bytes.fromhex(raw["name"])), "phone": bytes.fromhex(raw["phone"]).decode("cp1251")}
        if fields["flags"] & 0x2 and (fields["contact"] or fields["phone"] or not fields["name"]):
            raise S.AssertionFailed("group record with id %r, phones %r, name %r"
                                    % (fields["contact"], fields["phone"], fields["name"]))
        if "actions" in raw:
            message = bytes.fromhex(raw["message"])
            fields["actions"] = raw["actions"]
            try:
                fields["auth"] = auth_payload(message.decode("ascii"))
            except (ValueError, UnicodeDecodeError, struct.error):
                fields["text"] = u16(message)
        return fields

    async def on_add_contact(self, session, body):
        seq = session.server.client_seq
        raw = S.decode_add_contact(body, session.server)
        fields = self.contact_fields(raw)
        fields["members"] = [bytes.fromhex(m).decode("cp1251") for m in raw.get("members", [])]
        if fields["flags"] & 0x80 and not fields["contact"] and not fields["members"]:
            raise S.AssertionFailed("conference created without members")
        self.decoded(session, S.MSG["VESK_CS_ADD_CONTACT"], seq, fields)
        self.added += 1
        status = 0
        if fields["contact"].startswith("exists"):
            status = 5
        elif fields["flags"] & 0x80 and fields["name"].startswith("refuse"):
            status = 4
        self.reply(session, S.MSG["VESK_CS_ADD_CONTACT_ACK"],
                   {"status": status, "contact_id": 70000 + self.added,
                    "multichat_id": b"77@chat.zorq.test" if fields["flags"] & 0x80 else b""}, seq)

    async def on_modify_contact(self, session, body):
        seq = session.server.client_seq
        raw = S.decode_by_catalogue(S.MSG["VESK_CS_MODIFY_CONTACT"], body)
        fields = self.contact_fields(raw)
        fields["id"] = raw["id"]
        self.decoded(session, S.MSG["VESK_CS_MODIFY_CONTACT"], seq, fields)
        refused = fields["name"].startswith("refuse") or "70000000000" in fields["phone"].split(",")
        self.reply(session, S.MSG["VESK_CS_MODIFY_CONTACT_ACK"],
                   {"status": 5 if refused else 0, "contact_id": 0, "multichat_id": b""}, seq)

    async def on_blog_status(self, session, body):
        seq = session.server.client_seq
        raw = S.decode_by_catalogue(S.MSG["VESK_CS_CHANGE_USER_BLOG_STATUS"], body)
        text = u16(bytes.fromhex(raw["text"]))
        answered = (raw["id_hi"] << 32) | raw["id_lo"]
        self.decoded(session, S.MSG["VESK_CS_CHANGE_USER_BLOG_STATUS"], seq,
                     {"flags": raw["flags"], "text": text, "originator": "%x" % answered})
        if text.startswith("silent"):
            return
        self.posts += 1
        body = (S.u32(1) + S.lps(session.server.args.login.encode("cp1251")) + S.u32(0x5000 + self.posts) + S.u32(0)
                + S.u32(1300000100) + S.lps(S.utf16(text)) + S.lps(b""))
        session.send(S.MSG["VESK_CS_USER_BLOG_STATUS"], body)

    async def on_wp_request(self, session, body):
        seq = session.server.client_seq
        raw = S.decode_wp_request(body, session.server)
        pairs = {}
        for code, value in raw["pairs"]:
            data = bytes.fromhex(value)
            pairs[str(code)] = u16(data) if code in (2, 3, 4) else data.decode("cp1251" if code < 2 else "ascii")
        self.decoded(session, S.MSG["VESK_CS_WP_REQUEST"], seq, {"pairs": pairs})
        anketa = S.MSG["VESK_CS_ANKETA_INFO"]

        user = pairs.get("0")
        login = "%s@%s" % (user, pairs.get("1", ""))
        server = session.server
        birthday = dict(given.split("=", 1) for given in server.args.birthday).get(login)
        sex = dict(given.split("=", 1) for given in server.args.sex).get(login)

        def answer(status, names, values):
            if birthday and len(values) == len(names):
                names, values = names + [b"Birthday"], values + [birthday.encode("ascii")]
            if sex and len(values) == len(names):
                names, values = names + [b"Sex"], values + [sex.encode("ascii")]
            self.reply(session, anketa, {"status": status, "fields_num": len(names), "max_rows": 20,
                                         "server_time": 1300000002, "fields": names, "values": values}, seq)

        if server.args.peer and login in server.logins:
            # A served account (--peer): its row tells the presence the
            # contact list gave it, online while it is logged in.
            peer = server.online.get(login)
            online = peer is not None and not peer.writer.is_closing()
            answer(1, [b"Username", b"Domain", b"Nickname", b"vesk_status", b"status_uri"],
                   [user.encode("cp1251"), pairs.get("1", "").encode("cp1251"), S.utf16(user),
                    b"1" if online else b"0", b""])
        elif user == "nobody":
            answer(0, [], [])
        elif user is not None and user.startswith("silent"):
            return
        elif user == "zero":
            self.reply(session, anketa, {"status": 1, "fields_num": 0, "max_rows": 20, "server_time": 1300000002,
                                         "fields": [], "values": [b"zero", b"zorq.test"]}, seq)
        elif user is None and pairs.get("3") == "long":
            answer(1, [b"Domain", b"Username", b"Nickname", b"FirstName", b"LastName"],
                   [b"zorq.test", b"kate", S.utf16("Катя"), S.utf16("Екатерина"), S.utf16("Константинопольская"),
                    b"zorq.test", b"max", S.utf16("Макс"), S.utf16("Максимилиан"), S.utf16("Александров-Петровский")])
        elif user is not None:
            names = [b"Username", b"Domain", b"Nickname", b"vesk_status", b"status_uri", b"FirstName"]
            if user == "twice":
                answer(1, names, [b"stranger", b"zorq.test", S.utf16("Чужой"), b"1", b"", b""])
            answer(1, names, [user.encode("cp1251"), pairs.get("1", "").encode("cp1251"), S.utf16(" Ник \x01"),
                              b"4", b" status_dnd ", S.utf16("  ")])
        else:
            answer(1, [b"Domain", b"Username", b"Nickname"],
                   [b"zorq.test", b"olga", S.utf16("Оля"), b"zorq.test", b"petr", S.utf16("Петя"), b"zorq.test"])

    def contact_list(self):
        def record(**given):
            values, _ = S.contact_values(**given)
            return S.encode_record(S.CONTACT_MASK, [values[n] for n in S.CONTACT_FIELDS])

        groups = [[0x01000002, S.utf16("Друзья")]]
        people = [
            record(group=0, address=b"ivan@zorq.test", nickname=S.utf16("Иван"), status=1, features=0x4810,
                   user_agent=b'client="zorqwin" version="9.0"'),
            record(group=0, address=b"anna@zorq.test", nickname=S.utf16("Анна"), status=1, features=0x40,
                   user_agent=b'client="macagent" version="2.5"'),
            record(flags=0x80, group=0, address=b"1234@chat.zorq.test", nickname=S.utf16("Беседа")),
            record(flags=0x80, group=0, address=b"silent@chat.zorq.test", nickname=S.utf16("Тишина")),
        ]
        return (S.u32(0) + S.u32(len(groups)) + S.lps(b"us") + S.lps(S.CONTACT_MASK.encode())
                + b"".join(S.encode_record("us", g) for g in groups) + b"".join(people))


def contacts_contact_list():
    def record(**given):
        values, _ = S.contact_values(**given)
        return S.encode_record(S.CONTACT_MASK, [values[n] for n in S.CONTACT_FIELDS])

    groups = [[0x01000002, S.utf16("Друзья")], [0x02000002, S.utf16("Работа")]]
    people = [
        record(group=0, address=b"ivan@zorq.test", nickname=S.utf16("Иван"), status=1, phones=b"79161234567",
               post_id_lo=0xABC, post_time=1300000000, post_text=S.utf16("Hello")),
        record(group=1, address=b"nadia@zorq.test", nickname=S.utf16("Надя"), status=1, server_flags=0x1),
        record(flags=0x10, group=0, address=b"igor@zorq.test", nickname=S.utf16("Игорь")),
        record(flags=0x80, group=0, address=b"1234@chat.zorq.test", nickname=S.utf16("Беседа")),
        record(flags=0x30, group=0, address=b"stranger@zorq.test", nickname=S.utf16("Незнакомец")),
        record(group=1, address=b"refuse@zorq.test", nickname=S.utf16("refuse"), status=1),
    ]
    return (S.u32(0) + S.u32(len(groups)) + S.lps(b"us") + S.lps(S.CONTACT_MASK.encode())
            + b"".join(S.encode_record("us", g) for g in groups) + b"".join(people))


def editing_contact_list():
    def record(**given):
        values, _ = S.contact_values(**given)
        return S.encode_record(S.CONTACT_MASK, [values[n] for n in S.CONTACT_FIELDS])

    groups = [[0x01000002, S.utf16("Друзья")], [0x02000002, S.utf16("New group")], [0x03000002, S.utf16("Работа")]]
    people = [
        record(group=0, address=b"ivan@zorq.test", nickname=S.utf16("Иван"), status=1),
        record(group=2, address=b"anna@zorq.test", nickname=S.utf16("Анна"), status=1),
        record(flags=0x80, group=0, address=b"1234@chat.zorq.test", nickname=S.utf16("Беседа")),
    ]
    return (S.u32(0) + S.u32(len(groups)) + S.lps(b"us") + S.lps(S.CONTACT_MASK.encode())
            + b"".join(S.encode_record("us", g) for g in groups) + b"".join(people))


# --- conference member lists ---

MEMBER_LISTS = {"5001@chat.zorq.test": [b"ivan@zorq.test", b"anna@zorq.test", b"olga@zorq.test"],
                "gone@chat.zorq.test": None}


def answer_member_list(outgoing, session, conference, seq):
    members = MEMBER_LISTS[conference]
    outgoing.reply(session, S.MSG["VESK_CS_MESSAGE_STATUS"], {"status": 0x8001 if members is None else 0}, seq)
    if members is None:
        return
    payload = S.u32(2) + S.lps(S.utf16(conference)) + S.counted(members)
    body = (S.u32(0) + S.u32(0x400004) + S.lps(conference.encode("cp1251")) + S.lps(S.utf16(" ")) + S.lps(b"")
            + S.lps(payload))
    session.log(event="member_list", conference=conference, members=[m.decode("cp1251") for m in members])
    session.send(S.MSG["VESK_CS_MESSAGE_ACK"], body)


def members_contact_list():
    def record(**given):
        values, _ = S.contact_values(**given)
        return S.encode_record(S.CONTACT_MASK, [values[n] for n in S.CONTACT_FIELDS])

    groups = [[0x01000002, S.utf16("Друзья")]]
    people = [
        record(group=0, address=b"ivan@zorq.test", nickname=S.utf16("Иван"), status=1),
        record(group=0, address=b"anna@zorq.test", nickname=S.utf16("Анна"), status=1),
        record(flags=0x80, group=0, address=b"5001@chat.zorq.test", nickname=S.utf16("Команда")),
        record(flags=0x80, group=0, address=b"5003@chat.zorq.test", nickname=S.utf16("Новая")),
        record(flags=0x80, group=0, address=b"gone@chat.zorq.test", nickname=S.utf16("Ушедшая")),
    ]
    return (S.u32(0) + S.u32(len(groups)) + S.lps(b"us") + S.lps(S.CONTACT_MASK.encode())
            + b"".join(S.encode_record("us", g) for g in groups) + b"".join(people))


def checked(handler):
    """A request that does not decode is logged as an "undecodable" event and
    not answered: the connection layer's suites send arbitrary bytes in these
    packets, the client's suites check that none of theirs is undecodable."""
    async def run(session, body):
        try:
            await handler(session, body)
        except (S.AssertionFailed, ValueError, UnicodeDecodeError, struct.error, zlib.error) as e:
            session.log(event="undecodable", handler=handler.__name__, message=str(e))
    return run


def install(server_module):
    """Registers the handlers and the contact list with the server module."""
    global S
    S = server_module
    outgoing = Outgoing()
    for name, handler in (("VESK_CS_MESSAGE", outgoing.on_message), ("VESK_CS_SMS", outgoing.on_sms),
                          ("VESK_CS_AUTHORIZE", outgoing.on_authorize),
                          ("VESK_CS_ADD_CONTACT", outgoing.on_add_contact),
                          ("VESK_CS_MODIFY_CONTACT", outgoing.on_modify_contact),
                          ("VESK_CS_WP_REQUEST", outgoing.on_wp_request),
                          ("VESK_CS_CHANGE_USER_BLOG_STATUS", outgoing.on_blog_status)):
        S.handles(S.MSG[name])(checked(handler))
    S.CONTACT_LISTS["outgoing"] = outgoing.contact_list()
    S.CONTACT_LISTS["editing"] = editing_contact_list()
    S.CONTACT_LISTS["contacts"] = contacts_contact_list()
    S.CONTACT_LISTS["members"] = members_contact_list()
