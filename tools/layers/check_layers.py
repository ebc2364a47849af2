#!/usr/bin/env python3
"""Checks the layer order of the sources: a file includes headers of its own
layer and of the layers below it only, and the media layers stay on their own
base without Qt. With --build-dir it then builds the header self-compile
target (every header compiled alone), so that one run checks both.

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

LAYERS = {
    "Platform": ["Platform"],
    "CoreLogic/DataModel": _DATAMODEL,
    "CoreLogic/DataModel/System": ["Platform", "CoreLogic/DataModel/System"],
    "CoreLogic/DataModel/GUI": _DATAMODEL + ["CoreLogic/DataModel/System", "CoreLogic/DataModel/GUI"],
    "ImClient": _DATAMODEL + ["ImClient"],
    "OscarClient/Connection": _NETWORK,
    "CoreLogic/AvatarSubsystem": _NETWORK + ["CoreLogic/AvatarSubsystem"],
    "CoreLogic": _CORE,
    "OscarClient": _DESKTOP,
    "Classes/Desktop/ViewHelpers": _DESKTOP + ["Classes/Desktop/ViewHelpers"],
    "Classes/Desktop/Views": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views"],
    "Classes/Desktop/ViewControllers": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                   "Classes/Desktop/ViewControllers"],
    "Classes/Desktop/FileSharing": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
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
    # The contact windows: the micro-post editor types in the chat dialog's text view.
    "Classes/Desktop/ViewControllers/ContactInfo": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                               "Classes/Desktop/ViewControllers",
                                                               "Classes/Desktop/ViewControllers/ChatDialog",
                                                               "Classes/Desktop/ViewControllers/ContactInfo"],
    # The application delegate puts the chat and contact windows together: the
    # dialog, its message list's services and the file-sharing manager sit below it.
    "Classes/Desktop/WindowControllers": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views",
                                                     "Classes/Desktop/ViewControllers",
                                                     "Classes/Desktop/ViewControllers/ChatMessages",
                                                     "Classes/Desktop/FileSharing",
                                                     "Classes/Desktop/ViewControllers/ChatDialog",
                                                     "Classes/Desktop/ViewControllers/ContactInfo",
                                                     "Classes/Desktop/ViewControllers/ChatArchive",
                                                     "Classes/Desktop/WindowControllers"],
    "app": _DESKTOP + ["Classes/Desktop/ViewHelpers", "Classes/Desktop/Views", "Classes/Desktop/ViewControllers",
                       "Classes/Desktop/WindowControllers", "Classes/Desktop/ViewControllers/ChatMessages",
                       "Classes/Desktop/FileSharing", "Classes/Desktop/ViewControllers/ChatDialog", "app"],
    "voip/base": ["voip/base"],
    "voip/h264": ["voip/base", "voip/h264"],
    "voip/transport": ["voip/base", "voip/transport"],
    "voip/engine": ["voip/base", "voip/h264", "voip/engine"],
    # A call's signalling and session, over the transport and the engines.
    "voip/signalling": ["voip/base", "voip/h264", "voip/transport", "voip/engine", "voip/signalling"],
    # The render module draws with Qt's OpenGL widgets; the engine never
    # includes it, so the rest of the engine stays without Qt.
    "voip/engine/video_render": ["voip/base", "voip/engine", "voip/engine/video_render"],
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


def check(root):
    faults = []
    for path in source_files(root):
        own = layer_of(path)
        if own is None:
            faults.append(f"{path}: folder has no layer; add it to LAYERS in {os.path.basename(__file__)}")
            continue
        qt_free = any(path.startswith(prefix) for prefix in QT_FREE) and not any(
            path.startswith(prefix) for prefix in QT_ALLOWED)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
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
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--build-dir", help="also build the header self-compile target in this build tree")
    parser.add_argument("--target", default="zz_header_check")
    parser.add_argument("--jobs", default="2")
    args = parser.parse_args()

    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"layer order: {len(faults)} fault(s)")
        return 1
    print("layer order: every include keeps to its layer")

    if args.build_dir:
        build = subprocess.run(["cmake", "--build", args.build_dir, "--target", args.target, "--parallel", args.jobs],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if build.returncode != 0:
            print(build.stdout[-20000:])
            print("header self-compile: some headers do not compile alone")
            return 1
        print("header self-compile: every header compiles alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
