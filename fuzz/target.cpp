// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// libFuzzer entry point: each input is a whole file given to the header
// reader and the converter, over a seekable stream or, built with
// ONEBIT_FUZZ_UNSEEKABLE, over one that fails every seek.
#include <cstdlib>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef ONEBIT_FUZZ_UNSEEKABLE
  FILE* in = unseekable_stream(data, size);
#else
  FILE* in = seekable_stream(data, size);
#endif
  if (in == nullptr) return 0;
  const char* broken = play_input(in, size);
  fclose(in);
  if (broken != nullptr) {
    fprintf(stderr, "contract broken: %s\n", broken);
    abort();
  }
  return 0;
}
