#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# `reuse lint` on the tree: every file says its copyright and licence, in its
# first lines or in .reuse/dep5, and each licence named has its text in
# LICENSES/. reuse leaves out what git ignores (the build directories), so
# this is skipped (77) where the tree is not a git checkout of its own.
# Usage: reuse_lint_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "${1:?usage: reuse_lint_test.sh SOURCE_DIR}" && pwd -P)
top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null) || top=
[ "$top" = "$src" ] || { echo "SKIP: $src is not the top of a git checkout"; exit 77; }
reuse --root "$src" lint
