// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-calibrate --make-play, whose lines `make play` reads: the user's
// lines as a run without the flag prints them, all on standard error, and on
// standard output the wait, or the command and file of the conversion that
// plays, each the same as in the user's lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

using make_play_lines = with_scratch_dir<>;

child_outcome calibrate(const std::vector<std::string>& argv) {
  child_request request;
  request.argv = {ONEBIT_CALIBRATE};
  request.argv.insert(request.argv.end(), argv.begin(), argv.end());
  return run_child(request, 60);
}

// The text after the last `marker` in `text` up to its line's end, or "".
std::string after(const std::string& text, const std::string& marker) {
  const size_t at = text.rfind(marker);
  if (at == std::string::npos) return "";
  const size_t from = at + marker.size();
  return text.substr(from, text.find('\n', from) - from);
}

TEST_F(make_play_lines, SayWhatTheUsersLinesSayOnALineOfItsOwn) {
  const struct {
    const char* name;
    std::string bytes;  // empty: no file at all
    const char* status;
    const char* fact;  // the first word of the first line on standard output, "" for none
  } cases[] = {
      {"tone.wav", wav::file(1, 8000, 8, std::string(800, '\x80')), "exit 0", "wait"},
      {"cd.wav", wav::file(2, 44100, 16, std::string(400, 0)), "exit 1", "convert"},
      // A refused form, its name quoted for a shell.
      {"my song's.wav",
       wav::riff(wav::chunk("fmt ", wav::fmt_fields(1, 8000, 32, 3)) +
                 wav::chunk("data", std::string(80, 0))),
       "exit 1", "convert"},
      {"compressed.wav",
       wav::riff(wav::chunk("fmt ", wav::fmt_fields(1, 8000, 8, 0x1234)) +
                 wav::chunk("data", std::string(8, 0))),
       "exit 1", ""},
      {"missing.wav", "", "exit 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    if (!c.bytes.empty()) {
      ASSERT_TRUE(write_bytes(path, c.bytes));
    }
    const child_outcome plain = calibrate({path});
    const child_outcome lines = calibrate({"--make-play", path});
    EXPECT_EQ(describe_end(plain), c.status);
    EXPECT_EQ(describe_end(lines), c.status);
    EXPECT_EQ(lines.err, plain.out + plain.err) << "the user's lines, on standard error";
    const std::string fact = c.fact;
    if (fact == "wait") {
      EXPECT_EQ(lines.out, plain.out.substr(0, plain.out.find(' ', 5)) + "\n");
    } else if (fact == "convert") {
      const std::string command = after(plain.err, " plays here: ");
      const std::string convert = after(lines.out, "convert ");
      const std::string output = after(lines.out, "\noutput ");
      ASSERT_FALSE(command.empty()) << plain.err;
      ASSERT_FALSE(output.empty()) << lines.out;
      EXPECT_EQ(lines.out, "convert " + convert + "\noutput " + output + "\n");
      EXPECT_EQ(convert, command);
      EXPECT_EQ(command.substr(command.size() - output.size() - 1), " " + output);
    } else {
      EXPECT_EQ(lines.out, "");
    }
  }
}

}  // namespace
