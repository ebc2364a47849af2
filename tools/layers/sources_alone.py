#!/usr/bin/env python3
"""Every source compiles alone: builds the objects of `zz_sources_alone`
(cmake/SourcesAlone.cmake), one compiler run per source without unity batch
or precompiled header, for the sources that recent changes reach.

A source can stop compiling alone only when it changes, when a header it
includes (directly or through other project headers) stops handing it
something, an include or a declaration, or when the flags it is compiled with
change: a header that still holds all it held cannot take from its includers
what their batch neighbours or the precompiled header then make up for (and
every header compiles alone in layer_order). So the run compiles the sources
changed in the commits of the last --hours (3) before HEAD (main's
first-parent line, a merge counting with its whole branch) and in the
working tree, and those reached by a header whose change there took out an
include or a declaration; a change to the toolchain's flags or to how the
shadows compile takes every source. The rules of the batches and the precompiled header do not:
they change what a source is compiled beside, never what it holds alone.
A landing's commits are made within one session of three hours, inside the
window (a longer one would take the landing before it in again), so every
change is checked at least once, on the developer's machine and in CI's
clean checkout alike. Every source costs about twice the whole build,
more than a two-core machine has beside the tests.
--all (or `ninja zz_sources_alone`) compiles every source.

    sources_alone.py --root SRC --build-dir BUILD [--hours 3] [--all]
"""
import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
HEADERS = (".h", ".hpp")
EMPTY_TREE = "4b825dc642cb6eb9a060e54bf8d69288fbee4904"
# A line a header's change took out that handed its includers something: an
# include, a declaration alone on its line (class Foo;), a using.
DROPPED = re.compile(r"^-(?!--)\s*(#\s*include\b|(?:class|struct|enum|union)\b[^;{()=]*;\s*$|using\b)")
SKIP_DIRS = {"build", ".git", "catalogue", "node_modules"}
# Changes to these rebuild the check's ground: every source is compiled.
EVERYTHING = ("cmake/SourcesAlone.cmake", "cmake/Toolchain.cmake", "cmake/syntax_only.sh")
SHADOW = re.compile(r"^CMakeFiles/zz_alone_[^/]+\.dir/(.+)\.o$")


def git(root, *args):
    run = subprocess.run(["git", "-C", root, *args], capture_output=True, text=True, errors="replace")
    return run.stdout if run.returncode == 0 else None


def changed_files(root, hours):
    """The files changed by the first-parent commits of the last `hours`
    before HEAD and in the working tree, less the headers that took out
    nothing their includers may lean on; None where git cannot tell."""
    head = git(root, "log", "-1", "--format=%ct")
    if not head:
        return None
    cutoff = int(head) - hours * 3600
    log = git(root, "log", "--first-parent", "--format=%H %ct")
    if log is None:
        return None
    patches = []
    for line in log.split("\n"):
        commit, _, stamp = line.partition(" ")
        if not stamp or int(stamp) < cutoff:
            break
        # Against the first parent (a merge counts with its whole branch); the
        # first commit against nothing.
        parent = (git(root, "rev-parse", "-q", "--verify", commit + "^1") or EMPTY_TREE).strip()
        patch = git(root, "diff", "-U0", parent, commit)
        if patch is None:
            return None
        patches.append(patch)
    patches.append(git(root, "diff", "-U0", "HEAD") or "")
    changed, dropping = set(), set()
    for patch in patches:
        path = None
        for line in patch.split("\n"):
            if line.startswith("diff --git "):
                # "diff --git a/X b/Y": both names count (a rename changes both).
                names = line.split(" ")[2:]
                path = names[-1][2:] if names else None
                changed.update(name[2:] for name in names if name[:2] in ("a/", "b/"))
            elif path and path.endswith(HEADERS) and DROPPED.match(line):
                dropping.add(path)
    changed.update((git(root, "ls-files", "--others", "--exclude-standard") or "").split())
    return {path for path in changed if not path.endswith(HEADERS) or path in dropping}


def project_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith(("build", ".")))
        for name in files:
            if name.endswith(SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def includers(root, files):
    """For each project file, the project files that include it."""
    known = set(files)
    found = {}
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(path), target)).replace(os.sep, "/")
            for candidate in (beside, target, "tests/" + target):
                if candidate in known:
                    found.setdefault(candidate, set()).add(path)
                    break
    return found


def reached(changed, by):
    """The changed files and every file that includes one of them, transitively."""
    seen = set(changed)
    todo = list(changed)
    while todo:
        for includer in by.get(todo.pop(), ()):
            if includer not in seen:
                seen.add(includer)
                todo.append(includer)
    return seen


def shadow_objects(build):
    listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], capture_output=True, text=True,
                             check=True).stdout
    objects = {}
    for line in listing.splitlines():
        m = SHADOW.match(line.split(":")[0])
        if m:
            objects.setdefault(m.group(1), []).append(m.group(0))
    return objects


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--hours", type=int, default=3)
    parser.add_argument("--all", action="store_true")
    # The processors this run may use (a pinned run has fewer than the machine).
    parser.add_argument("--jobs", default=str(len(os.sched_getaffinity(0)) or 2))
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    objects = shadow_objects(args.build_dir)
    changed = None if args.all else changed_files(root, args.hours)
    if changed is None or changed & set(EVERYTHING):
        sources = set(objects)
        scope = "every source"
    else:
        files = list(project_files(root))
        sources = {path for path in reached(changed & set(files), includers(root, files)) if path in objects}
        scope = "%d of %d sources, reached by %d files changed in the last %d hours" % (
            len(sources), len(objects), len(changed), args.hours)
    targets = sorted(o for source in sources for o in objects[source])
    print("sources alone:", scope)
    if not targets:
        return 0
    build = subprocess.run(["cmake", "--build", args.build_dir, "--parallel", args.jobs, "--target", *targets,
                            "--", "-k", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if build.returncode != 0:
        print("\n".join(line for line in build.stdout.splitlines() if not line.startswith("[")) [-30000:])
        print("sources alone: some sources compile only beside their unity batch or the precompiled header")
        return 1
    print("sources alone: every one compiles alone")
    return 0


if __name__ == "__main__":
    sys.exit(main())
