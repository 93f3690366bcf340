#!/usr/bin/env python3
"""The README's minimal host is the example program CI builds and runs: the
quoted block must be the file's text after its opening comment."""
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parents[2]
readme = (root / "README.md").read_text().splitlines()
example = (root / "webwindow/examples/minimal_host.cpp").read_text().splitlines()

start = readme.index("```cpp") + 1
quoted = readme[start:readme.index("```", start)]
while example and (example[0].startswith("//") or not example[0].strip()):
    example.pop(0)

if quoted != example:
    for number, (a, b) in enumerate(zip(quoted, example), 1):
        if a != b:
            print(f"README.md differs from minimal_host.cpp at quoted line {number}:\n  {a}\n  {b}")
            break
    else:
        print(f"README.md quotes {len(quoted)} lines, minimal_host.cpp has {len(example)}")
    sys.exit(1)
