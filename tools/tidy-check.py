#!/usr/bin/env python3
"""Runs clang-tidy (the checks of the root .clang-tidy) in parallel over the
compile commands of a build tree.

usage: tidy-check.py BUILD_DIR [-j N] [--all | --changed-since REF] [FILE...]

  --all                every source of the tree, findings in every header of
                       the tree's folders
  --changed-since REF  (the default, REF main) only the sources and headers
                       that differ from the merge base of REF and the work
                       tree; a changed header is checked through the sources
                       that include it, and only its own findings count
  FILE...              these sources (findings in their folders' headers)

A finding seen through several sources is shown once. Exit status 1 when
there is any finding or a source does not compile.
"""
import argparse
import os
import re
import subprocess
import sys

import compile_commands

ROOT = compile_commands.ROOT
TOOL = "tidy-check"
HEADER_SUFFIXES = (".h", ".hpp", ".hh", ".inc")
# Test code and benchmarks (a path with one of these folders in it) set the
# environment and end the process before or without threads of their own:
# concurrency-mt-unsafe does not look at them.
TEST_DIRS = {"tests", "e2e", "bench", "benchmarks"}
TEST_OPTIONS = ["--checks=-concurrency-mt-unsafe"]
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
FINDING_RE = re.compile(r"^(/[^:\s]+):\d+:\d+: (warning|error): ")


def tree_folders():
    """The top-level folders of the tree (not build trees, not hidden)."""
    return sorted(d for d in os.listdir(ROOT)
                  if os.path.isdir(os.path.join(ROOT, d)) and not d.startswith((".", "build")))


def is_own_source(path):
    rel = compile_commands.relative(path)
    return rel is not None and not rel.startswith(("build", "."))


def git(*args):
    r = subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


def changed_files(ref):
    """Files of the work tree that differ from the merge base with `ref` (or
    origin/`ref` in a clone without it), or None when there is neither."""
    base = git("merge-base", ref, "HEAD") or git("merge-base", "origin/" + ref, "HEAD")
    if base is None:
        return None
    names = (git("diff", "--name-only", "--diff-filter=d", base.strip()) or "").split()
    names += (git("ls-files", "--others", "--exclude-standard") or "").split()
    return sorted({os.path.join(ROOT, n) for n in names if os.path.isfile(os.path.join(ROOT, n))})


def includers(headers, entries):
    """The sources among `entries` that include one of `headers` directly (by
    file name; a source that includes another header of that name is checked
    too, which only costs time)."""
    names = {os.path.basename(h) for h in headers}
    found = set()
    for path in entries:
        if not is_own_source(path):
            continue
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if any(os.path.basename(name) in names for name in INCLUDE_RE.findall(text)):
            found.add(path)
    return found


def findings(output):
    """The findings of one clang-tidy run: blocks that start with a
    "file:line:col: warning|error:" line, keyed by that file."""
    blocks = []
    for line in output.splitlines():
        if re.match(r"^\d+ (warnings?|errors?) generated\.$", line) or line.startswith("Suppressed "):
            continue
        match = FINDING_RE.match(line)
        if match:
            # One name per file ("a/../b/x.h" is "b/x.h"), so that a finding
            # seen through several sources compares equal.
            path = os.path.normpath(match.group(1))
            blocks.append((path, [path + line[len(match.group(1)):]]))
        elif blocks:
            blocks[-1][1].append(line)
        elif line.strip():
            blocks.append(("", [line]))
    return [(path, "\n".join(lines)) for path, lines in blocks]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 2)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--all", action="store_true")
    mode.add_argument("--changed-since", metavar="REF")
    parser.add_argument("files", nargs="*")
    opts = parser.parse_intermixed_args()

    entries = compile_commands.load(opts.build_dir, TOOL)
    folders = "|".join(re.escape(f) for f in tree_folders())
    tree_headers = f"^{re.escape(ROOT)}/({folders})/"
    # Findings in these headers count; sources always count their own.
    header_filter = tree_headers
    if opts.files:
        checked = compile_commands.select(entries, opts.files, None, TOOL)
    elif opts.all:
        checked = {p: e for p, e in sorted(entries.items()) if is_own_source(p)}
    else:
        ref = opts.changed_since or "main"
        changed = changed_files(ref)
        if changed is None:
            print(f"{TOOL}: no ref {ref} to compare with; nothing checked")
            return 0
        headers = [p for p in changed if p.endswith(HEADER_SUFFIXES) and is_own_source(p)]
        sources = {p for p in changed if p in entries}
        sources |= includers(headers, entries)
        checked = {p: entries[p] for p in sorted(sources)}
        header_filter = "^(" + "|".join(re.escape(h) for h in headers) + ")$" if headers else "^$"
        print(f"{TOOL}: {len(changed)} files changed since the merge base with {ref}; "
              f"{len(checked)} sources to check")
    if not checked:
        print(f"{TOOL}: no sources to check")
        return 0

    config = os.path.join(ROOT, ".clang-tidy")
    def command(path, entry):
        rel = compile_commands.relative(path) or ""
        extra = TEST_OPTIONS if TEST_DIRS.intersection(rel.split(os.sep)[:-1]) else []
        return ["clang-tidy", "--quiet", f"--config-file={config}", f"--header-filter={header_filter}"] + extra + [
            path, "--"] + compile_commands.compiler_options(entry)

    commands = [(path, command(path, e), e["directory"]) for path, e in checked.items()]
    seen = set()
    failed_sources = 0
    for path, rc, output in compile_commands.run_all(commands, opts.j):
        if rc != 0:
            failed_sources += 1
        for where, text in findings(output):
            if text not in seen:
                seen.add(text)
                sys.stderr.write(text + "\n")
    print(f"{TOOL}: {len(checked)} sources, {len(seen)} findings, {failed_sources} sources failed")
    return 1 if failed_sources or seen else 0


if __name__ == "__main__":
    sys.exit(main())
