#!/usr/bin/env python3
"""Timings of a `tools/dev.sh test` run: the total of each stage and the ten
slowest test programs.

    test-report.py REPORT_DIR

REPORT_DIR holds stages.tsv (lines "start|end <TAB> stage <TAB> epoch
seconds"; a stage without an end failed or was cut short) and one JUnit file
per ctest run, as ctest --output-junit writes them. A program registered as
several ctest entries (one per fixture: "program.Fixture") counts as one.
Stages may run beside each other (the static checks beside the GUI tests):
the total is the time from the first start to the last end.
"""

import collections
import os
import sys
import time
import xml.etree.ElementTree as ElementTree


def stage_times(path):
    starts, ends, order = {}, {}, []
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            kind, name, stamp = line.rstrip("\n").split("\t")
            if kind == "start":
                starts[name] = float(stamp)
                order.append(name)
            else:
                ends[name] = float(stamp)
    now = time.time()
    return [(name, starts[name], ends.get(name, now), name in ends) for name in order]


def beside(stages, name, start, end):
    """The stages that ran at the same time as this one."""
    return [other for other, s, e, _ in stages if other != name and s < end and start < e]


def program_of(test_name):
    # "program.Fixture" or "program.Fixture.Case"; a plain name is its own program.
    return test_name.split(".", 1)[0]


def test_times(report_dir):
    programs = collections.defaultdict(float)
    for entry in sorted(os.listdir(report_dir)):
        if not entry.endswith(".xml"):
            continue
        run = entry[: -len(".xml")]
        try:
            root = ElementTree.parse(os.path.join(report_dir, entry)).getroot()
        except ElementTree.ParseError:
            continue
        for case in root.iter("testcase"):
            programs[(run, program_of(case.get("name", "?")))] += float(case.get("time", "0") or 0)
    return programs


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    report_dir = sys.argv[1]
    stages = stage_times(os.path.join(report_dir, "stages.tsv"))
    programs = test_times(report_dir)
    print("== time per stage")
    for name, start, end, finished in stages:
        notes = [] if finished else ["did not finish"]
        others = beside(stages, name, start, end)
        if others:
            notes.append("beside " + ", ".join(others))
        print(f"   {name:<12} {end - start:8.1f} s{'  (' + '; '.join(notes) + ')' if notes else ''}")
    if stages:
        total = max(e for _, _, e, _ in stages) - min(s for _, s, _, _ in stages)
        print(f"   {'total':<12} {total:8.1f} s")
    if programs:
        print("== the ten slowest test programs (seconds, summed over their ctest entries)")
        slowest = sorted(programs.items(), key=lambda item: item[1], reverse=True)[:10]
        for (run, program), seconds in slowest:
            print(f"   {seconds:8.1f}  {program}  [{run}]")
    return 0


if __name__ == "__main__":
    sys.exit(main())
