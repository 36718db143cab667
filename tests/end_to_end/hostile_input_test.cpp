// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player run on hostile input, one row per input with the exact outcome
// it must get: every cut of a small file, chunk lengths at and past the
// 31-bit limit, every kind of short fmt chunk, a million empty chunks, and
// operands that are no regular files. A row that does not end within its
// deadline fails instead of hanging the suite.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

const std::string not_wave =
    "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).\n";
const std::string too_large = "Something wrong happened while Input (too large file to play?).\n";
const std::string cannot_open = "Can't open file.\n";
const std::string plays = "";  // exit 0, nothing on stderr

enum class source {
  file_operand,        // the bytes in a regular file named as the operand
  stdin_pipe,          // the bytes through a pipe on standard input
  fifo_operand,        // a FIFO named as the operand, a writer giving the bytes
  path_operand,        // `path` named as it is (a device, a directory)
  unreadable_operand,  // the bytes in a file of mode 000, run by an unprivileged user
};

struct hostile_case {
  std::string name;
  source via;
  std::string bytes;
  std::string message;  // the message line before the usage line; empty: plays
  std::string path = "";
};

void PrintTo(const hostile_case& c, std::ostream* os) { *os << c.name; }

// Rows that give the same bytes as a named file and through a pipe, with
// the outcome of each.
void both_ways(std::vector<hostile_case>& rows, const std::string& name, const std::string& bytes,
               const std::string& as_file, const std::string& through_pipe) {
  rows.push_back({name + "_file", source::file_operand, bytes, as_file});
  rows.push_back({name + "_pipe", source::stdin_pipe, bytes, through_pipe});
}

const std::string samples = "\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0";

// The 44-byte header and 8 samples of a small file, cut after every byte:
// any cut inside the header is a bad file; from the data chunk's header on,
// the declared 8 bytes are taken and whatever arrived of them is played.
std::vector<hostile_case> truncation_rows() {
  const std::string whole = wav::file(1, 8000, 8, samples);
  const size_t header = whole.size() - samples.size();
  std::vector<hostile_case> rows;
  for (size_t cut = 0; cut <= whole.size(); ++cut)
    both_ways(rows, "cut_at_" + std::to_string(cut), whole.substr(0, cut),
              cut < header ? not_wave : plays, cut < header ? not_wave : plays);
  return rows;
}

std::vector<hostile_case> declared_length_rows() {
  const std::string fields = wav::fmt_fields(1, 8000, 8);
  std::vector<hostile_case> rows;
  // A data chunk of 0x7FFFFFFF bytes holding 8: the buffer is reserved for
  // all of them, the 8 are played.
  both_ways(rows, "data_7fffffff_mono8",
            wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", 0x7FFFFFFF, samples)), plays,
            plays);
  both_ways(rows, "data_7fffffff_stereo16",
            wav::riff(wav::fmt(2, 8000, 16) + wav::chunk("data", 0x7FFFFFFF, samples)), plays,
            plays);
  // Three channels: a third of the declared size cannot hold the output.
  both_ways(rows, "data_7fffffff_three_channels",
            wav::riff(wav::fmt(3, 8000, 8) + wav::chunk("data", 0x7FFFFFFF, samples)), too_large,
            too_large);
  for (uint32_t length : {0x80000000u, 0xFFFFFFFFu}) {
    char hex[16];
    snprintf(hex, sizeof hex, "%x", length);
    both_ways(rows, std::string("data_") + hex,
              wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", length, samples)), not_wave,
              not_wave);
    both_ways(rows, std::string("fmt_") + hex,
              wav::riff(wav::chunk("fmt ", length, fields) + wav::chunk("data", samples)), not_wave,
              not_wave);
    both_ways(rows, std::string("other_") + hex,
              wav::riff(wav::chunk("LIST", length, "abcd") + wav::fmt(1, 8000, 8) +
                        wav::chunk("data", samples)),
              not_wave, not_wave);
  }
  // A skip of 0x80000000 bytes lands past the end of the file: the next
  // chunk header cannot be read. On a pipe the skip itself fails.
  both_ways(rows, "other_7fffffff",
            wav::riff(wav::chunk("LIST", 0x7FFFFFFF, "abcd") + wav::fmt(1, 8000, 8) +
                      wav::chunk("data", samples)),
            not_wave, not_wave);
  return rows;
}

// fmt chunks declaring `length` bytes, the file holding exactly that many
// (and the pad byte of an odd length), then the data chunk. The 16 fields
// are read whatever the length, reaching into what follows.
std::vector<hostile_case> fmt_length_rows() {
  const std::string fields = wav::fmt_fields(1, 8000, 8);
  const std::string data = wav::chunk("data", samples);
  auto body = [&](size_t length) {
    std::string b =
        length <= 16 ? fields.substr(0, length) : fields + std::string(length - 16, 'x');
    if (length % 2) b.push_back('\0');
    return b;
  };
  struct {
    uint32_t length;
    std::string as_file, through_pipe;
  } cases[] = {
      // The fields come from the data chunk's header: "da" is no PCM tag.
      {0, not_wave, not_wave},
      // The tag and its pad byte make 1; the channel count is "da" and the
      // bits per sample two sample bytes (0xD0C0): no width that plays.
      // On a pipe the seek back fails.
      {1, too_large, not_wave},
      // Bits per sample from "da" (0x6164), above 16.
      {14, too_large, not_wave},
      // Bits per sample from the last body byte and the pad byte: 8.
      {15, plays, plays},
      {16, plays, plays},
      {17, plays, not_wave},
      {18, plays, not_wave},
      {0x7FFFFFFF, not_wave, not_wave},
  };
  std::vector<hostile_case> rows;
  for (const auto& c : cases) {
    const std::string bytes = c.length == 0x7FFFFFFF
                                  ? wav::riff(wav::chunk("fmt ", c.length, fields) + data)
                                  : wav::riff(wav::chunk("fmt ", c.length, body(c.length)) + data);
    both_ways(rows, "fmt_length_" + std::to_string(c.length), bytes, c.as_file, c.through_pipe);
  }
  return rows;
}

// A million empty chunks of another id before the fmt chunk: a million
// zero-length skips, each a seek that succeeds on a file and fails at once
// on a pipe.
std::vector<hostile_case> many_chunks_rows() {
  std::string chunks;
  chunks.reserve(8000000);
  for (int i = 0; i < 1000000; ++i) chunks += wav::chunk("junk", 0, "");
  std::vector<hostile_case> rows;
  both_ways(rows, "million_empty_chunks",
            wav::riff(chunks + wav::fmt(1, 8000, 8) + wav::chunk("data", samples)), plays,
            not_wave);
  return rows;
}

// Operands that are no regular files. A directory opens but every read
// fails; /dev/zero begins with no "RIFF" and seeks back to 0; /dev/null is
// empty. A FIFO is opened once its writer comes: a good file through it
// plays, a writer that closes at once gives an empty input, and a chunk to
// skip fails the seek. (With no writer at all, the open waits for one as
// on any FIFO; the signal tests end such a run.)
std::vector<hostile_case> special_file_rows() {
  const std::string good = wav::file(1, 8000, 8, samples);
  return {
      {"directory", source::path_operand, "", not_wave, "/tmp"},
      {"dev_zero", source::path_operand, "", not_wave, "/dev/zero"},
      {"dev_null", source::path_operand, "", not_wave, "/dev/null"},
      {"fifo_good_file", source::fifo_operand, good, plays},
      {"fifo_closed_at_once", source::fifo_operand, "", not_wave},
      {"fifo_chunk_to_skip", source::fifo_operand,
       wav::riff(wav::chunk("LIST", "abcd") + wav::fmt(1, 8000, 8) + wav::chunk("data", samples)),
       not_wave},
      {"unreadable_file", source::unreadable_operand, good, cannot_open},
  };
}

using HostileInput = with_scratch_dir<::testing::TestWithParam<hostile_case>>;

constexpr double row_deadline_seconds = 20;

TEST_P(HostileInput, EndsWithTheExpectedOutcome) {
  const hostile_case& c = GetParam();
  ASSERT_FALSE(dir.empty());
  std::string program = player_path();
  child_request request;
  std::thread feeder;
  int pipe_fds[2] = {-1, -1};
  const std::string file = dir + "/input.wav";

  switch (c.via) {
    case source::file_operand:
      ASSERT_TRUE(write_bytes(file, c.bytes));
      request.argv = {program, "0", file};
      break;
    case source::stdin_pipe:
      ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
      request.stdin_fd = pipe_fds[0];
      request.argv = {program, "0"};
      break;
    case source::fifo_operand:
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
      feeder = feed_fifo(file, c.bytes, row_deadline_seconds);
      request.argv = {program, "0", file};
      break;
    case source::path_operand:
      request.argv = {program, "0", c.path};
      break;
    case source::unreadable_operand:
      ASSERT_TRUE(write_bytes(file, c.bytes));
      ASSERT_EQ(chmod(file.c_str(), 0), 0);
      if (geteuid() == 0) {
        // Root reads any file: drop to an unprivileged user, with a copy of
        // the player that user can reach whatever the build directory's
        // permissions.
        const std::string copy = dir + "/onebit";
        ASSERT_TRUE(write_bytes(copy, read_bytes(program)));
        ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
        program = copy;
        request.argv = {"setpriv",
                        "--reuid=" + std::to_string(unprivileged_uid),
                        "--regid=" + std::to_string(unprivileged_gid),
                        "--clear-groups",
                        copy,
                        "0",
                        file};
      } else {
        request.argv = {program, "0", file};
      }
      break;
  }

  running_child child = start_child(request);
  if (c.via == source::stdin_pipe) {
    close(pipe_fds[0]);
    feeder = feed_descriptor(pipe_fds[1], c.bytes);
  }
  const child_outcome outcome = finish_child(child, row_deadline_seconds);
  if (feeder.joinable()) feeder.join();

  EXPECT_EQ(outcome.out, "");
  if (c.message.empty()) {
    EXPECT_EQ(describe_end(outcome), "exit 0");
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_EQ(describe_end(outcome), "exit 1");
    EXPECT_EQ(outcome.err, c.message + "Usage: " + program + " wait [filename]\n");
  }
}

std::string row_name(const ::testing::TestParamInfo<hostile_case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Truncation, HostileInput, ::testing::ValuesIn(truncation_rows()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(DeclaredLengths, HostileInput, ::testing::ValuesIn(declared_length_rows()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(FmtLengths, HostileInput, ::testing::ValuesIn(fmt_length_rows()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(ManyChunks, HostileInput, ::testing::ValuesIn(many_chunks_rows()),
                         row_name);
INSTANTIATE_TEST_SUITE_P(SpecialFiles, HostileInput, ::testing::ValuesIn(special_file_rows()),
                         row_name);

}  // namespace
