// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// build/onebit's machine time, end to end through its trace: each machine
// of ONEBIT_MACHINE plays a bit in exactly its figures' time, the wait that
// onebit-calibrate gives plays a file at the pitch it states, a file too
// fast for the machine is refused with a conversion that plays, a refused
// machine opens nothing, and a run is the same run whatever the host does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "tone_fixtures.h"
#include "wav_builder.h"

namespace {

// The machines, with their figures as this test knows them: the clock, the
// loop's own work for a bit and a busy-wait iteration in cycles, a port
// access in nanoseconds.
struct machine_case {
  const char* name;
  double mhz;
  int bit_cycles;
  int loop_cycles;
  int port_ns;
};

constexpr machine_case machines[] = {
    {"386dx-33", 33.333, 158, 14, 1000},
    {"486dx2-66", 66.667, 70, 5, 1000},
    {"pentium-133", 133.333, 35, 2, 1000},
    {"modern", 3000, 10, 1, 1000},
    {"mhz=100,loop=2,port_ns=900", 100, 10, 2, 900},
};

// A bit's time in ns: two port accesses, the loop's work, `wait` iterations.
double bit_ns(const machine_case& m, long wait) {
  const double cycle_ps = 1e6 / m.mhz;
  return (2.0 * m.port_ns * 1000 + std::round(m.bit_cycles * cycle_ps) +
          static_cast<double>(wait) * std::round(m.loop_cycles * cycle_ps)) /
         1000;
}

class MachineTime : public with_scratch_dir<> {
 protected:
  // Plays `file` at `wait` on `machine` with the speaker off; the trace.
  std::string traced_play(const std::string& machine, long wait, const std::string& file) {
    child_request r;
    r.argv = {player_path(), std::to_string(wait), file};
    r.env = {"ONEBIT_SPEAKER=off", "ONEBIT_MACHINE=" + machine, "ONEBIT_TRACE=" + dir + "/trace"};
    const child_outcome c = run_child(r, 120);
    EXPECT_EQ(describe_end(c), "exit 0") << c.err;
    return read_bytes(dir + "/trace");
  }
};

TEST_F(MachineTime, EachMachinePlaysABitInItsFiguresTime) {
  const std::string file = dir + "/in.wav";
  ASSERT_TRUE(write_bytes(file, wav::file(1, 8000, 8, std::string(16, '\x90'))));
  for (const machine_case& m : machines) {
    for (long wait : {0L, 1L, 1000L}) {
      SCOPED_TRACE(std::string(m.name) + " at wait " + std::to_string(wait));
      const std::vector<line_edge> writes = traced_line(traced_play(m.name, wait, file));
      ASSERT_EQ(writes.size(), 16u * 8 + 2);
      for (size_t i = 1; i + 2 < writes.size(); ++i)
        ASSERT_NEAR(writes[i + 1].ns - writes[i].ns, bit_ns(m, wait), 1.0) << "bit " << i;
    }
  }
}

TEST_F(MachineTime, CalibratedWaitPlaysAtThePitchItStates) {
  const std::string file = dir + "/in.wav";
  ASSERT_TRUE(write_bytes(file, wav::file(1, 8000, 8, std::string(64, '\x90'))));
  for (const machine_case& m : machines) {
    SCOPED_TRACE(m.name);
    child_request r;
    r.argv = {ONEBIT_CALIBRATE, file};
    r.env = {"ONEBIT_MACHINE=" + std::string(m.name)};
    const child_outcome c = run_child(r, 60);
    ASSERT_EQ(describe_end(c), "exit 0") << c.err;
    long wait = 0;
    double error_percent = 0;
    char name[80] = "";
    ASSERT_EQ(std::sscanf(c.out.c_str(),
                          "wait %ld plays %*s at 8000 frames/s (64000 bits/s), pitch error %lf%% "
                          "on %79s",
                          &wait, &error_percent, name),
              3)
        << c.out;
    EXPECT_STREQ(name, m.name);
    // The same wait every time.
    EXPECT_EQ(run_child(r, 60).out, c.out);
    const std::vector<line_edge> writes = traced_line(traced_play(m.name, wait, file));
    ASSERT_EQ(writes.size(), 64u * 8 + 2);
    const double played_ns = (writes[writes.size() - 2].ns - writes[1].ns) / (writes.size() - 3);
    const double pitch_percent = (15625.0 / played_ns - 1) * 100;
    EXPECT_NEAR(pitch_percent, error_percent, 0.001);
    // No other whole wait comes nearer: the error is at most half a step.
    const double step_percent = 100 * (bit_ns(m, wait + 1) - bit_ns(m, wait)) / 15625.0;
    EXPECT_LE(std::abs(error_percent), step_percent / 2 + 1e-3);
  }
}

// A file at 1 Hz: a bit of 125 ms (8-bit samples) or 62.5 ms (16-bit), a
// wait of hundreds of millions of iterations. The machine spends them in its
// own time, so the answer comes as for any rate: the nearest wait's line, or,
// where no wait is long enough, the one line that says so.
TEST_F(MachineTime, OneHertzFileGetsItsAnswer) {
  const std::string mono8 = dir + "/mono8.wav";
  const std::string stereo16 = dir + "/stereo16.wav";
  ASSERT_TRUE(write_bytes(mono8, wav::file(1, 1, 8, "\x90\x70\x90\x70")));
  ASSERT_TRUE(write_bytes(stereo16, wav::file(2, 1, 16, std::string(16, '\x40'))));
  const machine_case fastest = {"mhz=100000,loop=1,port_ns=0", 100000, 10, 1, 0};
  const struct {
    machine_case machine;
    std::string file;
    int bits_per_second;
    bool too_slow;
  } cases[] = {
      {machines[3], mono8, 8, false},      // modern
      {machines[3], stereo16, 16, false},  // modern
      {machines[0], mono8, 8, false},      // 386dx-33
      {machines[4], stereo16, 16, false},  // mhz=100,loop=2,port_ns=900
      {fastest, mono8, 8, true},           // 10 ps an iteration: 125 ms is 1.25e10 of them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.machine.name) + " " + c.file);
    child_request r;
    r.argv = {ONEBIT_CALIBRATE, c.file};
    r.env = {"ONEBIT_MACHINE=" + std::string(c.machine.name)};
    const child_outcome out = run_child(r, 120);
    if (c.too_slow) {
      EXPECT_EQ(describe_end(out), "exit 1");
      EXPECT_EQ(out.err, "onebit-calibrate: " + c.file + ": its rate is too slow for any wait\n");
      EXPECT_EQ(out.out, "");
      continue;
    }
    ASSERT_EQ(describe_end(out), "exit 0") << out.err;
    EXPECT_EQ(out.err, "");
    const double target_ns = 1e9 / c.bits_per_second;
    long wait = 0;
    double error_percent = 0;
    char name[80] = "";
    const std::string format = "wait %ld plays %*s at 1 frames/s (" +
                               std::to_string(c.bits_per_second) +
                               " bits/s), pitch error %lf%% on %79s";
    ASSERT_EQ(std::sscanf(out.out.c_str(), format.c_str(), &wait, &error_percent, name), 3)
        << out.out;
    EXPECT_STREQ(name, c.machine.name);
    // The nearest whole wait, and the pitch error that its bit gives.
    const double off_ns = std::abs(bit_ns(c.machine, wait) - target_ns);
    EXPECT_LE(off_ns, std::abs(bit_ns(c.machine, wait - 1) - target_ns));
    EXPECT_LE(off_ns, std::abs(bit_ns(c.machine, wait + 1) - target_ns));
    EXPECT_NEAR(error_percent, (target_ns / bit_ns(c.machine, wait) - 1) * 100, 1e-4);
  }
}

// A CD's rate, 44100 frames/s of 16-bit stereo, needs 705600 bits/s, more
// than any machine's two port accesses a bit allow: the refusal gives the
// machine's top rate and the conversion that plays, 8-bit mono at the top's
// whole frames a second, which onebit-calibrate then finds a wait for.
TEST_F(MachineTime, ARateTooFastIsRefusedWithTheConversionThatPlays) {
  const std::string cd = dir + "/cd.wav";
  ASSERT_TRUE(write_bytes(cd, wav::file(2, 44100, 16, std::string(64, '\x40'))));
  for (const machine_case& m : machines) {
    SCOPED_TRACE(m.name);
    child_request r;
    r.argv = {ONEBIT_CALIBRATE, cd};
    r.env = {"ONEBIT_MACHINE=" + std::string(m.name)};
    const child_outcome refused = run_child(r, 60);
    EXPECT_EQ(describe_end(refused), "exit 1");
    EXPECT_EQ(refused.out, "");
    const double top = 1e9 / bit_ns(m, 0);
    const auto rate = static_cast<long>(top / 8);
    char top_text[32];
    std::snprintf(top_text, sizeof top_text, "%.0f", top);
    const std::string converted = dir + "/cd-" + std::to_string(rate) + ".wav";
    EXPECT_EQ(refused.err,
              "onebit-calibrate: " + cd + " needs 705600 bits/s; this machine (" + m.name +
                  ") plays at most " + top_text + " (wait 0)\nonebit-calibrate: 8-bit mono at " +
                  std::to_string(rate) + " frames/s plays here: sox " + cd + " -b 8 -c 1 -r " +
                  std::to_string(rate) + " -t wavpcm " + converted + "\n");

    ASSERT_TRUE(write_bytes(converted, wav::file(1, static_cast<uint32_t>(rate), 8, "\x90\x70")));
    r.argv = {ONEBIT_CALIBRATE, converted};
    const child_outcome found = run_child(r, 60);
    ASSERT_EQ(describe_end(found), "exit 0") << found.err;
    long wait = -1;
    double error_percent = 0;
    ASSERT_EQ(std::sscanf(found.out.c_str(),
                          "wait %ld plays %*s at %*d frames/s (%*d bits/s), pitch error %lf%%",
                          &wait, &error_percent),
              2)
        << found.out;
    // The rate is the top rounded down to a whole frame, within 1/rate (under
    // 0.006% on the slowest machine) of wait 0's pitch.
    EXPECT_GE(wait, 0);
    EXPECT_LT(std::abs(error_percent), 0.02) << found.out;
  }
}

TEST_F(MachineTime, ARefusedMachineOpensNothing) {
  const std::string file = dir + "/in.wav";
  ASSERT_TRUE(write_bytes(file, wav::file(1, 8000, 8, std::string(16, '\x90'))));
  const std::string recording = dir + "/rec.wav";
  ASSERT_TRUE(write_bytes(recording, "an earlier recording"));
  for (const char* value : {"486", "mhz=100", "mhz=100,loop=2,port_ns=x", "modern,mhz=1"}) {
    SCOPED_TRACE(value);
    for (const char* program : {ONEBIT_BINARY, ONEBIT_CALIBRATE}) {
      child_request r;
      r.argv = {program, "0", file};
      if (program == std::string(ONEBIT_CALIBRATE)) r.argv = {program, file};
      r.env = {"ONEBIT_MACHINE=" + std::string(value), "ONEBIT_SPEAKER=" + recording,
               "ONEBIT_TRACE=" + dir + "/trace"};
      const child_outcome c = run_child(r, 30);
      EXPECT_EQ(describe_end(c), "exit 1");
      EXPECT_EQ(c.err.rfind("onebit: machine: \"", 0), 0u) << c.err;
      EXPECT_EQ(c.err.find('\n'), c.err.size() - 1) << c.err;
      EXPECT_EQ(c.out, "");
      EXPECT_EQ(read_bytes(recording), "an earlier recording");
      EXPECT_FALSE(std::filesystem::exists(dir + "/trace"));
    }
  }
}

// The trace from the window's opening to the speaker's switching off, with
// its times counted from the opening, and the recording over that span.
struct window_run {
  std::string trace;
  std::vector<double> sound;  // from -1 to 1
};

std::string window_of(const std::string& trace) {
  std::istringstream lines(trace);
  std::string line, out;
  long long opening = -1;
  while (std::getline(lines, line)) {
    long long ns = 0;
    char rest[64] = "";
    if (std::sscanf(line.c_str(), "%lld %63[^\n]", &ns, rest) != 2) continue;
    if (opening < 0 && std::string(rest) == "cli") opening = ns;
    if (opening < 0) continue;
    // The tick count read is the time of day, which differs from run to run.
    if (std::string(rest).rfind("ticks-read ", 0) == 0) std::strcpy(rest, "ticks-read");
    out += std::to_string(ns - opening) + " " + rest + "\n";
    if (std::string(rest) == "out 43 b3") break;  // right after the speaker off
  }
  return out;
}

TEST_F(MachineTime, TheSameRunWhateverTheHostDoes) {
  std::string samples;
  for (int n = 0; n < 16000; ++n)
    samples.push_back(static_cast<char>(128 + std::lround(100 * std::sin(n * 0.7))));
  const std::string file = dir + "/in.wav";
  ASSERT_TRUE(write_bytes(file, wav::file(1, 8000, 8, samples)));
  const int cpu = last_allowed_cpu();
  std::vector<window_run> runs;
  for (int n = 0; n < 3; ++n) {
    // The last run with another process spinning on the player's CPU.
    const pid_t spinner = n == 2 ? start_spinner(cpu) : -1;
    const std::string recording = dir + "/rec" + std::to_string(n) + ".wav";
    child_request r;
    r.argv = {"taskset", "-c", std::to_string(cpu), player_path(), "40000", file};
    r.file = "/usr/bin/taskset";
    r.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + dir + "/trace"};
    const child_outcome c = run_child(r, 120);
    stop_spinner(spinner);
    ASSERT_EQ(describe_end(c), "exit 0") << c.err;
    window_run w;
    w.trace = window_of(read_bytes(dir + "/trace"));
    std::string failure;
    w.sound = read_wav(recording, failure);
    ASSERT_EQ(failure, "");
    runs.push_back(w);
  }
  // The recording up to the speaker off.
  const size_t off = runs[0].trace.find(" out 43 b3\n");
  ASSERT_NE(off, std::string::npos) << "no speaker off";
  const size_t span =
      std::stoll(runs[0].trace.substr(runs[0].trace.rfind('\n', off) + 1)) * 48 / 1'000'000;
  for (int n = 1; n < 3; ++n) {
    SCOPED_TRACE(n == 2 ? "with another process on its CPU" : "again");
    EXPECT_TRUE(runs[n].trace == runs[0].trace) << "the window's trace differs";
    ASSERT_GE(runs[n].sound.size(), span);
    // Within a step of the samples' rounding: the timer's pulses fall on
    // whole nanoseconds, which may round one way in one run and the other
    // way in another.
    for (size_t i = 0; i < span; ++i)
      ASSERT_NEAR(runs[n].sound[i], runs[0].sound[i], 1.0 / 32768) << i;
  }
}

}  // namespace
