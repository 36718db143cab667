#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-get and sudo
# that note every call: what it installs (only what is missing, through sudo
# when not root), that a run with everything installed calls no package
# manager, and the one line and status 1 where nothing can install; with
# groups named, that it installs the missing packages of those groups and no
# other, and refuses a group it does not know; and that its lists hold each
# package once, the play group none of the packages only the tests need.
# Cases that need another user run as nobody through setpriv when this runs
# as root; run by a plain user, the root cases are skipped. The cases and a
# copy of the script live in a scratch directory under TMPDIR (or /tmp),
# where nobody can reach them, whatever the checkout's own permissions.
# Usage: install_deps_test.sh SCRIPT
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
script=$work/install-deps.sh
cp "${1:?usage: install_deps_test.sh SCRIPT}" "$script"
chmod 644 "$script"

failures=0 skipped=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# The script's own lists, in its order: every package, and those of the
# player's group and of the tests' group.
mapfile -t packages < <(bash "$script" --list)
mapfile -t play < <(bash "$script" --list play)
mapfile -t tests < <(bash "$script" --list test)
[ ${#packages[@]} -gt 3 ] || { echo "FAIL: no package list from $script --list"; exit 1; }
[ ${#play[@]} -gt 0 ] && [ ${#tests[@]} -gt 0 ] || { echo "FAIL: empty play or test group"; exit 1; }
first=${packages[0]} second=${packages[1]} third=${packages[2]}
# A package of the tests' group that is in the play group neither.
test_only=
for p in "${tests[@]}"; do
  [[ " ${play[*]} " == *" $p "* ]] || { test_only=$p; break; }
done

# The lists: one word a line, no package twice, each group's packages among
# all of them, and the tests' libraries (GoogleTest, Google Benchmark) and
# machines (QEMU, DOSBox) not among the player's.
[ -z "$(printf '%s\n' "${packages[@]}" | sort | uniq -d)" ] ||
  fail "lists a package twice: $(printf '%s\n' "${packages[@]}" | sort | uniq -d | tr '\n' ' ')"
for p in "${packages[@]}"; do [[ $p =~ ^[a-z0-9][a-z0-9+.-]+$ ]] || fail "not a package name: '$p'"; done
for group in play test dos figures fuzz bench package; do
  mapfile -t members < <(bash "$script" --list "$group")
  [ ${#members[@]} -gt 0 ] || fail "the group $group is empty"
  for p in "${members[@]}"; do
    [[ " ${packages[*]} " == *" $p "* ]] || fail "$p of the group $group is not in the whole list"
  done
done
for p in libgtest-dev libbenchmark-dev qemu-system-x86 dosbox lintian debootstrap; do
  [[ " ${play[*]} " != *" $p "* ]] || fail "the play group installs $p, which only the tests need"
  [[ " ${tests[*]} " == *" $p "* ]] || fail "the test group lacks $p"
done
[ -n "$test_only" ] || fail "no package of the test group is outside the play group"

# Stand-ins. dpkg-query answers from $state/status ("ii NAME [PROVIDES]"
# lines), without package names with every package's status and provides;
# apt-get notes its arguments and, for install, marks the packages
# installed, failing where $state/fail names the step; sudo notes itself.
make_tools() {
  local bin=$1
  mkdir -p "$bin"
  ln -s /usr/bin/env "$bin/env"
  cat >"$bin/dpkg-query" <<'EOF'
#!/bin/bash
names=0
for a in "$@"; do
  [[ $a == -* ]] && continue
  names=1
  while read -r status name provides; do
    [ "$name" = "$a" ] && echo "$status  $name"
  done <"$STATE/status"
done
if [ "$names" -eq 0 ]; then
  while read -r status name provides; do echo "$status |$provides"; done <"$STATE/status"
fi
EOF
  cat >"$bin/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$STATE/calls"
step=
for a in "$@"; do case $a in update | install) step=$a ;; esac; done
[ "$(<"$STATE/fail")" = "$step" ] && exit 100
if [ "$step" = install ]; then
  for a in "$@"; do [[ $a == -* || $a == install || $a == *::* || $a == -q ]] || echo "ii $a" >>"$STATE/status"; done
fi
exit 0
EOF
  cat >"$bin/sudo" <<'EOF'
#!/bin/bash
echo "sudo" >>"$STATE/calls"
exec "$@"
EOF
  chmod 755 "$bin"/*
}

# run_case NAME AS TOOLS STATUS_LINES FAIL_STEP EXPECTED_STATUS EXPECTED_CALLS EXPECTED_ERR [ARGS]
# AS: root or user; TOOLS: the stand-ins present; EXPECTED_ERR: a pattern
# that the whole standard error must match ("" for none at all); ARGS: the
# script's arguments, the groups (none: every package).
run_case() {
  local name=$1 as=$2 tools=$3 status_lines=$4 fail=$5 want_status=$6 want_calls=$7 want_err=$8
  local args=()
  read -r -a args <<<"${9:-}"
  local dir=$work/$name
  if [ "$as" = root ] && [ "$EUID" -ne 0 ]; then
    echo "skip $name: needs root"
    skipped=$((skipped + 1))
    return
  fi
  mkdir -p "$dir/state"
  make_tools "$dir/all"
  mkdir -p "$dir/bin"
  ln -s /usr/bin/env "$dir/bin/env"
  for t in $tools; do cp "$dir/all/$t" "$dir/bin/$t"; done
  printf '%s\n' "$status_lines" >"$dir/state/status"
  printf '%s' "$fail" >"$dir/state/fail"
  : >"$dir/state/calls"
  chmod -R a+rwX "$dir"
  local run=(env -i "PATH=$dir/bin" "STATE=$dir/state" /bin/bash "$script" "${args[@]}")
  [ "$as" = user ] && [ "$EUID" -eq 0 ] &&
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
  local status=0
  "${run[@]}" >"$dir/out" 2>"$dir/err" || status=$?
  local calls err
  calls=$(<"$dir/state/calls")
  err=$(<"$dir/err")
  local problems=()
  [ "$status" -eq "$want_status" ] || problems+=("status $status, expected $want_status")
  [ "$calls" = "$want_calls" ] || problems+=("calls:"$'\n'"$calls"$'\n'"expected:"$'\n'"$want_calls")
  if [ -z "$want_err" ]; then
    [ -z "$err" ] || problems+=("standard error: $err")
  else
    [[ $err == $want_err ]] || problems+=("standard error: $err"$'\n'"expected the pattern: $want_err")
    [ "$(wc -l <"$dir/err")" -eq 1 ] || problems+=("standard error is not one line")
  fi
  # What was installed is there for a second run with the same arguments,
  # which calls nothing.
  if [ ${#problems[@]} -eq 0 ] && [ "$want_status" -eq 0 ]; then
    : >"$dir/state/calls"
    "${run[@]}" >/dev/null 2>&1 || problems+=("the second run failed")
    [ -z "$(<"$dir/state/calls")" ] || problems+=("the second run called: $(<"$dir/state/calls")")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    printf '     %s\n' "${problems[@]}"
    failures=$((failures + 1))
  fi
}

all_installed=$(printf 'ii %s\n' "${packages[@]}")
# All but the first and the third; the second is only unpacked, not set up.
some_missing=$(printf 'ii %s\n' "${packages[@]:3}")$'\n'"iU $second"$'\n'
opts="-q -o DPkg::Lock::Timeout=600"
update="apt-get $opts update"
install="apt-get $opts install -y --no-install-recommends $first $second $third"
missing="$first $second $third"
hint="install them with: sudo apt-get update && sudo apt-get install $missing"

run_case all-installed root "dpkg-query apt-get sudo" "$all_installed" "" 0 "" ""
run_case all-installed-user user "dpkg-query apt-get" "$all_installed" "" 0 "" ""
run_case missing-as-root root "dpkg-query apt-get sudo" "$some_missing" "" 0 \
  "$update"$'\n'"$install" ""
run_case missing-through-sudo user "dpkg-query apt-get sudo" "$some_missing" "" 0 \
  "sudo"$'\n'"$update"$'\n'"sudo"$'\n'"$install" ""
run_case missing-no-sudo user "dpkg-query apt-get" "$some_missing" "" 1 "" \
  "onebit: missing Debian packages: $missing (not root and no sudo); $hint"
run_case missing-no-apt-get root "dpkg-query" "$some_missing" "" 1 "" \
  "onebit: missing Debian packages: $missing (no apt-get here); $hint"
run_case update-fails root "dpkg-query apt-get" "$some_missing" update 1 "$update" \
  "onebit: missing Debian packages: $missing (apt-get update failed); $hint"
run_case install-fails root "dpkg-query apt-get" "$some_missing" install 1 \
  "$update"$'\n'"$install" "onebit: missing Debian packages: $missing (apt-get install failed); $hint"
# A package that an installed one provides (Node.js built elsewhere brings
# its own npm and conflicts with Debian's) is not installed again; one that
# a package only unpacked provides is.
provided=$(printf 'ii %s\n' "${packages[@]}" | grep -vx "ii $second")$'\n'"ii other-build $second (= 9), x"
run_case provided root "dpkg-query apt-get sudo" "$provided" "" 0 "" ""
unpacked_provider=$(printf 'ii %s\n' "${packages[@]}" | grep -vx "ii $second")$'\n'"iU other-build $second"
run_case provided-by-unpacked root "dpkg-query apt-get sudo" "$unpacked_provider" "" 0 \
  "$update"$'\n'"apt-get $opts install -y --no-install-recommends $second" ""
run_case no-dpkg-at-all root "" "" "" 1 "" \
  "onebit: missing Debian packages: ${packages[*]} (no apt-get here); *"

# Groups: the first package of the play group and a package of the tests'
# group only are missing. The play group installs its own alone; play and
# test both, in the list's order; no group, every package.
group_missing=$(printf 'ii %s\n' "${packages[@]}" | grep -vx -e "ii ${play[0]}" -e "ii $test_only")
first_two="${play[0]} $test_only"
run_case group-play root "dpkg-query apt-get sudo" "$group_missing" "" 0 \
  "$update"$'\n'"apt-get $opts install -y --no-install-recommends ${play[0]}" "" play
run_case group-play-and-test root "dpkg-query apt-get sudo" "$group_missing" "" 0 \
  "$update"$'\n'"apt-get $opts install -y --no-install-recommends $first_two" "" "play test"
run_case group-missing-not-in-it root "dpkg-query apt-get sudo" "$group_missing" "" 0 "" "" dos
run_case group-unknown root "dpkg-query apt-get sudo" "$group_missing" "" 2 "" \
  "onebit: install-deps.sh: no group \"nosuch\" (the groups: *)" "play nosuch"
run_case group-no-apt-get root "dpkg-query" "$group_missing" "" 1 "" \
  "onebit: missing Debian packages: $test_only (no apt-get here); install them with: sudo apt-get update && sudo apt-get install $test_only" test

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed ($skipped skipped)"
