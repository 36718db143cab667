#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# The coverage of the code under test by what the fuzzers found: builds the
# targets for source-based coverage in COVERAGE_BUILD, runs each once over
# its corpus in FUZZ_BUILD (grown by fuzz/run.sh), its reader's seeds and kept
# findings, and reports the lines, functions and branches of each file under
# test that those inputs reached.
set -euo pipefail
fuzz_build=${1:?usage: coverage.sh FUZZ_BUILD COVERAGE_BUILD}
build=${2:?usage: coverage.sh FUZZ_BUILD COVERAGE_BUILD}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DONEBIT_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$build" >"$build/build.log" || { cat "$build/build.log" >&2; exit 1; }
rm -rf "$build/profiles"
mkdir -p "$build/profiles"

objects=()
while read -r name reader; do
  inputs=("$fuzz_build/seeds/$reader")
  [ -d "$fuzz_build/corpus/$name" ] && inputs+=("$fuzz_build/corpus/$name")
  [ -d "$here/regressions/$reader" ] && inputs+=("$here/regressions/$reader")
  LLVM_PROFILE_FILE="$build/profiles/$name.profraw" "$build/$name" -runs=0 "${inputs[@]}" \
    >"$build/profiles/$name.log" 2>&1
  echo "$name: $(grep -m1 -o 'INITED.*corp: [0-9]*' "$build/profiles/$name.log" |
    grep -o '[0-9]*$') inputs run"
  objects+=(-object "$build/$name")
done <"$build/fuzz_targets.txt"

llvm-profdata merge -sparse "$build"/profiles/*.profraw -o "$build/profiles/all.profdata"
mapfile -t sources < <(sed "s|^|$root/|" "$build/fuzzed_sources.txt" | grep -v "^$root/$")
llvm-cov report -instr-profile="$build/profiles/all.profdata" "${objects[@]:1}" \
  -show-region-summary=false "${sources[@]}"
