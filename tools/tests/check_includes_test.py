#!/usr/bin/env python3
"""The include check on small fixture trees: it passes a tree that keeps the
layout and names every include that breaks it, resolved as the compiler
resolves it."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-includes.py")

# A tree that keeps the layout: the host library sees the host interfaces and
# the back ends' factory; the back end sees the host interfaces.
BASE_FILES = {
    "api/include/IEventHandler.h": "#pragma once\n",
    "api/include/IWebWindow.h": '#pragma once\n#include "IEventHandler.h"\n',
    "backends/factory/include/BackEnds.h": '#pragma once\n#include "IWebWindow.h"\n',
    "backends/extprocess/include/webwindow_extprocess.h": '#pragma once\n#include "IWebWindow.h"\n',
    "backends/extprocess/src/webwindow_extprocess.cpp": '#include "webwindow_extprocess.h"\n#include <string>\n',
    "backends/factory/src/BackEnds.cpp": '#include "BackEnds.h"\n#include "webwindow_extprocess.h"\n',
    "webwindow/include/webwindow.h": '#pragma once\n#include "IEventHandler.h"\n',
    "webwindow/src/webwindow.cpp": '#include "webwindow.h"\n#include "BackEnds.h"\n#include <vector>\n',
}
# Include path of each translation unit, relative to the tree.
BASE_UNITS = {
    "backends/extprocess/src/webwindow_extprocess.cpp": ["api/include", "backends/extprocess/include"],
    "backends/factory/src/BackEnds.cpp": ["api/include", "backends/factory/include", "backends/extprocess/include"],
    "webwindow/src/webwindow.cpp": ["webwindow/include", "api/include", "backends/factory/include"],
}

# name: (files added or replaced, units added or replaced, expected messages;
# none expected means the tree passes).
CASES = {
    "clean tree": ({}, {}, []),
    "interface includes the host library": (
        {"api/include/IWebWindow.h": '#pragma once\n#include "webwindow.h"\n'},
        {"backends/extprocess/src/webwindow_extprocess.cpp":
            ["api/include", "webwindow/include", "backends/extprocess/include"]},
        ['api/include/IWebWindow.h:2: #include "webwindow.h" resolves to webwindow/include/webwindow.h: '
         "api may not use webwindow"]),
    "angle include upwards": (
        {"backends/extprocess/src/webwindow_extprocess.cpp": "#include <webwindow.h>\n"},
        {"backends/extprocess/src/webwindow_extprocess.cpp": ["webwindow/include"]},
        ["backends/extprocess/src/webwindow_extprocess.cpp:1: #include <webwindow.h> resolves to "
         "webwindow/include/webwindow.h: backends may not use webwindow"]),
    "host library past the factory": (
        {"webwindow/src/webwindow.cpp": '#include "webwindow_extprocess.h"\n'},
        {"webwindow/src/webwindow.cpp": ["api/include", "backends/extprocess/include"]},
        ["webwindow uses backends only through backends/factory/include/BackEnds.h"]),
    "folders include each other": (
        {"backends/extprocess/include/webwindow_extprocess.h": '#pragma once\n#include "webwindow.h"\n'},
        {"backends/extprocess/src/webwindow_extprocess.cpp":
            ["api/include", "webwindow/include", "backends/extprocess/include"]},
        ["backends may not use webwindow", "folders include each other: backends -> webwindow"]),
    # The name alone would point at the host library; the include path picks
    # the interface folder's file of that name.
    "same name resolved by the include path": (
        {"webwindow/include/types.h": "#pragma once\n", "api/include/types.h": "#pragma once\n",
         "backends/extprocess/src/webwindow_extprocess.cpp": '#include "types.h"\n'},
        {}, []),
    "quoted name found beside the includer first": (
        {"backends/extprocess/src/webwindow.h": "#pragma once\n",
         "backends/extprocess/src/webwindow_extprocess.cpp": '#include "webwindow.h"\n'},
        {"backends/extprocess/src/webwindow_extprocess.cpp": ["webwindow/include"]},
        []),
    "header no unit reaches": (
        {"backends/extprocess/include/orphan.h": '#pragma once\n#include "webwindow.h"\n'},
        {"backends/extprocess/src/webwindow_extprocess.cpp":
            ["api/include", "webwindow/include", "backends/extprocess/include"]},
        ['backends/extprocess/include/orphan.h:2: #include "webwindow.h"']),
    "include in a block comment": (
        {"backends/extprocess/src/webwindow_extprocess.cpp": '/* old:\n#include "webwindow.h"\n*/\n'},
        {"backends/extprocess/src/webwindow_extprocess.cpp": ["webwindow/include"]},
        []),
    "folder without rules": (
        {"newfolder/src/a.cpp": '#include "IEventHandler.h"\n'},
        {"newfolder/src/a.cpp": ["api/include"]},
        ["folder newfolder has no entry in the allowed dependencies"]),
    "test of the host library drives the back end": (
        {"webwindow/tests/manager_test.cpp": '#include "webwindow_extprocess.h"\n'},
        {"webwindow/tests/manager_test.cpp": ["api/include", "backends/extprocess/include"]},
        []),
    # The shared test helpers use a bottom folder; a test of that folder uses
    # them back without making a cycle.
    "test of a bottom folder uses the shared test helpers": (
        {"windowmessages/include/remove_tree.h": "#pragma once\n",
         "testsupport/include/qxtest/temp_dir.h": '#pragma once\n#include "remove_tree.h"\n',
         "windowmessages/tests/remove_tree_test.cpp": '#include "remove_tree.h"\n#include "qxtest/temp_dir.h"\n'},
        {"windowmessages/tests/remove_tree_test.cpp": ["windowmessages/include", "testsupport/include"]},
        []),
    "production code uses the shared test helpers": (
        {"testsupport/include/qxtest/wait.h": "#pragma once\n",
         "webwindow/src/webwindow.cpp": '#include "qxtest/wait.h"\n'},
        {"webwindow/src/webwindow.cpp": ["testsupport/include"]},
        ['webwindow/src/webwindow.cpp:1: #include "qxtest/wait.h" resolves to testsupport/include/qxtest/wait.h: '
         "webwindow may not use testsupport"]),
    "generated header of another folder": (
        {"webwindow/src/webwindow.cpp": '#include "messages.pb.h"\n',
         "build/windowmessages/generated/messages.pb.h": "#pragma once\n"},
        {"webwindow/src/webwindow.cpp": ["build/windowmessages/generated"]},
        []),
    "generated header of a folder above": (
        {"api/include/IEventHandler.h": '#pragma once\n#include "dataexchange.pb.h"\n',
         "build/dataexchange/generated/dataexchange.pb.h": "#pragma once\n"},
        {"webwindow/src/webwindow.cpp": ["webwindow/include", "api/include", "build/dataexchange/generated"]},
        ["resolves to dataexchange/generated/dataexchange.pb.h: api may not use dataexchange"]),
    "example includes public headers and its own": (
        {"webwindow/examples/host.cpp": '#include "webwindow.h"\n#include "IEventHandler.h"\n#include "helper.h"\n',
         "webwindow/examples/helper.h": "#pragma once\n"},
        {"webwindow/examples/host.cpp": ["webwindow/include", "api/include"]},
        []),
    "example includes a private header of its own folder": (
        {"webwindow/examples/host.cpp": '#include "webwindow_impl.h"\n',
         "webwindow/src/webwindow_impl.h": "#pragma once\n"},
        {"webwindow/examples/host.cpp": ["webwindow/src"]},
        ['webwindow/examples/host.cpp:1: #include "webwindow_impl.h" resolves to webwindow/src/webwindow_impl.h: '
         "examples include only public headers"]),
    "source includes another folder's src": (
        {"webwindow/src/webwindow.cpp": '#include "factory_impl.h"\n',
         "backends/factory/src/factory_impl.h": "#pragma once\n"},
        {"webwindow/src/webwindow.cpp": ["backends/factory/src"]},
        ["resolves to backends/factory/src/factory_impl.h: webwindow may not include the src/ files of backends"]),
    "test includes another folder's tests": (
        {"webwindow/tests/manager_test.cpp": '#include "backend_fixture.h"\n',
         "backends/tests/backend_fixture.h": "#pragma once\n"},
        {"webwindow/tests/manager_test.cpp": ["backends/tests"]},
        ["webwindow may not include the tests/ files of backends"]),
    "end-to-end test includes another folder's end-to-end helpers": (
        {"webwindow/e2e/host_test.cpp": '#include "e2e_fixture.h"\n',
         "backends/e2e/e2e_fixture.h": "#pragma once\n"},
        {"webwindow/e2e/host_test.cpp": ["backends/e2e"]},
        ["webwindow may not include the e2e/ files of backends"]),
    "test includes its own folder's src": (
        {"webwindow/tests/manager_test.cpp": '#include "webwindow_impl.h"\n',
         "webwindow/src/webwindow_impl.h": "#pragma once\n"},
        {"webwindow/tests/manager_test.cpp": ["webwindow/src"]},
        []),
}


def make_tree(root, files, units):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    build = os.path.join(root, "build")
    os.makedirs(build, exist_ok=True)
    commands = [{"directory": build, "file": os.path.join(root, unit),
                 "command": "c++ " + " ".join(f"-I{os.path.join(root, d)}" for d in dirs)
                 + f" -o x.o -c {os.path.join(root, unit)}"}
                for unit, dirs in units.items()]
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump(commands, f)
    return build


class CheckIncludesTest(unittest.TestCase):
    def run_check(self, files, units):
        with tempfile.TemporaryDirectory() as root:
            build = make_tree(root, {**BASE_FILES, **files}, {**BASE_UNITS, **units})
            return subprocess.run([sys.executable, CHECK, "--source-dir", root, "--build-dir", build],
                                  capture_output=True, text=True, timeout=60)

    def test_cases(self):
        for name, (files, units, expected) in CASES.items():
            with self.subTest(name):
                result = self.run_check(files, units)
                if not expected:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                    continue
                self.assertEqual(result.returncode, 1, result.stdout)
                for message in expected:
                    self.assertIn(message, result.stderr)

    def test_build_tree_not_configured(self):
        with tempfile.TemporaryDirectory() as root:
            result = subprocess.run([sys.executable, CHECK, "--source-dir", root], capture_output=True, text=True,
                                    timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("compile_commands.json missing", result.stderr)


if __name__ == "__main__":
    unittest.main()
