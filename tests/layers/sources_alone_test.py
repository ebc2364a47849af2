#!/usr/bin/env python3
"""Which sources the sources-alone check compiles, on a small repository: a
changed source; the includers, direct or not, of a header whose change took
out an include, a declaration or a using; not those of a header that only
gained or changed what it holds; nothing of commits older than the window."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "layers"))
import sources_alone  # noqa: E402

HEADER = "#pragma once\n#include <vector>\nclass Other;\nusing Ints = std::vector<int>;\nint twice(int);\n"


class SourcesAloneTest(unittest.TestCase):
    def setUp(self):
        if not shutil.which("git"):
            self.skipTest("git missing")
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.git("init", "-q")
        self.write("Lib/A.h", HEADER)
        self.write("Lib/B.h", '#pragma once\n#include "A.h"\n')
        self.write("Lib/Direct.cpp", '#include "A.h"\nint twice(int x) { return 2 * x; }\n')
        self.write("Lib/Through.cpp", '#include "B.h"\nInts none;\n')
        self.write("Lib/Apart.cpp", "int apart;\n")
        # Outside the window: a day ago; then a change that reaches no source.
        self.commit("first", time.time() - 86400)
        self.write("notes.txt", "recent\n")
        self.commit("recent")
        self.git("tag", "base")

    def git(self, *args, when=None):
        env = dict(os.environ)
        if when is not None:
            env["GIT_COMMITTER_DATE"] = env["GIT_AUTHOR_DATE"] = "@%d +0000" % when
        subprocess.run(["git", "-C", self.root, "-c", "user.name=t", "-c", "user.email=t@t", *args], check=True,
                       stdout=subprocess.DEVNULL, env=env)

    def write(self, path, text):
        os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
        with open(os.path.join(self.root, path), "w") as f:
            f.write(text)

    def commit(self, message, when=None):
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message, when=when)

    def reached_sources(self):
        files = list(sources_alone.project_files(self.root))
        changed = sources_alone.changed_files(self.root, 3)
        found = sources_alone.reached(changed & set(files), sources_alone.includers(self.root, files))
        return sorted(path for path in found if path.endswith(".cpp"))

    def test_reach(self):
        both = ["Lib/Direct.cpp", "Lib/Through.cpp"]
        # (what, the header's new text or a source's change, committed, the sources compiled)
        cases = [
            ("nothing changed in the window", None, True, []),
            ("a source changed", ("Lib/Apart.cpp", "int apart = 1;\n"), True, ["Lib/Apart.cpp"]),
            ("a header gained a line", ("Lib/A.h", HEADER + "int thrice(int);\n"), True, []),
            ("a header changed a declaration", ("Lib/A.h", HEADER.replace("int twice(int);", "long twice(int);")),
             True, []),
            ("a header took out an include", ("Lib/A.h", HEADER.replace("#include <vector>\n", "")), True, both),
            ("a header took out a forward declaration", ("Lib/A.h", HEADER.replace("class Other;\n", "")), True,
             both),
            ("a header took out a using", ("Lib/A.h", HEADER.replace("using Ints", "typedef std::vector<int> Ints;"
                                                                      "\n// using Ints")), True, both),
            ("an include taken out, not yet committed", ("Lib/A.h", HEADER.replace("#include <vector>\n", "")),
             False, both),
            ("the header between took out its include", ("Lib/B.h", "#pragma once\n"), True, ["Lib/Through.cpp"]),
        ]
        for what, change, committed, expected in cases:
            with self.subTest(what):
                self.git("reset", "-q", "--hard", "base")
                if change:
                    self.write(*change)
                    if committed:
                        self.commit(what)
                self.assertEqual(self.reached_sources(), expected)


if __name__ == "__main__":
    unittest.main()
