#!/usr/bin/env python3
"""Reads the "clist.plist" an account stored after the test server's "login"
contact list (tests/servers/vesk_server.py) and checks its groups, special
groups and contacts, independently of the client's own reader.

Usage: qeb_clist_check.py CLIST_PLIST. Prints what differs; exit status 1 then.
"""
import plistlib
import sys

# Ordinary groups in their order (by the index byte of their flags): the group
# without a name is kept, its contacts have no other place.
GROUPS = [("2", "", 0), ("0", "Друзья", 0x01000002), ("1", "Работа", 0x02000002)]
# Special groups by id and type; the temporary one holds the entry added locally.
SPECIAL = {"65535": 1, "65536": 3, "65537": 2, "65538": 4}

# (address, group id, contact number, flags, server flags), in list order.
CONTACTS = [
    ("ivan@zorq.test", "1", "0000065535", 0, 0),
    ("anna@zorq.test", "2", "0000065536", 0, 0),     # the last group's number is kept
    ("petr@zorq.test", "0", "0000065537", 0, 0),     # one beyond it is not
    ("oleg@zorq.test", "0", "0000065538", 0, 0),     # nor is a special group's number
    ("phone:1", "65537", "0000065539", 0x100000, 0),
    ("1234@chat.zorq.test", "65538", "0000065540", 0x80, 0),
    ("олег@zorq.test", "0", "0000065541", 0, 1),     # waits for authorization in its own group
    ("gone@zorq.test", "0", "0000065543", 0x1, 0),   # removed, kept as such
    ("tmp@zorq.test", "65536", "-1", 0, 0x8000),     # added locally, not on the server
]
IGNORED = [("spam@zorq.test", "1", "0000065542", 0x10, 0)]


def row(contact):
    return (contact.get("e"), contact.get("d"), contact.get("c"), contact.get("f", 0), contact.get("s", 0))


def main(path):
    with open(path, "rb") as f:
        stored = plistlib.load(f)
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: %r instead of %r" % (what, got, want))

    groups = stored.get("groups", [])
    ordinary = [(g.get("id"), g.get("name"), g.get("status")) for g in groups if int(g.get("id", "0")) < 0xFFFF]
    expect("ordinary groups", ordinary, GROUPS)
    special = {g.get("id"): g.get("type") for g in groups if int(g.get("id", "0")) >= 0xFFFF}
    expect("special groups", special, SPECIAL)
    for g in groups:
        if not g.get("name") and g.get("id") in SPECIAL:
            problems.append("group %r without a name" % g.get("id"))

    expect("contacts", [row(c) for c in stored.get("contacts", [])], CONTACTS)
    expect("ignored contacts", [row(c) for c in stored.get("ignoredContacts", [])], IGNORED)
    nicknames = {c.get("e"): c.get("n") for c in stored.get("contacts", [])}
    expect("nickname of ivan", nicknames.get("ivan@zorq.test"), "Иван")
    expect("nickname of олег", nicknames.get("олег@zorq.test"), "Другой Олег")
    phones = {c.get("e"): c.get("p") for c in stored.get("contacts", [])}
    expect("phones of the phone contact", phones.get("phone:1"), ["79001112233"])
    expect("temporary conference members", [c.get("e") for c in stored.get("tmpConferenceContacts", [])],
           ["member@zorq.test"])

    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
