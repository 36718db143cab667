// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// libFuzzer's entry point of one fuzz target: each input goes to the check
// the target is built with (ONEBIT_FUZZ_CHECK, one of checks.h), and a broken
// promise ends the run, leaving the input behind as a finding.
#include <cstdio>
#include <cstdlib>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* broken = ONEBIT_FUZZ_CHECK(data, size)) {
    fprintf(stderr, "contract broken: %s\n", broken);
    abort();
  }
  return 0;
}
