#!/usr/bin/env python3
"""The warning check on small Ninja builds whose compiles run through the
build's launcher (cmake/keep_diagnostics.sh): a warning in the project's own
source or header fails it, once however many objects include the header,
while the build itself passes; a library's header found through an include
folder outside the tree, an object outside the default target and a clean
build pass; a mended source passes after the next build; an object compiled
without its record fails."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "warnings", "check_warnings.py")
KEEP = os.path.join(HERE, "..", "..", "cmake", "keep_diagnostics.sh")

CLEAN = "int clean() { return 1; }\n"
UNUSED = "int unused() { int left = 0; return 1; }\n"
LIBRARY_HEADER = "inline int library() { int left; return 0; }\n"

# (what, sources of the default target, sources built outside it, warning places listed, status)
CASES = [
    ("a clean build", {"src/a.cpp": CLEAN}, {}, [], 0),
    ("a warning in a source", {"src/a.cpp": CLEAN, "src/b.cpp": UNUSED}, {}, ["src/b.cpp:1:20"], 1),
    ("a warning in a header two objects include",
     {"src/c.h": "static int helper() { return 0; }\n", "src/a.cpp": '#include "c.h"\n',
      "src/b.cpp": '#include "c.h"\n'}, {}, ["src/c.h:1:12"], 1),
    ("a library's header through an include folder outside the tree",
     {"src/a.cpp": '#include "library.h"\nint a() { return library(); }\n'}, {}, [], 0),
    ("an object outside the default target", {"src/a.cpp": CLEAN}, {"src/extra.cpp": UNUSED}, [], 0),
]


class CheckWarningsTest(unittest.TestCase):
    def setUp(self):
        if not (shutil.which("ninja") and shutil.which("c++")):
            self.skipTest("ninja or c++ missing")

    def make_tree(self, sources, extra):
        """A source tree with its build folder, and a library folder beside it."""
        top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, top)
        root, library = os.path.join(top, "tree"), os.path.join(top, "library")
        os.makedirs(os.path.join(root, "build"))
        os.makedirs(library)
        with open(os.path.join(library, "library.h"), "w") as f:
            f.write(LIBRARY_HEADER)
        for path, text in {**sources, **extra}.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)

        def edges(paths):
            return ["build obj/%s.o: cc ../%s" % (os.path.basename(p), p) for p in paths if p.endswith(".cpp")]

        lines = ["rule cc", "  command = %s c++ -Wall -Wextra -fPIC -I%s -c $in -o $out" % (KEEP, library),
                 "rule link", "  command = c++ -shared -o $out $in"]
        lines += edges(sources) + edges(extra)
        # As CMake's: the default target is a phony over what links the objects.
        lines.append("build lib.so: link " + " ".join("obj/%s.o" % os.path.basename(p)
                                                      for p in sources if p.endswith(".cpp")))
        lines.append("build all: phony lib.so")
        lines.append("default all")
        with open(os.path.join(root, "build", "build.ninja"), "w") as f:
            f.write("\n".join(lines) + "\n")
        return root

    def build(self, root, *targets):
        run = subprocess.run(["ninja", "-C", os.path.join(root, "build"), *targets], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        self.assertEqual(run.returncode, 0, run.stdout)
        return run.stdout

    def check(self, root):
        run = subprocess.run([sys.executable, CHECK, "--root", root, "--build-dir", os.path.join(root, "build")],
                             stdout=subprocess.PIPE, text=True)
        return run.returncode, run.stdout

    def test_builds(self):
        for what, sources, extra, places, status in CASES:
            with self.subTest(what):
                root = self.make_tree(sources, extra)
                output = self.build(root, "all", *["obj/%s.o" % os.path.basename(p) for p in extra])
                code, out = self.check(root)
                self.assertEqual(code, status, out)
                listed = [line.split(": warning:")[0] for line in out.splitlines()
                          if ": warning:" in line and not line.startswith("set aside")]
                self.assertEqual(listed, places, out)
                # The build passed showing what the compiler said.
                for place in places:
                    self.assertIn(place + ": warning:", output)

    def test_a_mended_source_passes_after_the_next_build(self):
        root = self.make_tree({"src/a.cpp": UNUSED}, {})
        self.build(root)
        self.assertEqual(self.check(root)[0], 1)
        with open(os.path.join(root, "src/a.cpp"), "w") as f:
            f.write(CLEAN)
        self.build(root)
        code, out = self.check(root)
        self.assertEqual(code, 0, out)

    def test_an_object_without_its_record_fails(self):
        root = self.make_tree({"src/a.cpp": CLEAN}, {})
        self.build(root)
        os.remove(os.path.join(root, "build", "obj", "a.cpp.o.diag"))
        code, out = self.check(root)
        self.assertEqual(code, 1, out)
        self.assertIn("no record of their compile (obj/a.cpp.o)", out)

    def test_a_failed_compile_fails_the_build(self):
        root = self.make_tree({"src/a.cpp": "int broken() { return }\n"}, {})
        run = subprocess.run(["ninja", "-C", os.path.join(root, "build")], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        self.assertNotEqual(run.returncode, 0, run.stdout)
        self.assertIn("error:", run.stdout)


if __name__ == "__main__":
    unittest.main()
