"""The compile commands of a build tree, for the Clang checks
(thread-safety-check.py, tidy-check.py): which sources the tree compiles, and
each one's options as Clang takes them."""

import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Options of the GCC tree that Clang does not take.
DROP_PREFIXES = ("-Wshadow=", "-fno-semantic-interposition", "-Wno-tsan")


def load(build_dir, tool):
    """{absolute source path: entry} of BUILD_DIR/compile_commands.json; exits
    with a message naming `tool` when the tree is not configured."""
    db_path = os.path.join(build_dir, "compile_commands.json")
    if not os.path.exists(db_path):
        sys.exit(f"{tool}: {db_path} is missing; build the tree first")
    with open(db_path) as f:
        db = json.load(f)
    entries = {}
    for e in db:
        entries[os.path.abspath(os.path.join(e["directory"], e["file"]))] = e
    return entries


def relative(path):
    """The path inside the tree, or None outside it."""
    rel = os.path.relpath(path, ROOT)
    return None if rel.startswith("..") else rel


def in_folders(path, folders):
    rel = relative(path)
    return rel is not None and any(rel == f or rel.startswith(f + "/") for f in folders)


def select(entries, files, default, tool):
    """The entries of `files` (all must be compiled by the tree), or without
    files those whose path `default` accepts."""
    wanted = {os.path.abspath(p) for p in files}
    if wanted:
        missing = sorted(wanted - set(entries))
        if missing:
            sys.exit(f"{tool}: not in the compile commands: " + " ".join(missing))
        return {p: entries[p] for p in sorted(wanted)}
    return {p: e for p, e in sorted(entries.items()) if default(p)}


def compiler_options(entry):
    """The entry's options without the compiler, its output, -c, the source
    file and the warning options (the checks choose their own)."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    source = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
    out = []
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
        if os.path.abspath(os.path.join(entry["directory"], a)) == source:
            continue
        out.append(a)
    return out


def run_all(commands, jobs):
    """Runs (path, argv, cwd) in parallel; yields (path, returncode, output)
    in the order given."""

    def one(item):
        path, argv, cwd = item
        r = subprocess.run(argv, cwd=cwd, capture_output=True, text=True)
        return path, r.returncode, r.stdout + r.stderr

    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        yield from pool.map(one, commands)
