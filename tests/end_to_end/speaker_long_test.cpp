// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The long tests (label "long"): recordings of many hours. A machine of a
// slow loop at a wait of 204,000,000 (one bit is 1.7 hours of its time, one
// byte 13.6 hours) records a line that changes eight times: 4.7 GB, past the
// 4 GiB a plain WAV file holds, in some 25 s; skipped with a line where the
// scratch folder has not that much free. The same play killed early leaves
// a plain WAV file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "child_process.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

// The machine and the wait: a bit is 204,000,000 x 30 cycles of 1 MHz,
// 6120 s, so the file's 8 bits are 48,960 s of sound.
const char* const machine = "ONEBIT_MACHINE=mhz=1,loop=30,port_ns=0";
const char* const wait = "204000000";
constexpr double play_seconds = 8 * 6120.0;
constexpr int64_t four_gib = int64_t{1} << 32;

class SpeakerLong : public with_scratch_dir<> {
 protected:
  bool room_for(unsigned long long bytes) {
    struct statvfs fs {};
    return statvfs(dir.c_str(), &fs) == 0 &&
           static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= bytes;
  }

  child_request play(const std::string& recording) {
    const std::string input = dir + "/in.wav";
    EXPECT_TRUE(write_bytes(input, wav::file(1, 8000, 8, "\x55")));
    child_request request;
    request.argv = {player_path(), wait, input};
    request.env = {"ONEBIT_SPEAKER=" + recording, machine};
    return request;
  }
};

// The first `n` bytes of a file.
std::string head_of(const std::string& path, size_t n) {
  std::string bytes(n, '\0');
  std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(n));
  return bytes;
}

// The frames libsndfile reads in the file, -1 where it cannot open it.
int64_t sndfile_frames(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  sf_close(f);
  return info.frames;
}

// The samples sox's soxi reads in the file, -1 where it fails.
int64_t sox_samples(const std::string& path) {
  child_request request;
  request.argv = {"/usr/bin/soxi", "-s", path};
  request.env = {};
  const child_outcome outcome = run_child(request, 60);
  if (describe_end(outcome) != "exit 0") return -1;
  return std::stoll(outcome.out);
}

// Past 4 GiB the header is RF64's, its sizes in the ds64 chunk: libsndfile
// and sox read the whole recording, as long as the play, and the run ends
// with nothing lost.
TEST_F(SpeakerLong, ARecordingPastFourGibibytesIsRf64OfItsTrueLength) {
  if (!room_for(5'200'000'000ULL)) GTEST_SKIP() << "needs 5.2 GB free in " << dir;
  if (access("/usr/bin/soxi", X_OK) != 0) GTEST_SKIP() << "needs soxi (sox)";
  const std::string recording = dir + "/long.wav";
  const child_outcome outcome = run_child(play(recording), 900);
  EXPECT_EQ(describe_end(outcome), "exit 0");
  EXPECT_EQ(outcome.err, "");
  struct stat st {};
  ASSERT_EQ(stat(recording.c_str(), &st), 0);
  EXPECT_GT(st.st_size, four_gib);
  const std::string header = head_of(recording, 16);
  EXPECT_EQ(header.substr(0, 4), "RF64");
  EXPECT_EQ(header.substr(4, 4), std::string(4, '\xFF'));
  EXPECT_EQ(header.substr(8, 8), "WAVEds64");
  const int64_t frames = sndfile_frames(recording);
  EXPECT_GT(2 * frames, four_gib);
  // The play, and at most the second of the clock restore's wait after it.
  EXPECT_GE(frames, static_cast<int64_t>(play_seconds * 48000));
  EXPECT_LE(frames, static_cast<int64_t>((play_seconds + 2) * 48000));
  EXPECT_LE(2 * frames, st.st_size);
  EXPECT_EQ(sox_samples(recording), frames);
}

// Killed with SIGKILL below 4 GiB, the recording is a plain RIFF WAV whose
// JUNK chunk holds RF64's room, and sox and libsndfile read it.
TEST_F(SpeakerLong, ARecordingKilledBelowFourGibibytesIsAPlainWav) {
  if (!room_for(1'000'000'000ULL)) GTEST_SKIP() << "needs 1 GB free in " << dir;
  if (access("/usr/bin/soxi", X_OK) != 0) GTEST_SKIP() << "needs soxi (sox)";
  const std::string recording = dir + "/killed.wav";
  running_child child = start_child(play(recording));
  const bool grown = poll_until(
      [&] {
        struct stat st {};
        return stat(recording.c_str(), &st) == 0 && st.st_size > 200'000'000;
      },
      120);
  kill(child.pid, SIGKILL);
  const child_outcome outcome = finish_child(child, 60);
  ASSERT_TRUE(grown) << "the recording never reached 200 MB";
  EXPECT_EQ(describe_end(outcome), "signal 9");
  const std::string header = head_of(recording, 16);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(header.substr(8, 8), "WAVEJUNK");
  struct stat st {};
  ASSERT_EQ(stat(recording.c_str(), &st), 0);
  const int64_t frames = sndfile_frames(recording);
  EXPECT_GT(frames, 0);
  EXPECT_LE(2 * frames, st.st_size);
  EXPECT_EQ(sox_samples(recording), frames);
}

}  // namespace
