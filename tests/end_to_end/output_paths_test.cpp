// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The recording (ONEBIT_SPEAKER) and the trace (ONEBIT_TRACE) when their
// path cannot be opened: the run still plays, says once, on one line, which
// output failed and why, and exits with status 2, an output lost. When one fails while it is
// written (a full device, the file-size limit), in the middle of the play or at its close, the run
// still plays to its end, says so on one line for each output, and exits with status 2; the
// recording left is a valid WAV of the frames it holds, the trace lacks its closing line. A failed
// run leaves both files as they were. A recording's ".wav" is matched in any case. And a privileged
// run ignores both variables, so that a setuid or capability install writes no file a caller names.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "child_process.h"
#include "output_files.h"
#include "pulse_server.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

enum class bad_path {
  missing_directory,  // ENOENT
  directory,          // EISDIR
  full_device,        // /dev/full: opens, every write fails with ENOSPC (libsndfile's
                      // first write is the header's, at the opening)
  not_permitted,      // a root-owned directory, run as an unprivileged user: EACCES
  read_only_mount,    // a file system mounted read-only (as root): EROFS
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
    {"RecordingOnReadOnlyMount", "ONEBIT_SPEAKER", "speaker", bad_path::read_only_mount, EROFS},
    {"TraceInMissingDirectory", "ONEBIT_TRACE", "trace", bad_path::missing_directory, ENOENT},
    {"TraceIsDirectory", "ONEBIT_TRACE", "trace", bad_path::directory, EISDIR},
    {"TraceNotPermitted", "ONEBIT_TRACE", "trace", bad_path::not_permitted, EACCES},
    {"TraceOnReadOnlyMount", "ONEBIT_TRACE", "trace", bad_path::read_only_mount, EROFS},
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

class UnwritableOutput : public OutputPaths, public ::testing::WithParamInterface<unwritable_case> {
 protected:
  void TearDown() override {
    if (!mounted.empty()) umount(mounted.c_str());
    OutputPaths::TearDown();
  }
  std::string mounted;
};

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
    case bad_path::read_only_mount: {
      if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
      const std::string point = dir + "/ro";
      ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
      if (mount("onebit-test", point.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs here: " << strerror(errno);
      mounted = point;
      path = point + "/out" + suffix;
      break;
    }
  }
  request.env = {std::string(c.variable) + "=" + path};
  if (std::strcmp(c.variable, "ONEBIT_SPEAKER") != 0) request.env.push_back("ONEBIT_SPEAKER=off");

  const child_outcome outcome = run_child(request, 20);
  EXPECT_EQ(describe_end(outcome), "exit 2");
  EXPECT_EQ(outcome.out, "");
  const std::string& err = outcome.err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  EXPECT_EQ(err.rfind("onebit:", 0), 0u) << err;
  EXPECT_NE(err.find(c.output), std::string::npos) << "which output: " << err;
  EXPECT_NE(err.find(std::string(": ") + strerror(c.error) + ";"), std::string::npos)
      << "why, in the system's words alone: " << err;
  EXPECT_EQ(err.find("System error"), std::string::npos) << err;
  // Where nothing was there, nothing is left.
  if (c.path != bad_path::directory && c.path != bad_path::full_device) {
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0) << path << " was made";
  }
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

// ---- Outputs that fail while they are written ----

// The header before a recording's samples: RIFF, the JUNK chunk that keeps
// RF64's room, fmt and data.
constexpr size_t wav_header_bytes = 80;

// Where the trace goes.
enum class trace_sink { none, file, full_device };

struct lost_output_case {
  const char* name;
  rlim_t file_size;  // the run's file-size limit (both outputs'); 0: none
  bool recording;
  trace_sink trace;
};

void PrintTo(const lost_output_case& c, std::ostream* os) { *os << c.name; }

// The recording fails in the middle of the play: its 20 KB are a fifth of a
// second of sound, and the play's bits last longer. The trace, written at
// power-off, fails at the run's close.
const lost_output_case lost_output_cases[] = {
    {"RecordingFullWhilePlaying", 20480, true, trace_sink::none},
    {"TraceFullAtTheClose", 100000, false, trace_sink::file},
    {"TraceOnFullDeviceAtTheClose", 0, false, trace_sink::full_device},
    {"BothFull", 20480, true, trace_sink::file},
};

class LostOutput : public OutputPaths, public ::testing::WithParamInterface<lost_output_case> {
 protected:
  // A play of many bits, which lasts most of a second of the machine's time.
  void SetUp() override {
    OutputPaths::SetUp();
    if (HasFatalFailure()) return;
    std::mt19937 random(5);
    std::string bytes(40000, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, bytes)));
  }

  child_request play(const std::string& recording, const std::string& trace) const {
    child_request request;
    request.argv = {player_path(), "1000", input};
    request.env = {"ONEBIT_SPEAKER=" + (recording.empty() ? "off" : recording)};
    if (!trace.empty()) request.env.push_back("ONEBIT_TRACE=" + trace);
    return request;
  }
};

// The machine's time of the first line of `trace` with `operation`.
int64_t traced_time(const std::string& trace, const std::string& operation) {
  const size_t at = trace.find(" " + operation + "\n");
  if (at == std::string::npos) return -1;
  return std::stoll(trace.substr(trace.rfind('\n', at) + 1));
}

TEST_P(LostOutput, PlaysToTheEndSaysWhichAndExitsTwo) {
  const lost_output_case& c = GetParam();
  // The same play with nothing lost: the play's length in the machine's
  // time, from the window's opening to the speaker's switching off.
  const child_outcome whole = run_child(play(dir + "/whole.wav", dir + "/whole.txt"), 60);
  ASSERT_EQ(describe_end(whole), "exit 0") << whole.err;
  ASSERT_EQ(whole.err, "");
  const std::string whole_trace = read_bytes(dir + "/whole.txt");
  ASSERT_EQ(trace_problem(whole_trace), "");
  const int64_t play_ns = traced_time(whole_trace, "out 43 b3") - traced_time(whole_trace, "cli");
  ASSERT_GT(play_ns, 500'000'000) << "the play is long enough to fail in";

  const std::string recording = c.recording ? dir + "/rec.wav" : "";
  const std::string trace = c.trace != trace_sink::none ? dir + "/trace.txt" : "";
  if (c.trace == trace_sink::full_device) {
    ASSERT_EQ(symlink("/dev/full", trace.c_str()), 0);
  }
  child_request request = play(recording, trace);
  request.file_size = c.file_size;
  const child_outcome outcome = run_child(request, 60);

  std::string expected_err;
  if (c.recording) expected_err += "onebit: speaker: " + recording + ": " + strerror(EFBIG) + "\n";
  if (c.trace != trace_sink::none)
    expected_err += "onebit: trace: " + trace + ": " +
                    strerror(c.trace == trace_sink::file ? EFBIG : ENOSPC) + "\n";
  EXPECT_EQ(describe_end(outcome), "exit 2");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, expected_err);

  if (c.recording) {
    // All that fitted, in whole frames, with a header that says so; less
    // than the play's sound, so it failed in the middle of the play.
    const std::string wav = read_bytes(recording);
    EXPECT_EQ(wav_problem(wav), "");
    EXPECT_EQ(wav.size(), wav_header_bytes + 2 * wav_frames(wav)) << "the header's frames";
    EXPECT_LE(wav.size(), c.file_size);
    EXPECT_GT(wav.size(), c.file_size - 2);
    EXPECT_LT(static_cast<int64_t>(wav_frames(wav)) * 1'000'000'000 / 48000, play_ns);
  }
  if (c.trace == trace_sink::file) {
    // Cut at the limit, without its closing line: it must not look whole.
    const std::string text = read_bytes(trace);
    EXPECT_EQ(text.size(), c.file_size);
    EXPECT_EQ(text.rfind("onebit-trace 2\n", 0), 0u);
    EXPECT_NE(trace_problem(text), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, LostOutput, ::testing::ValuesIn(lost_output_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stopping signal in the middle of the play, with the trace's device full:
// the trace's line comes before the run ends by the signal. The signal is
// sent once the recording holds sound, so that the window is open.
TEST_F(OutputPaths, TraceLostWhenASignalEndsThePlay) {
  const std::string recording = dir + "/rec.wav";
  const std::string trace = dir + "/trace.txt";
  ASSERT_EQ(symlink("/dev/full", trace.c_str()), 0);
  ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, std::string(1000, '\x90'))));
  child_request request;
  request.argv = {player_path(), "2000000000", input};  // each bit most of a second
  request.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + trace};
  running_child child = start_child(request);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         (!std::filesystem::exists(recording) ||
          std::filesystem::file_size(recording) <= wav_header_bytes))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  const child_outcome outcome = finish_child(child, 30);
  EXPECT_EQ(describe_end(outcome), "signal " + std::to_string(SIGTERM));
  EXPECT_EQ(outcome.err, "onebit: trace: " + trace + ": " + strerror(ENOSPC) + "\n");
  EXPECT_EQ(wav_problem(read_bytes(recording)), "");
}

// A run that fails before the playback window opens touches neither output:
// files already there keep their contents.
TEST_F(OutputPaths, FailedRunLeavesTheOutputsAsTheyWere) {
  const std::string recording = dir + "/rec.wav";
  const std::string trace = dir + "/trace.txt";
  ASSERT_TRUE(write_bytes(dir + "/bad.wav", "RIFF\x04\0\0\0WAVX"));
  const std::vector<std::vector<std::string>> failures = {
      {player_path()},                             // no operand
      {player_path(), "0", dir + "/missing.wav"},  // a missing file
      {player_path(), "0", dir + "/bad.wav"},      // a bad header
      {player_path(), "0", input, "extra"},        // too many operands
  };
  for (const std::vector<std::string>& argv : failures) {
    ASSERT_TRUE(write_bytes(recording, "an older recording"));
    ASSERT_TRUE(write_bytes(trace, "an older trace"));
    child_request request;
    request.argv = argv;
    request.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + trace};
    const child_outcome outcome = run_child(request, 20);
    SCOPED_TRACE(argv.back());
    EXPECT_EQ(describe_end(outcome), "exit 1");
    EXPECT_EQ(outcome.err.find("onebit:"), std::string::npos) << outcome.err;
    EXPECT_EQ(read_bytes(recording), "an older recording");
    EXPECT_EQ(read_bytes(trace), "an older trace");
  }
}

// The speaker alone (speaker_probe), its whole sound written at power-off:
// a recording that fails at its close keeps every whole frame that fitted,
// with a header that says so, and changes dropped from a full ring are a
// failure too.
struct probe_case {
  const char* name;
  rlim_t limit;         // the file-size limit; 0: none
  const char* changes;  // of the line, over one second
  const char* failure;  // what the probe must print ("" none); %s the recording's path
  size_t frames;        // the recording's frames
};

void PrintTo(const probe_case& c, std::ostream* os) { *os << c.name; }

const probe_case probe_cases[] = {
    {"WholeSecond", 0, "1000", "", 48000},
    // Half a frame past 47500: the half frame is cut off too.
    {"FullAtTheClose", wav_header_bytes + 2 * 47500 + 1, "1000", "%s: File too large\n", 47500},
    {"FullAtTheFirstFrame", wav_header_bytes + 1, "1000", "%s: File too large\n", 0},
    // The ring holds 2^19 changes: the rest are lost, but the second is
    // still recorded whole.
    {"ChangesLost", 0, "600000", "%s: 75712 changes of the line lost: the renderer fell behind\n",
     48000},
};

class SpeakerProbe : public with_scratch_dir<::testing::TestWithParam<probe_case>> {};

TEST_P(SpeakerProbe, SaysWhatWasLostAndLeavesAWholeRecording) {
  const probe_case& c = GetParam();
  const std::string recording = dir + "/rec.wav";
  child_request request;
  request.argv = {ONEBIT_SPEAKER_PROBE, "1", c.changes};
  request.env = {"ONEBIT_SPEAKER=" + recording};
  request.file_size = c.limit;
  const child_outcome outcome = run_child(request, 60);
  char expected[256];
  std::snprintf(expected, sizeof expected, c.failure, recording.c_str());
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(describe_end(outcome), *c.failure != '\0' ? "exit 2" : "exit 0");
  const std::string wav = read_bytes(recording);
  EXPECT_EQ(wav_problem(wav), "");
  EXPECT_EQ(wav_frames(wav), c.frames);
  EXPECT_EQ(wav.size(), wav_header_bytes + 2 * c.frames) << "the header's frames";
}

INSTANTIATE_TEST_SUITE_P(Sinks, SpeakerProbe, ::testing::ValuesIn(probe_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sound device that fails for good while it plays (its sound server
// killed): the rest of the play is not heard, the window still runs to its
// end, and the run says so and exits with status 2.
class FailingDevice : public OutputPaths {
 protected:
  pulse_server pulse;
  void TearDown() override {
    if (pulse.pid > 0) kill(pulse.pid, SIGKILL);
    pulse_stop(pulse);
    OutputPaths::TearDown();
  }
};

TEST_F(FailingDevice, SoundServerKilledWhilePlaying) {
  ASSERT_TRUE(pulse_start(pulse, dir)) << "no PulseAudio server: " << pulse_log_tail(pulse);
  // Two seconds of sound at the wait that plays it at its rate, paced by the
  // sound card: the server is killed long before its end.
  std::string bytes(16000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 37);
  ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, bytes)));
  child_request request;
  request.argv = {player_path(), "50000", input};
  request.env = pulse_alsa_env(pulse);
  request.env.push_back("ONEBIT_TRACE=" + dir + "/trace.txt");
  running_child child = start_child(request);
  // The server has the player's stream once the window is open.
  child_request streams;
  streams.argv = {"pactl", "list", "short", "sink-inputs"};
  streams.env = {"PULSE_SERVER=unix:" + pulse_socket(pulse), "HOME=" + dir};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && run_child(streams, 5).out.empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(kill(pulse.pid, SIGKILL), 0);
  waitpid(pulse.pid, nullptr, 0);
  pulse.pid = -1;
  const child_outcome outcome = finish_child(child, 60);

  EXPECT_EQ(describe_end(outcome), "exit 2");
  const std::string prefix = "onebit: speaker: ALSA device \"default\": ";
  EXPECT_EQ(outcome.err.substr(0, prefix.size()), prefix) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
  // The window ran to its end all the same.
  const std::string trace = read_bytes(dir + "/trace.txt");
  EXPECT_EQ(trace_problem(trace), "");
  EXPECT_NE(trace.find(" ticks-set "), std::string::npos);
}

}  // namespace
