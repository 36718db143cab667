// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Writes the fuzzers' seed files into the directory given as the operand.
#include <cstdio>
#include <string>

#include "seeds.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: make_seeds DIRECTORY\n", stderr);
    return 2;
  }
  for (const auto& [name, bytes] : seed_inputs()) {
    const std::string path = std::string(argv[1]) + "/" + name + ".wav";
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        fclose(out) != 0) {
      perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
