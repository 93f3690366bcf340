#!/usr/bin/env python3
"""The clang-tidy driver's handling of clang-tidy's output and of changed
headers: a finding seen through several sources counts once, whatever path
led to the header; a changed header is checked through the sources that
include it."""

import os
import sys
import tempfile
import types
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The script's name has a dash, so it is loaded by path.
sys.path.insert(0, TOOLS)
SCRIPT = os.path.join(TOOLS, "tidy-check.py")
tidy_check = types.ModuleType("tidy_check")
tidy_check.__file__ = SCRIPT
with open(SCRIPT) as source:
    exec(compile(source.read(), SCRIPT, "exec"), tidy_check.__dict__)

FINDING = "error: invalid case style for private member 'x' [readability-identifier-naming,-warnings-as-errors]"


class FindingsTest(unittest.TestCase):
    def test_one_finding_per_header_line_whatever_the_path(self):
        first = f"/t/a/../common/H.h:3:5: {FINDING}\n    int x;\n        ^\n2 warnings generated.\n"
        second = f"Suppressed 4 warnings\n/t/common/H.h:3:5: {FINDING}\n    int x;\n        ^\n"
        a = tidy_check.findings(first)
        b = tidy_check.findings(second)
        self.assertEqual(len(a), 1)
        self.assertEqual(a, b)
        self.assertEqual(a[0][0], "/t/common/H.h")
        self.assertNotIn("generated", a[0][1])

    def test_findings_of_one_run_stay_apart(self):
        output = f"/t/s.cpp:1:1: {FINDING}\nx\n/t/s.cpp:2:1: {FINDING}\ny\n"
        self.assertEqual([text.splitlines()[1] for _, text in tidy_check.findings(output)], ["x", "y"])


class IncludersTest(unittest.TestCase):
    def test_sources_that_include_a_changed_header(self):
        own = tidy_check.is_own_source
        tidy_check.is_own_source = lambda path: True
        self.addCleanup(setattr, tidy_check, "is_own_source", own)
        with tempfile.TemporaryDirectory() as root:
            files = {"a.cpp": '#include "sub/Changed.h"\n', "b.cpp": "#include <Changed.h>\n",
                     "c.cpp": '#include "Other.h"\n// Changed.h\n'}
            for name, text in files.items():
                with open(os.path.join(root, name), "w") as f:
                    f.write(text)
            entries = {os.path.join(root, name): {} for name in files}
            found = tidy_check.includers([os.path.join(root, "sub", "Changed.h")], entries)
        self.assertEqual(sorted(os.path.basename(p) for p in found), ["a.cpp", "b.cpp"])


if __name__ == "__main__":
    unittest.main()
