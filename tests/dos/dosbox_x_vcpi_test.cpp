// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// ONEBIT.EXE under a memory manager: DOSBox-X with its EMM386 active, so that
// DOS runs in virtual 8086 mode with a VCPI server, EMS and XMS, and the
// program enters protected mode through VCPI (its failures and plays are
// rows of dosbox_x_test.cpp's set-ups). The DOS is left as it was found (DOSSTATE.COM's mode, VCPI,
// free conventional memory, XMS and EMS before and after plays, failures, a critical error's Abort
// and a processor exception); a play across midnight; without a VCPI server the one line of
// refusal; and the figures: a play's bit time against real mode's on the same
// emulator at the same cycles, and a BIOS call's cost from protected mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "dos_fixtures.h"

namespace {

constexpr double sample_rate = 48000;

// DOSBox-X's EMM386: DOS in virtual 8086 mode with VCPI 1.0, EMS, XMS and
// upper memory, on a Pentium, at a fixed 20000 instructions a millisecond
// and at DOSBox-X's own cycles=auto.
// 16 MiB of memory, so that XMS reaches beyond the first page table's 4 MiB.
#define EMM386_DOS                                                           \
  "[dosbox]\nmemsize=16\n[dos]\nxms=true\numb=true\nems=emm386\nvcpi=true\n" \
  "emm386 startup active=true\n"
constexpr char emm386_fixed[] = "[cpu]\ncputype=pentium\ncycles=fixed 20000\n" EMM386_DOS;
constexpr char emm386_auto[] = "[cpu]\ncputype=pentium\n" EMM386_DOS;
// The same DOS in real mode, for the figures.
constexpr char real_fixed[] =
    "[dosbox]\nmemsize=16\n[cpu]\ncputype=pentium\ncycles=fixed 20000\n[dos]\nxms=true\n";

// Runs `commands` in DOSBox-X with `config`, drive C: at `dir`, where the
// test programs are put first; `env` is added to the runner's environment.
// Returns DOSBox-X's console; a runner that does not end well is a failure.
std::string run_dosbox_x(const std::string& dir, const char* config,
                         const std::vector<std::string>& commands, double timeout_seconds,
                         const std::vector<std::string>& env = {}) {
  for (const char* image : {"ONEBIT.EXE", "ONECAL.EXE", "RUNCAP.COM", "IRQTEST.COM", "ATCLOCK.COM",
                            "DOSSTATE.COM", "NOVCPI.COM", "ERRTO.COM"})
    std::filesystem::copy_file(std::string(DOS_IMAGES) + "/" + image, dir + "/" + image,
                               std::filesystem::copy_options::overwrite_existing);
  std::string batch;
  for (const auto& c : commands) batch += c + "\r\n";
  const std::string config_file =
      dir + "/../" + std::filesystem::path(dir).filename().string() + ".conf";
  EXPECT_TRUE(write_bytes(config_file, config) && write_bytes(dir + "/TESTS.BAT", batch));
  child_request request;
  request.argv = {NODE, DOSBOX_X_RUNNER, config_file, dir, std::to_string(timeout_seconds)};
  request.env = {"NODE_PATH=" NODE_PACKAGES, "HOME=" + dir};
  request.env.insert(request.env.end(), env.begin(), env.end());
  // The emulator's own faults at its start (the runner says so) are run
  // again, up to three times, as dosbox_x_test.cpp's runs are.
  child_outcome outcome;
  for (int attempt = 0; attempt < 3; ++attempt) {
    outcome = run_child(request, timeout_seconds + 30);
    if (outcome.err.find("dosbox_x_run: DOSBox-X: ") == std::string::npos) break;
  }
  std::error_code ignored;
  std::filesystem::remove(config_file, ignored);
  EXPECT_EQ(describe_end(outcome), "exit 0") << outcome.err;
  return outcome.out;
}

// The speaker's samples: 0 with the line low, about 0.3 high.
std::vector<double> recorded_samples(const std::string& dir) {
  return samples_every<float>(read_bytes(dir + "/SOUND.F32"), 4);
}

// DOSSTATE.COM's line: the mode, VCPI, and the memory free.
struct dos_state {
  int virtual_8086 = -1, vcpi = -1;
  long conventional_paragraphs = -1, xms_kib = -1, ems_pages = -1;
  bool operator==(const dos_state&) const = default;
};

dos_state read_state(const std::string& path) {
  std::istringstream in(read_bytes(path));
  dos_state s;
  in >> s.virtual_8086 >> s.vcpi >> s.conventional_paragraphs >> s.xms_kib >> s.ems_pages;
  return s;
}

void PrintTo(const dos_state& s, std::ostream* out) {
  *out << "V86 " << s.virtual_8086 << ", VCPI " << s.vcpi << ", " << s.conventional_paragraphs
       << " paragraphs, " << s.xms_kib << " KiB of XMS, " << s.ems_pages << " EMS pages free";
}

struct speed_case {
  const char* name;
  const char* config;
};

void PrintTo(const speed_case& c, std::ostream* out) { *out << c.name; }

const speed_case speeds[] = {{"fixed", emm386_fixed}, {"auto", emm386_auto}};

class dosbox_x_memory_manager : public with_scratch_dir<::testing::TestWithParam<speed_case>> {};

// Every way out of the program gives back what it took: a play of 1 MiB of
// bits (from XMS, mapped through the program's page tables), a failure after
// a buffer of 5 MiB was taken from XMS (24-bit samples, refused by the
// converter; the buffer reaches beyond the first page table), a buffer that
// cannot be had at all, 6 MiB of XMS written and read back (IRQTEST
// /XMSFILL), a critical error answered Abort (IRQTEST /CRITICAL, holding
// 2 MiB of XMS), a processor exception with 2 MiB of XMS held, a short
// play, and ONECAL. After each, DOS is still in
// virtual 8086 mode with VCPI answering and its free memory is what it was.
TEST_P(dosbox_x_memory_manager, EveryRunLeavesDosInVirtual8086ModeWithItsMemoryAsFound) {
  ASSERT_TRUE(write_bytes(dir + "/LONG.WAV", wav::file(1, 8000, 8, full_scale_runs(1100000, 2))));
  ASSERT_TRUE(write_bytes(
      dir + "/BITS24.WAV",
      wav::riff(wav::fmt(1, 8000, 24) + wav::chunk("data", 5 << 20, std::string(600, 'a')))));
  ASSERT_TRUE(
      write_bytes(dir + "/HUGE.WAV",
                  wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", 0x7FFFFFF0, "\x80\x80"))));
  ASSERT_TRUE(write_bytes(dir + "/T.WAV", tone_file(1000, 0.1)));
  const struct {
    const char* command;
    const char* error;  // handle 2's first line, after RUNCAP
    int code;
  } runs[] = {
      {"ONEBIT.EXE 0 LONG.WAV", "", 0},
      {"ONEBIT.EXE 100 BITS24.WAV",
       "Something wrong happened while Input (too large file to play?).", 1},
      {"ONEBIT.EXE 100 HUGE.WAV", "No enough memory.", 1},
      {"IRQTEST.COM /XMSFILL", "", 0},
      {"IRQTEST.COM /CRITICAL", "", 0},
      {"IRQTEST.COM /XMSUD", "ONEBIT: processor exception 06h; the program ends.", 255},
      {"ONEBIT.EXE 100 T.WAV", "", 0},
      {"ONECAL.EXE T.WAV", "", 0},
  };
  std::vector<std::string> commands = {"DOSSTATE > S.TXT"};
  for (size_t i = 0; i < std::size(runs); ++i) {
    const std::string n = std::to_string(i);
    commands.push_back("RUNCAP E" + n + ".TXT C" + n + ".TXT " + runs[i].command + " > O" + n +
                       ".TXT");
    commands.push_back("DOSSTATE > S" + n + ".TXT");
  }
  run_dosbox_x(dir, GetParam().config, commands, 300);
  ASSERT_FALSE(HasFatalFailure());

  const dos_state before = read_state(dir + "/S.TXT");
  EXPECT_EQ(before.virtual_8086, 1) << "DOSBox-X's EMM386 is not active";
  EXPECT_EQ(before.vcpi, 1);
  EXPECT_GT(before.xms_kib, 2048);
  EXPECT_GT(before.ems_pages, 0);
  for (size_t i = 0; i < std::size(runs); ++i) {
    const std::string n = std::to_string(i);
    SCOPED_TRACE(runs[i].command);
    std::string err = unwrapped(read_bytes(dir + "/E" + n + ".TXT"));
    int code = read_report(dir + "/C" + n + ".TXT").code;
    // At cycles=auto the speed moves while ONECAL times the loop, and a wait
    // that misses the rate is warned of, with status 2: a run like another
    // for DOS's state.
    if (std::string(runs[i].command).starts_with("ONECAL") && code == 2 &&
        err.find(": the wait found misses the file's rate by more than 3%") != std::string::npos) {
      err.clear();
      code = 0;
    }
    EXPECT_EQ(err.substr(0, err.find('\r')), runs[i].error);
    EXPECT_EQ(code, runs[i].code);
    EXPECT_EQ(read_state(dir + "/S" + n + ".TXT"), before);
  }
  // IRQTEST /CRITICAL: 2 MiB held through Fail (3) and Ignore (0), given
  // back by the Abort (2) before DOS would end the program.
  EXPECT_EQ(read_bytes(dir + "/O3.TXT"), "6144 0 0\r\n")
      << "6 MiB written: every word right, in the program's view and in the XMS driver's";
  std::istringstream critical(read_bytes(dir + "/O4.TXT"));
  long held = -1, fail = -1, after_fail = -1, ignore = -1, after_ignore = -1, abort = -1,
       after_abort = -1;
  critical >> held >> fail >> after_fail >> ignore >> after_ignore >> abort >> after_abort;
  EXPECT_EQ(held, before.xms_kib - 2048);
  EXPECT_EQ(fail, 3);
  EXPECT_EQ(after_fail, held);
  EXPECT_EQ(ignore, 0);
  EXPECT_EQ(after_ignore, held);
  EXPECT_EQ(abort, 2);
  EXPECT_EQ(after_abort, before.xms_kib);
}

INSTANTIATE_TEST_SUITE_P(speeds, dosbox_x_memory_manager, ::testing::ValuesIn(speeds),
                         [](const auto& info) { return std::string(info.param.name); });

using dosbox_x_vcpi = with_scratch_dir<>;

// A play across midnight under the memory manager: DOSBox-X's clock follows
// the host's, which libfaketime starts 3 s before midnight; a 3 s tone (at
// wait 71, some 3.9 s here) ends after it. With the PC/AT's timer handler
// (ATCLOCK.COM) the count wraps and the midnight flag is left for DOS; the
// tick count follows the clock afterwards.
TEST_F(dosbox_x_vcpi, APlayAcrossMidnightSetsTheClockAndLeavesTheFlagForDos) {
  if (std::string(LIBFAKETIME).empty()) GTEST_SKIP() << "skipped: libfaketime is missing";
  ASSERT_TRUE(write_bytes(dir + "/TONE.WAV", tone_file(1000, 3)));
  run_dosbox_x(dir, emm386_fixed,
               {"ATCLOCK", "RUNCAP E.TXT C.TXT ONEBIT.EXE 71 TONE.WAV", "DOSSTATE > S.TXT"}, 120,
               {std::string("LD_PRELOAD=") + LIBFAKETIME, "FAKETIME=@2024-01-01 23:59:57"});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(read_bytes(dir + "/E.TXT"), "");
  const run_report r = read_report(dir + "/C.TXT");
  ASSERT_EQ(r.code, 0);
  if (r.before.hours != 23)
    GTEST_SKIP() << "DOSBox-X started too late to play before midnight (a loaded host)";
  ASSERT_EQ(r.after.hours, 0) << "the play did not end after midnight";
  expect_ticks_follow_the_clock(r.after, "after");
  EXPECT_EQ(r.midnight_flag, 1);
  const dos_state after = read_state(dir + "/S.TXT");
  EXPECT_EQ(after.virtual_8086, 1);
  EXPECT_EQ(after.vcpi, 1);
}

// Virtual 8086 mode with no VCPI server (EMM386 with NOVCPI.COM, which
// hides it as a Windows DOS box or a DPMI host does): both programs refuse
// at once with one line on handle 2 saying what they need and what they
// found, exit status 1, and nothing on standard output. RUNCAP, built on the
// same machine, cannot run there: ERRTO.COM, a plain real-mode launcher,
// catches handle 2, and the status comes through ERRORLEVEL.
TEST_F(dosbox_x_vcpi, WithoutAVcpiServerBothProgramsRefuseWithOneLine) {
  ASSERT_TRUE(write_bytes(dir + "/T.WAV", tone_file(1000, 0.1)));
  run_dosbox_x(dir, emm386_auto,
               {"NOVCPI", "DOSSTATE > S.TXT", "ERRTO E1.TXT ONEBIT.EXE 100 T.WAV > O1.TXT",
                "IF ERRORLEVEL 1 ECHO 1> L1.TXT", "ERRTO E2.TXT ONECAL.EXE T.WAV > O2.TXT",
                "IF ERRORLEVEL 1 ECHO 1> L2.TXT"},
               60);
  ASSERT_FALSE(HasFatalFailure());
  const dos_state state = read_state(dir + "/S.TXT");
  ASSERT_EQ(state.virtual_8086, 1);
  ASSERT_EQ(state.vcpi, 0);
  for (const char* n : {"1", "2"}) {
    EXPECT_EQ(read_bytes(dir + "/E" + n + ".TXT"), v86_refusal);
    EXPECT_EQ(read_bytes(dir + "/O" + n + ".TXT"), "");
    EXPECT_EQ(read_bytes(dir + "/L" + n + ".TXT"), "1\r\n");
  }
}

// The figures. A play's bit time under the memory manager is its bit time in
// real mode on the same emulator at the same cycles: the window runs the same
// loop, with nothing of the server in it. And a BIOS call from protected
// mode (IRQTEST /BIOS: two pulses, each 1000 tick reads long) costs what it
// costs in real mode, give or take the server's two switches.
TEST_F(dosbox_x_vcpi, ABitLastsAsLongAsInRealModeAndABiosCallCostsAboutTheSame) {
  ASSERT_TRUE(write_bytes(dir + "/PLAY.WAV", wav::file(1, 8000, 8, full_scale_runs(2000, 2))));
  const struct {
    const char* name;
    const char* config;
  } setups[] = {{"real mode", real_fixed}, {"EMM386", emm386_fixed}};
  double bit_samples[2] = {0, 0};
  double call_us[2] = {0, 0};
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(setups[k].name);
    run_dosbox_x(dir, setups[k].config, {"RUNCAP E.TXT C.TXT ONEBIT.EXE 300 PLAY.WAV"}, 120);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(read_report(dir + "/C.TXT").code, 0);
    // The play's edges: the file's runs of 0x00 and 0xFF bytes, 16 bits
    // each, the first low; from the first rise to the last edge.
    const std::vector<double> play = edges_of(recorded_samples(dir)).times;
    ASSERT_GE(play.size(), 10u);
    const std::string data = full_scale_runs(2000, 2);
    std::vector<size_t> model;
    for (size_t i = 1; i < data.size(); ++i)
      if (data[i] != data[i - 1]) model.push_back(8 * i);
    if (data.back() != '\0') model.push_back(8 * data.size());
    ASSERT_EQ(play.size(), model.size());
    bit_samples[k] =
        (play.back() - play.front()) / static_cast<double>(model.back() - model.front());

    run_dosbox_x(dir, setups[k].config, {"IRQTEST /BIOS"}, 60);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<double> pulses = edges_of(recorded_samples(dir)).times;
    ASSERT_EQ(pulses.size(), 4u);
    const double first = (pulses[1] - pulses[0]) / sample_rate * 1e6 / 1000;
    const double second = (pulses[3] - pulses[2]) / sample_rate * 1e6 / 1000;
    EXPECT_NEAR(first, second, 0.02 * first);
    call_us[k] = (first + second) / 2;
  }
  printf(
      "at cycles=fixed 20000, wait 300: a bit %.5f samples of 48 kHz in real mode, %.5f under "
      "EMM386; an INT 1Ah call from protected mode %.2f us in real mode, %.2f us under EMM386\n",
      bit_samples[0], bit_samples[1], call_us[0], call_us[1]);
  EXPECT_NEAR(bit_samples[1], bit_samples[0], 0.001 * bit_samples[0]);
  EXPECT_GT(call_us[1], 0.5 * call_us[0]);
  EXPECT_LT(call_us[1], 2 * call_us[0]);
}

}  // namespace
