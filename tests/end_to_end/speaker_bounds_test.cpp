// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated speaker on any machine the figures allow: every play ends
// (within a generous bound set by its machine time: these catch hangs, they
// time nothing), its memory does not grow with the longest wait, and sound
// that does not reach its sink is never lost without a word (a sink that
// never finishes at power-off, a full disk). And the outputs a run writes
// never overwrite the file it plays, nor each other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "child_process.h"
#include "output_files.h"
#include "sanitized.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

// An 8-bit mono file of `n` random bytes: about half its bits change the
// line, so 80,000 bytes put some 320,000 changes into the speaker's ring,
// more than the half of it at which the machine waits for the renderer.
std::string random_wav(size_t n) {
  std::mt19937 random(7);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return wav::file(1, 8000, 8, bytes);
}

bool free_bytes_at_least(const std::string& dir, unsigned long long bytes) {
  struct statvfs fs {};
  return statvfs(dir.c_str(), &fs) == 0 &&
         static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= bytes;
}

struct machine_case {
  const char* name;
  const char* machine;
  double bit_us;  // a bit at wait 0, from the machine's figures
};

void PrintTo(const machine_case& c, std::ostream* os) { *os << c.name; }

const machine_case machine_cases[] = {
    // Time stands still through the whole play: only the BIOS calls of the
    // clock restore move it on.
    {"ZeroCost", "mhz=1000,loop=1,port_ns=0,bit=0,flag=0", 0},
    // Fills half the ring in some 8 ms, before a sound card's 20 ms block.
    {"PortTenNs", "mhz=1000,loop=1,port_ns=10", 0.03},
    {"Dx33", "386dx-33", 6.740},
    {"Dx2", "486dx2-66", 3.050},
    {"Pentium", "pentium-133", 2.262},
    {"Modern", "modern", 2.003},
};

struct sink_case {
  const char* name;
  const char* value;          // of ONEBIT_SPEAKER; "%s" the scratch directory
  double per_machine_second;  // the bound's seconds for each of the machine's
};

void PrintTo(const sink_case& c, std::ostream* os) { *os << c.name; }

const sink_case sink_cases[] = {
    {"Recording", "%s/rec.wav", 0.5},
    // ALSA's null device, which may take the sound at its rate: real time.
    {"AlsaNull", "null", 2},
    {"Off", "off", 0},
};

class SpeakerOnAnyMachine
    : public with_scratch_dir<::testing::TestWithParam<std::tuple<machine_case, sink_case>>> {};

TEST_P(SpeakerOnAnyMachine, PlayEndsWithinItsMachineTime) {
  const auto& [machine, sink] = GetParam();
  const std::string input = dir + "/in.wav";
  constexpr size_t bytes = 80'000;
  ASSERT_TRUE(write_bytes(input, random_wav(bytes)));
  char value[512];
  std::snprintf(value, sizeof value, sink.value, dir.c_str());
  child_request request;
  request.argv = {player_path(), "0", input};
  request.env = {std::string("ONEBIT_SPEAKER=") + value,
                 std::string("ONEBIT_MACHINE=") + machine.machine};
  // The play's bits, and up to a second of the clock restore's wait.
  const double machine_seconds = bytes * 8 * machine.bit_us * 1e-6 + 1;
  const double bound = 20 + sink.per_machine_second * machine_seconds;
  const child_outcome outcome = run_child(request, bound);
  EXPECT_EQ(describe_end(outcome), "exit 0") << outcome.err;
  EXPECT_EQ(outcome.err, "");
  if (std::strcmp(sink.name, "Recording") == 0) {
    const std::string wav = read_bytes(value);
    EXPECT_EQ(wav_problem(wav), "");
    EXPECT_GE(wav_frames(wav), static_cast<size_t>((machine_seconds - 1) * 48000));
  }
}

INSTANTIATE_TEST_SUITE_P(MachinesBySinks, SpeakerOnAnyMachine,
                         ::testing::Combine(::testing::ValuesIn(machine_cases),
                                            ::testing::ValuesIn(sink_cases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

class SpeakerBounds : public with_scratch_dir<> {};

// The machine's clock counts up to 53 days: a machine that gets there (one
// bit of mhz=1,loop=1000 at the longest wait is 24.8 days) ends its play
// there, says so, and exits with status 2, instead of standing still for
// ever in the clock restore's wait for the next second.
TEST_F(SpeakerBounds, TheClocksLimitEndsThePlay) {
  const std::string input = dir + "/in.wav";
  ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, std::string(4, '\x55'))));
  child_request request;
  request.argv = {player_path(), "2147483647", input};
  request.env = {"ONEBIT_SPEAKER=off", "ONEBIT_MACHINE=mhz=1,loop=1000,port_ns=0"};
  const child_outcome outcome = run_child(request, 20);
  EXPECT_EQ(describe_end(outcome), "exit 2");
  EXPECT_EQ(outcome.err,
            "onebit: machine: its clock reached 53 days, the most it counts; the play ends "
            "there\n");
}

// The renderer holds a second of sound at most, however far apart the
// line's changes are: one byte's eight bits on the 386 at waits from 1000
// (3.4 ms of sound) to 2^31 - 1 (eight bits of 15 minutes: 2 hours, a
// 690 MB recording) peak within a little of one another. Each recording is
// whole and as long as its bits, and a plain RIFF-WAVE file.
TEST_F(SpeakerBounds, PeakMemoryDoesNotGrowWithTheWait) {
  if (!free_bytes_at_least(dir, 1'000'000'000ULL))
    GTEST_SKIP() << "needs 1 GB free in " << dir << " for the longest recording";
  const std::string input = dir + "/in.wav";
  ASSERT_TRUE(write_bytes(input, wav::file(1, 8000, 8, "\x55")));
  long shortest_kb = 0;
  for (const char* wait : {"1000", "20000000", "200000000", "2147483647"}) {
    SCOPED_TRACE(wait);
    const std::string recording = dir + "/rec.wav";
    child_request request;
    request.argv = {player_path(), wait, input};
    request.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_MACHINE=386dx-33"};
    const child_outcome outcome = run_child(request, 120);
    ASSERT_EQ(describe_end(outcome), "exit 0") << outcome.err;
    // Under AddressSanitizer resident memory is its shadow's as much as the
    // player's: only the recordings are checked there.
    const long kb = outcome.usage.ru_maxrss;
    if (shortest_kb == 0) shortest_kb = kb;
    if (!built_with_asan) {
      EXPECT_LE(kb, shortest_kb + 4096) << "peak " << kb << " KB against " << shortest_kb;
    }
    // A wait step is 14 cycles at 33.333 MHz.
    const double bits_seconds = 8 * std::atof(wait) * 14 / 33.333e6;
    const std::string wav = read_bytes(recording);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav_problem(wav), "");
    EXPECT_GE(wav_frames(wav), static_cast<size_t>(bits_seconds * 48000));
    EXPECT_LE(wav_frames(wav), static_cast<size_t>((bits_seconds + 2) * 48000));
    unlink(recording.c_str());
  }
}

// A sound device that never takes the end of the sound (ALSA's file plugin
// into a FIFO that nobody reads): power-off gives up on it after 5 s, and
// what it had not taken is lost, said so, exit status 2.
TEST_F(SpeakerBounds, APowerOffThatGivesUpOnTheSinkSaysSo) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string device = "file:FILE=" + fifo + ",FORMAT=raw";
  child_request request;
  // A second of sound, 96 KB, is more than the FIFO's 64 KB.
  request.argv = {ONEBIT_SPEAKER_PROBE, "1", "1000"};
  request.env = {"ONEBIT_SPEAKER=" + device};
  const child_outcome outcome = run_child(request, 60);
  close(reader);
  EXPECT_EQ(describe_end(outcome), "exit 2");
  EXPECT_EQ(outcome.out, "ALSA device \"" + device +
                             "\": not closed 5 s after power-off (a stalled disk or device): "
                             "what it had not yet taken is lost\n");
}

// A full disk (a small tmpfs, as root) under a long wait: once the
// recording's write fails the speaker renders no more, so the run ends
// about as fast as with the speaker off, rather than rendering hours of
// sound for nothing; it says so, exits with status 2, and leaves a valid
// WAV of what fitted. The bound only catches the old way.
TEST_F(SpeakerBounds, AFullDiskStopsTheRendering) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string small = dir + "/small";
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  if (mount("onebit-test", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  const std::string input = dir + "/in.wav";
  // 800 bits of 0.67 s: some 9 minutes of sound, 51 MB.
  ASSERT_TRUE(write_bytes(input, random_wav(100)));
  const std::string recording = small + "/f.wav";
  child_request request;
  request.argv = {player_path(), "2000000000", input};
  request.env = {"ONEBIT_SPEAKER=" + recording};
  const child_outcome outcome = run_child(request, 60);
  EXPECT_EQ(describe_end(outcome), "exit 2");
  EXPECT_EQ(outcome.err, "onebit: speaker: " + recording + ": " + strerror(ENOSPC) + "\n");
  const std::string wav = read_bytes(recording);
  umount(small.c_str());
  EXPECT_EQ(wav_problem(wav), "");
  EXPECT_GT(wav_frames(wav), 0u);
}

// The input file as an output, by its name, a hard link to it, or the
// /dev/fd path of its standard input open on it, and the two outputs as one file:
// refused before any output is opened, one line, exit status 1, the file as it
// was.
TEST_F(SpeakerBounds, OutputsThatWouldOverwriteTheInputAreRefused) {
  const std::string input = dir + "/victim.wav";
  const std::string sound = random_wav(2000);
  ASSERT_TRUE(write_bytes(input, sound));
  ASSERT_EQ(link(input.c_str(), (dir + "/link.wav").c_str()), 0);
  const std::string recording_line = " is the file being played; recording would overwrite it\n";
  const std::string trace_line = " is the file being played; tracing would overwrite it\n";
  const struct {
    const char* name;
    std::string operand;  // the file played; empty: standard input
    std::string speaker, trace;
    std::string err;
  } cases[] = {
      {"RecordingByName", input, input, "", "onebit: speaker: " + input + recording_line},
      {"RecordingByLink", input, dir + "/link.wav", "",
       "onebit: speaker: " + dir + "/link.wav" + recording_line},
      {"InputByDevFd", "/dev/fd/0", input, "", "onebit: speaker: " + input + recording_line},
      {"RecordingOfStandardInput", "", dir + "/link.wav", "",
       "onebit: speaker: " + dir + "/link.wav" + recording_line},
      {"TraceByName", input, "off", input, "onebit: trace: " + input + trace_line},
      {"TraceByDevFd", "", "off", "/dev/fd/0", "onebit: trace: /dev/fd/0" + trace_line},
      {"TraceIsTheRecording", input, dir + "/out.wav", dir + "/./out.wav",
       "onebit: trace: " + dir +
           "/./out.wav is also the recording (ONEBIT_SPEAKER); give each its own file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_request request;
    request.argv = {player_path(), "0"};
    if (!c.operand.empty()) request.argv.push_back(c.operand);
    request.stdin_path = input;
    request.env = {"ONEBIT_SPEAKER=" + c.speaker};
    if (!c.trace.empty()) request.env.push_back("ONEBIT_TRACE=" + c.trace);
    const child_outcome outcome = run_child(request, 20);
    EXPECT_EQ(describe_end(outcome), "exit 1");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(read_bytes(input), sound);
    struct stat st {};
    EXPECT_NE(stat((dir + "/out.wav").c_str(), &st), 0) << "an output was made";
  }
}

}  // namespace
