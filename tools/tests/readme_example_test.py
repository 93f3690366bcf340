#!/usr/bin/env python3
"""Code quoted in the documentation is code that CI builds and runs.

- The README's minimal host is the example program: the quoted block must be
  the file's text after its opening comment.
- Every ```cpp and ```js block of docs/host-guide.md follows a line
  <!-- snippet: PATH NAME --> and must be the region of PATH between the lines
  holding "guide:NAME" and "end guide:NAME" (without them, common indentation
  removed). The README links the guide.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parents[2]
failures = []

readme_text = (root / "README.md").read_text()
readme = readme_text.splitlines()
example = (root / "webwindow/examples/minimal_host.cpp").read_text().splitlines()

start = readme.index("```cpp") + 1
quoted = readme[start:readme.index("```", start)]
while example and (example[0].startswith("//") or not example[0].strip()):
    example.pop(0)

if quoted != example:
    for number, (a, b) in enumerate(zip(quoted, example), 1):
        if a != b:
            failures.append(f"README.md differs from minimal_host.cpp at quoted line {number}:\n  {a}\n  {b}")
            break
    else:
        failures.append(f"README.md quotes {len(quoted)} lines, minimal_host.cpp has {len(example)}")


def dedent(lines):
    indents = [len(line) - len(line.lstrip()) for line in lines if line.strip()]
    cut = min(indents) if indents else 0
    return [line[cut:] if line.strip() else "" for line in lines]


def region(path, name):
    lines = (root / path).read_text().splitlines()
    begin = [i for i, line in enumerate(lines) if re.search(r"\bguide:" + re.escape(name) + r"\s*(\*/)?\s*$", line)
             and "end guide:" not in line]
    end = [i for i, line in enumerate(lines) if re.search(r"\bend guide:" + re.escape(name) + r"\s*(\*/)?\s*$", line)]
    if len(begin) != 1 or len(end) != 1 or end[0] <= begin[0]:
        return None
    return dedent(lines[begin[0] + 1:end[0]])


guide_path = root / "docs/host-guide.md"
guide = guide_path.read_text().splitlines()
if "docs/host-guide.md" not in readme_text:
    failures.append("README.md does not link docs/host-guide.md")
blocks = 0
for number, line in enumerate(guide):
    if line not in ("```cpp", "```js"):
        continue
    blocks += 1
    marker = re.fullmatch(r"<!-- snippet: (\S+) (\S+) -->", guide[number - 1]) if number else None
    if not marker:
        failures.append(f"host-guide.md line {number + 1}: a code block without a snippet line before it")
        continue
    path, name = marker.groups()
    close = guide.index("```", number + 1)
    want = region(path, name)
    if want is None:
        failures.append(f"host-guide.md line {number + 1}: {path} has no single region guide:{name}")
    elif guide[number + 1:close] != want:
        failures.append(f"host-guide.md line {number + 1}: the block differs from {path} guide:{name}")
if blocks == 0:
    failures.append("host-guide.md quotes no code")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
