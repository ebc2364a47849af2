#!/usr/bin/env python3
"""Fails on a compiler warning in the project's own code, in any object of a
build's default target.

Every compile keeps what the compiler said beside its object
(cmake/keep_diagnostics.sh, the first launcher of every target), so this check
reads the warnings of the objects an earlier build compiled as well as the
last one's, whoever started the build (scripts/build.sh, an IDE, Ninja by
hand), and a warning shows until its source is mended. The build itself never
fails on a warning: the README's first command builds for a user whose newer
compiler warns on something new, and the test command (scripts/test.sh, CI)
fails here, after the build, with every warning listed at once.

A warning counts when the file it points at is the project's: any file but
one found through an include folder outside the source and build trees, or
under /usr or /opt (a library's header; the compiler already keeps quiet
about the system's own). A path of another checkout of the tree counts too: a
shared compiler cache replays the output of the compile it cached.

Usage: check_warnings.py --root SOURCE_DIR --build-dir BUILD_DIR
Exit status 0 when no object of the default target holds such a warning, 1
with each warning (once, however many objects include its file) and the
objects that were compiled without their record."""

import argparse
import os
import re
import shlex
import subprocess
import sys

WARNING = re.compile(r"^(?P<where>.*?)(?::(?P<line>\d+))?(?::(?P<column>\d+))?: warning: (?P<text>.*)$")
COLOUR = re.compile(r"\x1b\[[0-9;]*[mK]")
INCLUDE_FLAGS = ("-isystem", "-idirafter", "-iquote", "-I")
SYSTEM_PREFIXES = ("/usr/", "/opt/")


def ninja(build_dir, *args):
    run = subprocess.run(["ninja", "-C", build_dir, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit("check_warnings: ninja %s failed: %s" % (" ".join(args), run.stderr.strip()))
    return run.stdout


def compiles(build_dir):
    """(object, its command) of each compile the default target needs."""
    for line in ninja(build_dir, "-t", "commands", "all").splitlines():
        try:
            command = shlex.split(line)
        except ValueError:
            continue  # a custom command's shell line, no compile
        if "-c" in command and "-o" in command[:-1]:
            yield command[command.index("-o") + 1], command


def include_folders(command, folder):
    folders = []
    for i, arg in enumerate(command):
        for flag in INCLUDE_FLAGS:
            if arg == flag and i + 1 < len(command):
                folders.append(command[i + 1])
            elif arg.startswith(flag) and len(arg) > len(flag) and arg[len(flag)] != "-":
                folders.append(arg[len(flag):])
    return [os.path.normpath(os.path.join(folder, f)) for f in folders]


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def own_file(path, trees, foreign):
    """Whether a warning at this path is the project's (see the module's notes)."""
    if any(inside(path, tree) for tree in trees):
        return True
    return not (path.startswith(SYSTEM_PREFIXES) or any(inside(path, f) for f in foreign))


def warnings_of(record, folder, command, trees):
    """(shown place, text, own) of each warning in one object's record."""
    foreign = [f for f in include_folders(command, folder) if not any(inside(f, tree) for tree in trees)]
    with open(record, encoding="utf-8", errors="replace") as f:
        for line in f:
            match = WARNING.match(COLOUR.sub("", line.rstrip("\n")))
            if not match:
                continue
            where = match.group("where")
            if where.startswith(("cc1", "<command-line>", "<built-in>")) or not match.group("line"):
                own, shown = True, where
            else:
                path = os.path.normpath(os.path.join(folder, where))
                own = own_file(path, trees, foreign)
                shown = os.path.relpath(path, trees[0]) if inside(path, trees[0]) else path
                shown += ":" + match.group("line") + (":" + match.group("column") if match.group("column") else "")
            yield shown, match.group("text"), own


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    build_dir = os.path.realpath(args.build_dir)
    trees = [root, build_dir]

    found = {}  # (place, text) -> the first object that holds it
    set_aside = set()
    unrecorded = []
    checked = 0
    for obj, command in compiles(build_dir):
        path = os.path.join(build_dir, obj)
        if not os.path.exists(path):
            continue  # not built (yet)
        if not os.path.exists(path + ".diag"):
            unrecorded.append(obj)
            continue
        checked += 1
        for shown, text, own in warnings_of(path + ".diag", build_dir, command, trees):
            if own:
                found.setdefault((shown, text), obj)
            else:
                set_aside.add((shown, text))

    for shown, text in sorted(set_aside):
        print("set aside, not the project's: %s: warning: %s" % (shown, text))
    for (shown, text), obj in sorted(found.items()):
        print("%s: warning: %s\n    (compiled in %s)" % (shown, text, obj))
    if unrecorded:
        print("%d object(s) of the build have no record of their compile (%s), so their warnings are not known: "
              "build again after deleting them" % (len(unrecorded), ", ".join(sorted(unrecorded)[:5])))
    if checked == 0 and not unrecorded:
        print("no compiled object found in %s: build it first" % build_dir)
        return 1
    print("%d warning(s) in the project's own code, in the records of %d object(s)" % (len(found), checked))
    return 1 if found or unrecorded else 0


if __name__ == "__main__":
    sys.exit(main())
