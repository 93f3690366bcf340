#!/usr/bin/env python3
"""tools/restyle.sh on a small fixture repository: file names and the
references to them, data members, the formatter; names it must not touch stay
as they are, collisions are reported, the result still compiles, and a second
run changes nothing."""

import os
import shutil
import subprocess
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(TOOLS)

FILES = {
    "CMakeLists.txt": (
        "file(GLOB_RECURSE SOURCES CONFIGURE_DEPENDS\n"
        "     ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc\n"
        "     ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)\n"
        "add_executable(tool main.cc xmain.cc ${out}.pb.cc)\n"
        'list(FILTER GENERATED INCLUDE REGEX "\\\\.cc$")\n'),
    "README.md": "The entry point is `main.cc`; see also xmain.cc. and `main.cc.in`.\n",
    "main.cc": ("#include <unistd.h>\n#include <mutex>\n#include <string>\n"
                "enum _windowOrigin { TopLeft };\n"
                "class Counter {\n public:\n  int next() { return ++m_Count; }\n"
                "  std::string label() const { return \"m_Count _name \" + _name; }\n"
                "  const char* script() const { return R\"JS(var _name = m_Count;)JS\"; }\n"
                "  _windowOrigin origin() const { return _origin; }\n"
                " private:\n  int m_Count = 0;\n  std::string _name{\"x\"};\n"
                "  _windowOrigin _origin = TopLeft;\n  bool m_JSReady, _URL;\n};\n"
                "// Counter::m_Count counts calls.\n"
                "int main() { Counter c; if (c.next() > 5) _exit(1); return 0; }\n"),
    "xmain.cc": "int helper() { return 1; }\n",
    "src/guard.cpp": ("#include <mutex>\n"
                      "class Guard {\n    std::mutex _mutex;\n    std::mutex mutex_;\n\n"
                      "public:\n    void both() { std::lock_guard<std::mutex> a(_mutex), b(mutex_); }\n};\n"),
    "gen/.clang-format": "DisableFormat: true\n",
    "gen/generated.cpp": "int   generated( ) {return 0 ;}\n",
}


def run(cmd, cwd, check=True):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@t")
    result = subprocess.run(cmd, cwd=cwd, env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{cmd} failed:\n{result.stdout}\n{result.stderr}")
    return result


class Restyle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="restyle_test_")
        for path, text in FILES.items():
            os.makedirs(os.path.join(cls.dir, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(cls.dir, path), "w") as f:
                f.write(text)
        os.makedirs(os.path.join(cls.dir, "tools"))
        for name in ("restyle.sh", "restyle.py"):
            shutil.copy(os.path.join(TOOLS, name), os.path.join(cls.dir, "tools", name))
        shutil.copy(os.path.join(TOP, ".clang-format"), cls.dir)
        run(["git", "init", "-q"], cls.dir)
        run(["git", "add", "-A"], cls.dir)
        run(["git", "commit", "-qm", "fixture"], cls.dir)
        cls.start = run(["git", "rev-parse", "HEAD"], cls.dir).stdout.strip()
        cls.out = run(["tools/restyle.sh"], cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def read(self, path):
        with open(os.path.join(self.dir, path)) as f:
            return f.read()

    def test_sources_renamed_and_references_follow(self):
        files = run(["git", "ls-files"], self.dir).stdout.split()
        self.assertIn("main.cpp", files)
        self.assertIn("xmain.cpp", files)
        self.assertFalse([f for f in files if f.endswith(".cc")])
        cmake = self.read("CMakeLists.txt")
        self.assertEqual(cmake.count("src/*.cpp"), 1, cmake)
        self.assertNotIn("src/*.cc", cmake)
        self.assertIn("add_executable(tool main.cpp xmain.cpp ${out}.pb.cc)", cmake)
        self.assertIn('REGEX "\\\\.cc$"', cmake)  # generated sources keep their name
        self.assertEqual(self.read("README.md"),
                         "The entry point is `main.cpp`; see also xmain.cpp. and `main.cc.in`.\n")

    def test_members_renamed_and_nothing_else(self):
        main = self.read("main.cpp")
        for new in ("++count_", "std::string name_", "return origin_;", "bool jsReady_, url_;",
                    "// Counter::count_ counts calls."):
            self.assertIn(new, main)
        self.assertNotIn("int m_Count", main)
        # Strings, raw strings, system calls and type names stay.
        self.assertIn('"m_Count _name "', main)
        self.assertIn('R"JS(var _name = m_Count;)JS"', main)
        self.assertIn("_exit(1)", main)
        self.assertIn("enum _windowOrigin", main)

    def test_collision_reported_and_left_alone(self):
        self.assertIn("LEFT ALONE _mutex", self.out.stdout)
        guard = self.read("src/guard.cpp")
        self.assertIn("std::mutex _mutex;", guard)
        check = run(["python3", "tools/restyle.py", "check"], self.dir, check=False)
        self.assertEqual(check.returncode, 1)
        self.assertIn("_mutex", check.stdout)
        self.assertNotIn("m_Count", check.stdout)

    def test_formatted_except_disabled_folders(self):
        self.assertIn("    int next() { return ++count_; }", self.read("main.cpp"))
        self.assertEqual(self.read("gen/generated.cpp"), FILES["gen/generated.cpp"])
        files = run(["python3", "tools/restyle.py", "files"], self.dir).stdout.split()
        self.assertNotIn("gen/generated.cpp", files)
        dry = run(["clang-format", "--dry-run", "--Werror", "--style=file"] + files, self.dir, check=False)
        self.assertEqual(dry.returncode, 0, dry.stderr)

    def test_result_compiles(self):
        for source in ("main.cpp", "src/guard.cpp"):
            run(["c++", "-std=c++17", "-fsyntax-only", "-Wall", "-Werror", source], self.dir)

    def test_three_commits_then_a_second_run_changes_nothing(self):
        log = run(["git", "log", "--format=%s", f"{self.start}..HEAD"], self.dir).stdout.splitlines()
        self.assertEqual(len(log), 3, log)
        head = run(["git", "rev-parse", "HEAD"], self.dir).stdout.strip()
        again = run(["tools/restyle.sh"], self.dir)
        self.assertEqual(run(["git", "rev-parse", "HEAD"], self.dir).stdout.strip(), head, again.stderr)
        self.assertEqual(run(["git", "status", "--porcelain"], self.dir).stdout, "")

    def test_refuses_a_dirty_tree(self):
        path = os.path.join(self.dir, "scratch.txt")
        with open(path, "w") as f:
            f.write("x\n")
        try:
            result = run(["tools/restyle.sh"], self.dir, check=False)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("commit or stash", result.stderr)
        finally:
            os.remove(path)


if __name__ == "__main__":
    unittest.main()
