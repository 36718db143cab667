// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Replays every fuzzed reader's seeds and every input kept in
// fuzz/regressions/READER (one that once broke the reader) through the checks
// of the reader's fuzz targets: each must keep every promise, and in the
// sanitizer build no access may leave its block.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "child_process.h"
#include "readers.h"

namespace {

struct kept_input {
  fuzz_reader reader;
  std::string name;
  std::string bytes;
};

void PrintTo(const kept_input& k, std::ostream* os) { *os << k.name; }

std::string test_name(const std::string& text) {
  std::string name = text;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

std::vector<kept_input> kept_inputs() {
  std::vector<kept_input> inputs;
  for (int r = 0; r < fuzz_reader_count; ++r) {
    const auto reader = static_cast<fuzz_reader>(r);
    const std::string prefix = std::string(fuzz_reader_name(reader)) + "_";
    for (const fuzz_seed& seed : fuzz_reader_seeds(reader))
      inputs.push_back({reader, prefix + "seed_" + test_name(seed.name), seed.bytes});
    const std::filesystem::path dir =
        std::filesystem::path(ONEBIT_FUZZ_REGRESSIONS) / fuzz_reader_name(reader);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(dir))
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
          files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files)
      inputs.push_back(
          {reader, prefix + "regression_" + test_name(path.filename().string()), read_bytes(path)});
  }
  return inputs;
}

class KeptInput : public ::testing::TestWithParam<kept_input> {};

TEST_P(KeptInput, KeepsTheReadersPromises) {
  const kept_input& k = GetParam();
  const char* broken =
      fuzz_reader_check(k.reader, reinterpret_cast<const uint8_t*>(k.bytes.data()), k.bytes.size());
  EXPECT_EQ(broken, nullptr) << fuzz_reader_name(k.reader) << ": " << broken;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInput, ::testing::ValuesIn(kept_inputs()),
                         [](const auto& info) { return info.param.name; });

// The readers of fuzz/targets.cmake (ONEBIT_FUZZ_READERS) are those the
// replay knows, so that no target's findings go unreplayed; each has seeds to
// start from and a directory for its findings.
TEST(FuzzedReaders, EveryTargetsReaderIsReplayedFromSeedsAndFindings) {
  std::vector<std::string> built;
  std::istringstream words(ONEBIT_FUZZ_READERS);
  for (std::string word; words >> word;) built.push_back(word);
  std::vector<std::string> replayed;
  for (int r = 0; r < fuzz_reader_count; ++r) {
    const auto reader = static_cast<fuzz_reader>(r);
    replayed.push_back(fuzz_reader_name(reader));
    EXPECT_FALSE(fuzz_reader_seeds(reader).empty()) << fuzz_reader_name(reader);
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(ONEBIT_FUZZ_REGRESSIONS) /
                                              fuzz_reader_name(reader)))
        << fuzz_reader_name(reader);
  }
  std::sort(built.begin(), built.end());
  std::sort(replayed.begin(), replayed.end());
  EXPECT_EQ(built, replayed);
}

}  // namespace
