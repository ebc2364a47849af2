#!/usr/bin/env python3
"""Checks that the lines a change touches are written as .clang-format says;
the lines nobody touched keep their form (the tree is never reformatted as a
whole).

What a change is, the same on a branch and on CI's clean checkout of main:
every line that differs from the tree just before the commit that last
changed .clang-format (the working tree counts, files not yet added too). A
clean checkout of main thus checks every line landed since the formatter
came in, whichever pushes CI saw; a branch checks the same lines and its
own. `--base REF` checks the lines changed since REF instead (`--base main`:
a branch's own lines alone).

Exit status 0 when every touched line is formatted, 1 with the lines that are
not and how they should read, 77 (skipped) where git, its history or
clang-format is missing."""

import argparse
import os
import re
import shutil
import subprocess
import sys

SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
ROOTS = ("Platform", "CoreLogic", "ImClient", "OscarClient", "Classes", "app", "voip", "tests", "bench", "fuzz")
HUNK = re.compile(r"^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@")
SKIP = 77


def git(root, *args):
    run = subprocess.run(["git", "-C", root, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return run.stdout if run.returncode == 0 else None


def default_base(root):
    """The parent of the commit that last changed .clang-format; None without
    that history (a shallow clone, an export)."""
    commit = (git(root, "log", "-1", "--format=%H", "--", ".clang-format") or "").strip()
    if not commit:
        return None
    parent = (git(root, "rev-parse", "--verify", "--quiet", commit + "^") or "").strip()
    return parent or None


def source(path):
    return path.endswith(SUFFIXES) and path.split("/")[0] in ROOTS


def touched_lines(root, base):
    """path -> the line numbers (1-based) of the working tree that differ from
    `base`, for the sources changed since; new files whole."""
    out = git(root, "diff", "-U0", "--no-color", "--no-ext-diff", "--diff-filter=AMR", base, "--")
    if out is None:
        return None
    touched, path = {}, None
    for line in out.splitlines():
        if line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
            path = path if path and source(path) else None
        elif path and (m := HUNK.match(line)):
            start, count = int(m.group(1)), int(m.group(2) if m.group(2) is not None else 1)
            if count:
                touched.setdefault(path, set()).update(range(start, start + count))
    for path in (git(root, "ls-files", "--others", "--exclude-standard") or "").splitlines():
        if source(path):
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                touched[path] = set(range(1, f.read().count("\n") + 2))
    return touched


def ranges(lines):
    """Sorted line numbers as (first, last) runs."""
    runs = []
    for n in sorted(lines):
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return runs


def faults(root, clang_format, path, lines):
    """The touched lines of `path` clang-format would write otherwise, as
    printable text; empty when they are formatted."""
    full = os.path.join(root, path)
    with open(full, encoding="utf-8", errors="replace") as f:
        text = f.read()
    run = subprocess.run([clang_format, "--style=file", f"--assume-filename={full}",
                          *(f"--lines={a}:{b}" for a, b in ranges(lines))],
                         input=text, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        return [f"{path}: clang-format failed: {run.stderr.strip()}"]
    if run.stdout == text:
        return []
    diff = subprocess.run(["diff", "-U1", "--label", f"{path} (as written)", "--label", f"{path} (formatted)",
                           full, "-"], input=run.stdout, stdout=subprocess.PIPE, text=True).stdout
    return [diff.rstrip("\n")]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    parser.add_argument("--base", help="check the lines changed since this commit instead")
    parser.add_argument("--clang-format", default=None)
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    clang_format = args.clang_format or shutil.which("clang-format-14") or shutil.which("clang-format")
    if not clang_format:
        print("format: no clang-format; skipped")
        return SKIP
    if git(root, "rev-parse", "--git-dir") is None:
        print("format: not a git checkout; skipped")
        return SKIP
    base = args.base or default_base(root)
    if base is None or git(root, "rev-parse", "--verify", "--quiet", base + "^{commit}") is None:
        print(f"format: no base to compare with ({args.base or 'the history of .clang-format'}); skipped")
        return SKIP
    touched = touched_lines(root, base)
    if touched is None:
        print(f"format: git diff against {base} failed")
        return 1
    found = [fault for path in sorted(touched) for fault in faults(root, clang_format, path, touched[path])]
    for fault in found:
        print(fault)
    count = sum(len(lines) for lines in touched.values())
    if found:
        print(f"format: {len(found)} file(s) with touched lines not formatted (of {len(touched)} changed since "
              f"{base[:12]}); `git clang-format {base[:12]}` formats them")
        return 1
    print(f"format: the {count} touched line(s) of {len(touched)} file(s) changed since {base[:12]} are formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
