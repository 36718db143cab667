// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// SIGINT, SIGTERM, SIGHUP and SIGQUIT ending a run at each of its stages:
// opening a FIFO that has no writer yet, reading a header that has not all
// arrived, playing, and closing the playback window (the wait for the
// clock's next second, paced by a sound server). Each run must end promptly
// by that signal, and the recording and the trace it was writing must be
// whole files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

// A wait count that makes each bit last several microseconds: 200000
// samples then play for many seconds, far longer than the test waits.
constexpr const char* slow_wait = "20000";

// A wait that makes each bit last most of a second of the machine's time:
// even a recording, which nothing paces but the renderer, takes far longer
// than the test waits.
constexpr const char* slowest_wait = "2000000000";

double seconds_into_wall_second() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now % std::chrono::seconds(1)).count();
}

bool contains_line_ending(const std::string& text, const std::string& tail) {
  return text.find(" " + tail + "\n") != std::string::npos;
}

class Signals : public with_scratch_dir<::testing::TestWithParam<signal_case>> {
 protected:
  // The sound server of the closing stage, stopped however the test ends.
  pulse_server pulse;
  void TearDown() override {
    pulse_stop(pulse);
    with_scratch_dir<::testing::TestWithParam<signal_case>>::TearDown();
  }
};

TEST_P(Signals, EndTheRunPromptlyAndLeaveWholeFiles) {
  const signal_case& c = GetParam();
  const std::string recording = dir + "/recording.wav";
  const std::string trace = dir + "/trace.txt";
  const std::string input = dir + "/input.wav";
  child_request request;
  request.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + trace};
  int header_pipe[2] = {-1, -1};
  double signal_after = 0.3;  // seconds from the start

  switch (c.at) {
    case stage::opening_fifo:
      ASSERT_EQ(mkfifo(input.c_str(), 0644), 0);
      request.argv = {player_path(), "0", input};
      break;
    case stage::reading_header:
      // Half a header, and the writer stays open: the reader waits for more.
      ASSERT_EQ(pipe2(header_pipe, O_CLOEXEC), 0);
      ASSERT_EQ(write(header_pipe[1], "RIFF\0\0\0\0WAVEfmt ", 16), 16);
      request.stdin_fd = header_pipe[0];
      request.argv = {player_path(), "0"};
      break;
    case stage::playing: {
      std::string ramp(200000, '\0');
      for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<char>(i * 7);
      ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, ramp)));
      request.argv = {player_path(), slowest_wait, input};
      signal_after = 1.0;
      break;
    }
    case stage::closing:
      // A few bits played at once, then the wait for the next second of the
      // clock, which a sound card paces: start just after a second begins
      // and signal half-way.
      ASSERT_TRUE(pulse_start(pulse, dir)) << "no PulseAudio server";
      ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, "\x80\xC0\xFF\x40")));
      request.argv = {player_path(), "0", input};
      request.env = pulse_alsa_env(pulse);
      request.env.push_back("ONEBIT_TRACE=" + trace);
      while (seconds_into_wall_second() > 0.05) usleep(5000);
      signal_after = 0.5;
      break;
  }

  running_child child = start_child(request);
  if (header_pipe[0] >= 0) close(header_pipe[0]);
  std::this_thread::sleep_until(child.started +
                                std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::duration<double>(signal_after)));
  ASSERT_EQ(kill(child.pid, c.signal_number), 0);
  const child_outcome outcome = finish_child(child, signal_after + 10);
  if (header_pipe[1] >= 0) close(header_pipe[1]);

  EXPECT_EQ(describe_end(outcome), "signal " + std::to_string(c.signal_number));
  EXPECT_LT(outcome.seconds - signal_after, prompt_seconds) << "seconds from the signal to the end";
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
// play changes nothing and the run ends normally.
using IgnoredSignals = with_scratch_dir<>;

TEST_F(IgnoredSignals, HangupUnderNohupDoesNotStopThePlay) {
  const std::string input = dir + "/input.wav";
  ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, std::string(20000, '\x90'))));
  child_request request;
  request.env = {"ONEBIT_SPEAKER=off", "ONEBIT_TRACE=" + dir + "/trace.txt"};
  request.argv = {"nohup", player_path(), slow_wait, input};
  running_child child = start_child(request);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(child.pid, SIGHUP), 0);
  const child_outcome outcome = finish_child(child, 60);
  EXPECT_EQ(describe_end(outcome), "exit 0");
  EXPECT_NE(read_bytes(dir + "/trace.txt").find(" ticks-set "), std::string::npos)
      << "the window was not closed";
}

}  // namespace
