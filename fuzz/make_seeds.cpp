// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Writes every fuzzed reader's seed files into DIRECTORY/NAME, NAME the
// reader's name.
#include <cstdio>
#include <filesystem>
#include <string>

#include "readers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: make_seeds DIRECTORY\n", stderr);
    return 2;
  }
  for (int r = 0; r < fuzz_reader_count; ++r) {
    const auto reader = static_cast<fuzz_reader>(r);
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / fuzz_reader_name(reader);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    for (const fuzz_seed& seed : fuzz_reader_seeds(reader)) {
      const std::string path = (dir / seed.name).string();
      FILE* out = fopen(path.c_str(), "wb");
      if (out == nullptr ||
          fwrite(seed.bytes.data(), 1, seed.bytes.size(), out) != seed.bytes.size() ||
          fclose(out) != 0) {
        perror(path.c_str());
        return 1;
      }
    }
  }
  return 0;
}
