// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Memory of a run whose header declares far more samples than the input
// holds: the declared size may cost address space, never resident memory,
// and when the address space is too small for it the run, and
// onebit-calibrate's, says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "sanitized.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

constexpr long resident_limit_kb = 64 * 1024;
constexpr rlim_t address_space_limit = 1ull << 30;  // far below a 2 GB buffer

// What espeak-ng writes to a pipe: its header declares the largest data
// chunk it can (about 2 GB), since it cannot seek back to set the real one.
std::string spoken_wav() {
  child_request speak;
  speak.argv = {"espeak-ng", "--stdout", "Two gigabytes declared, a second of speech given."};
  const child_outcome spoken = run_child(speak, 30);
  EXPECT_EQ(describe_end(spoken), "exit 0") << spoken.err;
  return spoken.out;
}

uint32_t declared_data_size(const std::string& wav) {
  const size_t at = wav.find("data");
  if (at == std::string::npos || wav.size() < at + 8) return 0;
  uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<uint8_t>(wav[at + 4 + i]);
  return size;
}

struct declared_input {
  const char* name;
  bool spoken;  // espeak-ng's output, else a file of 64 KiB declaring 0x7FFFFFFF
};

void PrintTo(const declared_input& d, std::ostream* os) { *os << d.name; }

const declared_input declared_inputs[] = {{"EspeakPipe", true}, {"DeclaredMaxFile", false}};

class DeclaredSize : public ::testing::TestWithParam<declared_input> {
 protected:
  void SetUp() override {
    if (built_with_asan) GTEST_SKIP() << "the address sanitizer's own memory hides the player's";
    bytes = GetParam().spoken
                ? spoken_wav()
                : wav::riff(wav::fmt(1, 8000, 8) +
                            wav::chunk("data", 0x7FFFFFFF, std::string(65536, '\x80')));
    ASSERT_GE(declared_data_size(bytes), 0x7FF00000u);
  }

  // Plays the bytes through a pipe on standard input.
  child_outcome play(rlim_t address_space) {
    child_request request;
    request.argv = {player_path(), "0"};
    request.address_space = address_space;
    return run_child_on_pipe(request, bytes, 30);
  }

  std::string bytes;
};

TEST_P(DeclaredSize, PlaysWithLittleResidentMemory) {
  const child_outcome outcome = play(0);
  EXPECT_EQ(describe_end(outcome), "exit 0");
  EXPECT_EQ(outcome.err, "");
  EXPECT_LT(outcome.usage.ru_maxrss, resident_limit_kb) << "peak resident kB";
}

TEST_P(DeclaredSize, AddressSpaceTooSmallForTheBufferIsNoEnoughMemory) {
  const child_outcome outcome = play(address_space_limit);
  EXPECT_EQ(describe_end(outcome), "exit 1");
  EXPECT_EQ(outcome.err, "No enough memory.\nUsage: " + player_path() + " wait [filename]\n");
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeclaredSize, ::testing::ValuesIn(declared_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

// onebit-calibrate reads the file as the player does and fails as it does:
// under the same limit, the player's memory message in its own one line and
// exit status 1, nothing on standard output; without the limit the same file
// gives its wait line.
using CalibrateDeclaredSize = with_scratch_dir<>;

TEST_F(CalibrateDeclaredSize, AddressSpaceTooSmallForTheBufferIsOneLine) {
  if (built_with_asan) GTEST_SKIP() << "the address sanitizer's own memory hides the program's";
  const std::string file = dir + "/declared.wav";
  ASSERT_TRUE(
      write_bytes(file, wav::riff(wav::fmt(1, 8000, 8) +
                                  wav::chunk("data", 0x7FFFFFF0, std::string(65536, '\x80')))));
  child_request request;
  request.argv = {ONEBIT_CALIBRATE, file};
  request.address_space = address_space_limit;
  const child_outcome limited = run_child(request, 30);
  EXPECT_EQ(describe_end(limited), "exit 1");
  EXPECT_EQ(limited.err, "onebit-calibrate: " + file + ": No enough memory.\n");
  EXPECT_EQ(limited.out, "");

  request.address_space = 0;
  const child_outcome unlimited = run_child(request, 30);
  EXPECT_EQ(describe_end(unlimited), "exit 0") << unlimited.err;
  EXPECT_EQ(unlimited.out.rfind("wait ", 0), 0u) << unlimited.out;
  EXPECT_EQ(unlimited.err, "");
}

}  // namespace
