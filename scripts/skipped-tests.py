#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
"""Lists the tests that a CTest run skipped, each with the reason it gave.

Usage: skipped-tests.py RESULTS.xml (CTest's --output-junit file). Prints
nothing where no test was skipped. A GoogleTest skip gives its message on
the line after "file:line: Skipped"; a script that exits with the skip code
gives it on a line that starts with "SKIP:" or "skipped:".
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

GTEST_SKIP = re.compile(r"^.*: Skipped$")
SCRIPT_SKIP = re.compile(r"^(?:SKIP|skipped):\s*(.*)$")


def reason(output):
    """The first reason found in a skipped test's output, or "" without one."""
    lines = output.splitlines()
    for n, line in enumerate(lines):
        if GTEST_SKIP.match(line) and n + 1 < len(lines) and lines[n + 1].strip():
            return lines[n + 1].strip()
        m = SCRIPT_SKIP.match(line.strip())
        if m:
            return m.group(1)
    return ""


def skipped(path):
    """(name, reason) of every skipped test in the JUnit file, in its order."""
    found = []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        name = case.get("name", "").split("  # GetParam()")[0]
        out = case.find("system-out")
        found.append((name, reason(out.text or "") if out is not None else ""))
    return found


def main(argv):
    if len(argv) != 2:
        print("Usage: skipped-tests.py RESULTS.xml", file=sys.stderr)
        return 2
    try:
        found = skipped(argv[1])
    except (OSError, ElementTree.ParseError) as error:
        print("skipped-tests.py: cannot read %s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    if found:
        print("\nThe tests skipped, each with its reason:")
        for name, why in found:
            print("  %s: %s" % (name, why or "(no reason given)"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
