// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM, SIGHUP and SIGQUIT ending a run at each of its stages:
// opening a FIFO that has no writer yet, reading a header that has not all
// arrived, playing, and closing the playback window (the wait for the
// clock's next second, paced by a sound server). The test waits until it
// sees the run at its stage, then signals: the run must end promptly by that
// signal, and the recording and the trace it was writing must be whole
// files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "child_process.h"
#include "output_files.h"
#include "pulse_server.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

enum class stage { opening_fifo, reading_header, playing, closing };

struct signal_case {
  std::string name;
  stage at;
  int signal_number;
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

std::vector<signal_case> signal_cases() {
  const std::pair<const char*, stage> stages[] = {{"OpeningFifo", stage::opening_fifo},
                                                  {"ReadingHeader", stage::reading_header},
                                                  {"Playing", stage::playing},
                                                  {"Closing", stage::closing}};
  const std::pair<const char*, int> signals[] = {
      {"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}, {"Sigquit", SIGQUIT}};
  std::vector<signal_case> cases;
  for (const auto& [stage_name, s] : stages)
    for (const auto& [signal_name, number] : signals)
      cases.push_back({std::string(stage_name) + signal_name, s, number});
  return cases;
}

// How long after the signal the run may take to end.
constexpr double prompt_seconds = 2;

// How long the test waits at most to see the run at its stage.
constexpr double stage_timeout_seconds = 30;

// A wait count that makes each bit last several microseconds: 20000 samples
// take more than a second of the machine's time.
constexpr const char* slow_wait = "20000";

// A wait that makes each bit last most of a second of the machine's time:
// even a recording, which nothing paces but the renderer, takes far longer
// than the test waits.
constexpr const char* slowest_wait = "2000000000";

// The machine's real-time clock starts from the host's time of day and
// shows it up to the window's opening; the closing stage's wait ends at the
// clock's next second. The test starts the run at the start of a second and
// has seen it held in that wait, its sink suspended, no later than this into
// that second: the rest of it is more than the sink's buffers and the
// machine's lead over them let the clock run on to. A run that gets there
// later (a loaded host) is made again.
constexpr double closing_seen_by_seconds = 0.5;
constexpr int closing_attempts = 5;

double seconds_into_wall_second() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now % std::chrono::seconds(1)).count();
}

// Seconds from the start of the wall-clock second in which `since` fell.
double seconds_since_second_of(std::chrono::system_clock::time_point since) {
  const auto second = std::chrono::floor<std::chrono::seconds>(since);
  return std::chrono::duration<double>(std::chrono::system_clock::now() - second).count();
}

bool contains_line_ending(const std::string& text, const std::string& tail) {
  return text.find(" " + tail + "\n") != std::string::npos;
}

// Whether `pid` runs the player and is asleep, interruptibly, in the system
// call `number`: /proc/PID/syscall starts with the number of the call a
// blocked process is in ("running" otherwise), and the third field of
// /proc/PID/stat is its state, S for such a sleep (D for a disk's).
bool player_asleep_in(pid_t pid, long number) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  if (std::filesystem::read_symlink(proc + "/exe", error) !=
      std::filesystem::canonical(player_path()))
    return false;
  std::ifstream syscall_file(proc + "/syscall");
  long in_call = -1;
  if (!(syscall_file >> in_call) || in_call != number) return false;
  std::ifstream stat_file(proc + "/stat");
  std::string stat_pid, name, state;
  return static_cast<bool>(stat_file >> stat_pid >> name >> state) && state == "S";
}

// A sound server of the test's own, stopped however the test ends.
template <typename Base = ::testing::Test>
class with_sound_server : public with_scratch_dir<Base> {
 protected:
  pulse_server pulse;
  void TearDown() override {
    pulse_stop(pulse);
    with_scratch_dir<Base>::TearDown();
  }
};

using Signals = with_sound_server<::testing::TestWithParam<signal_case>>;

TEST_P(Signals, EndTheRunPromptlyAndLeaveWholeFiles) {
  const signal_case& c = GetParam();
  const std::string recording = dir + "/recording.wav";
  const std::string trace = dir + "/trace.txt";
  const std::string input = dir + "/input.wav";
  child_request request;
  request.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + trace};
  int header_pipe[2] = {-1, -1};
  // What shows the run at its stage.
  std::function<bool(const running_child&)> at_stage;

  switch (c.at) {
    case stage::opening_fifo:
      ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
      ASSERT_TRUE(std::ifstream("/proc/self/syscall").good()) << "no /proc/PID/syscall here";
      request.argv = {player_path(), "0", input};
      // Asleep in the open, which waits for a writer.
      at_stage = [](const running_child& child) { return player_asleep_in(child.pid, SYS_openat); };
      break;
    case stage::reading_header:
      // Half a header, and the writer stays open: the reader waits for more.
      ASSERT_EQ(pipe2(header_pipe, O_CLOEXEC), 0);
      ASSERT_EQ(write(header_pipe[1], "RIFF\0\0\0\0WAVEfmt ", 16), 16);
      request.stdin_fd = header_pipe[0];
      request.argv = {player_path(), "0"};
      // The half header taken from the pipe.
      at_stage = [&](const running_child&) {
        int unread = -1;
        return ioctl(header_pipe[1], FIONREAD, &unread) == 0 && unread == 0;
      };
      break;
    case stage::playing: {
      std::string ramp(200000, '\0');
      for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<char>(i * 7);
      ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, ramp)));
      request.argv = {player_path(), slowest_wait, input};
      // Sound in the recording: the renderer has been told of the machine's
      // time past the first bit. Told by the file's size, not its header:
      // the recording grows fast (the machine runs far ahead of real time),
      // and a read of the whole file races the header's updates, which can
      // then name more data than the read got.
      at_stage = [&](const running_child&) {
        std::error_code error;
        const auto size = std::filesystem::file_size(recording, error);
        return !error && size > 4096;
      };
      break;
    }
    case stage::closing:
      // A few bits played at once, then the wait for the next second of the
      // clock, which the sound server paces. Its sink suspended, the machine
      // stops a few tens of milliseconds on, inside that wait.
      ASSERT_TRUE(pulse_start(pulse, dir)) << "no PulseAudio server";
      ASSERT_TRUE(pulse_suspend(pulse, true));
      ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, "\x80\xC0\xFF\x40")));
      request.argv = {player_path(), "0", input};
      request.env = pulse_alsa_env(pulse);
      request.env.push_back("ONEBIT_TRACE=" + trace);
      // Sound handed to the server: the machine has told the renderer of
      // its time past the play, so it is in the wait.
      at_stage = [&](const running_child&) { return pulse_buffered_us(pulse) > 0; };
      break;
  }

  running_child child;
  for (int attempt = 1;; ++attempt) {
    if (c.at == stage::closing) {
      ASSERT_TRUE(poll_until([] { return seconds_into_wall_second() < 0.05; }, 2));
    }
    const auto started = std::chrono::system_clock::now();
    child = start_child(request);
    ASSERT_GT(child.pid, 0);
    const bool seen = poll_until([&] { return at_stage(child); }, stage_timeout_seconds);
    if (seen &&
        (c.at != stage::closing || seconds_since_second_of(started) < closing_seen_by_seconds))
      break;
    kill(child.pid, SIGKILL);
    const child_outcome missed = finish_child(child, 10);
    ASSERT_TRUE(seen) << "the run never showed its stage: " << describe_end(missed) << ", "
                      << missed.err;
    ASSERT_LT(attempt, closing_attempts)
        << "the run never reached the clock's wait early enough in a second";
    // The next run's stream is told by the server's answer once this one's
    // has gone.
    ASSERT_TRUE(poll_until([&] { return pulse_buffered_us(pulse) < 0; }, stage_timeout_seconds));
  }
  if (header_pipe[0] >= 0) close(header_pipe[0]);
  ASSERT_EQ(kill(child.pid, c.signal_number), 0);
  const double signalled_after =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - child.started).count();
  // The sink plays again, so that the power-off's drain of it ends.
  if (c.at == stage::closing) {
    EXPECT_TRUE(pulse_suspend(pulse, false));
  }
  const child_outcome outcome = finish_child(child, signalled_after + 10);
  if (header_pipe[1] >= 0) close(header_pipe[1]);

  EXPECT_EQ(describe_end(outcome), "signal " + std::to_string(c.signal_number));
  EXPECT_LT(outcome.seconds - signalled_after, prompt_seconds)
      << "seconds from the signal to the end";
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");

  const bool window_opened = c.at == stage::playing || c.at == stage::closing;
  const bool recorded = std::filesystem::exists(recording);
  const bool traced = std::filesystem::exists(trace);
  if (window_opened) {
    if (c.at == stage::playing) {
      EXPECT_TRUE(recorded) << "no recording";
    }
    EXPECT_TRUE(traced) << "no trace";
  }
  if (recorded) {
    const std::string wav = read_bytes(recording);
    EXPECT_EQ(wav_problem(wav), "") << "recording";
    if (c.at == stage::playing) {
      EXPECT_GT(wav_frames(wav), 0u) << "nothing recorded";
    }
  }
  if (traced) {
    const std::string text = read_bytes(trace);
    EXPECT_EQ(trace_problem(text), "") << "trace";
    // The trace also shows that the signal came at the stage meant.
    EXPECT_EQ(contains_line_ending(text, "cli"), window_opened) << "window opened";
    EXPECT_EQ(contains_line_ending(text, "out 43 b3"), c.at == stage::closing) << "window closing";
    EXPECT_EQ(text.find(" ticks-set "), std::string::npos) << "the run was not cut short";
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, Signals, ::testing::ValuesIn(signal_cases()),
                         [](const auto& info) { return info.param.name; });

// Started under nohup, the player keeps SIGHUP ignored: a hangup during the
// play changes nothing and the run ends normally. The play goes through a
// suspended sink, which holds the machine a few tens of milliseconds into a
// play of more than a second until the hangup has come.
using IgnoredSignals = with_sound_server<>;

TEST_F(IgnoredSignals, HangupUnderNohupDoesNotStopThePlay) {
  ASSERT_TRUE(pulse_start(pulse, dir)) << "no PulseAudio server";
  ASSERT_TRUE(pulse_suspend(pulse, true));
  const std::string input = dir + "/input.wav";
  ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, std::string(20000, '\x90'))));
  child_request request;
  request.env = pulse_alsa_env(pulse);
  request.env.push_back("ONEBIT_TRACE=" + dir + "/trace.txt");
  request.argv = {"nohup", player_path(), slow_wait, input};
  running_child child = start_child(request);
  const bool playing =
      poll_until([&] { return pulse_buffered_us(pulse) > 0; }, stage_timeout_seconds);
  if (playing) {
    EXPECT_EQ(kill(child.pid, SIGHUP), 0);
  }
  EXPECT_TRUE(pulse_suspend(pulse, false));
  const child_outcome outcome = finish_child(child, 60);
  ASSERT_TRUE(playing) << "the play never reached the sound server: " << describe_end(outcome)
                       << ", " << outcome.err;
  EXPECT_EQ(describe_end(outcome), "exit 0");
  EXPECT_NE(read_bytes(dir + "/trace.txt").find(" ticks-set "), std::string::npos)
      << "the window was not closed";
}

}  // namespace
