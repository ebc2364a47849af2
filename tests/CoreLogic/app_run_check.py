#!/usr/bin/env python3
"""Reads back what a headless run of the client left in its data and
settings folders (tests/CoreLogic/ApplicationManagerEndToEndTest.cpp),
independently of the client's own readers.

Usage: app_run_check.py DATA_ROOT DEFAULTS_PLIST [--message CONTACT TEXT]
       app_run_check.py --burst LOGIN_FOLDER SERVER_LOG CONTACT
The second form checks a run stopped during the test server's burst: every
"burst K" message stored for CONTACT (history or archive) had its receipt
(msg_id K) on the wire once, no receipt went out for one not stored, and at
least one was stored.
Prints what differs; exit status 1 then.
"""
import json
import os
import plistlib
import re
import struct
import sys

ARCHIVE_SEPARATOR = bytes([0xEE, 0xDD, 0xFF, 0xEE, 0xEE, 0xDD])
MESSAGE_RECV = 0x1011


def load(path):
    with open(path, "rb") as f:
        return plistlib.load(f)


def main(root, defaults_path, message=None):
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: %r instead of %r" % (what, got, want))

    defaults = load(defaults_path)
    uuid = defaults.get("UUID", "")
    if not re.fullmatch("[0-9A-F]{32}", uuid):
        problems.append("installation UUID %r" % uuid)
    main = defaults.get("ZorqMainAccountIdPrefKey", "")
    if not re.fullmatch("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", main):
        problems.append("main account id %r" % main)
    account = os.path.join(root, "Accounts", main)
    if not os.path.isdir(account):
        problems.append("no folder for the main account")
    expect("accountDataPath", defaults.get("accountDataPath"), account)
    if not defaults.get("ZorqLastQebMsgIdPrefKey", 0) > 0:
        problems.append("no last message id stored")

    user_path = os.path.join(account, "1_0", "user.plist")
    user = load(user_path)
    expect("stored login", (user.get("name"), user.get("domain"), user.get("rmPwd")), ("user", "zorq.test", True))
    with open(user_path, "rb") as f:
        if b"secret" in f.read():
            problems.append("the password is stored in the clear")
    if not os.path.isdir(os.path.join(account, "2_1")):
        problems.append("the second connection's folder is gone")
    other = load(os.path.join(root, "Accounts", "other-acc", "1_0", "user.plist"))
    expect("the other account", other.get("name"), "other")

    login = os.path.join(root, "user@zorq.test")
    contacts = [c.get("e") for c in load(os.path.join(login, "clist.plist")).get("contacts", [])]
    for wanted in ("ivan@zorq.test", "anna@zorq.test"):
        if wanted not in contacts:
            problems.append("%s not in the stored contact list %r" % (wanted, contacts))

    if message:
        contact, text = message
        path = os.path.join(login, contact + ".plist")
        history = load(path) if os.path.exists(path) else {}
        texts = [m.get("t") for m in (history.get("history", []) if isinstance(history, dict) else history)]
        if text not in texts:
            problems.append("message %r not in the history %r" % (text, texts))
        if not os.path.exists(os.path.join(login, "unread.bin")):
            problems.append("unread counters not written")

    for p in problems:
        print(p)
    return 1 if problems else 0


def archive_texts(path):
    """The "t" of each record: u32 LE length, binary plist, separator."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    texts, pos = [], 0
    while pos + 4 <= len(data):
        (length,) = struct.unpack_from("<I", data, pos)
        end = pos + 4 + length
        if data[end:end + 6] != ARCHIVE_SEPARATOR:
            break  # a torn last record
        texts.append(plistlib.loads(data[pos + 4:end]).get("t"))
        pos = end + 6
    return texts


def check_burst(folder, log_path, contact):
    with open(log_path, encoding="utf-8") as f:
        events = [json.loads(line) for line in f if line.strip()]
    receipts = {}
    for e in events:
        if e.get("event") == "packet" and e["type"] == MESSAGE_RECV:
            receipts[e["fields"]["msg_id"]] = receipts.get(e["fields"]["msg_id"], 0) + 1
    history_path = os.path.join(folder, contact + ".plist")
    history = load(history_path).get("history", []) if os.path.exists(history_path) else []
    stored = set()
    for text in [m.get("t") for m in history] + archive_texts(os.path.join(folder, contact + ".zorq")):
        match = re.fullmatch(r"burst (\d+)", text or "")
        if match:
            stored.add(int(match.group(1)))
    problems = []
    if not stored:
        problems.append("nothing of the burst stored")
    missing = sorted(k for k in stored if k not in receipts)
    if missing:
        problems.append("%d of %d stored messages without a receipt, first %r" % (len(missing), len(stored), missing[:10]))
    lost = sorted(k for k in receipts if k not in stored)
    if lost:
        problems.append("%d receipts for messages not stored, first %r" % (len(lost), lost[:10]))
    twice = sorted(k for k, n in receipts.items() if n > 1)
    if twice:
        problems.append("receipts sent more than once: %r" % twice[:10])
    print("stored %d, receipts %d" % (len(stored), len(receipts)))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--burst"]:
        sys.exit(check_burst(*args[1:]))
    msg = None
    if "--message" in args:
        i = args.index("--message")
        msg = (args[i + 1], args[i + 2])
        args = args[:i]
    sys.exit(main(*args, message=msg))
