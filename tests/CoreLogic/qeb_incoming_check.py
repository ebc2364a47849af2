#!/usr/bin/env python3
"""Checks what an account made of the test server's incoming scenario
(tests/servers/vesk_incoming.py): the receipts and offline deletions the
server logged, and the histories and "clist.plist" the account stored, read
with plistlib, against the expectations the server logged.

Usage: qeb_incoming_check.py SERVER_LOG LOGIN_FOLDER PHONE_CONTACT_ID ERROR_TEXT INVITATION_TEXT
(the last two in the client's interface language)
Prints what differs; exit status 1 then.
"""
import calendar
import json
import os
import plistlib
import sys

SYSTEM_LINE = 0x400044


def load_plist(path):
    try:
        with open(path, "rb") as f:
            return plistlib.load(f)
    except FileNotFoundError:
        return {}


def main(log_path, folder, phone_id, error_text, invitation_text):
    with open(log_path, encoding="utf-8") as f:
        events = [json.loads(line) for line in f if line.strip()]
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: %r instead of %r" % (what, got, want))

    def history(contact):
        return load_plist(os.path.join(folder, contact + ".plist")).get("history", [])

    clist = load_plist(os.path.join(folder, "clist.plist"))
    contacts = {c.get("e"): c for c in clist.get("contacts", []) + clist.get("tmpConferenceContacts", [])}
    live = [e for e in events if e.get("event") == "incoming_case"]
    offline = [e for e in events if e.get("event") == "offline_case"]
    packets = [e for e in events if e.get("event") == "packet"]

    # Receipts: each answered message once, in order, to its sender.
    receipts = [(p["fields"]["msg_id"], p["fields"]["from"]) for p in packets if p["type"] == 0x1011]
    expect("receipts", receipts, [(e["receipt"], e["sender"]) for e in live if e["receipt"] is not None])
    deletions = [p["fields"]["uidl"] for p in packets if p["type"] == 0x101E]
    expect("offline deletions", deletions, [e["uidl"] for e in offline])

    for e in live:
        if not e.get("stored"):
            continue
        contact, text = e["stored"]
        contact = phone_id if contact == "phone" else contact
        stored = [m for m in history(contact) if text is None or m.get("t") == text]
        if not stored:
            problems.append("no history entry %r for %s" % (text, contact))
            continue
        if e.get("rtf"):
            expect("rich text of %r" % text, stored[0].get("r", b"").hex(), e["rtf"])

    conference = [e for e in live if "kind" in e]
    if conference:
        team = conference[0]["stored"][0] if conference[0]["stored"] else None
        lines = [m for m in history(team) if m.get("g", 0) & SYSTEM_LINE == SYSTEM_LINE]
        expect("conference service lines", len(lines), 5)
        invitations = [m for m in history(team) if m.get("g", 0) & 0x8]
        expect("conference invitations", [m.get("t") for m in invitations], [invitation_text])
        expect("conference members at the end", contacts.get(team, {}).get("cm"), None)

    for e in offline:
        title = e["from"]
        if e["contact"]:
            want = error_text if e["text"] is None else e["text"]
            stored = [m for m in history(e["contact"]) if m.get("t") == want]
            if not stored:
                problems.append("offline message %r not stored for %s" % (want, e["contact"]))
            else:
                m = stored[0]
                expect("offline flags of %r" % want, m.get("g", 0) & 0x5, 0x5)
                expect("offline date of %r" % want, calendar.timegm(m["d"].timetuple()), e["date"])
                if e["rtf"]:
                    expect("offline rich text of %r" % want, m.get("r", b"").hex(), e["rtf"])
        if e["title"]:
            expect("conference title of " + title, contacts.get(title, {}).get("n"), e["title"])
        if e["members"]:
            expect("conference members of " + title, contacts.get(title, {}).get("cm"), e["members"])

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6]))
