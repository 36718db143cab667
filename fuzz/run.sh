#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Runs every fuzz target of a build directory (BUILD/fuzz_targets.txt) at
# once, each for the given number of seconds, from its reader's seeds and
# kept findings, with its reader's dictionary where there is one. Fails when
# any target finds an input that breaks its checks; the input is left in
# BUILD/findings/ and should be kept in fuzz/regressions/READER/.
set -euo pipefail
build=${1:?usage: run.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run.sh BUILD_DIR SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/findings" "$build/logs"

pids=()
while read -r name reader; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096
           -artifact_prefix="$build/findings/$name-" -print_final_stats=1)
  [ -f "$here/$reader.dict" ] && options+=(-dict="$here/$reader.dict")
  inputs=("$corpus" "$build/seeds/$reader")
  [ -d "$here/regressions/$reader" ] && inputs+=("$here/regressions/$reader")
  # The corpus grows from run to run; the seeds and the kept findings are
  # read as well, never written.
  "$build/$name" "${options[@]}" "${inputs[@]}" >"$build/logs/$name.log" 2>&1 &
  pids+=("$!:$name:$reader")
done <"$build/fuzz_targets.txt"

failed=0
for entry in "${pids[@]}"; do
  IFS=: read -r pid name reader <<<"$entry"
  log="$build/logs/$name.log"
  if wait "$pid"; then
    runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
    echo "$name: no finding in ${seconds} s ($runs runs, $cov)"
  else
    failed=1
    echo "$name: FINDING, see $log; keep the input in fuzz/regressions/$reader/" >&2
    tail -n 40 "$log" >&2
  fi
done
exit "$failed"
