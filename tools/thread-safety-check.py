#!/usr/bin/env python3
"""Checks the locking rules of the annotated folders with Clang's
-Wthread-safety, as a syntax-only pass over the compile commands of an
existing build tree (its generated headers are used as they are).

usage: thread-safety-check.py BUILD_DIR [-j N] [FILE...]
Without FILEs it checks every source of the folders below.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Folders whose locks carry annotations; their sources must pass.
FOLDERS = [
    "backends",
    "webwindow",
    "platform/msgservice",
    "msgsvc",
    "dataexchange",
]

# Options of the GCC tree that Clang does not take.
DROP_PREFIXES = ("-Wshadow=", "-fno-semantic-interposition", "-Wno-tsan")

CHECK_OPTIONS = [
    "-fsyntax-only",
    "-Wno-everything",
    "-Wthread-safety",
    "-Wthread-safety-beta",
    "-Werror=thread-safety",
    "-Werror=thread-safety-beta",
]


def is_checked(path):
    rel = os.path.relpath(path, ROOT)
    if rel.startswith(".."):
        return False
    return any(rel == f or rel.startswith(f + "/") for f in FOLDERS)


def clang_command(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c" or a.startswith(DROP_PREFIXES) or a.startswith("-W"):
            continue
        out.append(a)
    return out + CHECK_OPTIONS


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    parser.add_argument("files", nargs="*")
    opts = parser.parse_args()

    db_path = os.path.join(opts.build_dir, "compile_commands.json")
    if not os.path.exists(db_path):
        sys.exit(f"thread-safety-check: {db_path} is missing; build the tree first")
    with open(db_path) as f:
        db = json.load(f)

    wanted = {os.path.abspath(p) for p in opts.files}
    entries = {}
    for e in db:
        path = os.path.abspath(os.path.join(e["directory"], e["file"]))
        if (wanted and path in wanted) or (not wanted and is_checked(path)):
            entries[path] = e
    if wanted and len(entries) != len(wanted):
        missing = sorted(wanted - set(entries))
        sys.exit("thread-safety-check: not in the compile commands: " + " ".join(missing))
    if not entries:
        sys.exit("thread-safety-check: no sources to check")

    def check(item):
        path, e = item
        r = subprocess.run(clang_command(e), cwd=e["directory"], capture_output=True, text=True)
        return path, r.returncode, r.stdout + r.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=opts.j) as pool:
        for path, rc, output in pool.map(check, sorted(entries.items())):
            if rc != 0:
                failed += 1
                sys.stderr.write(output)
    print(f"thread-safety-check: {len(entries)} sources, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
