// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' shared part: the file read with the player's messages,
// the lines they print, and the plan of chunked timings run against model
// machines whose bit time is known, so that the wait it picks can be checked
// against the nearest one found by trying every wait.
#include "calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "stream_helpers.h"
#include "wav_builder.h"

namespace {

using calibration_reading = with_scratch_dir<>;

TEST_F(calibration_reading, RefusesWhatThePlayerRefusesInItsWords) {
  const char* const header = "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).";
  const char* const conversion = "Something wrong happened while Input (too large file to play?).";
  const struct {
    const char* name;
    std::string bytes;  // empty: no file at all
    const char* message;
  } cases[] = {
      {"missing", "", "Can't open file."},
      {"text", "This is not a sound.\n", header},
      {"empty_data", wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", "")), header},
      {"no_channels", wav::file(0, 8000, 8, "abcd"),
       "Something wrong happened while Input (no channels in the file?)."},
      {"bits24", wav::file(1, 8000, 24, "abcdef"), conversion},
      {"three_channels", wav::file(3, 8000, 8, "abcdef"), conversion},
      {"stereo12", wav::file(2, 8000, 12, "abcdefgh"), conversion},
      {"rate0", wav::file(1, 0, 8, "abcd"), "the file says its sample rate is 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".wav";
    if (!c.bytes.empty()) {
      ASSERT_TRUE(write_bytes(path, c.bytes));
    }
    calibration_file file{};
    const char* why = read_calibration_file(path.c_str(), &file);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, c.message);
    EXPECT_EQ(file.bits, nullptr) << "a refused file leaves nothing to free";
  }
}

TEST_F(calibration_reading, GivesTheFormatAndTheConvertersBits) {
  // Two channels of 16 bits at full scale high, then low: 0xFF 0xFF, 0x00 0x00.
  const std::string samples =
      wav::le(0x7FFF, 2) + wav::le(0x7FFF, 2) + wav::le(0x8000, 2) + wav::le(0x8000, 2);
  const std::string path = dir + "/stereo16.wav";
  ASSERT_TRUE(write_bytes(path, wav::file(2, 22050, 16, samples)));
  calibration_file file{};
  EXPECT_EQ(read_calibration_file(path.c_str(), &file), nullptr);
  EXPECT_EQ(file.format.channels, 2);
  EXPECT_EQ(file.format.sample_rate, 22050u);
  EXPECT_EQ(file.format.bits_per_sample, 16);
  ASSERT_EQ(file.played, 4);
  EXPECT_EQ(std::vector<int>(file.bits, file.bits + 4), (std::vector<int>{0xFF, 0xFF, 0, 0}));
  free(file.bits);
}

TEST(calibration_rate, EightBitsAFrameForOneByteSamplesSixteenForTwo) {
  const struct {
    uint16_t bits_per_sample;
    double bits_per_second;
  } cases[] = {{1, 64000}, {4, 64000}, {8, 64000}, {9, 128000}, {16, 128000}, {0, 128000}};
  for (const auto& c : cases) {
    const wave_format format{1, 8000, 100, c.bits_per_sample};
    EXPECT_EQ(file_bits_per_second(format), c.bits_per_second) << c.bits_per_sample << " bits";
  }
}

// What a print function writes.
template <typename print>
std::string printed(print function) {
  FILE* out = tmpfile();
  function(out);
  rewind(out);
  const std::string text = rest_of(out);
  fclose(out);
  return text;
}

TEST(calibration_lines, SayTheWaitTheRatesAndThePitchErrorInTheFindersWords) {
  EXPECT_EQ(printed([](FILE* out) {
              print_wait_line(out, 40906, "hello.wav", 8000, 64000, -0.00021, "modern");
            }),
            "wait 40906 plays hello.wav at 8000 frames/s (64000 bits/s), pitch error -0.0002% on "
            "modern\n");
  EXPECT_EQ(printed([](FILE* out) {
              print_wait_line(out, 27, "C:\\TONE.WAV", 22050, 352800, 0.96, "this PC");
            }),
            "wait 27 plays C:\\TONE.WAV at 22050 frames/s (352800 bits/s), pitch error +0.9600% "
            "on this PC\n");
  EXPECT_EQ(printed([](FILE* out) {
              print_too_fast(out, "ONECAL", "FAST.WAV", 16e6, "this PC", 133333.4, 0.01);
            }),
            "ONECAL: FAST.WAV needs 16000000 bits/s; this machine (this PC) plays at most 133333 "
            "(wait 0)\nONECAL: 8-bit mono at 16500 frames/s plays here: sox FAST.WAV -b 8 -c 1 -r "
            "16500 FAST-16500.WAV\n");
  EXPECT_EQ(printed([](FILE* out) {
              print_failure(out, "onebit-hw-calibrate", "a.wav", "Can't open file.");
            }),
            "onebit-hw-calibrate: a.wav: Can't open file.\n");
  EXPECT_EQ(printed([](FILE* out) { print_usage(out, "ONECAL"); }),
            "ONECAL: one WAV file is needed\nUsage: ONECAL FILE\n");
  // A file name longer than any buffer comes out whole.
  const std::string long_name(10000, 'x');
  EXPECT_EQ(printed([&](FILE* out) { print_failure(out, "p", long_name.c_str(), "why"); }),
            "p: " + long_name + ": why\n");
}

// What would play, for a file too fast: the rate from the top and the
// margin, and a command that a shell reads back with the names as they are,
// the converted one beside the original.
TEST(calibration_lines, ARateTooFastIsFollowedByTheConversionThatPlays) {
  const struct {
    const char* file;
    double top, margin;
    const char* suggestion;  // the second line, after "p: "
  } cases[] = {
      {"song.wav", 499168, 0,
       "8-bit mono at 62396 frames/s plays here: sox song.wav -b 8 -c 1 -r 62396 "
       "song-62396.wav\n"},
      // 1% under the top, rounded down.
      {"music/cd.rip.wav", 400000, 0.01,
       "8-bit mono at 49500 frames/s plays here: sox music/cd.rip.wav -b 8 -c 1 -r 49500 "
       "music/cd.rip-49500.wav\n"},
      // No extension, or a dot only in a folder's name or at a name's start.
      {"take", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox take -b 8 -c 1 -r 100 take-100.wav\n"},
      {"v1.2/take", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox v1.2/take -b 8 -c 1 -r 100 v1.2/take-100.wav\n"},
      {".wav", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox .wav -b 8 -c 1 -r 100 .wav-100.wav\n"},
      // Bytes a shell would read otherwise, and a quote, quoted.
      {"my song's $1.wav", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox 'my song'\\''s $1.wav' -b 8 -c 1 -r 100 'my "
       "song'\\''s $1'-100.wav\n"},
      {"C:\\MUSIC\\A.WAV", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox 'C:\\MUSIC\\A.WAV' -b 8 -c 1 -r 100 "
       "'C:\\MUSIC\\A'-100.WAV\n"},
      // Under one frame a second nothing plays: no second line.
      {"slow.wav", 7.9, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text =
        printed([&](FILE* out) { print_too_fast(out, "p", c.file, 1e6, "m", c.top, c.margin); });
    const size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(0, end), std::string("p: ") + c.file +
                                       " needs 1000000 bits/s; this machine (m) plays at most " +
                                       printed([&](FILE* out) { fprintf(out, "%.0f", c.top); }) +
                                       " (wait 0)");
    const std::string second = text.substr(end + 1);
    EXPECT_EQ(second, *c.suggestion == '\0' ? "" : std::string("p: ") + c.suggestion);
  }
  EXPECT_EQ(playable_rate(1e9 / 0.5, 0.01), 247500000u);
  EXPECT_EQ(playable_rate(8, 0), 1u);
  EXPECT_EQ(playable_rate(7.99, 0), 0u);
  EXPECT_EQ(playable_rate(1e300, 0), 4294967295u);
}

// A model machine: a bit at wait w lasts at_zero_ns + first_ns + slope_ns * w
// (first_ns only for w >= 1: the loop's first iteration may cost more than
// the rest), and a chunk the bits' time plus overhead_ns; every
// `outlier_every`th chunk (0: none) is `outlier_ns` longer.
struct model_machine {
  double at_zero_ns;
  double slope_ns;
  double first_ns = 0;
  double overhead_ns = 0;
  int outlier_every = 0;
  double outlier_ns = 0;
};

double model_bit_ns(const model_machine& m, int64_t wait) {
  return wait <= 0 ? m.at_zero_ns : m.at_zero_ns + m.first_ns + m.slope_ns * wait;
}

// The wait whose bit is nearest the target, by trying them all around the
// straight line's answer.
int64_t nearest_wait(const model_machine& m, double target_ns) {
  const auto guess = static_cast<int64_t>((target_ns - m.at_zero_ns) / m.slope_ns);
  int64_t best = 0;
  for (int64_t w = std::max<int64_t>(0, guess - 50); w <= guess + 50; ++w)
    if (std::abs(model_bit_ns(m, w) - target_ns) < std::abs(model_bit_ns(m, best) - target_ns))
      best = w;
  return best;
}

struct chunk_asked {
  int32_t wait;
  int32_t bytes;
  double ns;
};

struct plan_run {
  calibration c;
  std::vector<chunk_asked> chunks;
};

constexpr int32_t most_bytes = 16384;
constexpr double longest_ns = 50e6;

plan_run run_plan(const model_machine& m, double target_ns) {
  plan_run r;
  start_calibration(&r.c, target_ns, most_bytes, longest_ns);
  int32_t wait = 0;
  int32_t bytes = 0;
  while (next_chunk(&r.c, &wait, &bytes)) {
    double ns = 8.0 * bytes * model_bit_ns(m, wait) + m.overhead_ns;
    if (m.outlier_every > 0 && (r.chunks.size() + 1) % m.outlier_every == 0) ns += m.outlier_ns;
    r.chunks.push_back({wait, bytes, ns});
    record_chunk(&r.c, ns);
    if (r.chunks.size() > 1000) break;  // a plan that never ends
  }
  return r;
}

// Machines from DOSBox's pace to a fast PC's, each at rates from 8 kHz 8-bit
// to 48 kHz 16-bit.
const model_machine machines[] = {
    {7500, 300},                    // DOSBox at 10000 cycles: slow ports and loop
    {7500, 300, 600},               // ... whose first iteration costs three more
    {1200, 0.5, 3},                 // a fast PC behind slow ports
    {1000, 1.7, 0, 2000, 4, 30e6},  // every fourth chunk lengthened by 30 ms
    {2500, 300, 0, 3000},           // a 386 on the ISA bus; a chunk's clock reads cost 3 us
};
const double targets_ns[] = {1e9 / 64000, 1e9 / 128000, 1e9 / 352800, 1e9 / 768000};

TEST(calibration_plan, PicksTheNearestWaitOnEveryMachine) {
  for (const model_machine& m : machines)
    for (double target : targets_ns) {
      if (target <= m.at_zero_ns) continue;
      SCOPED_TRACE("a bit at wait 0 " + std::to_string(m.at_zero_ns) + " ns, " +
                   std::to_string(m.slope_ns) + " ns an iteration, target " +
                   std::to_string(target) + " ns");
      const plan_run r = run_plan(m, target);
      ASSERT_EQ(r.c.stage, calibration_stage::done);
      ASSERT_EQ(r.c.outcome, calibration_outcome::found);
      EXPECT_TRUE(r.c.best_timed);
      // The clock's reads around a chunk count into its bits, a part in
      // chunk_target_ns / overhead_ns: where that tips a near tie between two
      // waits, the other one is as good.
      const int64_t nearest = nearest_wait(m, target);
      const double allowed = std::abs(model_bit_ns(m, nearest) - target) +
                             2 * target * m.overhead_ns / chunk_target_ns;
      EXPECT_NEAR(r.c.best_wait, nearest, m.overhead_ns > 0 ? 1 : 0);
      EXPECT_LE(std::abs(model_bit_ns(m, r.c.best_wait) - target), allowed);
      // The bit's time it reports is the wait's own, to the chunks' overhead.
      EXPECT_NEAR(r.c.best_ns, model_bit_ns(m, r.c.best_wait), 1e-3 * r.c.best_ns);
    }
}

TEST(calibration_plan, ChunksStayWithinTheBufferAndTheClocksSpanAndNearTheirLength) {
  for (const model_machine& m : machines)
    for (double target : {1e9 / 64000, 1e9 / 160.0, 1e9 / 16.0}) {
      SCOPED_TRACE(std::to_string(m.at_zero_ns) + " ns at wait 0, target " +
                   std::to_string(target));
      const plan_run r = run_plan(m, target);
      ASSERT_EQ(r.c.stage, calibration_stage::done);
      int probes = 0;
      for (const chunk_asked& k : r.chunks) {
        EXPECT_GE(k.bytes, 1);
        EXPECT_LE(k.bytes, most_bytes);
        const double bits_ns = 8.0 * k.bytes * model_bit_ns(m, k.wait);
        EXPECT_LE(bits_ns, longest_ns) << "wait " << k.wait << ", " << k.bytes << " bytes";
        if (k.bytes == 1) ++probes;
        // Sized to about 20 ms, where the buffer holds that much and a byte
        // is shorter: the line's time of a bit or the probe's may be a few
        // per cent off, the clock's reads in the probe make it shorter.
        const double byte_ns = 8 * model_bit_ns(m, k.wait);
        EXPECT_LE(bits_ns, 1.1 * chunk_target_ns + byte_ns);
        if (k.bytes > 1 && k.bytes < most_bytes) {
          EXPECT_GE(bits_ns, chunk_target_ns / 4);
        }
      }
      // The waits timed: 0 and the slope's, each after a probe, then pairs.
      EXPECT_GE(probes, 2);
      EXPECT_LE(r.chunks.size(),
                static_cast<size_t>(2 + (2 + 2 * most_pair_rounds) * timed_chunks));
    }
}

TEST(calibration_plan, AWaitWhoseByteOutlastsTheClockTakesTheLinesTime) {
  // 16 bits a second: a bit of 62.5 ms, a byte of half a second.
  const model_machine m{7500, 300};
  const double target = 1e9 / 16;
  const plan_run r = run_plan(m, target);
  ASSERT_EQ(r.c.outcome, calibration_outcome::found);
  EXPECT_FALSE(r.c.best_timed);
  EXPECT_EQ(r.c.best_wait, nearest_wait(m, target));
  EXPECT_DOUBLE_EQ(r.c.best_ns, model_bit_ns(m, r.c.best_wait));
  for (const chunk_asked& k : r.chunks) EXPECT_TRUE(k.wait == 0 || k.wait == slope_wait);
}

TEST(calibration_plan, RefusesARateFasterThanWaitZeroOneTooSlowAndALineThatDoesNotRise) {
  const plan_run fast = run_plan({7500, 300}, 1e9 / 768000);
  EXPECT_EQ(fast.c.outcome, calibration_outcome::too_fast);
  EXPECT_NEAR(top_bits_per_second(&fast.c), 1e9 / 7500, 1e-6);
  for (const chunk_asked& k : fast.chunks) EXPECT_TRUE(k.wait == 0 || k.wait == slope_wait);

  // A wait beyond 2^31 - 1: a second a bit at 0.1 ns an iteration.
  EXPECT_EQ(run_plan({1000, 0.1}, 1e9).c.outcome, calibration_outcome::too_slow);

  // Timings that fall as the wait grows: no line to solve.
  EXPECT_EQ(run_plan({8000, -1}, 1e9 / 64000).c.outcome, calibration_outcome::unsteady);
  EXPECT_EQ(run_plan({8000, 0}, 1e9 / 64000).c.outcome, calibration_outcome::unsteady);
}

TEST(calibration_plan, ItsOutcomeIsPrintedAsTheFinderSaysIt) {
  const wave_format tone{1, 8000, 16000, 8};
  const struct {
    model_machine machine;
    int status;
    std::string text;
  } cases[] = {
      // 7500 + 300 w = 15625 at w = 27.08: wait 27, a bit of 15600 ns.
      {{7500, 300},
       0,
       "wait 27 plays T.WAV at 8000 frames/s (64000 bits/s), pitch error +0.1603% on this PC\n"},
      {{20000, 300},
       1,
       "P: T.WAV needs 64000 bits/s; this machine (this PC) plays at most 50000 (wait 0)\nP: "
       "8-bit mono at 6187 frames/s plays here: sox T.WAV -b 8 -c 1 -r 6187 T-6187.WAV\n"},
      {{8000, -1}, 1, "P: T.WAV: the loop's timings were not steady; try again\n"},
  };
  for (const auto& c : cases) {
    const plan_run r = run_plan(c.machine, 1e9 / file_bits_per_second(tone));
    int status = -1;
    const std::string text = printed([&](FILE* out) {
      FILE* other = tmpfile();
      status = print_calibration(c.status == 0 ? out : other, c.status == 0 ? other : out, &r.c,
                                 "P", "T.WAV", tone, "this PC");
      EXPECT_EQ(ftell(other), 0) << "a line on the other stream";
      fclose(other);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
