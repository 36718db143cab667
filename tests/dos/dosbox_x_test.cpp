// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// ONEBIT.EXE in DOSBox-X, headless (dosbox_x_run.js under Node), on each
// set-up of `setups`: the driver's failures (exit status and standard
// output), and plays whose recorded speaker gives the converter's bits (at
// fixed cycles; at DOSBox-X's own cycles=auto, whose speed moves, a play of
// plausible edges and length), also of a file beyond conventional memory. A set-up is
// one row: a name, the configuration text and the waits its plays use, so
// that another DOS set-up (a memory manager) is one more row of `setups`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "dos_fixtures.h"
#include "spectrum.h"

namespace {

// A DOSBox-X set-up: its configuration (any sections but [autoexec]), the
// waits its plays use (about 7 samples of 48 kHz a bit, and for the file
// beyond conventional memory, played at wait 0, bits in runs of
// `long_run_bytes` bytes of one level), and whether its speed is fixed, so
// that every bit can be read back.
struct machine_setup {
  const char* name;
  const char* config;
  int play_wait;
  size_t long_run_bytes;
  bool fixed_cycles;
};

void PrintTo(const machine_setup& s, std::ostream* out) { *out << s.name; }

const machine_setup setups[] = {
    // Real mode with XMS, 20000 instructions a millisecond: about 0.24 +
    // 0.0072 x wait samples a bit.
    {"real_fixed", "[cpu]\ncycles=fixed 20000\n[dos]\nxms=true\nems=false\n", 1000, 8, true},
    // DOSBox-X's own speed (no [cpu] section: cycles=auto), some 2.2 times
    // as fast here and moving with the host's load.
    {"real_auto", "[dos]\nxms=true\nems=false\n", 3000, 16, false},
    // DOSBox-X's EMM386: DOS in virtual 8086 mode with VCPI, EMS and XMS, and
    // the program in protected mode through VCPI; the same speeds.
    {"emm386_fixed",
     "[cpu]\ncputype=pentium\ncycles=fixed 20000\n[dos]\nxms=true\numb=true\nems=emm386\n"
     "vcpi=true\nemm386 startup active=true\n",
     1000, 8, true},
    {"emm386_auto",
     "[cpu]\ncputype=pentium\n[dos]\nxms=true\numb=true\nems=emm386\nvcpi=true\n"
     "emm386 startup active=true\n",
     3000, 16, false},
};

// Runs `commands` in DOSBox-X on `setup`, with drive C: at `dir`, where the
// programs are put first; the speaker's samples are then in dir/SOUND.F32.
void run_dosbox_x(const std::string& dir, const machine_setup& setup,
                  const std::vector<std::string>& commands, double timeout_seconds) {
  for (const char* image : {"ONEBIT.EXE", "ONECAL.EXE", "RUNCAP.COM"})
    std::filesystem::copy_file(std::string(DOS_IMAGES) + "/" + image, dir + "/" + image,
                               std::filesystem::copy_options::overwrite_existing);
  std::string batch;
  for (const auto& c : commands) batch += c + "\r\n";
  const std::string config =
      dir + "/../" + std::filesystem::path(dir).filename().string() + ".conf";
  ASSERT_TRUE(write_bytes(config, setup.config) && write_bytes(dir + "/TESTS.BAT", batch));
  child_request request;
  request.argv = {NODE, DOSBOX_X_RUNNER, config, dir, std::to_string(timeout_seconds)};
  request.env = {"NODE_PATH=" NODE_PACKAGES, "HOME=" + dir};
  // The emulator itself now and then faults at its start (a WebAssembly
  // "null function" trap, whatever the programs): such a run is made again,
  // up to three times; the drive's files are written back only by a run that
  // ended.
  child_outcome outcome;
  for (int attempt = 0; attempt < 3; ++attempt) {
    outcome = run_child(request, timeout_seconds + 30);
    if (outcome.err.find("dosbox_x_run: DOSBox-X: ") == std::string::npos) break;
  }
  std::error_code ignored;
  std::filesystem::remove(config, ignored);
  // DOSBox-X's console, its last lines: where the batch stood.
  const std::string console =
      outcome.out.substr(outcome.out.size() - std::min<size_t>(outcome.out.size(), 600));
  ASSERT_EQ(describe_end(outcome), "exit 0") << outcome.err << console;
}

// The speaker's samples: 0 with the line low, about 0.3 high, each change
// over a few samples.
std::vector<double> recorded_samples(const std::string& dir) {
  return samples_every<float>(read_bytes(dir + "/SOUND.F32"), 4);
}

// Why a recording cannot be read: DOSBox-X's speaker moves by at most 0.075
// from one sample to the next (rising or falling over some 5 samples), but on
// a loaded host its mixer now and then puts in a few samples of silence or
// jumps, a step it never makes; such a step shows where.
constexpr double largest_speaker_step = 0.075;

std::string broken_up(const std::vector<double>& s) {
  const size_t i = first_step_above(s, 1.6 * largest_speaker_step);
  if (i == 0) return "";
  return "a step of " + std::to_string(s[i] - s[i - 1]) + " at sample " + std::to_string(i);
}

// At cycles=auto DOSBox-X's speed follows the host's, within a play too, so
// that a bit's length in samples is not the test's to choose, and a run of
// short bits may merge into one level on a host that ran ahead. What holds on
// any host: the play sounds, its edges are the model's or fewer (merged,
// never made up) and at least half of them, and it lasts a plausible time,
// from 0.05 to 400 samples of 48 kHz a bit (the fixed 20000 cycles give about
// 22 at wait 3000). Returns what does not hold, or "".
std::string implausible_play(const std::vector<double>& s, const std::vector<int>& units,
                             size_t unit_bits) {
  const std::vector<double> seen = edges_of(s).times;
  const std::vector<size_t> expected = model_edges(units);
  std::ostringstream text;
  if (seen.size() < 2 || seen.size() > expected.size() || 2 * seen.size() < expected.size()) {
    text << "the recording changes level " << seen.size() << " times, the model "
         << expected.size();
    return text.str();
  }
  const double bits = static_cast<double>((expected.back() - expected.front()) * unit_bits);
  const double per_bit = (seen.back() - seen.front()) / bits;
  printf("%.3f samples a bit, %zu of the model's %zu edges\n", per_bit, seen.size(),
         expected.size());
  if (per_bit < 0.05 || per_bit > 400) {
    text << per_bit << " samples a bit";
    return text.str();
  }
  return "";
}

class dosbox_x_failures : public with_scratch_dir<::testing::TestWithParam<machine_setup>> {};

// Each failure ends with exit status 1 and nothing on standard output; a
// play that ends well, with 0. The exit status comes from the batch's IF
// ERRORLEVEL, not from RUNCAP: a program that writes to a file handle it
// inherited (RUNCAP's handle 2) faults DOSBox-X 8.4.2 itself in about half
// of the runs, so the message lines are left to the DOSBox tests.
TEST_P(dosbox_x_failures, ExitStatusOneNothingOnStandardOutput) {
  write_fixtures(dir);
  const std::vector<failure_case>& cases = driver_failures;
  std::vector<std::string> commands;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    commands.push_back("ONEBIT.EXE " + cases[i].operands + " > O" + n + ".TXT");
    commands.push_back("IF ERRORLEVEL 2 ECHO 2> L" + n + ".TXT");
    commands.push_back("IF ERRORLEVEL 1 ECHO 1>> L" + n + ".TXT");
  }
  run_dosbox_x(dir, GetParam(), commands, 120);
  ASSERT_FALSE(HasFatalFailure());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE("ONEBIT.EXE " + cases[i].operands + ": " + cases[i].message);
    EXPECT_EQ(read_bytes(dir + "/O" + n + ".TXT"), "");
    EXPECT_EQ(read_bytes(dir + "/L" + n + ".TXT"), cases[i].message.empty() ? "" : "1\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(setups, dosbox_x_failures, ::testing::ValuesIn(setups),
                         [](const auto& info) { return std::string(info.param.name); });

// A play: the file's layout, and whether it is the file beyond conventional
// memory (played at wait 0, its bits in runs).
struct play_layout {
  const char* name;
  int channels, bits;
  bool long_file;
};

void PrintTo(const play_layout& l, std::ostream* out) { *out << l.name; }

const play_layout layouts[] = {
    {"mono8", 1, 8, false},     {"stereo8", 2, 8, false},        {"mono16", 1, 16, false},
    {"stereo16", 2, 16, false}, {"mono8_over_1MiB", 1, 8, true},
};

class dosbox_x_plays
    : public with_scratch_dir<::testing::TestWithParam<std::tuple<machine_setup, play_layout>>> {};

// DOSBox-X plays the same port writes at the same emulated times on every
// run at fixed cycles, and its sound comes from the emulated time itself, so
// one recording is the proof: every bit as the model has it. At cycles=auto
// the pace changes within a play: the play must be plausible
// (implausible_play). A recording whose sound broke up on
// a loaded host (see broken_up) or that does not read back is made again, up
// to three times: a fault of the player gives the same wrong recording every
// time. Every attempt broken up skips the test.
TEST_P(dosbox_x_plays, TheRecordedSpeakerGivesTheConvertersBits) {
  const auto& [setup, layout] = GetParam();
  const int frame_bits = layout.bits == 8 ? 8 : 16;
  const std::string file =
      layout.long_file
          ? wav::file(1, 8000, 8, full_scale_runs((1 << 20) + 16, setup.long_run_bytes))
          : wav::file(layout.channels, 8000, layout.bits,
                      sound_samples(5600 / frame_bits, layout.channels, layout.bits,
                                    static_cast<uint32_t>(layout.channels * layout.bits)));
  ASSERT_TRUE(write_bytes(dir + "/PLAY.WAV", file));
  const std::vector<int> bits = model_bits(dir, file);
  const size_t unit_bits = layout.long_file ? 8 * setup.long_run_bytes : 1;
  std::vector<int> units;
  for (size_t i = 0; i < bits.size(); i += unit_bits) {
    for (size_t k = 1; k < unit_bits; ++k) ASSERT_EQ(bits[i + k], bits[i]) << "unit at bit " << i;
    units.push_back(bits[i]);
  }
  const int wait = layout.long_file ? 0 : setup.play_wait;
  std::string attempts;
  int broken = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    run_dosbox_x(dir, setup,
                 {"RUNCAP E.TXT C.TXT ONEBIT.EXE " + std::to_string(wait) + " PLAY.WAV > OUT.TXT"},
                 240);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(read_bytes(dir + "/OUT.TXT"), "");
    EXPECT_EQ(read_bytes(dir + "/E.TXT"), "");
    ASSERT_EQ(read_report(dir + "/C.TXT").code, 0);

    const std::vector<double> s = recorded_samples(dir);
    std::string outcome = broken_up(s);
    if (!outcome.empty()) {
      ++broken;
      attempts +=
          "\n  attempt " + std::to_string(attempt) + ": the sound broke up (" + outcome + ")";
      continue;
    }
    if (!setup.fixed_cycles) {
      const std::string problem = implausible_play(s, units, unit_bits);
      if (problem.empty()) return;
      attempts += "\n  attempt " + std::to_string(attempt) + ": " + problem;
      continue;
    }
    const readback r = read_units(s, units);
    printf("%s, %s at wait %d: %.3f samples a bit\n", setup.name, layout.name, wait,
           r.samples_per_unit / static_cast<double>(unit_bits));
    const long difference = r.problem.empty() ? first_difference(r.units, units) : -2;
    if (difference == -1 && r.worst_edge < 0.5 && r.samples_per_unit > 3)
      return;  // every bit as the model has it
    std::ostringstream text;
    text << (r.problem.empty() ? "" : r.problem + "; ") << "first wrong unit " << difference
         << " of " << units.size() << " (" << unit_bits << " bits each, " << r.samples_per_unit
         << " samples), worst edge " << r.worst_edge << " units off";
    attempts += "\n  attempt " + std::to_string(attempt) + ": " + text.str();
  }
  if (broken == 3) GTEST_SKIP() << "DOSBox-X's sound broke up in every attempt:" << attempts;
  ADD_FAILURE() << "no recording gave the model's bits:" << attempts;
}

INSTANTIATE_TEST_SUITE_P(setups, dosbox_x_plays,
                         ::testing::Combine(::testing::ValuesIn(setups),
                                            ::testing::ValuesIn(layouts)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

class dosbox_x_calibration : public with_scratch_dir<::testing::TestWithParam<machine_setup>> {};

// ONECAL on a tone of 1 kHz, then ONEBIT.EXE at the wait it found: the tone
// as recorded (DOSBox-X's sound runs on the emulated machine's time) within
// 3% of its pitch. One wait is a step of about 1% at fixed cycles here. At
// cycles=auto DOSBox-X's speed differs from one run to the next (ONECAL found
// 216 to 294 for the same tone), so that no wait holds for a later run.
TEST_P(dosbox_x_calibration, TheWaitItFindsPlaysTheToneAtItsPitch) {
  if (!GetParam().fixed_cycles) GTEST_SKIP() << "no wait holds at a speed that moves";
  constexpr double seconds = 3;
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, seconds)));
  run_dosbox_x(dir, GetParam(), {"RUNCAP E1.TXT C1.TXT ONECAL.EXE TONE.WAV > W.TXT"}, 120);
  ASSERT_FALSE(HasFatalFailure());
  const found_wait found = parse_found_wait(read_bytes(dir + "/W.TXT"), "TONE.WAV");
  ASSERT_GE(found.wait, 0) << "ONECAL wrote: " << found.line;
  EXPECT_EQ(read_report(dir + "/C1.TXT").code, 0);

  run_dosbox_x(dir, GetParam(), {"ONEBIT.EXE " + std::to_string(found.wait) + " TONE.WAV"}, 120);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<double> s = recorded_samples(dir);
  ASSERT_EQ(broken_up(s), "") << "the recording cannot be measured";
  size_t first = 0, last = s.size();
  while (first < s.size() && s[first] < 0.05) ++first;
  while (last > first && s[last - 1] < 0.05) --last;
  constexpr size_t span = size_t{1} << 16;
  ASSERT_GT(last - first, span) << "no tone of 1.4 s or more in the recording";
  const double hz =
      dominant_hz(power_spectrum(s, first + (last - first - span) / 2, 48000, span), 200);
  printf("%s: %s the tone %.1f Hz, played %.3f s\n", GetParam().name, found.line.c_str(), hz,
         static_cast<double>(last - first) / 48000);
  EXPECT_NEAR(hz, 1000, 30) << "at wait " << found.wait;
}

INSTANTIATE_TEST_SUITE_P(setups, dosbox_x_calibration, ::testing::ValuesIn(setups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
