#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# make play as a user meets it: the command it echoes is one a shell reads
# back, pasted as it is, for a name with a space, an accent and a quote;
# an empty FILE gets a line that says what FILE is, and no play.
# Usage: make_play_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export ONEBIT_SPEAKER=off
name="$work/my song é's.wav"
cp "$src/examples/hello.wav" "$name"
out=$(make -s -C "$src" play BUILD="$build" FILE="$name" WAIT=40906 2>"$work/err") ||
  fail "make play ended with $?: $(cat "$work/err")"
command=$(printf '%s\n' "$out" | tail -n 1)
[[ $command == "$build/onebit 40906 "* ]] || fail "the echoed command: $command"
(cd "$src" && sh -c "$command") || fail "the echoed command, pasted, failed: $command"
# The same command with its name changed back shows it named this file.
[ "$(sh -c "printf '%s' ${command#"$build/onebit 40906 "}")" == "$name" ] ||
  fail "the echoed name is not the file's: $command"
if make -s -C "$src" play BUILD="$build" FILE= >"$work/out" 2>"$work/err"; then
  fail "an empty FILE played"
fi
grep -q "FILE is empty: FILE names the WAV file to play" "$work/err" ||
  fail "an empty FILE said: $(cat "$work/err")"
echo "ok: the echoed command pastes, an empty FILE is told"
