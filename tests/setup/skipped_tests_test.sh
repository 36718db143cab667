#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The list of skipped tests that `make test` ends with: from a JUnit file as
# CTest writes it, every skipped test once, with its reason (a GoogleTest
# skip's message, a script's SKIP line), nothing of the tests that ran, and
# nothing at all where none was skipped.
# Usage: skipped_tests_test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/results.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="0" disabled="0" skipped="3" hostname="" time="0">
	<testcase name="Passing.Test" classname="Passing.Test" time="0.1" status="run">
		<system-out>[       OK ] Passing.Test (0 ms)
x.cpp:1: Skipped
not a skip: the test passed
</system-out>
	</testcase>
	<testcase name="setups/qemu_dos.Plays/bare  # GetParam() = bare" classname="setups/qemu_dos.Plays/bare  # GetParam() = bare" time="0" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] setups/qemu_dos.Plays/bare
/work/tests/dos/qemu_dos_test.cpp:12: Skipped
skipped: the DOS parts folder /x has no HIMEMX.EXE
[  SKIPPED ] setups/qemu_dos.Plays/bare (0 ms)
</system-out>
	</testcase>
	<testcase name="onebit_hw_on_qemu" classname="onebit_hw_on_qemu" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>SKIP: qemu-system-x86_64 is not installed
</system-out>
	</testcase>
	<testcase name="Silent.Skip" classname="Silent.Skip" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
	</testcase>
</testsuite>
XML
got=$(python3 "$script" "$work/results.xml")
expected="
The tests skipped, each with its reason:
  setups/qemu_dos.Plays/bare: skipped: the DOS parts folder /x has no HIMEMX.EXE
  onebit_hw_on_qemu: qemu-system-x86_64 is not installed
  Silent.Skip: (no reason given)"
[ "$got" == "$expected" ] || fail "the list was:
$got
not:
$expected"

sed -e '/<skipped/d' "$work/results.xml" >"$work/none.xml"
got=$(python3 "$script" "$work/none.xml")
[ -z "$got" ] || fail "a run without skips gave: $got"

if python3 "$script" "$work/missing.xml" 2>"$work/err"; then fail "a missing file was taken"; fi
grep -q "cannot read" "$work/err" || fail "a missing file gave: $(cat "$work/err")"
echo "ok: the skipped tests, each with its reason"
