#!/usr/bin/env python3
"""The format check on a small repository: the lines a commit after the
formatter touched are held to it, wherever they are (a new file, an edited
one, the working tree); a line nobody touched since keeps its form, and so
does what came before the formatter; --base narrows the change."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "format", "check_format.py")
STYLE = os.path.join(HERE, "..", "..", ".clang-format")

FORMATTED = "int twice(int x)\n{\n    return 2 * x;\n}\n"
UNFORMATTED = "int twice( int x ) { return 2*x; }\n"


class CheckFormatTest(unittest.TestCase):
    def setUp(self):
        if not (shutil.which("git") and (shutil.which("clang-format-14") or shutil.which("clang-format"))):
            self.skipTest("git or clang-format missing")
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.git("init", "-q")
        self.write("CoreLogic/Old.cpp", UNFORMATTED)  # before the formatter: left alone
        self.commit("before")
        shutil.copy(STYLE, os.path.join(self.root, ".clang-format"))
        self.commit("the formatter")
        self.git("tag", "formatter")

    def git(self, *args):
        subprocess.run(["git", "-C", self.root, "-c", "user.name=t", "-c", "user.email=t@t", *args], check=True,
                       stdout=subprocess.DEVNULL)

    def write(self, path, text):
        os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
        with open(os.path.join(self.root, path), "w") as f:
            f.write(text)

    def commit(self, message):
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)

    def check(self, *args):
        run = subprocess.run([sys.executable, CHECK, "--root", self.root, *args], stdout=subprocess.PIPE, text=True)
        return run.returncode, run.stdout

    def test_touched_lines(self):
        # (what, files written after the formatter, committed, expected status, expected fragments)
        cases = [
            ("nothing touched", {}, True, 0, ["the 0 touched line(s)"]),
            ("a formatted new file", {"CoreLogic/New.cpp": FORMATTED}, True, 0, []),
            ("an unformatted new file", {"CoreLogic/New.cpp": UNFORMATTED}, True, 1,
             ["CoreLogic/New.cpp (as written)", "-int twice( int x ) { return 2*x; }", "+int twice(int x)"]),
            ("a line added to an old file, its unformatted neighbour untouched",
             {"CoreLogic/Old.cpp": UNFORMATTED + "int thrice(int x)\n{\n    return 3*x;\n}\n"}, True, 1,
             ["+    return 3 * x;"]),
            ("the same, not yet committed", {"CoreLogic/Old.cpp": UNFORMATTED + "int  y;\n"}, False, 1, ["+int y;"]),
            ("not yet added to git", {"tests/Fresh.cpp": UNFORMATTED}, False, 1, ["tests/Fresh.cpp (as written)"]),
            ("a file that is no source", {"docs/notes.txt": UNFORMATTED}, True, 0, []),
        ]
        for what, files, committed, status, fragments in cases:
            with self.subTest(what):
                self.git("reset", "-q", "--hard", "formatter")
                self.git("clean", "-qfd")
                for path, text in files.items():
                    self.write(path, text)
                if committed and files:
                    self.commit(what)
                code, out = self.check()
                self.assertEqual(code, status, out)
                for fragment in fragments:
                    self.assertIn(fragment, out)
                # The old file's line from before the formatter stays as it is.
                old = out.partition("CoreLogic/Old.cpp (formatted)")[2].partition("\n--- ")[0]
                self.assertNotIn("-int twice", old)

    def test_base_narrows_the_change(self):
        self.write("CoreLogic/New.cpp", UNFORMATTED)
        self.commit("unformatted")
        self.git("tag", "landed")
        self.write("CoreLogic/Other.cpp", FORMATTED)
        self.commit("formatted")
        self.assertEqual(self.check()[0], 1)
        self.assertEqual(self.check("--base", "landed")[0], 0)

    def test_without_the_history_of_the_formatter(self):
        os.remove(os.path.join(self.root, ".clang-format"))
        self.git("rm", "-q", "--cached", ".clang-format")
        shutil.rmtree(os.path.join(self.root, ".git"))
        self.assertEqual(self.check()[0], 77)


if __name__ == "__main__":
    unittest.main()
