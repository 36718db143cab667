// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The long tests (label "long"): a recording that reaches the 4 GiB a WAV
// file holds. A machine of a slow loop at the longest wait (one bit is 17.9
// hours of its time, one byte 143 hours) records its first 12.4 hours, a line
// that changes eight times, in some 20 s; 4.3 GB of disk, skipped with a
// line where the scratch folder has not that much free.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "child_process.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

uint32_t little_endian_32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

class SpeakerLong : public with_scratch_dir<> {};

// The recording stops whole at the limit, says so on one line and exits
// with status 2; its header gives the true length of what it holds.
TEST_F(SpeakerLong, ARecordingStopsWholeAtFourGibibytes) {
  struct statvfs fs {};
  ASSERT_EQ(statvfs(dir.c_str(), &fs), 0);
  if (static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 4'500'000'000ULL)
    GTEST_SKIP() << "needs 4.5 GB free in " << dir << " for a recording of 4 GiB";
  const std::string input = dir + "/in.wav";
  ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, "\x55")));
  const std::string recording = dir + "/long.wav";
  child_request request;
  request.argv = {player_path(), "2147483647", input};
  request.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_MACHINE=mhz=1,loop=30,port_ns=0"};
  const child_outcome outcome = run_child(request, 600);
  EXPECT_EQ(describe_end(outcome), "exit 2");
  EXPECT_EQ(outcome.err, "onebit: speaker: " + recording +
                             ": the recording is 4 GiB, the most a WAV file holds: the rest is "
                             "not in it\n");
  struct stat st {};
  ASSERT_EQ(stat(recording.c_str(), &st), 0);
  // 2,147,483,629 frames of 2 bytes after the 44-byte header.
  constexpr uint64_t frames = 2'147'483'629;
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 44 + 2 * frames);
  std::string header(44, '\0');
  std::ifstream(recording, std::ios::binary).read(header.data(), 44);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(little_endian_32(header, 4), st.st_size - 8);
  EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(header.substr(36, 4), "data");
  EXPECT_EQ(little_endian_32(header, 40), 2 * frames);
}

}  // namespace
