// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A DOS program for the test of the build's stack check: main calls outer,
// which calls inner, each with a frame of 24 KiB, so that the chain needs
// some 48 KiB though no frame is larger than 24 KiB. With RECURSE defined,
// inner calls outer again instead: a recursion, whose depth the check cannot
// know.
#include <cstring>

namespace {

int outer(int n);

[[gnu::noinline]] int inner(int n) {
  volatile char block[24 * 1024];
  block[n] = static_cast<char>(n);
#if defined(RECURSE)
  if (n > 1) return outer(n - 1) + block[n];
#endif
  return block[n];
}

[[gnu::noinline]] int outer(int n) {
  volatile char block[24 * 1024];
  block[n] = static_cast<char>(inner(n));
  return block[n];
}

}  // namespace

int main(int argc, char**) { return outer(argc); }
