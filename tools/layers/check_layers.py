#!/usr/bin/env python3
"""Checks the layer order of the sources: a file includes headers of its own
layer and of the layers below it only, and the media layers stay on their own
base without Qt. The window layers take property notices typed: they neither
implement the untyped hook nor cast its value, and their event filters tell
the watched object by a kept pointer, not by a call. Each family of protocol
flags is defined in its home header only. Process-wide objects are reached
through a locator (::shared(), ::sharedInstance(), ::instance(), ..., or any
public static or free function without arguments that hands one out) only by
the files frozen in SHARED_USERS, and never by the windows. The event paths
(EVENT_PATHS) bring windows up through Desktop::ShowWindow alone, and they and
the list's rebuilds (KEYBOARD_PATHS) never move the keyboard. A QPointer's
target is deleted by its owner (QObjectOwner) alone. The engine's folders keep
to their floors (ENGINE_FLOORS). A log line takes a peer's text through
PeerText (LOG_CHECKED). A part of an account (ACCOUNT_PART) reaches neither
the account nor the application, and a part of the application
(APPLICATION_PART) neither the manager nor the windows, by type, by include or
by a call (PART_RULES).

With --build-dir it then builds the header self-compile target (every header
compiled alone), so that one run checks both; with --changed-since REF only
the headers changed since REF's merge base (committed or not) are compiled,
which keeps the normal test run short.

Exit status 0 when everything holds, 1 with one line per fault otherwise."""

import argparse
import os
import re
import subprocess
import sys

# Folder -> the layers its files may include. A file belongs to the layer of
# the longest folder that holds it; an included header likewise. The order,
# lowest first: Platform -> CoreLogic/DataModel (its System and GUI parts
# beside it) -> ImClient -> OscarClient/Connection -> CoreLogic/AvatarSubsystem
# -> CoreLogic -> OscarClient (the account driver) -> Classes/Desktop/* -> app.
# voip/ stands apart on voip/base and never includes the rest; its engine
# drives the H.264 codec of voip/h264.
_DATAMODEL = ["Platform", "CoreLogic/DataModel"]
_NETWORK = _DATAMODEL + ["ImClient", "OscarClient/Connection"]
_CORE = _NETWORK + ["CoreLogic/DataModel/System", "CoreLogic/DataModel/GUI", "CoreLogic/AvatarSubsystem",
                    "CoreLogic", "voip/base", "voip/h264", "voip/transport"]
_DESKTOP = _CORE + ["OscarClient"]

# The voice and video engine's own floors, lowest first: a folder includes its
# own headers and those of the floors below it, never a folder beside it on its
# floor or above it. Every folder of voip/engine stands on one floor (the
# render module apart, below). All of them stand on voip/base and voip/h264.
ENGINE_FLOORS = [
    ["system_wrappers", "wav", "common_video", "codecs", "audio_processing"],
    ["audio_device", "rtp_rtcp", "jitter", "video_capture", "video_processing"],
    ["voice", "video_coding"],
    ["voice_engine"],
    ["video_engine"],
]
_ENGINE = [f"voip/engine/{folder}" for floor in ENGINE_FLOORS for folder in floor]


def _engine_layers():
    layers, below = {}, []
    for floor in ENGINE_FLOORS:
        folders = [f"voip/engine/{folder}" for folder in floor]
        for folder in folders:
            layers[folder] = ["voip/base", "voip/h264"] + below + [folder]
        below = below + folders
    return layers

LAYERS = {
    "Platform": ["Platform"],
    "CoreLogic/DataModel": _DATAMODEL,
    "CoreLogic/DataModel/System": ["Platform", "CoreLogic/DataModel/System"],
    "CoreLogic/DataModel/GUI": _DATAMODEL + ["CoreLogic/DataModel/System", "CoreLogic/DataModel/GUI"],
    "ImClient": _DATAMODEL + ["ImClient"],
    "OscarClient/Connection": _NETWORK,
    "CoreLogic/AvatarSubsystem": _NETWORK + ["CoreLogic/AvatarSubsystem"],
    "CoreLogic": _CORE,
    # The call layer drives the voip library; only the delegate and the application reach it.
    "CoreLogic/Calls": _CORE + ["voip/core"] + _ENGINE + ["voip/signalling", "CoreLogic/Calls"],
    "OscarClient": _DESKTOP,
    "Classes/Desktop/ViewHelpers": _DESKTOP + ["Classes/Desktop/ViewHelpers"],
    "Classes/Desktop/Views": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views"],
    # The call windows stand on the voip library's call, renders and render view.
    "Classes/Desktop/Calls": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views", "voip/core",
                                         "voip/signalling", "voip/engine/video_render", "Classes/Desktop/Calls"],
    "Classes/Desktop/ViewControllers": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                   "Classes/Desktop/ViewControllers"],
    "Classes/Desktop/FileSharing": _DESKTOP + ["Classes/Desktop/Calls", "Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                               "Classes/Desktop/FileSharing"],
    "Classes/Desktop/ViewControllers/ChatMessages": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                                "Classes/Desktop/ViewControllers/ChatMessages"],
    "Classes/Desktop/ViewControllers/ChatDialog": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                              "Classes/Desktop/ViewControllers",
                                                              "Classes/Desktop/FileSharing",
                                                              "Classes/Desktop/ViewControllers/ChatMessages",
                                                              "Classes/Desktop/ViewControllers/ChatDialog"],
    "Classes/Desktop/ViewControllers/ChatArchive": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                               "Classes/Desktop/ViewControllers/ChatMessages",
                                                               "Classes/Desktop/ViewControllers/ChatArchive"],
    # The contact windows: the micro-post editor types in the chat dialog's text view;
    # a phone link switches the opened chat to SMS through its commands.
    "Classes/Desktop/ViewControllers/ContactInfo": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                               "Classes/Desktop/ViewControllers",
                                                               "Classes/Desktop/ViewControllers/ChatMessages",
                                                               "Classes/Desktop/ViewControllers/ChatDialog",
                                                               "Classes/Desktop/ViewControllers/ContactInfo"],
    # The application delegate puts the chat and contact windows together: the
    # dialog, its message list's services and the file-sharing manager sit below it.
    "Classes/Desktop/WindowControllers": _DESKTOP + ["Classes/Desktop/Calls", "Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                     "Classes/Desktop/ViewControllers",
                                                     "Classes/Desktop/ViewControllers/ChatMessages",
                                                     "Classes/Desktop/FileSharing",
                                                     "Classes/Desktop/ViewControllers/ChatDialog",
                                                     "Classes/Desktop/ViewControllers/ContactInfo",
                                                     "Classes/Desktop/ViewControllers/ChatArchive",
                                                     "Classes/Desktop/WindowControllers", "CoreLogic/Calls"],
    "app": _DESKTOP + ["Classes/Desktop/Calls", "Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                       "Classes/Desktop/ViewControllers",
                       "Classes/Desktop/WindowControllers", "Classes/Desktop/ViewControllers/ChatMessages",
                       "Classes/Desktop/FileSharing", "Classes/Desktop/ViewControllers/ChatDialog", "CoreLogic/Calls",
                       "app"],
    "voip/base": ["voip/base"],
    "voip/h264": ["voip/base", "voip/h264"],
    "voip/transport": ["voip/base", "voip/transport"],
    **_engine_layers(),
    # The voip library's core drives both engines; it reaches the render
    # module only through the module's abstract interface.
    "voip/core": ["voip/base", "voip/transport"] + _ENGINE + ["voip/engine/video_render", "voip/core"],
    # A call's signalling, call object and session, over the voip object,
    # its engine wrappers and the transport.
    "voip/signalling": ["voip/base", "voip/h264", "voip/transport"] + _ENGINE + ["voip/core", "voip/signalling"],
    # The render module draws with Qt's OpenGL widgets; the engine never
    # includes it, so the rest of the engine stays without Qt.
    "voip/engine/video_render": ["voip/base"] + _ENGINE + ["voip/engine/video_render"],
}

# Where sources are looked for; every source file found must sit in a layer.
ROOTS = ["Platform", "CoreLogic", "ImClient", "OscarClient", "Classes", "app", "voip"]
# Layers that may not use Qt (system headers matched by this pattern).
QT_FREE = ["voip/"]
# Folders inside those that may use Qt after all.
QT_ALLOWED = ["voip/engine/video_render/"]
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)|^Qt")

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# The window layers hear the store and the accounts through the typed calls of
# CoreLogic/PropertyNoticeAdaptor.h, which alone reads a notice's value.
WINDOW_LAYERS = ("Classes/", "app/")
NOTICE_RULES = [
    (re.compile(r"static_cast\s*<\s*const\s[^<>;]*\*\s*>\s*\(\s*value\s*\)"),
     "casts a notice value; take the typed call of PropertyNoticeAdaptor"),
    (re.compile(r"\bonPropertyChanged\s*\(\s*void\s*\*"),
     "implements the untyped property hook; derive from PropertyNoticeAdaptor"),
]

# An event filter also sees the watched object's last events while it is being
# destroyed: a call made there to tell which object an event is for (a scroll
# area's viewport(), a view's window()) may reach an object half torn down.
# `watched` is compared with pointers kept when the filter was installed.
FILTER_HEAD = re.compile(r"\beventFilter\s*\(\s*QObject\s*\*\s*(\w+)\s*,[^)]*\)\s*(?:const\s*)?(?:override\s*)?\{")
CALL_THROUGH_POINTER = re.compile(r"->\s*\w+\s*\(")


def operand(text, start, step):
    """The operand of a comparison from `start` on, read forwards (step 1) or
    backwards (-1) to the first &&, ||, ;, ? or comma, or unmatched bracket."""
    depth, i, out = 0, start, []
    opening, closing = ("(", ")") if step > 0 else (")", "(")
    while 0 <= i < len(text):
        ch = text[i]
        pair = text[i:i + 2] if step > 0 else text[i - 1:i + 1]
        if depth == 0 and (pair in ("&&", "||") or ch in ";?,{}"):
            break
        if ch == opening:
            depth += 1
        elif ch == closing:
            if depth == 0:
                break
            depth -= 1
        out.append(ch)
        i += step
    return "".join(out if step > 0 else reversed(out))


def filter_faults(path, text):
    faults = []
    for head in FILTER_HEAD.finditer(text):
        watched = head.group(1)
        start, end = head.end(), body_end(text, head.end())
        body = text[start:end]
        for cmp in re.finditer(r"[!=]=", body):
            left = operand(body, cmp.start() - 1, -1).strip()
            right = operand(body, cmp.end(), 1).strip()
            other = right if left == watched else left if right == watched else None
            if other is not None and CALL_THROUGH_POINTER.search(other):
                line = text.count("\n", 0, start + cmp.start()) + 1
                faults.append(f"{path}:{line}: an event filter compares {watched} with a call through a pointer "
                              f"({other}), which may reach an object being destroyed; compare with a pointer kept "
                              "when the filter was installed")
    return faults


# A window the user put away (closed, hid, minimized) stays away until the
# user asks for it: every path that brings a window up because of an event (a
# message, a call, a notice, a reminder, signing in, a reconnect) does it
# through Desktop::ShowWindow (Classes/Desktop/Views/WindowShowing.h), which
# applies that rule by the cause it is given. These files hold those paths;
# none of them shows, raises, activates or restores a window by itself. The
# functions listed beside a file run on the user's own request alone (a
# preference changed) and may.
EVENT_PATHS = {
    "Classes/Desktop/Calls/IncomingCallWindow.cpp": (),
    # A chat added applies the cause it is given; the Window menu's command.
    "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.cpp": (
        "standaloneModeChanged", "confirmDialogClose", "addUserChat", "showAndActivateDialodWindows"),
    # The sheet takes the keyboard only on the window the user is in; a
    # clicked notice.
    "Classes/Desktop/WindowControllers/AccountEvents.cpp": ("showErrorSheetForWindow", "openChatForContact",
                                                            "activateApplication"),
    # The user-asked opens themselves; the login window apart from a refusal.
    "Classes/Desktop/WindowControllers/AccountWindows.cpp": (
        "addAndShowWindowControllerForAccount", "openAccountWindow", "mainAccountWindow",
        "openCustomStatusWindowForAccount", "openSettingsWindow", "openLoginDialogForAccount"),
    "Classes/Desktop/WindowControllers/ApplicationHosts.cpp": ("showAndActivateWindow",),
    "Classes/Desktop/WindowControllers/ChatManagerWindowControllerBase.cpp": (),
    # A chat opened applies the cause it is given; the archive, a file sent,
    # a call placed or answered, the chat in front of the unread ones on the
    # user's request.
    "Classes/Desktop/WindowControllers/ChatWindows.cpp": ("install", "openChatForContact",
                                                          "openChatFullArchiveForContact",
                                                          "openChatsForAllUnreadMessages", "openChatDialog"),
    # The windows the menus, the profile and the reminder's buttons open.
    "Classes/Desktop/WindowControllers/ContactWindows.cpp": (
        "showAndActivateWindow", "openSearchContactParamsWindowForAccount",
        "openContactAdditionWindowControllerForAccountConnection", "openContactInfoWindowForAccountConnection",
        "openVisibilityListWindow", "openNewConferenceWindowForAccountConnection",
        "openCongratulationWindowForContact"),
    "Classes/Desktop/WindowControllers/DesktopApplicationManager.cpp": (),
    "Classes/Desktop/WindowControllers/DesktopCalls.cpp": (),
    "Classes/Desktop/WindowControllers/DesktopNotificationsController.cpp": (),
    # The program started, started again, or switched to another account by the user.
    "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.cpp": (
        "applicationDidFinishLaunching", "applicationShouldHandleReopen", "afterMainAccountChange"),
    "Classes/Desktop/WindowControllers/MainWindowLayout.cpp": ("showAndActivateWindow", "activateAllWindows"),
    "Classes/Desktop/WindowControllers/MessageEventsHandler.cpp": (),
    "Classes/Desktop/WindowControllers/SystemEventsHandler.cpp": (),
    "Classes/Desktop/WindowControllers/TrayItem.cpp": ("showApplication",),
    "Classes/Desktop/WindowControllers/UpdateChecks.cpp": ("checkForUpdatesAction",),
}
# What brings a window up: the calls without arguments (a dialog's open and
# exec among them), a change of its state (restoring it), making it visible.
WINDOW_SHOW_CALL = re.compile(
    r"(?:\.|->|\bQWidget::)\s*(?:(show|raise|activateWindow|showNormal|showMaximized|showFullScreen|open|exec)\s*\(\s*\)"
    r"|(setWindowState)\s*\(|(setVisible)\s*\(\s*true\b)"
    r"|\bQApplication::(setActiveWindow)\s*\("
    # The application's own ways of bringing up a window as the user asked,
    # and that cause handed on.
    r"|\b(showAndActivateWindow|addAndShowWindowControllerForAccount|openAccountWindow)\s*\("
    r"|\bShowCause::(UserAsked)\b")


# Nothing the user did not do moves the keyboard from the field the user
# types in, inside a window as well as between windows: the event paths, and
# the contact list's rebuilds that messages, list changes and reconnects run,
# neither give a control the focus nor take it away, nor end an edit in
# progress. The functions listed beside a file run on the user's own keys or
# clicks, or give the keyboard only where nobody holds it.
KEYBOARD_PATHS = dict.fromkeys(EVENT_PATHS, ())
KEYBOARD_PATHS.update({
    # Bringing the window forward (asked for), and the list slid in over the
    # signed-out panel that held the keyboard; a window an event opens holds
    # its own focus, so that Space and Enter press nothing in it.
    "Classes/Desktop/WindowControllers/MainWindowLayout.cpp": ("giveKeyboardToFront", "showWindowForEvent"),
    # The filter's and the list's own keys, Find.
    "Classes/Desktop/ViewControllers/ContactListViewController.cpp": ("activateSearchField", "sendKeyToOutline",
                                                                      "eventFilter"),
    "Classes/Desktop/ViewControllers/IndependentContactListViewController.cpp": ("exchangeFinished",
                                                                                 "searchContactAction"),
})
KEYBOARD_CALL = re.compile(r"(?:\.|->|\bQWidget::)\s*(setFocus|clearFocus|finishEditing)\s*\(")


def function_spans(text, names):
    """The functions named, their heads and bodies, as (start, end) offsets."""
    spans = []
    for name in names:
        # Defined out of its class, or inside it (a type before the name at
        # the line's start, so that no call in a condition counts).
        for head in re.finditer(r"(?:::|^[ \t]+(?:virtual\s+)?[\w:<>*& ]*[\w>*&]\s+)" + re.escape(name)
                                + r"\s*\([^;{]*\)\s*(?:const\s*)?(?:override\s*|final\s*)*\{", text, re.M):
            # From the name on: a definition names itself, which is no call.
            spans.append((head.start(), body_end(text, head.end())))
    return spans


def call_faults(path, text, allowed, pattern, why):
    """The calls of `pattern` in the file outside the functions `allowed`
    and outside comments, each a fault "<call>() on an event path; <why>"."""
    spans = function_spans(text, allowed)
    faults = []
    for m in pattern.finditer(text):
        line_start = text.rfind("\n", 0, m.start()) + 1
        if "//" in text[line_start:m.start()] or any(a <= m.start() < b for a, b in spans):
            continue
        call = next(g for g in m.groups() if g)
        line = text.count("\n", 0, m.start()) + 1
        faults.append(f"{path}:{line}: {call}() on an event path; {why}")
    return faults


def showing_faults(path, text, asked):
    """Direct window showing in an event path's file, outside the functions
    in `asked`."""
    return call_faults(path, text, asked, WINDOW_SHOW_CALL,
                       "bring windows up through Desktop::ShowWindow (Classes/Desktop/Views/WindowShowing.h) with the "
                       "cause, so that a window the user put away stays away")


def keyboard_faults(path, text, allowed):
    """The keyboard moved in a file of the paths that run on events, outside
    the functions in `allowed`."""
    return call_faults(path, text, allowed, KEYBOARD_CALL,
                       "what the user did not do leaves the keyboard (and an edit in progress) where the user types")


# The parts of an account (CoreLogic/Account<Part>.h/.cpp, the account's own
# files AccountConnection*.h/.cpp apart) are handed what they use by the
# account that makes them: none reaches the account or the application. So are
# the parts of the application (CoreLogic/Application<Part>.h/.cpp, the
# manager's own files ApplicationManager*.h/.cpp and the shell apart), handed
# what they use by the manager: none reaches the manager or the windows. Each
# row of PART_RULES names the roots its parts may not reach; read from the
# tree, so that a new one counts without a line here: their base classes (the
# object could be handed as one), the classes derived from them, the aliases
# of any of these (using, typedef, #define, a smart pointer or reference
# wrapper of one), the headers that declare one or bring one in, and the
# functions that hand one out (a locator, a client's accountConnection(), an
# account's appManager()). A part names none of those types, includes none of
# those headers and calls none of those functions.
ACCOUNT_PART = re.compile(r"^CoreLogic/Account(?!Connection)[A-Z]\w*\.(?:h|cpp)$")
ACCOUNT_REACH_ROOTS = {"AccountConnection": "the account",
                       "ApplicationManagerInterface": "the application interface, which lists every account"}
APPLICATION_PART = re.compile(r"^CoreLogic/Application(?!Manager|Shell)[A-Z]\w*\.(?:h|cpp)$")
# The windows are the shell the core asks of them, and every class the window
# layers define (WINDOW_ROOT stands for those; as they stand, by name: what
# they derive from and their accessors are the core's own too).
WINDOW_ROOT = "the windows"
APPLICATION_REACH_ROOTS = {"ApplicationManagerInterface": "the application manager's interface",
                           "ApplicationShell": "the shell of the windows",
                           WINDOW_ROOT: "a class of the windows"}
# (what the part is of, the files that are one, the roots it may not reach,
# whether the roots' base classes count). The manager's base is the clients'
# listener, which every account is as well, and the application's parts are
# handed accounts.
PART_RULES = [("the account", ACCOUNT_PART, ACCOUNT_REACH_ROOTS, True),
              ("the application", APPLICATION_PART, APPLICATION_REACH_ROOTS, False)]
# What an alias may wrap the type in and still hand out the object itself.
ALIAS_WRAPPERS = re.compile(r"\b(?:const|volatile|std|shared_ptr|unique_ptr|weak_ptr|reference_wrapper|not_null"
                            r"|QPointer|QSharedPointer|QWeakPointer)\b|[*&<>:\s]")
ALIAS_DECLARATION = re.compile(r"\busing\s+(\w+)\s*=\s*([^;]+);|\btypedef\s+([^;]+?)\b(\w+)\s*;"
                               r"|^\s*#\s*define\s+(\w+)\s+([\w:]+)\s*$", re.M)


def class_bases(texts):
    """Class name -> its base classes' names, and class name -> the files that
    define it, over the tree's texts (path -> text)."""
    bases, homes = {}, {}
    for path, text in texts.items():
        for m in CLASS_HEAD.finditer(text):
            name = m.group(1).split("::")[-1]
            found = [re.sub(r"<.*", "", b.split()[-1]).split("::")[-1] for b in (m.group(2) or "").split(",")
                     if b.split()]
            bases.setdefault(name, set()).update(found)
            homes.setdefault(name, set()).add(path)
    return bases, homes


def part_reach(texts, roots, with_bases=True):
    """What reaches the `roots` (name -> what it is) in the tree `texts` (path
    -> text): (types: name -> what it is, headers: path -> the type it declares
    or brings in, accessors: function name -> the type it hands out)."""
    bases, homes = class_bases(texts)
    roots = dict(roots)
    windows = roots.pop(WINDOW_ROOT, None)
    types = dict(roots)
    # Up from the roots: what a root object may be handed as.
    todo = list(roots) if with_bases else []
    while todo:
        name = todo.pop()
        for base in bases.get(name, ()):
            if base not in types:
                types[base] = f"a base class of {name}"
                todo.append(base)
    # Down from the roots: an account or an application of another class.
    grown = True
    while grown:
        grown = False
        for name, own in bases.items():
            root = next((b for b in own if b in types and b in roots or
                         b in types and types[b].startswith("a class derived")), None)
            if name not in types and root is not None:
                types[name] = f"a class derived from {root}"
                grown = True
    headers = {}
    for name in types:
        for path in homes.get(name, ()):
            if path.endswith((".h", ".hpp")):
                headers.setdefault(path, name)
    # Aliases, also of aliases.
    grown = True
    while grown:
        grown = False
        for path, text in texts.items():
            for m in ALIAS_DECLARATION.finditer(text):
                alias = m.group(1) or m.group(4) or m.group(5)
                target = ALIAS_WRAPPERS.sub("", m.group(2) or m.group(3) or m.group(6))
                if target in types and alias not in types and alias != target:
                    types[alias] = f"an alias of {target}"
                    grown = True
                    if path.endswith((".h", ".hpp")):
                        headers.setdefault(path, alias)
    # The headers that bring one of those in.
    grown = True
    while grown:
        grown = False
        for path, text in texts.items():
            if path in headers or not path.endswith((".h", ".hpp")):
                continue
            for line in text.splitlines():
                m = INCLUDE.match(line)
                included = m and (m.group(2) if m.group(2) in texts else
                                  os.path.normpath(os.path.join(os.path.dirname(path), m.group(2))).replace(os.sep, "/"))
                if included in headers:
                    headers[path] = headers[included]
                    grown = True
                    break
    # The functions that hand one out, by pointer or reference.
    returning = re.compile(r"\b(" + "|".join(map(re.escape, sorted(types))) + r")\s*[*&]\s*(\w+)\s*\(")
    accessors = {}
    for path, text in texts.items():
        if path.endswith((".h", ".hpp")):
            for m in returning.finditer(text):
                if m.group(2) != "operator":
                    accessors.setdefault(m.group(2), m.group(1))
    if windows:
        for name, paths in homes.items():
            if all(p.startswith(WINDOW_LAYERS) for p in paths):
                types.setdefault(name, windows)
    return types, headers, accessors


def part_faults(path, text, reaches):
    """The faults of `path` for each row of PART_RULES whose parts it is one
    of; `reaches` holds part_reach for each row."""
    faults = []
    for (whose, pattern, _, _), reach in zip(PART_RULES, reaches):
        if pattern.match(path):
            faults.extend(part_reach_faults(path, text, whose, reach))
    return faults


def part_reach_faults(path, text, whose, reach):
    types, headers, accessors = reach
    named = re.compile(r"\b(" + "|".join(map(re.escape, sorted(types))) + r")\b")
    # Qt's own application object (QCoreApplication::instance()) is no application of ours.
    called = re.compile(r"(?<![\w~])(?<!Application::)(" + "|".join(map(re.escape, sorted(accessors))) + r")\s*\(") \
        if accessors else None
    why = "hand it what it uses through its constructor"
    faults = []
    for number, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            included = m.group(2)
            if included not in headers:
                included = os.path.normpath(os.path.join(os.path.dirname(path), included)).replace(os.sep, "/")
            if included in headers:
                kind = types[headers[included]]
                faults.append(f'{path}:{number}: a part of {whose} includes "{m.group(2)}", which brings in '
                              f"{headers[included]} ({kind}); {why}")
            continue
        code = line.split("//")[0]
        for m in named.finditer(code):
            faults.append(f"{path}:{number}: a part of {whose} names {m.group(1)} ({types[m.group(1)]}); {why}")
        for m in called.finditer(code) if called else ():
            faults.append(f"{path}:{number}: a part of {whose} calls {m.group(1)}(), which hands out "
                          f"{accessors[m.group(1)]}; {why}")
    return faults


# A log line carries what a peer sets (an address, a screen name, a nickname,
# a title, a file name, a status text, signalling) only through PeerText
# (Platform/LogText.h, the call layer's EscapedForLog and
# ShortenedForLog are its names there), which bounds it and shows the
# characters that could break or forge a line escaped. In the protocol
# clients, the accounts, the call layer and the executable, the arguments of a
# log call may not name such a text (its accessors, its decoders, the names
# the code gives it) outside one of those; its length may be named.
LOG_CHECKED = ("CoreLogic/", "ImClient/", "OscarClient/", "app/")
LOG_CALL = re.compile(r"(?<![\w.>])(?:WriteToLog|writeDiagnostic|logLine|logHook|HeadlessApplicationDelegate::log"
                      r"|presenceLines\(\)\.write|qInfo|qWarning|qCritical|qDebug)\s*\(")
PEER_TEXT_WRAP = re.compile(r"\b(?:PeerText|EscapedForLog|ShortenedForLog)\s*\(")
PEER_TEXT = re.compile(
    r"\b(?:getId|email|nickname|getDisplayName|statusTitle|statusDescription|statusUri|userAgent|blogText"
    r"|musicTrack|buddyUID|conferenceOwner|conferenceMembers|screenName)\s*\(\)"
    r"|\b(?:text1251|decodeW|callPeer|QebText::decode|OscarText::decode)\s*\("
    r"|(?:(?<![\w.])(?:whose|from|peer|_peer|caller|sender|recipientId|contactId|memberId|senderId|fileName)"
    r"|[.>](?:from|screenName|to_from|peer|multichat_\w+))\b(?!\s*(?:\.|->)\s*(?:length|size)\s*\(\))")
STRING_LITERAL = re.compile(r'"(?:[^"\\\n]|\\.)*"')


def call_arguments(text, start):
    """The text of the call's arguments from just past its "(" at `start`,
    string literals blanked; the index past its closing parenthesis."""
    depth, i = 1, start
    while i < len(text) and depth:
        if text[i] == '"':
            m = STRING_LITERAL.match(text, i)
            i = m.end() if m else i + 1
            continue
        depth += {"(": 1, ")": -1}.get(text[i], 0)
        i += 1
    return STRING_LITERAL.sub('""', text[start:i - 1]), i


def without_wrapped(args):
    """The arguments without what goes through PeerText and its names."""
    while (m := PEER_TEXT_WRAP.search(args)):
        inner, end = call_arguments(args, m.end())
        args = args[:m.start()] + args[end:]
    return args


def log_text_faults(path, text):
    if not path.startswith(LOG_CHECKED) or path.endswith("/LogText.cpp"):
        return []
    faults = []
    for m in LOG_CALL.finditer(text):
        line_start = text.rfind("\n", 0, m.start()) + 1
        if "//" in text[line_start:m.start()]:
            continue
        args, _ = call_arguments(text, m.end())
        named = PEER_TEXT.search(without_wrapped(args))
        if named:
            line = text.count("\n", 0, m.start()) + 1
            faults.append(f"{path}:{line}: a log line takes {named.group(0).strip('.>(')} as it came; pass a peer's "
                          "text through PeerText (Platform/LogText.h)")
    return faults


# Flag families and the one header that defines them.
FLAG_HOMES = [
    (re.compile(r"\bk(MessageFlag)\w*\s*=(?!=)"), "CoreLogic/DataModel/MessageFlags.h"),
    # A field named kFeatures (the type that carries the flags) is no flag.
    (re.compile(r"\bk(ContactFlag|ServerFlag|Feature(?!s\b))\w*\s*=(?!=)"), "CoreLogic/DataModel/AgentContact.h"),
    (re.compile(r"#\s*define\s+k(MessageFlag|ContactFlag|ServerFlag|Feature)\w*"), None),
]


# Process-wide objects reached through a locator: X::shared(), and every
# other form of it, X::sharedInstance(), X::sharedManager() and the like,
# X::instance() (Qt's own application object, QCoreApplication::instance(),
# is no service of ours), the free functions SharedX() (the application
# manager's, SharedApplicationManager()), and any other function without
# arguments that hands one out (ACCESSOR_DECLARATION below). A window is
# given what it uses when it is made (the contexts of
# Classes/Desktop/ViewControllers and the services each window family takes,
# the call windows their session and Desktop::CallWindowContext), so the
# windows and views of SHARED_NEVER reach no locator. Elsewhere only the files
# of SHARED_USERS do, each at most as often as listed: the application object
# (the delegate's parts, which register the shell and the contact menus'
# answers for what is no window, and hand the windows the call session, the
# call windows' context and the file-sharing manager), the views and view
# helpers below the windows, the core and call layers, and the voice and
# video engine. The process-wide services they reach are the preferences
# store, the application shell, the chat page's markup processor, the call
# session, the file-sharing manager, the call-statistics helper, the
# incoming-call helper, what the records and the contact list's tree ask of
# the core (Zorq::dataModelServices(), contactTreeServices()) and the camera
# factory (VideoCaptureFactory::Current()). The list only shrinks: a file
# that calls less than listed is a fault too, so that its number comes down
# (or its line goes) with the change that did it.
SHARED_CALL = re.compile(r"\b(?!Q[A-Z])\w+(?:::\w+)*::(?:shared\w*|instance)\(\)|(?<![\w:])Shared[A-Z]\w*\(\)")
# "Type& Type::shared()", "Type* Type::instance()" or "Type& SharedType();"
# defines or declares the accessor; that is no call.
SHARED_DEFINITION = re.compile(
    r"[&*]\s*\w+(?:::\w+)*::(?:shared\w*|instance)\(\)\s*(?:const\s*)?(?:\{.*)?$"
    r"|\w\s*[&*]\s*Shared[A-Z]\w*\(\)\s*(?:\{.*|;)?$")
SHARED_NEVER = ("Classes/Desktop/ViewControllers/", "Classes/Desktop/Calls/")
SHARED_USERS = {
    "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.cpp": 1,
    "Classes/Desktop/FileSharing/FileSharingManager.cpp": 1,
    "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.cpp": 4,
    "Classes/Desktop/ViewHelpers/ChatTextMarkup.cpp": 4,
    "Classes/Desktop/Views/ContactAvatarHolder.cpp": 1,
    "Classes/Desktop/Views/ContactListCell.cpp": 1,
    "Classes/Desktop/Views/DesktopShell.cpp": 2,
    "Classes/Desktop/Views/OnlineStatusButtonManager.cpp": 2,
    "Classes/Desktop/Views/TableCells.cpp": 1,
    "Classes/Desktop/WindowControllers/AccountWindows.cpp": 1,
    "Classes/Desktop/WindowControllers/ChatWindows.cpp": 3,
    "Classes/Desktop/WindowControllers/ContactWindows.cpp": 1,
    "Classes/Desktop/WindowControllers/DesktopApplicationManager.cpp": 1,
    "Classes/Desktop/WindowControllers/DesktopCalls.cpp": 2,
    "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.cpp": 2,
    "Classes/Desktop/WindowControllers/MainWindowLayout.cpp": 1,
    "Classes/Desktop/WindowControllers/Statuses/OnlineStatusToolbarViewController.cpp": 3,
    "Classes/Desktop/WindowControllers/Statuses/StatusBarItemController.cpp": 2,
    "Classes/Desktop/WindowControllers/Statuses/StatusesListViewController.cpp": 1,
    "CoreLogic/AccountConnection.cpp": 2,
    "CoreLogic/AgentDataHolder.cpp": 2,
    "CoreLogic/ApplicationManager.cpp": 3,
    "CoreLogic/ApplicationManagerConnecting.cpp": 2,
    "CoreLogic/ApplicationManagerOperations.cpp": 1,
    "CoreLogic/Calls/CallLayer.cpp": 4,
    "CoreLogic/Calls/VOIPCallStat.cpp": 1,
    "CoreLogic/DataModel/AgentContactInfo.cpp": 1,
    "CoreLogic/DataModel/ContactFields.cpp": 2,
    "CoreLogic/DataModel/GUI/ContactOutlineItemModel.cpp": 1,
    "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.cpp": 4,
    "CoreLogic/DataModel/Logger.cpp": 1,
    "CoreLogic/HeadlessApplicationDelegate.cpp": 3,
    "CoreLogic/NeighbourServices.cpp": 1,
    "CoreLogic/QebCommunicationManager.cpp": 3,
    "CoreLogic/QebCommunicationManagerAcks.cpp": 4,
    "CoreLogic/QebCommunicationManagerContactList.cpp": 1,
    "CoreLogic/QebCommunicationManagerOutgoing.cpp": 1,
    "CoreLogic/QebIncomingMessages.cpp": 1,
    "OscarClient/OscarCommunicationManager.cpp": 1,
    "app/HeadlessApplicationManager.cpp": 5,
    "app/HeadlessCallHooks.cpp": 2,
    "app/main.cpp": 2,
    "voip/engine/video_engine/VideoEngineImpl.cpp": 1,
}


# A locator under another name: a function without arguments declared in a
# header, a class's public static or a free function, that hands out an
# object by a pointer or reference it may change (what the call windows once
# reached, ContactAvatarHolder::avatarManager() and CallSounds::current(), or
# Zorq::dataModelServices()). With no argument to pick it and no object to
# ask, what it hands out is one for the whole process, so its calls count as
# locator calls above. A const one hands out a value to read (settings, a
# table). Set aside: a factory, whose body makes what it returns (`new`), and
# the objects of NOT_SERVICES.
ACCESSOR_DECLARATION = re.compile(
    r"^[ \t]*((?:(?:static|inline|constexpr|extern)\s+)*)(?!return\b|else\b)([A-Za-z_][\w:]*(?:<[\w:,\s*&<>]*>)?)"
    r"\s*([&*])\s*([A-Za-z_]\w*)\(\)\s*(?:noexcept\s*)?([;{])", re.M)
ACCESS_SPECIFIER = re.compile(r"\b(public|protected|private)\s*:(?!:)")
# What such a function hands out that is no service of the application: the
# platform's own objects, which Platform/ stands in for as Qt's application
# object is its own (the notification centre, the bundle's resources, the
# user defaults' file), and the clocks, which tell the time and which checks
# set.
NOT_SERVICES = {
    "Bundle::mainBundle", "NotificationCenter::defaultCenter", "UserDefaults::standard",
    "CoreClock::current", "Clock::System", "RtpRtcpClock::System",
}


def _access_at(text, start, position, default):
    """The access of the class body opening at `start` in force at `position`."""
    access, depth = default, 0
    body = text[start:position]
    last = 0
    for m in ACCESS_SPECIFIER.finditer(body):
        depth += body.count("{", last, m.start()) - body.count("}", last, m.start())
        last = m.start()
        if depth == 0:
            access = m.group(1)
    return access


def _makes_new(texts, name, inline_body):
    """Whether the accessor's body, in its class or out of it, makes what it returns."""
    bodies = [inline_body] if inline_body is not None else []
    head = re.compile(r"[&*]\s*(?:\w+::)*" + re.escape(name) + r"\(\)\s*(?:noexcept\s*)?\{")
    for text in texts.values():
        for m in head.finditer(text):
            bodies.append(text[m.end():body_end(text, m.end())])
    return any(re.search(r"\bnew\b", body) for body in bodies)


def accessors(texts):
    """The locators under other names the headers of `texts` (path -> text)
    declare: member accessors as "Class::name", free ones as "name"."""
    found = set()
    for path, text in texts.items():
        if not path.endswith((".h", ".hpp")):
            continue
        spans = []  # (body start, body end, class name, a struct)
        for m in CLASS_HEAD.finditer(text):
            spans.append((m.end(), body_end(text, m.end()), m.group(1).split("::")[-1],
                          m.group(0).lstrip().startswith("struct")))
        for m in ACCESSOR_DECLARATION.finditer(text):
            keywords, name = m.group(1), m.group(4)
            if SHARED_CALL.search(f"X::{name}()") or SHARED_CALL.search(f" {name}()"):
                continue  # counted as a locator already
            inside = [s for s in spans if s[0] <= m.start() < s[1]]
            if inside:
                start, _, owner, struct = max(inside)
                if "static" not in keywords or \
                        _access_at(text, start, m.start(), "public" if struct else "private") == "private":
                    continue
                name = f"{owner}::{name}"
            elif "static" in keywords:
                continue  # file-local
            inline = text[m.end():body_end(text, m.end())] if m.group(5) == "{" else None
            if name not in NOT_SERVICES and not _makes_new(texts, name, inline):
                found.add(name)
    return found


def accessor_call_pattern(names):
    """The calls of the accessors `names` (see accessors()), or None."""
    if not names:
        return None
    members = sorted(n for n in names if "::" in n)
    free = sorted(n for n in names if "::" not in n)
    forms = [r"(?<![\w.>])(?:\w+::)*" + "(?:" + "|".join(re.escape(n) for n in members) + r")\(\)"] if members else []
    if free:
        forms.append(r"(?<![\w.>:])(?:\w+::)*(?:" + "|".join(re.escape(n) for n in free) + r")\(\)")
    return re.compile("|".join(forms))


def shared_calls(line, accessor_calls=None):
    """The number of locator calls (::shared() and its forms, and the calls of
    `accessor_calls`, a pattern of accessor_call_pattern()) on a line,
    comments left out."""
    code = line.split("//")[0]
    if SHARED_DEFINITION.search(code):
        return 0
    calls = len(SHARED_CALL.findall(code))
    if accessor_calls is not None:
        # "Type& Type::current()" or "Type& current();" defines or declares it.
        calls += sum(1 for m in accessor_calls.finditer(code)
                     if not (re.search(r"[&*]\s*$", code[:m.start()]) and
                             re.match(r"\s*(?:const\s*)?(?:noexcept\s*)?(?:\{.*|;)?$", code[m.end():])))
    return calls


def shared_faults(counts, users=None):
    """`counts`: path -> the number of locator calls in it (files without
    any left out)."""
    users = SHARED_USERS if users is None else users
    faults = []
    for path in sorted(set(counts) | set(users)):
        have, listed = counts.get(path, 0), users.get(path, 0)
        if have > listed:
            why = ("a window takes what it uses from its context" if path.startswith(SHARED_NEVER)
                   else "give the object to it instead")
            faults.append(f"{path}: reaches a locator (::shared() and its forms) {have} time(s), "
                          f"{listed} allowed in SHARED_USERS; {why}")
        elif have < listed:
            fix = "lower the number there" if have else "strike its line"
            faults.append(f"{path}: reaches a locator (::shared() and its forms) {have} time(s), "
                          f"SHARED_USERS still allows {listed}; {fix}")
    return faults

# A guarded object is deleted by its owner (Platform/QObjectOwner.h, which the
# windows' base Classes/Desktop/Views/OwnedWindow.h holds its window by):
# nowhere else is the target of a QPointer deleted, neither as `delete
# x.data()` nor by the QPointer's own name.
DELETE_OWNERS = ("Platform/QObjectOwner.h",)
DELETE_DATA = re.compile(r"\bdelete\s+[\w.>()\[\]-]+?\.data\(\)")
QPOINTER_NAME = re.compile(r"\bQPointer<[^;{}()]*>\s+(\w+)\s*[;={(]")
DELETE_NAME = re.compile(r"\bdelete\s+(\w+)\s*;")


def delete_faults(root, path, lines):
    """`lines`: the file's lines. Names declared as QPointers in the file or
    in the header beside it count."""
    if path in DELETE_OWNERS:
        return []
    guarded = set()
    header = os.path.splitext(path)[0] + ".h"
    texts = ["".join(lines)]
    if header != path and os.path.exists(os.path.join(root, header)):
        with open(os.path.join(root, header), encoding="utf-8", errors="replace") as f:
            texts.append(f.read())
    for text in texts:
        guarded.update(QPOINTER_NAME.findall(text))
    faults = []
    for number, line in enumerate(lines, 1):
        code = line.split("//")[0]
        if DELETE_DATA.search(code):
            faults.append(f"{path}:{number}: deletes a QPointer's target; hold it by a QObjectOwner")
            continue
        for name in DELETE_NAME.findall(code):
            if name in guarded:
                faults.append(f"{path}:{number}: deletes the QPointer {name}'s target; hold it by a QObjectOwner")
    return faults

# Every QObject subclass declares Q_OBJECT, so that casts, class names and
# signals work for it. These are the Qt classes the tree derives from that are
# QObjects; classes of ours deriving from one (at any depth) count as well.
QT_OBJECT_BASES = {
    "QObject", "QWidget", "QDialog", "QLabel", "QPushButton", "QToolButton", "QTabBar", "QTextEdit",
    "QLineEdit", "QListView", "QTableView", "QTreeView", "QAbstractItemView", "QScrollArea", "QFrame",
    "QMainWindow", "QMenu", "QOpenGLWidget", "QWidgetAction", "QAction", "QValidator", "QStyledItemDelegate",
    "QAbstractItemModel", "QAbstractListModel", "QAbstractTableModel", "QSortFilterProxyModel",
    "QStandardItemModel", "QIODevice", "QThread", "QTimer", "QWebEnginePage", "QWebEngineView",
    "QWebEngineUrlRequestInterceptor", "QWebEngineUrlSchemeHandler", "QSyntaxHighlighter", "QProxyStyle",
}
CLASS_HEAD = re.compile(r"\b(?:class|struct)\s+(?!final\b)([A-Za-z_][\w:]*)(?:\s+final)?\s*(?::(?!:)\s*([^{};()]*))?\{")


def body_end(text, start):
    """The index of the brace closing the body that opens just before `start`."""
    depth = 1
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def top_level(text, start):
    """The text of the body opening at `start` (just past its brace) without
    the bodies nested in it."""
    depth, out = 1, []
    for ch in text[start:body_end(text, start) + 1]:
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 1:
            out.append(ch)
    return "".join(out)


def derives_from(base, qobjects):
    """A base named as written: "View::Delegate" is only that nested class,
    a plain "Delegate" any class of that name."""
    return any(q == base or q.endswith("::" + base) for q in qobjects)


def qobject_faults(root, paths):
    classes = []  # (path, line, qualified name, bases, has Q_OBJECT)
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        spans = []  # (start, end, qualified name) of the classes read so far
        for m in CLASS_HEAD.finditer(text):
            outer = [name for start, end, name in spans if start < m.start() < end]
            name = "::".join(outer[-1:] + [m.group(1)])
            spans.append((m.end(), body_end(text, m.end()), name))
            bases = [re.sub(r"<.*", "", b.split()[-1]) for b in (m.group(2) or "").split(",") if b.split()]
            body = top_level(text, m.end())
            classes.append((path, text.count("\n", 0, m.start()) + 1, name, bases,
                            "Q_OBJECT" in body or "Q_GADGET" in body))
    qobjects = set(QT_OBJECT_BASES)
    grown = True
    while grown:
        grown = False
        for _, _, name, bases, _ in classes:
            if name not in qobjects and any(derives_from(b, qobjects) for b in bases):
                qobjects.add(name)
                grown = True
    return [f"{path}:{line}: {name.split('::')[-1]} is a QObject without Q_OBJECT"
            for path, line, name, bases, marked in classes
            if not marked and any(derives_from(b, qobjects) for b in bases)]


def flag_faults(path, number, line):
    faults = []
    for rule, home in FLAG_HOMES:
        if rule.search(line) and path != home:
            where = home or "its home header (MessageFlags.h or AgentContact.h)"
            faults.append(f"{path}:{number}: defines a flag outside its home; use {where}")
    return faults


def layer_of(path):
    """The layer (folder key) holding `path`, a '/'-separated path relative to
    the root, or None."""
    best = None
    for layer in LAYERS:
        if path.startswith(layer + "/") and (best is None or len(layer) > len(best)):
            best = layer
    return best


def source_files(root):
    for top in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("catalogue",) and not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, including, target):
    """The include's path relative to the root: quoted names are looked up
    beside the including file first. None when it is not one of ours."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target)).replace(os.sep, "/")
    if os.path.exists(os.path.join(root, beside)):
        return beside
    if layer_of(target) is not None or target.split("/")[0] in ROOTS:
        return target
    return None


def check(root, shared_users=None, event_paths=None, keyboard_paths=None):
    event_paths = EVENT_PATHS if event_paths is None else event_paths
    keyboard_paths = KEYBOARD_PATHS if keyboard_paths is None else keyboard_paths
    faults = []
    shared = {}
    paths = list(source_files(root))
    texts = {}
    for path in paths:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
    accessor_calls = accessor_call_pattern(accessors(texts))
    reaches = [part_reach(texts, roots, with_bases) for _, _, roots, with_bases in PART_RULES]
    for path in paths:
        own = layer_of(path)
        if own is None:
            faults.append(f"{path}: folder has no layer; add it to LAYERS in {os.path.basename(__file__)}")
            continue
        qt_free = any(path.startswith(prefix) for prefix in QT_FREE) and not any(
            path.startswith(prefix) for prefix in QT_ALLOWED)
        window = path.startswith(WINDOW_LAYERS)
        lines = texts[path].splitlines(keepends=True)
        faults.extend(delete_faults(root, path, lines))
        if window:
            faults.extend(filter_faults(path, "".join(lines)))
        if path in event_paths:
            faults.extend(showing_faults(path, "".join(lines), event_paths[path]))
        if path in keyboard_paths:
            faults.extend(keyboard_faults(path, "".join(lines), keyboard_paths[path]))
        faults.extend(log_text_faults(path, "".join(lines)))
        faults.extend(part_faults(path, "".join(lines), reaches))
        for number, line in enumerate(lines, 1):
            calls = shared_calls(line, accessor_calls)
            if calls:
                shared[path] = shared.get(path, 0) + calls
            if window:
                faults.extend(f"{path}:{number}: {why}" for rule, why in NOTICE_RULES if rule.search(line))
            faults.extend(flag_faults(path, number, line))
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, target = m.groups()
            if kind == "<":
                if qt_free and QT_HEADER.match(target):
                    faults.append(f"{path}:{number}: includes <{target}>, but {own} is Qt-free")
                continue
            included = resolve(root, path, target)
            if included is None:
                continue
            theirs = layer_of(included)
            if theirs is None:
                faults.append(f'{path}:{number}: includes "{target}", which is in no layer')
            elif theirs not in LAYERS[own]:
                faults.append(f'{path}:{number}: includes "{target}" of layer {theirs}, '
                              f"above or beside its own layer {own}")
    return faults + qobject_faults(root, [p for p in paths if layer_of(p) is not None]) + \
        shared_faults(shared, shared_users)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--build-dir", help="also build the header self-compile target in this build tree")
    parser.add_argument("--target", default="zz_header_check")
    parser.add_argument("--jobs", default="2")
    parser.add_argument("--changed-since", metavar="REF[,REF...]",
                        help="compile only the headers changed since the merge base with the first REF that exists")
    args = parser.parse_args()

    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer order: {len(faults)} fault(s)")
        return 1
    print("layer order: every include keeps to its layer")

    if not args.build_dir:
        return 0
    targets = [args.target]
    if args.changed_since:
        headers = changed_headers(args.root, args.changed_since.split(","))
        if headers is None:
            print(f"header self-compile: no merge base with {args.changed_since}; skipped (the full pass has them)")
            return 0
        targets = [header_object(args.target, h) for h in headers]
        if not targets:
            print("header self-compile: no header changed")
            return 0
    build = subprocess.run(["cmake", "--build", args.build_dir, "--parallel", args.jobs, "--target", *targets],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if build.returncode != 0:
        print(build.stdout[-20000:])
        print("header self-compile: some headers do not compile alone")
        return 1
    print(f"header self-compile: {'every header' if len(targets) == 1 and not args.changed_since else 'every changed header'}"
          " compiles alone")
    return 0


def git(root, *args):
    run = subprocess.run(["git", "-C", root, *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return run.stdout.split("\n") if run.returncode == 0 else None


def changed_headers(root, refs):
    """The headers of the source folders that differ from the merge base with
    the first of `refs` git knows (the working tree counts, new files too);
    None without a base."""
    base = next((b for b in (git(root, "merge-base", ref, "HEAD") for ref in refs) if b and b[0]), None)
    if base is None:
        return None
    changed = (git(root, "diff", "--name-only", base[0]) or []) + \
        (git(root, "ls-files", "--others", "--exclude-standard") or [])
    return sorted({p for p in changed
                   if p.endswith(".h") and p.split("/")[0] in ROOTS and os.path.exists(os.path.join(root, p))})


def header_object(target, header):
    """The Ninja path of the object that compiles `header` alone (see
    tests/layers/CMakeLists.txt)."""
    return f"tests/layers/CMakeFiles/{target}.dir/headers/{header}.cpp.o"


if __name__ == "__main__":
    sys.exit(main())
