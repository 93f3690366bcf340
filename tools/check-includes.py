#!/usr/bin/env python3
"""Checks that no top-level folder includes a header of a folder above it.

Every #include (quoted or angle) of every source file is resolved the way the
compiler does it: quoted names first beside the including file, then along
the include path of the translation units that reach the file, taken from
compile_commands.json of a configured build tree. An include that resolves to
a file of another folder of the tree must follow an arrow of ALLOWED; includes
that resolve outside the tree (system, Boost, GLib) are not looked at. The
check also fails on any cycle among the folders, on an include of another
folder's src/, tests/ or e2e/ files, and on an example that includes more than
public headers (include/ folders) and its own files.

  tools/check-includes.py [--source-dir DIR] [--build-dir DIR] [--graph]

--graph prints the folder dependencies found instead of checking them.
"""

import argparse
import functools
import json
import os
import re
import shlex
import sys

# Which folders the files of a folder may include. platform and api include
# no other folder; windowmessages only platform's header-only helpers.
ALLOWED = {
    "windowmessages": {"platform"},
    "platform": set(),
    "api": set(),
    "msgsvc": {"platform"},
    "dataexchange": {"msgsvc", "platform"},
    "cefengine": {"platform"},
    # From windowmessages the owned temporary folders shared with the back end.
    "browserwindow": {"cefengine", "dataexchange", "platform", "windowmessages"},
    # The executable's main starts the engine itself.
    "browserapp": {"browserwindow", "windowmessages", "cefengine", "platform"},
    # The out-of-process back end uses windowmessages and platform; the
    # in-process one the browser-window library, whose event handler is an
    # engine client.
    "backends": {"api", "windowmessages", "platform", "browserwindow", "cefengine"},
    # Back ends only through their factory (see ONLY_THROUGH); from
    # windowmessages the switch and the folder clean-up shared with the child.
    "webwindow": {"api", "backends", "dataexchange", "windowmessages", "platform"},
    "installer": {"webwindow", "api", "platform"},
    "compatshim": set(),
    # The benchmarks measure every subsystem; nothing includes them.
    "benchmarks": {"api", "platform", "windowmessages", "msgsvc", "cefengine", "browserapp", "backends",
                   "webwindow", "installer"},
    # Helpers shared by the tests of every folder; only test code uses them.
    # The host's event handler interface for the recorder of host events, the
    # window-message protocol for the host harness, the message service's
    # test protocol and Exchange messages, and the out-of-process back end's
    # public headers for the fixture that drives it against its scripted
    # child.
    "testsupport": {"api", "windowmessages", "platform", "msgsvc", "backends"},
}

# The folder of shared test helpers: test code of any folder may include it,
# and that use is no arrow of the folder graph.
TEST_SUPPORT = "testsupport"

# A folder that another one may use only through these files.
ONLY_THROUGH = {
    ("webwindow", "backends"): {"backends/factory/include/BackEnds.h"},
    ("browserwindow", "windowmessages"): {"windowmessages/include/stale_folders.h"},
    # The header-only text helpers and locking annotations, which need no
    # platform library.
    ("windowmessages", "platform"): {"platform/include/foundation/text/number.h",
                                     "platform/include/foundation/text/error.h",
                                     "platform/include/foundation/core/thread_annotations.h"},
}

# Test code (a path with one of these folders in it) may also include these
# files and folders of a folder it otherwise may not, or not directly.
TEST_DIRS = {"tests", "e2e", "benchmarks"}
TEST_EXCEPTIONS = {
    # The host library's tests and benchmarks set the out-of-process back
    # end's limits and stop its browser process between cases.
    ("webwindow", "backends/extprocess/include/"),
}

# Examples (a path with this folder in it) show how a host uses the tree:
# besides their own folder they include only public headers, the files under
# an include/ folder.
EXAMPLE_DIR = "examples"
PUBLIC_DIR = "include"

# A folder's src/, tests/ and e2e/ are its own: no other folder includes them
# (helpers that tests of several folders share live in testsupport/).
PRIVATE_DIRS = {"src", "tests", "e2e"}
# Today's exceptions, to be removed as they are mended: (includer prefix,
# included prefix).
PRIVATE_EXCEPTIONS = {
    # The installer's benchmark times the launcher's start of the Java VM,
    # which has no public entry.
    ("benchmarks/installer/", "installer/src/JavaRuntime.h"),
    # What the host keeps of ended sessions is measured through the channel
    # registry's end hooks, which no public header has.
    ("benchmarks/webwindow/ended_sessions_bench.cpp", "webwindow/hostapi/src/BinaryStreamImpl.h"),
}

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".inc", ".c", ".cc", ".cpp", ".cxx")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--source-dir", default=root)
    parser.add_argument("--build-dir", default=None, help="build tree with compile_commands.json (default SOURCE/build)")
    parser.add_argument("--graph", action="store_true", help="print the folder graph and exit")
    args = parser.parse_args()
    args.source_dir = os.path.realpath(args.source_dir)
    args.build_dir = os.path.realpath(args.build_dir or os.path.join(args.source_dir, "build"))
    return args


class Tree:
    """Maps files to the top-level folder of the tree that owns them."""

    def __init__(self, source_dir, build_dir):
        self.source_dir = source_dir
        self.build_dir = build_dir

    @functools.lru_cache(maxsize=None)
    def relative(self, path):
        """Path of a real file relative to the tree (generated files by where
        the build puts them), or None outside it."""
        real = os.path.realpath(path)
        for base in (self.build_dir, self.source_dir):
            if real.startswith(base + os.sep):
                rel = os.path.relpath(real, base)
                if base == self.source_dir and self.skipped(rel):
                    return None
                return rel
        return None

    @staticmethod
    def skipped(rel):
        first = rel.split(os.sep, 1)[0]
        return first.startswith("build") or first.startswith(".")

    @staticmethod
    def folder(rel):
        return rel.split(os.sep, 1)[0]

    def sources(self):
        for dirpath, dirnames, filenames in os.walk(self.source_dir):
            rel_dir = os.path.relpath(dirpath, self.source_dir)
            if rel_dir != "." and (self.skipped(rel_dir) or "CMakeCache.txt" in filenames):
                dirnames[:] = []
                continue
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(dirpath, name)


def include_path(entry):
    """(quote dirs, bracket dirs) of one compile command, in search order."""
    argv = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    cwd = entry["directory"]
    quote, normal, system, after = [], [], [], []
    flags = {"-iquote": quote, "-I": normal, "-isystem": system, "-idirafter": after}
    i = 0
    while i < len(argv):
        arg = argv[i]
        for flag, bucket in flags.items():
            if arg == flag and i + 1 < len(argv):
                bucket.append(os.path.join(cwd, argv[i + 1]))
                i += 1
                break
            if arg.startswith(flag) and len(arg) > len(flag):
                bucket.append(os.path.join(cwd, arg[len(flag):]))
                break
        i += 1
    brackets = tuple(normal + system + after)
    return tuple(quote) + brackets, brackets


@functools.lru_cache(maxsize=None)
def includes_of(path):
    """(line number, kind, name) of each #include outside block comments."""
    result = []
    in_comment = False
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
    except OSError:
        return result
    for number, line in enumerate(lines, 1):
        if in_comment:
            if "*/" not in line:
                continue
            line = line.split("*/", 1)[1]
            in_comment = False
        match = INCLUDE_RE.match(line)
        if match:
            result.append((number, match.group(1), match.group(2)))
        elif "/*" in line and "*/" not in line.split("/*", 1)[1]:
            in_comment = True
    return result


@functools.lru_cache(maxsize=None)
def is_file(path):
    return os.path.isfile(path)


def resolve(including, kind, name, search):
    quote_dirs, bracket_dirs = search
    dirs = ((os.path.dirname(including),) + quote_dirs) if kind == '"' else bracket_dirs
    for directory in dirs:
        candidate = os.path.normpath(os.path.join(directory, name))
        if is_file(candidate):
            return candidate
    return None


def collect_edges(tree, commands):
    """Every include that resolves to a file of the tree:
    (from rel, line, written name, to rel)."""
    edges = set()
    reached = set()
    walked = set()  # (path, include path): a header's includes, once per include path
    units = []
    for entry in commands:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if tree.relative(path) is None:
            continue
        units.append((path, include_path(entry)))

    def walk(start, search):
        stack = [start]
        while stack:
            path = stack.pop()
            if (path, search) in walked:
                continue
            walked.add((path, search))
            rel = tree.relative(path)
            if rel is None:
                continue
            reached.add(rel)
            for line, kind, name in includes_of(path):
                target = resolve(path, kind, name, search)
                if target is None:
                    continue
                to = tree.relative(target)
                if to is None:
                    continue
                edges.add((rel, line, kind + name, to))
                stack.append(target)

    for path, search in units:
        walk(path, search)

    # Files no translation unit reaches (headers of a disabled part): the
    # include path of the unit nearest to them in the tree.
    unit_dirs = [(os.path.dirname(path), search) for path, search in units]
    for path in tree.sources():
        rel = tree.relative(path)
        if rel is None or rel in reached:
            continue
        here = os.path.dirname(path)
        best = max(unit_dirs, key=lambda u: len(os.path.commonpath([u[0], here])), default=None)
        walk(path, best[1] if best else ((), ()))
    return edges


def is_test(rel):
    return any(part in TEST_DIRS for part in rel.split(os.sep)[:-1])


def directories(rel):
    return rel.split(os.sep)[:-1]


def is_example(rel):
    return EXAMPLE_DIR in directories(rel)


def example_folder(rel):
    """The example's folder: the path up to and with its examples/ folder."""
    parts = directories(rel)
    return os.sep.join(parts[: parts.index(EXAMPLE_DIR) + 1])


def private_exception(from_rel, to_rel):
    return any(from_rel.startswith(a) and to_rel.startswith(b) for a, b in PRIVATE_EXCEPTIONS)


def violation(from_rel, to_rel):
    """Why an include from one file to another breaks the layout, or None."""
    src, dst = Tree.folder(from_rel), Tree.folder(to_rel)
    if is_example(from_rel) and not to_rel.startswith(example_folder(from_rel) + os.sep) \
            and PUBLIC_DIR not in directories(to_rel):
        return "examples include only public headers (include/ folders) besides their own"
    if src == dst:
        return None
    private = PRIVATE_DIRS.intersection(directories(to_rel))
    if private and not private_exception(from_rel, to_rel):
        return f"{src} may not include the {'/'.join(sorted(private))}/ files of {dst}"
    if src not in ALLOWED:
        return f"folder {src} has no entry in the allowed dependencies"
    if is_test(from_rel) and any(src == s and to_rel.startswith(prefix) for s, prefix in TEST_EXCEPTIONS):
        return None
    if is_test(from_rel) and dst == TEST_SUPPORT:
        return None
    if dst not in ALLOWED[src]:
        return f"{src} may not use {dst}"
    only = ONLY_THROUGH.get((src, dst))
    if only is not None and to_rel not in only:
        return f"{src} uses {dst} only through {', '.join(sorted(only))}"
    return None


def cycles(graph):
    """Strongly connected components with more than one folder."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def connect(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in index:
                connect(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            connect(node)
    return found


def main():
    args = parse_args()
    commands_file = os.path.join(args.build_dir, "compile_commands.json")
    if not os.path.isfile(commands_file):
        print(f"check-includes: {commands_file} missing; configure the build tree first", file=sys.stderr)
        return 2
    with open(commands_file) as f:
        commands = json.load(f)
    tree = Tree(args.source_dir, args.build_dir)

    own_cycles = cycles(ALLOWED)
    if own_cycles:
        print(f"check-includes: the allowed dependencies have a cycle: {own_cycles}", file=sys.stderr)
        return 2

    edges = collect_edges(tree, commands)
    graph = {}
    for from_rel, _, _, to_rel in edges:
        src, dst = Tree.folder(from_rel), Tree.folder(to_rel)
        if src != dst and not (is_test(from_rel) and dst == TEST_SUPPORT):
            graph.setdefault(src, set()).add(dst)

    if args.graph:
        for src in sorted(graph):
            print(f"{src} -> {' '.join(sorted(graph[src]))}")
        return 0

    problems = []
    for from_rel, line, written, to_rel in sorted(edges):
        why = violation(from_rel, to_rel)
        if why:
            problems.append(f"{from_rel}:{line}: #include {written}{'>' if written[0] == '<' else chr(34)} "
                            f"resolves to {to_rel}: {why}")
    for component in cycles(graph):
        problems.append(f"folders include each other: {' -> '.join(component)}")

    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check-includes: {len(problems)} include(s) against the layout", file=sys.stderr)
        return 1
    print(f"check-includes: {len(edges)} includes within the tree follow the layout")
    return 0


if __name__ == "__main__":
    sys.exit(main())
