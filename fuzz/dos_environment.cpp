// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS runtime's reading of argument zero, the input a whole environment
// block: the strings "NAME=value", each ended by a NUL, up to an empty one,
// then a count word and the program's path. The path found must be the one
// that layout puts there, or none where the block holds no count, a count
// of 0 or a path without its NUL; the block is one of exactly its size, so
// that a read past it is found.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "checks.h"
#include "dos/runtime_fixtures.h"
#include "platform/dos/runtime/command_line.h"

namespace {

// Where the path is in `block`, or npos: behind the first empty string (at
// the start, or the second of two NULs in a row) and its count word.
size_t path_at(std::string_view block) {
  const size_t empty =
      block.substr(0, 1) == std::string_view("\0", 1) ? 0 : block.find(std::string_view("\0\0", 2));
  if (empty == std::string_view::npos) return std::string_view::npos;
  const size_t count = empty == 0 ? 1 : empty + 2;
  const size_t path = count + 2;
  if (path >= block.size() || (block[count] == 0 && block[count + 1] == 0) ||
      block.find('\0', path) == std::string_view::npos)
    return std::string_view::npos;
  return path;
}

}  // namespace

const char* check_dos_environment(const uint8_t* data, size_t size) {
  // malloc(0) gives a block of no bytes, which any read leaves.
  char* block = static_cast<char*>(malloc(size));
  if (block == nullptr) return nullptr;
  memcpy(block, data, size);
  const char* path = program_path_in_environment(block, size);
  const size_t expected = path_at(std::string_view(block, size));
  const char* broken = nullptr;
  if (expected == std::string_view::npos ? path != nullptr : path != block + expected)
    broken = "the path found is not the one behind the strings and the count";
  free(block);
  return broken;
}

// The tests' blocks, and blocks cut inside the count and inside the path.
std::vector<fuzz_seed> dos_environment_seeds() {
  std::vector<fuzz_seed> seeds;
  for (const environment_case& c : environment_cases)
    seeds.push_back({"test_" + std::to_string(seeds.size()), c.block});
  seeds.push_back({"cut_in_the_count", std::string("A=1\0\0\x01", 6)});
  seeds.push_back({"count_of_zero", std::string("A=1\0\0\0\0C:\\P.EXE\0", 17)});
  return seeds;
}
