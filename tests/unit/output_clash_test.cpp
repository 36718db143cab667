// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Whether the run's outputs would overwrite the file it plays or each other,
// in the test's own process: the file played is any regular file held open
// for reading, whatever name leads to it.
#include "platform/emulated/sinks/output_clash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "scratch_dir.h"

namespace {

class OutputClash : public with_scratch_dir<> {};

TEST_F(OutputClash, AnOutputIsTheInputOnlyWhileItIsOpenForReading) {
  const std::string played = dir + "/played.wav";
  const std::string other = dir + "/other.wav";
  ASSERT_EQ(close(open(played.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
  ASSERT_EQ(close(open(other.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
  ASSERT_EQ(link(played.c_str(), (dir + "/link.wav").c_str()), 0);
  ASSERT_EQ(symlink(played.c_str(), (dir + "/symlink.wav").c_str()), 0);
  const int in = open(played.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  const std::string by_fd = "/dev/fd/" + std::to_string(in);
  const std::string made = dir + "/new.wav";
  const struct {
    const char* name;
    std::string recording, trace;  // empty: none
    output_clash expected;
  } rows[] = {
      {"recording by the input's name", played, "", output_clash_recording_is_input},
      {"recording by a hard link", dir + "/link.wav", "", output_clash_recording_is_input},
      {"recording by a symbolic link", dir + "/symlink.wav", "", output_clash_recording_is_input},
      {"recording by /dev/fd", by_fd, "", output_clash_recording_is_input},
      {"trace by the input's name", "", played, output_clash_trace_is_input},
      {"the recording first where both are the input", played, played,
       output_clash_recording_is_input},
      {"a file not open is no input", other, "", output_clash_none},
      {"both outputs one file still to be made", made, dir + "/./new.wav",
       output_clash_trace_is_recording},
      {"both outputs one existing file", other, other, output_clash_trace_is_recording},
      {"a device may be named twice", "/dev/null", "/dev/null", output_clash_none},
      {"no outputs", "", "", output_clash_none},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_output_clash(row.recording.empty() ? nullptr : row.recording.c_str(),
                                row.trace.empty() ? nullptr : row.trace.c_str()),
              row.expected);
  }
  close(in);
  EXPECT_EQ(find_output_clash(played.c_str(), nullptr), output_clash_none)
      << "the input closed is no longer played";
}

// A file open for writing alone is no input: the outputs of the run itself.
TEST_F(OutputClash, AFileOpenOnlyForWritingIsNoInput) {
  const std::string written = dir + "/written.wav";
  const int out = open(written.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(out, 0);
  EXPECT_EQ(find_output_clash(written.c_str(), nullptr), output_clash_none);
  close(out);
}

}  // namespace
