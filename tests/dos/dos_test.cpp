// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// ONEBIT.EXE in DOSBox, headless, at fixed cycles: the driver's failures as
// RUNCAP.COM captures them (handle 2, exit code, nothing on standard
// output), plays whose recorded speaker gives the converter's bits, a tone's
// pitch at a wait calibrated by hand, the BIOS tick count after a play, also
// across midnight, and the machine's ends: a processor exception, a critical
// error, a DOS too old; and ONECAL.EXE: the wait it finds, its failures, the
// tick count and the silent speaker through its runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "dos_fixtures.h"
#include "onebit.h"
#include "scratch_dir.h"
#include "spectrum.h"
#include "wav_builder.h"

namespace {

constexpr double sample_rate = 48000;

// DOSBox as the tests run it: 10000 instructions a millisecond on the normal
// core, so that a busy loop keeps the same pace on every run (or other
// `cycles`); the speaker alone sounds, recorded at 48 kHz.
std::string dosbox_config(bool xms, const std::string& cycles) {
  return std::string(
             "[sdl]\nfullscreen=false\noutput=surface\n"
             "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
             "[cpu]\ncore=normal\ncputype=auto\ncycles=") +
         cycles +
         std::string(
             "\n"
             "[mixer]\nrate=48000\nblocksize=1024\nnosound=false\n"
             "[speaker]\npcspeaker=true\npcrate=48000\ntandy=off\ndisney=false\n"
             "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
             "[dos]\nems=false\numb=false\nxms=") +
         (xms ? "true" : "false") + "\n[autoexec]\n";
}

// Where DOSBox's sound driver writes what the mixer plays: in memory where
// the host has /dev/shm, so that its writes never wait on a busy disk (a
// driver held up for a few hundred milliseconds makes the mixer drop
// samples), else in `dir`. After the run it is moved to dir/SOUND.RAW.
std::string sound_file(const std::string& dir) {
  if (!std::filesystem::is_directory("/dev/shm")) return dir + "/SOUND.RAW";
  return "/dev/shm/" + std::filesystem::path(dir).filename().string() + "-SOUND.RAW";
}

void collect_sound(const std::string& dir) {
  const std::string from = sound_file(dir);
  if (from.starts_with(dir)) return;
  std::error_code ignored;
  std::filesystem::copy_file(from, dir + "/SOUND.RAW",
                             std::filesystem::copy_options::overwrite_existing, ignored);
  std::filesystem::remove(from, ignored);
}

// DOSBox with drive C: at `dir`, where ONEBIT.EXE, ONECAL.EXE, RUNCAP.COM,
// IRQTEST.COM, ATCLOCK.COM, PITTONE.COM and AHEAD.COM are put first, to run
// `commands`;
// what the mixer plays goes to sound_file(dir). The commands go into a batch
// file: DOSBox takes only a dozen -c commands. A request with no argv where
// the files could not be written, with a failure.
child_request dosbox_request(const std::string& dir, const std::vector<std::string>& commands,
                             bool xms, const std::string& cycles = "fixed 10000") {
  for (const char* image : {"ONEBIT.EXE", "ONECAL.EXE", "RUNCAP.COM", "IRQTEST.COM", "ATCLOCK.COM",
                            "PITTONE.COM", "AHEAD.COM"})
    std::filesystem::copy_file(std::string(DOS_IMAGES) + "/" + image, dir + "/" + image,
                               std::filesystem::copy_options::overwrite_existing);
  child_request request;
  std::string batch;
  for (const auto& c : commands) batch += c + "\r\n";
  const bool written = write_bytes(dir + "/dosbox.conf", dosbox_config(xms, cycles)) &&
                       write_bytes(dir + "/TESTS.BAT", batch);
  EXPECT_TRUE(written) << "cannot write DOSBox's files in " << dir;
  if (!written) return request;
  request.argv = {DOSBOX,
                  "-conf",
                  dir + "/dosbox.conf",
                  "-c",
                  "mount c " + dir,
                  "-c",
                  "c:",
                  "-c",
                  "CALL TESTS.BAT",
                  "-c",
                  "exit"};
  request.env = {"HOME=" + dir, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                 "SDL_DISKAUDIOFILE=" + sound_file(dir), "SDL_DISKAUDIODELAY=21"};
  return request;
}

// Runs `commands` in DOSBox (see dosbox_request); its sound is then in
// dir/SOUND.RAW.
void run_dosbox(const std::string& dir, const std::vector<std::string>& commands, bool xms,
                double timeout_seconds, const std::string& cycles = "fixed 10000") {
  const child_request request = dosbox_request(dir, commands, xms, cycles);
  ASSERT_FALSE(request.argv.empty());
  const child_outcome outcome = run_child(request, timeout_seconds);
  collect_sound(dir);
  ASSERT_EQ(describe_end(outcome), "exit 0") << outcome.out << outcome.err;
}

// Runs `commands` in DOSBox with its clock (the host's, through libfaketime)
// starting at `fake_time` ("2024-01-01 23:59:56"). DOSBox may then hang at
// its own exit, so the run is ended once the batch's last step, which writes
// END.TXT, is done. False, with a failure, when that step did not come within
// `timeout_seconds`.
bool run_dosbox_at(const std::string& dir, const std::vector<std::string>& commands,
                   const std::string& fake_time, double timeout_seconds) {
  std::vector<std::string> batch = commands;
  batch.push_back("ECHO END> END.TXT");
  child_request request = dosbox_request(dir, batch, true);
  if (request.argv.empty()) return false;
  request.env.push_back(std::string("LD_PRELOAD=") + LIBFAKETIME);
  request.env.push_back("FAKETIME=@" + fake_time);
  running_child child = start_child(request);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = !read_bytes(dir + "/END.TXT").empty();
    if (!ended) usleep(50000);
  }
  if (child.pid > 0) kill(child.pid, SIGKILL);
  const child_outcome outcome = finish_child(child, 10);
  collect_sound(dir);
  EXPECT_TRUE(ended) << "the batch did not end within " << timeout_seconds << " s\n"
                     << outcome.out << outcome.err;
  return ended;
}

// The left channel of the recording.
std::vector<double> recorded_samples(const std::string& dir) {
  return samples_every<int16_t>(read_bytes(dir + "/SOUND.RAW"), 4);
}

// The largest step DOSBox's speaker makes from one sample to the next: its
// level moves at a bounded speed, which in every recording of these tests
// gives steps of at most 3040 between samples at 48 kHz, of a swing of 5000.
constexpr double largest_speaker_step = 3040;

// Why a recording cannot be read, when DOSBox's sound broke up on a busy
// host: its mixer found itself too far ahead of the sound driver and played
// a block from fewer samples than it holds, dropping some, which shows as a
// step steeper than the speaker ever makes; or it had nothing to give, which
// leaves a block of the driver's silence, exact zeros, far longer than any
// level of the plays.
std::string sound_dropout(const std::vector<double>& s) {
  if (const size_t i = first_step_above(s, 1.15 * largest_speaker_step))
    return "the mixer dropped samples at sample " + std::to_string(i);
  size_t first = 0, last = s.size();
  while (first + 1 < s.size() && s[first] > -2500) ++first;  // the window opens low
  while (last > first + 1 && s[last - 1] < -2500) --last;
  size_t zeros = 0;
  for (size_t i = first; i < last; ++i) {
    zeros = s[i] == 0 ? zeros + 1 : 0;
    if (zeros >= 512) return "a block of silence at sample " + std::to_string(i - zeros + 1);
  }
  return "";
}

// Why a recording of a play that ends with PITTONE /REST has lost its end:
// it ends within 0.2 s of its last change of level, the mixer's last blocks
// dropped at DOSBox's exit (the speaker's level at rest moves by a unit or
// two, no more).
std::string cut_end(const std::vector<double>& s) {
  size_t rest = 0;
  while (rest + 1 < s.size() && std::abs(s[s.size() - 2 - rest] - s.back()) < 500) ++rest;
  if (rest >= sample_rate / 5) return "";
  return "the recording ends " + std::to_string(rest) + " samples after its last change";
}

// Runs a play, then PITTONE /REST, so that the mixer writes out the play's
// end before DOSBox exits, and returns the recording; a recording whose
// sound broke up or whose end was cut is made again, up to `attempts`
// times. Empty, with the reason in *dropout, when every attempt broke up.
std::vector<double> record_play(const std::string& dir, std::vector<std::string> commands,
                                double timeout_seconds, std::string* dropout, int attempts = 3) {
  commands.push_back("PITTONE /REST");
  for (int attempt = 0; attempt < attempts; ++attempt) {
    run_dosbox(dir, commands, true, timeout_seconds);
    if (::testing::Test::HasFatalFailure()) return {};
    std::vector<double> samples = recorded_samples(dir);
    *dropout = sound_dropout(samples);
    if (dropout->empty()) *dropout = cut_end(samples);
    if (dropout->empty()) return samples;
  }
  return {};
}

using dos_failures = with_scratch_dir<>;

void check_failures(const std::string& dir, const std::vector<failure_case>& cases, bool xms) {
  std::vector<std::string> commands;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    std::string operands = cases[i].operands;
    commands.push_back("RUNCAP E" + n + ".TXT C" + n + ".TXT ONEBIT.EXE " + operands + " > O" + n +
                       ".TXT");
  }
  run_dosbox(dir, commands, xms, 120);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE("ONEBIT.EXE " + cases[i].operands + (xms ? "" : " (no XMS)"));
    const std::string err = read_bytes(dir + "/E" + n + ".TXT");
    const std::string code = read_bytes(dir + "/C" + n + ".TXT");
    EXPECT_EQ(read_bytes(dir + "/O" + n + ".TXT"), "");
    if (cases[i].message.empty()) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(code.substr(0, 3), "0\r\n");
    } else {
      EXPECT_EQ(err, cases[i].message + "\r\nUsage: C:\\ONEBIT.EXE wait [filename]\r\n");
      EXPECT_EQ(code.substr(0, 3), "1\r\n");
    }
  }
}

TEST_F(dos_failures, MessageUsageLineAndExitCodeOnHandleTwoNothingOnStandardOutput) {
  write_fixtures(dir);
  std::vector<failure_case> cases = driver_failures;
  cases.push_back({"100 BIG.WAV", ""});  // 600 KiB of bits: from XMS
  check_failures(dir, cases, true);
}

// Run without a redirection, a program's standard input is the console: the
// player refuses it at once (DOSBox's keyboard would wait for ever), the
// file's name taken as the wait, an option, a lone wait alike; from a file
// or with the file named it plays. ONECAL gives its usage when asked, and
// the package's version (the project's, from the build) for --version.
TEST_F(dos_failures, TheConsoleAsInputIsRefusedAndOnecalGivesItsUsageWhenAsked) {
  write_fixtures(dir);
  const std::string console = "Standard input is a terminal, not a RIFF-WAVE (.wav) file.";
  check_failures(dir,
                 {{"T.WAV", console},
                  {"--help", console},
                  {"100", console},
                  {"100 < NUL", header_message},
                  {"100 < T.WAV", ""},
                  {"100 T.WAV", ""}},
                 true);
  ASSERT_FALSE(HasFatalFailure());
  run_dosbox(dir,
             {"RUNCAP E1.TXT C1.TXT ONECAL.EXE -h > O1.TXT",
              "RUNCAP E2.TXT C2.TXT ONECAL.EXE --help > O2.TXT",
              "RUNCAP E3.TXT C3.TXT ONECAL.EXE --version > O3.TXT"},
             false, 60);
  EXPECT_EQ(read_bytes(dir + "/O3.TXT"), "ONECAL (onebit) " ONEBIT_VERSION "\r\n");
  EXPECT_EQ(read_bytes(dir + "/E3.TXT"), "");
  EXPECT_EQ(read_report(dir + "/C3.TXT").code, 0);
  for (const char* n : {"1", "2"}) {
    const std::string out = read_bytes(dir + "/O" + n + ".TXT");
    EXPECT_EQ(out.rfind("Usage: ONECAL FILE\r\n", 0), 0u) << out;
    EXPECT_EQ(read_bytes(dir + "/E" + n + ".TXT"), "");
    EXPECT_EQ(read_report(dir + "/C" + n + ".TXT").code, 0);
  }
}

// Without XMS, the machine's extended memory shrinks INT 15h AH=88h's answer
// by what it holds (1 MiB, IRQTEST /EXTENDED), the block is whole memory, and
// at exit the BIOS answers as before.
TEST_F(dos_failures, ExtendedMemoryHeldWithoutXmsIsWhatTheBiosNoLongerReports) {
  run_dosbox(dir, {"IRQTEST /EXTENDED > E1.TXT", "IRQTEST /EXTENDED > E2.TXT"}, false, 60);
  for (const char* n : {"1", "2"}) {
    std::istringstream line(read_bytes(dir + "/E" + n + ".TXT"));
    long before = -1, held = -1, whole = -1;
    line >> before >> held >> whole;
    EXPECT_GT(before, 1024) << n;
    EXPECT_EQ(before - held, 1024) << n;
    EXPECT_EQ(whole, 1) << n;
  }
  EXPECT_EQ(read_bytes(dir + "/E1.TXT"), read_bytes(dir + "/E2.TXT"));
}

// Without XMS, in real mode, a buffer beyond conventional memory comes from
// the extended memory the BIOS reports (DOSBox's 16 MiB); one beyond that is
// refused. Each run gives the memory back: the next one finds it again.
TEST_F(dos_failures, WithoutXmsABufferBeyondConventionalMemoryComesFromExtendedMemory) {
  write_fixtures(dir);
  check_failures(dir,
                 {{"100 BIG.WAV", ""},
                  {"100 HUGE.WAV", "No enough memory."},
                  {"100 BIG.WAV", ""},
                  {"100 T.WAV", ""}},
                 false);
}

// A machine whose x87 instructions would trap (CR0.EM set, as RUNCAP /NOFPU
// runs it) is told at start that a coprocessor is needed, before the
// operands are looked at: the missing file is not reported.
TEST_F(dos_failures, WithoutACoprocessorTheProgramSaysSoBeforeReadingAnything) {
  write_fixtures(dir);
  run_dosbox(dir,
             {"RUNCAP /NOFPU E.TXT C.TXT ONEBIT.EXE 100 MISSING.WAV > O.TXT",
              "RUNCAP /NOFPU E2.TXT C2.TXT ONEBIT.EXE > O2.TXT"},
             true, 60);
  for (const char* n : {"", "2"}) {
    EXPECT_EQ(read_bytes(dir + "/E" + n + ".TXT"),
              "ONEBIT needs a math coprocessor: a 386 with a 387, or a 486DX or later.\r\n");
    EXPECT_EQ(read_bytes(dir + "/C" + n + ".TXT").substr(0, 3), "1\r\n");
    EXPECT_EQ(read_bytes(dir + "/O" + n + ".TXT"), "");
  }
}

// A processor exception in protected mode ends the program with the
// machine's message and exit status 255, and DOS goes on.
TEST_F(dos_failures, AProcessorExceptionEndsTheProgramWithItsVector) {
  run_dosbox(dir,
             {"RUNCAP E1.TXT C1.TXT IRQTEST.COM /UD > O1.TXT",
              "RUNCAP E2.TXT C2.TXT IRQTEST.COM /GP > O2.TXT"},
             true, 60);
  const struct {
    const char* n;
    const char* vector;
  } cases[] = {{"1", "06"}, {"2", "0D"}};
  for (const auto& c : cases) {
    EXPECT_EQ(read_bytes(dir + "/E" + c.n + ".TXT"),
              std::string("ONEBIT: processor exception ") + c.vector + "h; the program ends.\r\n");
    EXPECT_EQ(read_bytes(dir + "/C" + c.n + ".TXT").substr(0, 5), "255\r\n");
    EXPECT_EQ(read_bytes(dir + "/O" + c.n + ".TXT"), "");
  }
}

// A processor exception in a playback window (IRQTEST /WINDOW: some 3 s
// with interrupts off and the speaker's gate and data bits on) ends the
// program as the window's close would have: the speaker off, bits 2-7 as
// they were, and the tick count set again from the clock.
TEST_F(dos_failures, AnExceptionInThePlaybackWindowLeavesTheSpeakerOffAndTheClockRight) {
  run_dosbox(dir, {"RUNCAP E.TXT C.TXT IRQTEST.COM /WINDOW > O.TXT"}, true, 60);
  EXPECT_EQ(read_bytes(dir + "/E.TXT"), "ONEBIT: processor exception 06h; the program ends.\r\n");
  const run_report r = read_report(dir + "/C.TXT");
  ASSERT_EQ(r.code, 255);
  EXPECT_EQ(r.system_port & 3, 0) << "port 0x61: " << r.system_port;
  expect_ticks_follow_the_clock(r.after, "after");
  if (r.after.hours >= r.before.hours) {
    EXPECT_GE(r.after.ticks - r.before.ticks, 40) << "the window's 3 s, counted again";
  }
}

// A critical error's answer: Fail where DOS allows it, else Ignore where it
// allows that, else Abort, before which the XMS blocks are given back (DOS
// ends the program without its exit path). IRQTEST /CRITICAL holds 2 MiB of
// XMS and prints the XMS free, then the answer and the XMS free after each.
TEST_F(dos_failures, ACriticalErrorFailsOrIsIgnoredOrGivesBackXmsBeforeTheAbort) {
  run_dosbox(dir, {"IRQTEST /CRITICAL > CRIT.TXT"}, true, 60);
  std::istringstream report(read_bytes(dir + "/CRIT.TXT"));
  long held = -1, fail = -1, after_fail = -1, ignore = -1, after_ignore = -1, abort = -1,
       after_abort = -1;
  report >> held >> fail >> after_fail >> ignore >> after_ignore >> abort >> after_abort;
  ASSERT_GE(held, 0) << read_bytes(dir + "/CRIT.TXT");
  EXPECT_EQ(fail, 3);
  EXPECT_EQ(after_fail, held);
  EXPECT_EQ(ignore, 0);
  EXPECT_EQ(after_ignore, held);
  EXPECT_EQ(abort, 2);
  EXPECT_EQ(after_abort, held + 2048) << "the 2 MiB block given back";
}

// Before DOS 3.0 (DOSBox's VER SET, in a shell of its own under RUNCAP) the
// program says so in one line and ends, before it looks at its operands: on
// DOS 2 on handle 2 with exit status 1, on DOS 1 (no handles, no exit
// status) on the console through function 09h.
TEST_F(dos_failures, BeforeDosThreeTheProgramRefusesWithOneLine) {
  const struct {
    const char* version;
    const char* n;
    bool handles;
  } versions[] = {{"2 11", "2", true}, {"1 0", "1", false}};
  std::vector<std::string> commands;
  for (const auto& v : versions) {
    const std::string n = v.n;
    ASSERT_TRUE(write_bytes(dir + "/OLD" + n + ".BAT",
                            std::string("VER SET ") + v.version + "\r\n" +
                                "ONEBIT.EXE 100 MISSING.WAV > O" + n + ".TXT\r\n" +
                                "IF ERRORLEVEL 2 ECHO 2> L" + n + ".TXT\r\n" +
                                "IF ERRORLEVEL 1 ECHO 1>> L" + n + ".TXT\r\n" + "VER SET 5 0\r\n"));
    commands.push_back("RUNCAP E" + n + ".TXT C" + n + ".TXT Z:\\COMMAND.COM /C OLD" + n + ".BAT");
  }
  run_dosbox(dir, commands, true, 60);
  const std::string line = "ONEBIT needs DOS 3.0 or later.\r\n";
  for (const auto& v : versions) {
    SCOPED_TRACE(std::string("DOS ") + v.version);
    const std::string n = v.n;
    EXPECT_EQ(read_bytes(dir + "/E" + n + ".TXT"), v.handles ? line : "");
    EXPECT_EQ(read_bytes(dir + "/O" + n + ".TXT"), v.handles ? "" : line);
    EXPECT_EQ(read_bytes(dir + "/L" + n + ".TXT"), v.handles ? "1\r\n" : "");
  }
}

// A play: the file, the wait, how many bits make one level of the model,
// and whether the file comes through standard input.
struct play_case {
  std::string name;
  std::string file;
  int wait;
  int unit_bits;
  bool from_stdin;
};

void PrintTo(const play_case& c, std::ostream* out) { *out << c.name << " at wait " << c.wait; }

class dos_plays : public with_scratch_dir<::testing::TestWithParam<play_case>> {};

// DOSBox plays the same port writes at the same emulated times on every run;
// only the host's pace of its sound output differs. So a play is made again,
// up to three times, when its recording broke up or does not read back: one
// recording that gives every bit exactly is the proof sought, and a fault of
// the player gives the same wrong recording every time. Every attempt broken
// up by the host skips the test; any other outcome of all three fails it.
TEST_P(dos_plays, TheRecordedSpeakerGivesTheConvertersBits) {
  const play_case& c = GetParam();
  ASSERT_TRUE(write_bytes(dir + "/PLAY.WAV", c.file));
  const std::vector<int> bits = model_bits(dir, c.file);
  std::vector<int> units;
  for (size_t i = 0; i < bits.size(); i += c.unit_bits) {
    for (int k = 1; k < c.unit_bits; ++k) ASSERT_EQ(bits[i + k], bits[i]) << "unit at bit " << i;
    units.push_back(bits[i]);
  }
  ASSERT_EQ(units.at(0), 0) << "the first unit must be 0 (see sound_samples)";
  const std::string operands =
      std::to_string(c.wait) + (c.from_stdin ? " < PLAY.WAV" : " PLAY.WAV");
  const double seconds = 4 + static_cast<double>(bits.size()) * (0.36 + 0.0144 * c.wait) / 48000;
  std::string attempts;
  int broken_up = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string dropout;
    const std::vector<double> samples =
        record_play(dir, {"ONEBIT.EXE " + operands + " > OUT.TXT"}, 30 + 2 * seconds, &dropout, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(read_bytes(dir + "/OUT.TXT"), "");
    std::ostringstream outcome;
    if (samples.empty()) {
      ++broken_up;
      outcome << "the sound broke up (" << dropout << ")";
    } else {
      const readback r = read_units(samples, units);
      const long difference = r.problem.empty() ? first_difference(r.units, units) : -2;
      if (r.problem.empty() && difference == -1 && r.worst_edge < 0.5 && r.samples_per_unit > 2.5)
        return;  // every bit as the model has it
      outcome << (r.problem.empty() ? "" : r.problem + "; ") << "first wrong unit " << difference
              << " of " << units.size() << " (" << c.unit_bits << " bits each, "
              << r.samples_per_unit << " samples), worst edge " << r.worst_edge << " units off";
    }
    attempts += "\n  attempt " + std::to_string(attempt) + ": " + outcome.str();
    printf("attempt %d: %s\n", attempt, outcome.str().c_str());
  }
  if (broken_up == 3) GTEST_SKIP() << "DOSBox's sound broke up in every attempt:" << attempts;
  ADD_FAILURE() << "no recording gave the model's bits:" << attempts;
}

INSTANTIATE_TEST_SUITE_P(
    layouts, dos_plays,
    ::testing::Values(
        play_case{"mono8", wav::file(1, 8000, 8, sound_samples(700, 1, 8, 1)), 300, 1, false},
        play_case{"mono8_stdin", wav::file(1, 8000, 8, sound_samples(700, 1, 8, 1)), 300, 1, true},
        play_case{"stereo8", wav::file(2, 8000, 8, sound_samples(700, 2, 8, 2)), 300, 1, false},
        play_case{"mono16", wav::file(1, 8000, 16, sound_samples(350, 1, 16, 3)), 300, 1, false},
        play_case{"stereo16", wav::file(2, 8000, 16, sound_samples(350, 2, 16, 4)), 300, 1, false},
        // 70,000 bytes of samples: a buffer and a file beyond 64 KiB.
        play_case{"stereo16_over_64k", wav::file(2, 8000, 16, sound_samples(17500, 2, 16, 5)), 300,
                  1, false},
        // 700,000 bytes of bits: beyond conventional memory, in XMS.
        play_case{"mono8_over_640k", wav::file(1, 8000, 8, full_scale_runs(700000, 2)), 12, 16,
                  false}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// The wait that plays 8 bits a frame at 8000 frames a second on DOSBox at
// 10000 cycles: found by hand, from the bit lengths of the plays above
// (about 0.36 + 0.0144 x wait samples of 48 kHz a bit).
constexpr int tone_wait = 27;

// The pitch of a play against the emulated machine's own clock: DOSBox's
// mixer comes to stretch its output by about a per cent, within the first
// seconds, to keep pace with the sound driver, so the play comes after a
// lead-in of PITTONE's square wave of exactly 1193181.8 / 1193 Hz, over which
// the stretch settles, and is followed by the same tone again, whose pitch in
// the recording gives the recording's own time base. Each is a stretch of
// edges with no gap of 0.1 s in it. Where the play's part of the recording
// broke up (see sound_dropout), or where the time base moved within the play
// by more than `steadiness` (the play's pitch, taken in stretches of 0.68 s,
// spreads by more than that share: on an idle host by 0.2-0.5%, under a load
// of twice the cores by more), the pitch is not measured.
constexpr double reference_hz = 1193181.8 / 1193;
constexpr double steadiness = 0.006;

struct measured_pitch {
  double play_hz = 0;       // as recorded
  double reference_hz = 0;  // as recorded
  double hz = 0;            // the play's, against the machine's clock
  double play_seconds = 0;  // the play's length, as recorded
  std::string problem;
};

measured_pitch pitch_against_reference(const std::vector<double>& s) {
  std::vector<std::pair<size_t, size_t>> stretches;
  for (size_t i = 1; i < s.size(); ++i) {
    if (std::abs(s[i] - s[i - 1]) < 1000) continue;
    if (stretches.empty() || i - stretches.back().second > sample_rate / 10)
      stretches.emplace_back(i, i);
    stretches.back().second = i;
  }
  measured_pitch m;
  constexpr size_t span = size_t{1} << 16;
  if (stretches.size() != 3 || stretches[1].second - stretches[1].first < span ||
      stretches[2].second - stretches[2].first < span) {
    m.problem = "not a lead-in, a play and a reference tone of 1.4 s or more in the recording (" +
                std::to_string(stretches.size()) + " stretches of sound)";
    return m;
  }
  const auto from = s.begin() + static_cast<ptrdiff_t>(stretches[0].second + 1);
  m.problem = sound_dropout(
      std::vector<double>(from, s.begin() + static_cast<ptrdiff_t>(stretches[2].first)));
  if (!m.problem.empty()) return m;
  const auto pitch_of = [&](std::pair<size_t, size_t> t) {
    return dominant_hz(
        power_spectrum(s, t.first + (t.second - t.first - span) / 2, sample_rate, span), 200);
  };
  m.play_hz = pitch_of(stretches[1]);
  m.play_seconds = static_cast<double>(stretches[1].second - stretches[1].first) / sample_rate;
  // The play's pitch is one in the machine's time, so any change of it along
  // the recording is the time base moving; past a limit the reference taken
  // after the play no longer stands for it.
  double lowest = m.play_hz, highest = m.play_hz;
  for (size_t at = stretches[1].first; at + span / 2 <= stretches[1].second; at += span / 2) {
    const double hz = dominant_hz(power_spectrum(s, at, sample_rate, span / 2), 200);
    lowest = std::min(lowest, hz);
    highest = std::max(highest, hz);
  }
  if (highest - lowest > steadiness * m.play_hz) {
    m.problem = "the recording's time base moved by " +
                std::to_string(100 * (highest - lowest) / m.play_hz) + "% within the play";
    return m;
  }
  m.reference_hz = pitch_of(stretches[2]);
  m.hz = m.play_hz * reference_hz / m.reference_hz;
  return m;
}

// Runs PITTONE.COM, then `commands`, a play, then PITTONE.COM again in
// DOSBox and measures the play's pitch against the reference; a recording
// that broke up is made again, up to three times. The problem of each attempt is in *attempts when
// none could be measured.
measured_pitch play_against_reference(const std::string& dir,
                                      const std::vector<std::string>& commands,
                                      std::string* attempts) {
  std::vector<std::string> batch = {"PITTONE.COM"};
  batch.insert(batch.end(), commands.begin(), commands.end());
  batch.push_back("PITTONE.COM");
  measured_pitch pitch;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    run_dosbox(dir, batch, true, 60);
    if (::testing::Test::HasFatalFailure()) return pitch;
    pitch = pitch_against_reference(recorded_samples(dir));
    if (pitch.problem.empty()) break;
    *attempts += "\n  attempt " + std::to_string(attempt) + ": " + pitch.problem;
  }
  return pitch;
}

using dos_clock = with_scratch_dir<>;

TEST_F(dos_clock, TimerInterruptsReachTheBiosInProtectedModeAndNoneBetweenCliAndSti) {
  run_dosbox(dir, {"IRQTEST > IRQ.TXT"}, true, 60);
  std::istringstream report(read_bytes(dir + "/IRQ.TXT"));
  long enabled = -1, disabled = -1;
  report >> enabled >> disabled;
  // 5,000,000 iterations of about 3 instructions at 10,000 a millisecond:
  // about 1.5 s, 27 ticks. With interrupts off none comes in, not even at
  // the tick read that ends the spin, though DOSBox's INT 1Ah enables
  // interrupts: the machine masks the interrupt controllers for the call.
  EXPECT_GE(enabled, 20);
  EXPECT_LE(enabled, 35);
  EXPECT_EQ(disabled, 0);
}

TEST_F(dos_clock, AToneAtTheCalibratedWaitHasItsPitchAndTheTickCountFollowsTheClockAfterward) {
  constexpr double seconds = 5;
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, seconds)));
  std::string attempts;
  const measured_pitch pitch = play_against_reference(
      dir, {"RUNCAP E.TXT C.TXT ONEBIT.EXE " + std::to_string(tone_wait) + " TONE.WAV"}, &attempts);
  ASSERT_FALSE(HasFatalFailure());
  if (!pitch.problem.empty()) GTEST_SKIP() << "no recording could be measured:" << attempts;
  EXPECT_EQ(read_bytes(dir + "/E.TXT"), "");
  const run_report report = read_report(dir + "/C.TXT");
  const clock_line& before = report.before;
  const clock_line& after = report.after;
  ASSERT_EQ(report.code, 0);
  if (after.hours < before.hours) GTEST_SKIP() << "the run passed midnight";

  // The pitch against the machine's clock, and the play's length as recorded
  // (the mixer's stretch of about a per cent is well within a tenth).
  EXPECT_NEAR(pitch.play_seconds, seconds, 0.1 * seconds);
  EXPECT_NEAR(pitch.hz, 1000, 15) << "at wait " << tone_wait << ", " << pitch.play_seconds << " s";
  printf(
      "tone %.1f Hz against the machine's clock (%.1f Hz recorded), played %.3f s; ticks less "
      "clock ticks: %ld before, %ld after\n",
      pitch.hz, pitch.play_hz, pitch.play_seconds, before.ticks - ticks_of(before),
      after.ticks - ticks_of(after));

  // Before the run DOSBox's tick count and its clock agree; after it they
  // still do, although the play held interrupts off for the whole tone: the
  // count has been set again from the clock, at the start of a second.
  expect_ticks_follow_the_clock(before, "before");
  expect_ticks_follow_the_clock(after, "after");
  EXPECT_GE(after.ticks - before.ticks, std::lround(0.9 * seconds * 18.2065));
}

// A BIOS count 5 s ahead of the clock (AHEAD.COM), as on many PCs a day or
// two after boot, with the PC/AT's handler (ATCLOCK.COM): after a 1 s play,
// and after a processor exception in a 3 s window (IRQTEST /WINDOW, closed by
// the machine), the clock is still behind the start count, by seconds and not
// by half a day, so the count is set from the clock and no midnight flag is
// left for DOS, whose date stays as it was.
TEST_F(dos_clock, ACountAheadOfTheClockIsSetFromItWithoutANewDay) {
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, 1)));
  const struct {
    const char* n;
    std::string program;
    int code;
  } runs[] = {{"1", "ONEBIT.EXE " + std::to_string(tone_wait) + " TONE.WAV", 0},
              {"2", "IRQTEST.COM /WINDOW", 255}};
  std::vector<std::string> commands = {"ATCLOCK"};
  for (const auto& run : runs) {
    commands.push_back("AHEAD");
    commands.push_back(std::string("RUNCAP E") + run.n + ".TXT C" + run.n + ".TXT " + run.program);
  }
  run_dosbox(dir, commands, true, 60);
  ASSERT_FALSE(HasFatalFailure());
  for (const auto& run : runs) {
    SCOPED_TRACE(run.program);
    const run_report r = read_report(dir + "/C" + run.n + ".TXT");
    ASSERT_EQ(r.code, run.code) << read_bytes(dir + "/E" + run.n + ".TXT");
    if (r.after.hours < r.before.hours) GTEST_SKIP() << "the run passed midnight";
    EXPECT_GE(r.before.ticks - ticks_of(r.before), 91 - 2) << "AHEAD.COM put the count ahead";
    EXPECT_LE(r.before.ticks - ticks_of(r.before), 91 + 22);
    expect_ticks_follow_the_clock(r.after, "after");
    // Counter 2 as the close leaves it: low then high byte, mode 1, BCD
    // (the control word 0xB3's bits 5-0).
    EXPECT_EQ(r.counter2_status & 0x3F, 0x33) << "counter 2's status: " << r.counter2_status;
    EXPECT_EQ(r.midnight_flag, 0) << "a new day for DOS: "
                                  << read_bytes(dir + "/C" + run.n + ".TXT");
  }
}

// A play across midnight: DOSBox's clock starts 4 s before it, and a 3 s
// tone ends just before it, so the clock read after the play shows the new
// day. The play ends within its time plus a second (the clock is read in
// whole seconds, before the run and after it: at most 2 more), the tick
// count follows the clock afterwards, and with the PC/AT's handler
// (ATCLOCK.COM) the midnight flag is left for DOS. DOSBox's own handler never
// wraps the count and sets no flag.
struct midnight_case {
  const char* name;
  bool at_clock;
};

void PrintTo(const midnight_case& c, std::ostream* out) { *out << c.name; }

class dos_midnight : public with_scratch_dir<::testing::TestWithParam<midnight_case>> {};

TEST_P(dos_midnight, APlayAcrossMidnightEndsPromptlyAndTheClockAndDateFollow) {
  if (std::string(LIBFAKETIME).empty()) GTEST_SKIP() << "skipped: libfaketime is missing";
  constexpr int play_seconds = 3;
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, play_seconds)));
  std::vector<std::string> commands;
  if (GetParam().at_clock) commands.push_back("ATCLOCK");
  commands.push_back("RUNCAP E.TXT C.TXT ONEBIT.EXE " + std::to_string(tone_wait) + " TONE.WAV");
  ASSERT_TRUE(run_dosbox_at(dir, commands, "2024-01-01 23:59:56", 60));
  EXPECT_EQ(read_bytes(dir + "/E.TXT"), "");
  const run_report r = read_report(dir + "/C.TXT");
  ASSERT_EQ(r.code, 0);
  if (r.before.hours != 23)
    GTEST_SKIP() << "DOSBox started too late to play before midnight (a loaded host)";
  ASSERT_EQ(r.after.hours, 0) << "the play did not end after midnight";
  const auto seconds_of = [](const clock_line& c) {
    return c.hours * 3600 + c.minutes * 60 + c.seconds;
  };
  const int elapsed = seconds_of(r.after) + 86400 - seconds_of(r.before);
  EXPECT_LE(elapsed, play_seconds + 2);
  expect_ticks_follow_the_clock(r.after, "after");
  EXPECT_EQ(r.midnight_flag, GetParam().at_clock ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(handlers, dos_midnight,
                         ::testing::Values(midnight_case{"dosbox_timer", false},
                                           midnight_case{"at_timer", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Midnight from the other side: the BIOS count 5 s ahead of the clock
// (AHEAD.COM at 23:59:56, the PC/AT's handler) has already wrapped into the
// new day while the clock shows the day before, and stays so through a 1 s
// play. The count is set to the new day's first tick, not to the clock's
// count of the day before, which would wrap again and move DOS's date on a
// second time; no day path, no midnight flag left.
TEST_F(dos_clock, ACountWrappedBeforeTheClockReachedMidnightStaysInTheNewDay) {
  if (std::string(LIBFAKETIME).empty()) GTEST_SKIP() << "skipped: libfaketime is missing";
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, 1)));
  const std::vector<std::string> commands = {
      "ATCLOCK", "AHEAD",
      "RUNCAP E.TXT C.TXT ONEBIT.EXE " + std::to_string(tone_wait) + " TONE.WAV"};
  ASSERT_TRUE(run_dosbox_at(dir, commands, "2024-01-01 23:59:55", 60));
  EXPECT_EQ(read_bytes(dir + "/E.TXT"), "");
  const run_report r = read_report(dir + "/C.TXT");
  ASSERT_EQ(r.code, 0);
  if (r.after.hours != 23) GTEST_SKIP() << "the clock reached midnight (a loaded host)";
  ASSERT_LT(r.before.ticks, 91 + 22) << "AHEAD.COM did not wrap the count: " << r.before.ticks;
  EXPECT_LT(r.after.ticks, 19) << "the count set into the day before, to wrap again";
  EXPECT_EQ(r.midnight_flag, 0);
}

using dos_calibration = with_scratch_dir<>;

// ONECAL twice on the tone, then ONEBIT.EXE at the wait it found: the same
// wait both times (and pitch errors within five steps of the counter's
// resolution: the pitch error comes in steps of 0.0038% here, one count of
// counter 2 in the timing, and where the counter's phase falls at the
// chunks' edges differs from run to run; four runs in one session gave
// -0.3946%, -0.4060%, -0.3984% and -0.4022%), and the tone at its pitch within 1%
// against DOSBox's own clock. (One wait is a step of about 1.9% here, 0.0144
// of the 0.75 samples of 48 kHz a bit lasts at wait 27: the nearest wait is
// within half a step, so 1% holds wherever the calibration is right.) The
// pitch the line says agrees as well.
TEST_F(dos_calibration, TheWaitItFindsPlaysTheToneAtItsPitchAndTheSameFileGivesItAgain) {
  constexpr double seconds = 5;
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, seconds)));
  run_dosbox(dir,
             {"RUNCAP E1.TXT C1.TXT ONECAL.EXE TONE.WAV > W1.TXT",
              "RUNCAP E2.TXT C2.TXT ONECAL.EXE TONE.WAV > W2.TXT"},
             true, 60);
  ASSERT_FALSE(HasFatalFailure());
  const found_wait first = parse_found_wait(read_bytes(dir + "/W1.TXT"), "TONE.WAV");
  const found_wait second = parse_found_wait(read_bytes(dir + "/W2.TXT"), "TONE.WAV");
  ASSERT_GE(first.wait, 0) << "ONECAL wrote: " << first.line << read_bytes(dir + "/E1.TXT");
  EXPECT_EQ(second.wait, first.wait) << second.line;
  EXPECT_NEAR(second.error_percent, first.error_percent, 5 * 0.0038) << second.line;
  for (const char* n : {"1", "2"}) {
    EXPECT_EQ(read_bytes(dir + "/E" + n + ".TXT"), "");
    EXPECT_EQ(read_report(dir + "/C" + n + ".TXT").code, 0);
  }

  std::string attempts;
  const measured_pitch pitch = play_against_reference(
      dir, {"ONEBIT.EXE " + std::to_string(first.wait) + " TONE.WAV"}, &attempts);
  ASSERT_FALSE(HasFatalFailure());
  if (!pitch.problem.empty()) GTEST_SKIP() << "no recording could be measured:" << attempts;
  const double said_hz = 1000 * (1 + first.error_percent / 100);
  printf(
      "wait %ld: tone %.1f Hz against the machine's clock (%.1f Hz recorded, reference %.2f Hz "
      "recorded for %.2f); ONECAL said %.1f Hz\n",
      first.wait, pitch.hz, pitch.play_hz, pitch.reference_hz, reference_hz, said_hz);
  EXPECT_NEAR(pitch.hz, 1000, 10) << "at wait " << first.wait;
  EXPECT_NEAR(pitch.hz, said_hz, 10) << "at wait " << first.wait;
}

// DOSBox at its own cycles=auto runs a protected-mode program as fast as
// the host lets it, and its pace changes while ONECAL times the loop (by
// +30% to +70% here): each run whose wait misses the tone's rate by more
// than 3%, or whose wait timed once more at the end misses its first timing
// by that much, prints it all the same and warns, naming fixed cycles, with
// exit code 2; one within 3% both times is an ordinary result. DOSBox starts a program slow
// at cycles=auto, and on a busy host a run may even time wait 0 slower
// than the tone needs: it is refused as too fast, the pace's doing too.
// Skipped where no run of three missed (a host on which the pace held).
TEST_F(dos_calibration, AtAutoCyclesAWaitThatMissesTheRateIsWarnedOfWithFixedCyclesAsTheWayOut) {
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, 1)));
  constexpr int runs = 3;
  std::vector<std::string> commands;
  for (int n = 1; n <= runs; ++n)
    commands.push_back("RUNCAP E" + std::to_string(n) + ".TXT C" + std::to_string(n) +
                       ".TXT ONECAL.EXE TONE.WAV > W" + std::to_string(n) + ".TXT");
  run_dosbox(dir, commands, true, 120, "auto");
  ASSERT_FALSE(HasFatalFailure());
  int missed = 0;
  for (int n = 1; n <= runs; ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    const found_wait found =
        parse_found_wait(read_bytes(dir + "/W" + std::to_string(n) + ".TXT"), "TONE.WAV");
    const std::string wrapped = read_bytes(dir + "/E" + std::to_string(n) + ".TXT");
    EXPECT_LE(widest_line(wrapped), 79u) << wrapped;
    const std::string err = unwrapped(wrapped);
    const int code = read_report(dir + "/C" + std::to_string(n) + ".TXT").code;
    printf("cycles=auto, run %d: %s", n, found.wait >= 0 ? found.line.c_str() : err.c_str());
    if (found.wait < 0) {
      EXPECT_EQ(err.rfind("ONECAL: TONE.WAV needs 64000 bits/s; this machine (this PC) plays at "
                          "most ",
                          0),
                0u)
          << found.line << err;
      EXPECT_EQ(code, 1);
      continue;
    }
    // Within 3% where its pairs were timed, it may still have played at
    // another pace when its wait was timed again.
    if (std::abs(found.error_percent) <= 3 && code == 0) {
      EXPECT_EQ(err, "");
      continue;
    }
    ++missed;
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err,
              "ONECAL: TONE.WAV: the wait found misses the file's rate by more than 3%, as the "
              "machine's pace changed while it was timed; in an emulator, give it fixed cycles "
              "(DOSBox: [cpu] cycles=fixed 10000, or config -set cpu cycles=fixed 10000 at its "
              "prompt) and run ONECAL again\r\n");
  }
  if (missed == 0) GTEST_SKIP() << "DOSBox kept its pace at cycles=auto in every run";
}

// Four calibrations in a row, recorded: the BIOS tick count keeps pace with
// DOSBox's clock through them (a calibration that lost the ticks of its time
// with interrupts off would leave it some 18 a second behind), and the
// speaker only ever goes low as the first window opens: no tone, no click
// but that one, as every write leaves the speaker data bit 0.
TEST_F(dos_calibration, TheTickCountKeepsPaceAndTheSpeakerStaysSilent) {
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, 1)));
  std::vector<std::string> commands;
  constexpr int runs = 4;
  for (int n = 1; n <= runs; ++n)
    commands.push_back("RUNCAP E" + std::to_string(n) + ".TXT C" + std::to_string(n) +
                       ".TXT ONECAL.EXE TONE.WAV > W" + std::to_string(n) + ".TXT");
  std::string dropout;
  const std::vector<double> s = record_play(dir, commands, 90, &dropout);
  ASSERT_FALSE(HasFatalFailure());
  if (s.empty()) GTEST_SKIP() << "DOSBox's sound broke up in three attempts: " << dropout;

  const run_report first = read_report(dir + "/C1.TXT");
  const run_report last = read_report(dir + "/C" + std::to_string(runs) + ".TXT");
  for (int n = 1; n <= runs; ++n) {
    EXPECT_EQ(read_report(dir + "/C" + std::to_string(n) + ".TXT").code, 0) << n;
    EXPECT_GE(
        parse_found_wait(read_bytes(dir + "/W" + std::to_string(n) + ".TXT"), "TONE.WAV").wait, 0)
        << n;
  }
  if (last.after.hours < first.before.hours) GTEST_SKIP() << "the runs passed midnight";
  const long ticks = last.after.ticks - first.before.ticks;
  const long clock_ticks = ticks_of(last.after) - ticks_of(first.before);
  printf("%d calibrations: %ld ticks, the clock %ld\n", runs, ticks, clock_ticks);
  EXPECT_GE(ticks, 18 * runs) << "the calibrations took less than a second each";
  // The clock's whole seconds: up to 19 ticks either way, and one for the
  // tick that may be pending as the count is read.
  EXPECT_NEAR(ticks, clock_ticks, 20);

  // After the first window opens the line stays at its low level: a tone of
  // any pitch would keep a good share of the samples away from it; DOSBox's
  // mixer on a busy host may put in a glitch of a few samples.
  double low = 0;
  for (double v : s) low = std::min(low, v);
  size_t opened = 0;
  while (opened < s.size() && s[opened] > low / 2) ++opened;
  ASSERT_LT(opened, s.size()) << "the window never opened";
  size_t away = 0;
  for (size_t i = opened; i < s.size(); ++i) away += std::abs(s[i] - low) > 0.1 * std::abs(low);
  EXPECT_LT(away, (s.size() - opened) / 1000)
      << away << " of " << s.size() - opened << " samples off the low level after it opened";
}

// An 8.3 name for the conversion of STEM.WAV at `rate`: the rate after a
// dash where that fits in eight, else after as much of the stem as fits.
std::string dos_name(const std::string& stem, const std::string& rate) {
  if (stem.size() + 1 + rate.size() <= 8) return stem + "-" + rate + ".WAV";
  return stem.substr(0, 8 - rate.size()) + rate + ".WAV";
}

// Each failure is one line on handle 2 (a rate too fast two, the second
// saying what would play; a form the player refuses, after its message,
// why and the conversion), exit code 1, nothing on standard output; the
// rate this PC cannot reach comes with its top rate, which holds:
// a file 3% below it gets a wait of 0 or 1, one 3% above is refused with the
// same top rate.
TEST_F(dos_calibration, FailuresAreOneLineAndExitCodeOne) {
  write_fixtures(dir);
  ASSERT_TRUE(write_bytes(dir + "/RATE0.WAV", wav::file(1, 0, 8, "abcd")));
  ASSERT_TRUE(write_bytes(dir + "/FAST.WAV", wav::file(1, 2000000, 8, std::string(100, '\x80'))));
  const std::string usage = "ONECAL: one WAV file is needed\r\nUsage: ONECAL FILE\r\n";
  // The refusal, then what would play: the file made 8-bit mono at 1% under
  // the top, named with its rate.
  const auto too_fast = [](const std::string& stem) {
    return "ONECAL: " + stem +
           ".WAV needs (\\d+) bits/s; this machine \\(this PC\\) plays at most (\\d+) \\(wait "
           "0\\)\r\nONECAL: 8-bit mono at (\\d+) frames/s plays here: sox " +
           stem + ".WAV -b 8 -c 1 -r \\3 -t wavpcm (\\S+)\r\n";
  };
  const struct {
    std::string operands;
    std::string message;  // FAST.WAV's: a pattern
  } cases[] = {
      {"", usage},
      {"T.WAV T.WAV", usage},
      {"MISSING.WAV", "ONECAL: MISSING.WAV: Can't open file.\r\n"},
      {"NOCHAN.WAV",
       "ONECAL: NOCHAN.WAV: Something wrong happened while Input (no channels in the file?).\r\n"},
      {"BITS24.WAV",
       std::string("ONECAL: BITS24.WAV: ") + conversion_message +
           "\r\nONECAL: BITS24.WAV has 24-bit samples; the player takes 1 to 16 "
           "bits in one or two channels\r\nONECAL: 16-bit mono at 8000 frames/s "
           "plays here: sox BITS24.WAV -b 16 -c 1 -r 8000 -t wavpcm BITS8000.WAV\r\n"},
      {"NOTRIFF.WAV", std::string("ONECAL: NOTRIFF.WAV: ") + header_message +
                          "\r\nONECAL: NOTRIFF.WAV is not a WAV file at all: it does not begin "
                          "with RIFF and WAVE\r\n"},
      {"HUGE.WAV", "ONECAL: HUGE.WAV: No enough memory.\r\n"},
      {"RATE0.WAV", "ONECAL: RATE0.WAV: the file says its sample rate is 0\r\n"},
      {"FAST.WAV", too_fast("FAST")},
  };
  std::vector<std::string> commands;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    commands.push_back("RUNCAP E" + n + ".TXT C" + n + ".TXT ONECAL.EXE " + cases[i].operands +
                       " > O" + n + ".TXT");
  }
  run_dosbox(dir, commands, true, 90);
  ASSERT_FALSE(HasFatalFailure());
  double top = 0;
  uint32_t suggested = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE("ONECAL.EXE " + cases[i].operands);
    // Every line within DOS's 80 columns; compared joined again.
    const std::string wrapped = read_bytes(dir + "/E" + n + ".TXT");
    EXPECT_LE(widest_line(wrapped), 79u) << wrapped;
    const std::string err = unwrapped(wrapped);
    std::smatch m;
    if (cases[i].operands == "FAST.WAV") {
      ASSERT_TRUE(std::regex_match(err, m, std::regex(cases[i].message))) << err;
      EXPECT_EQ(m[1], "16000000");
      top = std::stod(m[2]);
      EXPECT_EQ(m[4], dos_name("FAST", m[3]));
      // 1% under the top, in whole frames of 8 bits (the top printed whole:
      // half a bit a second either way).
      suggested = static_cast<uint32_t>(std::stoul(m[3]));
      EXPECT_NEAR(suggested, 0.99 * top / 8, 1 + 0.99 * 0.5 / 8);
    } else {
      EXPECT_EQ(err, cases[i].message);
    }
    EXPECT_EQ(read_report(dir + "/C" + n + ".TXT").code, 1);
    EXPECT_EQ(read_bytes(dir + "/O" + n + ".TXT"), "");
  }

  const auto rate = [&](double share) { return static_cast<uint32_t>(share * top / 8); };
  ASSERT_TRUE(write_bytes(dir + "/BELOW.WAV", wav::file(1, rate(0.97), 8, "abcd")));
  ASSERT_TRUE(write_bytes(dir + "/ABOVE.WAV", wav::file(1, rate(1.03), 8, "abcd")));
  // The conversion the refusal names plays, on a run of its own; so does
  // the file that sox makes, where it is installed, by the command given
  // for the 24-bit one.
  ASSERT_TRUE(write_bytes(dir + "/SUGGEST.WAV", wav::file(1, suggested, 8, "abcd")));
  child_request sox;
  sox.argv = {"/bin/sh", "-c",
              "cd '" + dir +
                  "' && command -v sox >/dev/null && sox BITS24.WAV -b 16 -c 1 -r 8000 -t wavpcm "
                  "BITS8000.WAV"};
  const bool converted = describe_end(run_child(sox, 30)) == "exit 0";
  run_dosbox(dir,
             {"RUNCAP E1.TXT C1.TXT ONECAL.EXE BELOW.WAV > O1.TXT",
              "RUNCAP E2.TXT C2.TXT ONECAL.EXE ABOVE.WAV > O2.TXT",
              "RUNCAP E3.TXT C3.TXT ONECAL.EXE SUGGEST.WAV > O3.TXT",
              "RUNCAP E4.TXT C4.TXT ONECAL.EXE BITS8000.WAV > O4.TXT"},
             true, 60);
  ASSERT_FALSE(HasFatalFailure());
  if (converted) {
    const std::string bits16 = unwrapped(read_bytes(dir + "/O4.TXT"));
    EXPECT_TRUE(std::regex_match(bits16, std::regex("wait \\d+ plays BITS8000.WAV at 8000 .*\r\n")))
        << bits16 << read_bytes(dir + "/E4.TXT");
  } else {
    printf("sox is missing: the 24-bit file's conversion is not run\n");
  }
  const std::string below = unwrapped(read_bytes(dir + "/O1.TXT"));
  EXPECT_TRUE(std::regex_match(
      below, std::regex("wait [01] plays BELOW.WAV at " + std::to_string(rate(0.97)) + " .*\r\n")))
      << below << read_bytes(dir + "/E1.TXT");
  const std::string above = unwrapped(read_bytes(dir + "/E2.TXT"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(above, m, std::regex(too_fast("ABOVE")))) << above;
  EXPECT_NEAR(std::stod(m[2]), top, 0.005 * top);
  EXPECT_EQ(m[4], dos_name("ABOVE", m[3]));
  const std::string played = unwrapped(read_bytes(dir + "/O3.TXT"));
  EXPECT_TRUE(std::regex_match(played, std::regex("wait \\d+ plays SUGGEST.WAV at " +
                                                  std::to_string(suggested) + " .*\r\n")))
      << played << read_bytes(dir + "/E3.TXT");
  printf("top rate %.0f bits/s at wait 0; 3%% below it: %s", top, below.c_str());
}

}  // namespace
