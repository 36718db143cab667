// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Files the benchmarks make for themselves, in $TMPDIR (or /tmp): written
// once per run of the benchmarks and left in the page cache.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string bench_temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name;
}

inline void write_file(const std::string& path, const void* bytes, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes, 1, n, f) != n || std::fclose(f) != 0) {
    std::fprintf(stderr, "onebit-bench: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}
