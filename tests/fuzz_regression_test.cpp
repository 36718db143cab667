// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Replays through the fuzzers' harness, over a seekable and an unseekable
// stream, every kept input that once broke the header reader or the
// converter (fuzz/regressions/) and every seed; each must keep both
// contracts, and in the sanitizer build no access may leave the buffer.
#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"
#include "harness.h"
#include "seeds.h"

namespace {

struct kept_input {
  std::string name;
  std::string bytes;
};

void PrintTo(const kept_input& k, std::ostream* os) { *os << k.name; }

std::vector<kept_input> kept_inputs() {
  std::vector<kept_input> inputs;
  for (const auto& [name, bytes] : seed_inputs()) inputs.push_back({"seed_" + name, bytes});
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ONEBIT_FUZZ_REGRESSIONS))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::string name = path.filename().string();
    for (char& ch : name)
      if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    inputs.push_back({"regression_" + name, read_bytes(path)});
  }
  return inputs;
}

class KeptInput : public ::testing::TestWithParam<kept_input> {};

TEST_P(KeptInput, KeepsTheContractsOverBothStreams) {
  const std::string& bytes = GetParam().bytes;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (const bool seekable : {true, false}) {
    FILE* in =
        seekable ? seekable_stream(data, bytes.size()) : unseekable_stream(data, bytes.size());
    ASSERT_NE(in, nullptr);
    const char* broken = play_input(in, bytes.size());
    fclose(in);
    EXPECT_EQ(broken, nullptr) << (seekable ? "seekable: " : "unseekable: ") << broken;
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInput, ::testing::ValuesIn(kept_inputs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
