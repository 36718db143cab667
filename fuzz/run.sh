#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Runs every fuzz target of a build directory at once, each for the given
# number of seconds, from the seed corpus. Fails when any target finds an
# input that crashes it; the input is left in BUILD/findings/ and should be
# kept in fuzz/regressions/.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings" "$build/logs"

pids=()
for target in "$build"/fuzz_input_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # The corpus grows from run to run; the seeds and the kept regressions
  # are read as well, never written.
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict="$here/riff.dict" -artifact_prefix="$build/findings/$name-" -print_final_stats=1 \
    "$corpus" "$build/seeds" "$here/regressions" >"$build/logs/$name.log" 2>&1 &
  pids+=("$!:$name")
done

failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  name=${entry#*:}
  if wait "$pid"; then
    echo "$name: no finding in ${seconds} s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$') runs)"
  else
    failed=1
    echo "$name: FINDING, see $build/logs/$name.log" >&2
    tail -n 40 "$build/logs/$name.log" >&2
  fi
done
exit "$failed"
