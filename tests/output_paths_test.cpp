// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The recording (ONEBIT_SPEAKER) and the trace (ONEBIT_TRACE) when their
// path cannot be written: the run still plays and says once, on one line,
// which output failed and why. A recording's ".wav" is matched in any case.
// And a privileged run ignores both variables, so that a setuid or
// capability install writes no file a caller names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

enum class bad_path {
  missing_directory,  // ENOENT
  directory,          // EISDIR
  full_device,        // /dev/full: opens, every write fails with ENOSPC
  not_permitted,      // a root-owned directory, run as an unprivileged user: EACCES
};

struct unwritable_case {
  const char* name;
  const char* variable;  // ONEBIT_SPEAKER or ONEBIT_TRACE
  const char* output;    // the word the message must name the output by
  bad_path path;
  int error;  // errno whose text the message must give
};

void PrintTo(const unwritable_case& c, std::ostream* os) { *os << c.name; }

const unwritable_case unwritable_cases[] = {
    {"RecordingInMissingDirectory", "ONEBIT_SPEAKER", "speaker", bad_path::missing_directory,
     ENOENT},
    {"RecordingIsDirectory", "ONEBIT_SPEAKER", "speaker", bad_path::directory, EISDIR},
    {"RecordingOnFullDevice", "ONEBIT_SPEAKER", "speaker", bad_path::full_device, ENOSPC},
    {"RecordingNotPermitted", "ONEBIT_SPEAKER", "speaker", bad_path::not_permitted, EACCES},
    {"TraceInMissingDirectory", "ONEBIT_TRACE", "trace", bad_path::missing_directory, ENOENT},
    {"TraceIsDirectory", "ONEBIT_TRACE", "trace", bad_path::directory, EISDIR},
    {"TraceOnFullDevice", "ONEBIT_TRACE", "trace", bad_path::full_device, ENOSPC},
    {"TraceNotPermitted", "ONEBIT_TRACE", "trace", bad_path::not_permitted, EACCES},
};

class OutputPaths : public with_scratch_dir<> {
 protected:
  void SetUp() override {
    with_scratch_dir::SetUp();
    if (HasFatalFailure()) return;
    input = dir + "/input.wav";
    ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, "\x80\xC0\xFF\x40\x00\x80")));
  }

  // A copy of the player in the scratch directory, which every user can
  // reach whatever the build directory's permissions.
  std::string player_copy(const std::string& name) {
    const std::string copy = dir + "/" + name;
    EXPECT_TRUE(write_bytes(copy, read_bytes(player_path())));
    EXPECT_EQ(chmod(copy.c_str(), 0755), 0);
    return copy;
  }

  static std::vector<std::string> as_unprivileged(const std::vector<std::string>& argv) {
    std::vector<std::string> out = {"setpriv", "--reuid=" + std::to_string(unprivileged_uid),
                                    "--regid=" + std::to_string(unprivileged_gid),
                                    "--clear-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  std::string input;
};

class UnwritableOutput : public OutputPaths,
                         public ::testing::WithParamInterface<unwritable_case> {};

TEST_P(UnwritableOutput, PlaysAndSaysWhichAndWhyOnOneLine) {
  const unwritable_case& c = GetParam();
  // A recording path must end in ".wav" to be taken as a file.
  const char* suffix = std::strcmp(c.variable, "ONEBIT_SPEAKER") == 0 ? ".wav" : ".txt";
  std::string path;
  child_request request;
  request.argv = {player_path(), "0", input};
  switch (c.path) {
    case bad_path::missing_directory:
      path = dir + "/missing/out" + suffix;
      break;
    case bad_path::directory:
      path = dir + "/out" + suffix;
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      break;
    case bad_path::full_device:
      path = dir + "/out" + suffix;
      ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
      break;
    case bad_path::not_permitted:
      if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
      path = dir + "/out" + suffix;  // the scratch directory is root's, mode 0755
      request.argv = as_unprivileged({player_copy("onebit"), "0", input});
      break;
  }
  request.env = {std::string(c.variable) + "=" + path};
  if (std::strcmp(c.variable, "ONEBIT_SPEAKER") != 0) request.env.push_back("ONEBIT_SPEAKER=off");

  const child_outcome outcome = run_child(request, 20);
  EXPECT_EQ(describe_end(outcome), "exit 0");
  EXPECT_EQ(outcome.out, "");
  const std::string& err = outcome.err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  EXPECT_EQ(err.rfind("onebit:", 0), 0u) << err;
  EXPECT_NE(err.find(c.output), std::string::npos) << "which output: " << err;
  EXPECT_NE(err.find(strerror(c.error)), std::string::npos) << "why: " << err;
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableOutput, ::testing::ValuesIn(unwritable_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// "REC.WAV" is a recording as "rec.wav" is, not the name of an ALSA device.
TEST_F(OutputPaths, RecordingSuffixIsMatchedInAnyCase) {
  for (const char* name : {"rec.wav", "REC.WAV", "Rec.Wav"}) {
    const std::string recording = dir + "/" + name;
    child_request request;
    request.argv = {player_path(), "0", input};
    request.env = {"ONEBIT_SPEAKER=" + recording};
    const child_outcome outcome = run_child(request, 20);
    EXPECT_EQ(describe_end(outcome), "exit 0") << name;
    EXPECT_EQ(outcome.err, "") << name;
    EXPECT_EQ(read_bytes(recording).substr(0, 12).erase(4, 4), "RIFFWAVE") << name;
  }
}

// A copy of the player with a file capability, run by an unprivileged user,
// starts in secure-execution mode: ONEBIT_SPEAKER and ONEBIT_TRACE must be
// ignored, so no file appears. The same run of a plain copy writes both, so
// the variables and paths themselves are good.
TEST_F(OutputPaths, PrivilegedRunIgnoresOutputVariables) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set a file capability";
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);  // the unprivileged user writes here
  const std::string plain = player_copy("onebit-plain");
  const std::string capable = player_copy("onebit-capable");
  child_request setcap;
  setcap.argv = {"setcap", "cap_net_bind_service+ep", capable};
  const child_outcome set = run_child(setcap, 20);
  if (describe_end(set) != "exit 0")
    GTEST_SKIP() << "file capabilities not available here: " << set.err;

  for (const auto& [program, privileged] : {std::pair{plain, false}, std::pair{capable, true}}) {
    const std::string recording = dir + "/recording.wav";
    const std::string trace = dir + "/trace.txt";
    std::filesystem::remove(recording);
    std::filesystem::remove(trace);
    child_request run;
    run.argv = as_unprivileged({program, "0", input});
    run.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + trace};
    const child_outcome outcome = run_child(run, 20);
    SCOPED_TRACE(program);
    EXPECT_EQ(describe_end(outcome), "exit 0") << outcome.err;
    EXPECT_EQ(std::filesystem::exists(recording), !privileged);
    EXPECT_EQ(std::filesystem::exists(trace), !privileged);
  }
}

}  // namespace
