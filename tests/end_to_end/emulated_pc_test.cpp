// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player on the emulated PC, end to end: build/onebit runs with
// ONEBIT_TRACE on small WAVs of every accepted layout, and its hardware trace
// must show the whole playback window in order, the bits the converter makes
// of the same bytes, port 0x61 written back with bits 2-7 as read, and the
// clock restored from the real-time clock, across midnight too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "onebit.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

const char header_message[] =
    "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).\n";

struct trace_line {
  int64_t ns = 0;
  std::string op;
  std::vector<unsigned> args;  // hex for ports, values and clock bytes; decimal for ticks
  int repeat = 1;
  std::string text;
};

std::vector<trace_line> parse_trace(const std::string& text, std::string* first_line) {
  std::vector<trace_line> lines;
  std::istringstream in(text);
  std::string line;
  std::getline(in, *first_line);
  while (std::getline(in, line) && line != "end") {
    trace_line t;
    t.text = line;
    std::istringstream words(line);
    words >> t.ns >> t.op;
    const bool hex = t.op == "in" || t.op == "out" || t.op == "rtc-read";
    for (std::string w; words >> w;) {
      if (w[0] == '*')
        t.repeat = std::stoi(w.substr(1));
      else
        t.args.push_back(static_cast<unsigned>(std::stoul(w, nullptr, hex ? 16 : 10)));
    }
    lines.push_back(t);
  }
  return lines;
}

bool is(const trace_line& t, const char* op, std::vector<unsigned> args = {}) {
  return t.op == op && (args.empty() || t.args == args);
}

std::string describe(const std::vector<trace_line>& lines, size_t at) {
  return at < lines.size() ? "line \"" + lines[at].text + "\"" : "past the end";
}

// The output bits the converter makes of `bytes`, first bit first.
std::vector<int> converter_bits(const std::string& bytes) {
  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  EXPECT_GT(length, 0);
  std::vector<uint8_t> buffer(static_cast<uint32_t>(length) / format.channels + 1);
  const int32_t played =
      read_and_convert_da(in, &format, buffer.data(), static_cast<int32_t>(buffer.size() - 1));
  fclose(in);
  EXPECT_GE(played, 0);
  std::vector<int> bits;
  for (int32_t i = 0; i < played; ++i)
    for (int k = 0; k < 8; ++k) bits.push_back((buffer[i] >> k) & 1);
  return bits;
}

// What the trace says of one run; `problem` empty when every rule held.
struct window_report {
  std::string problem;
  std::vector<int> bits;  // the speaker data bit of every write of the output loop
  bool day_path = false;
  uint32_t start_ticks = 0;  // the count read as the window opened
  uint32_t final_ticks = 0;
  uint32_t clock_ticks_exact = 0;  // floor(s x 1573040 / 86400) of the clock time taken
  uint32_t first_set = 0;          // the count set before interrupts are enabled
  int64_t clock_read_ns = 0;       // the clock read that gave the new second
  int64_t final_set_ns = 0;        // the last setting of the count
};

int from_bcd(unsigned byte) { return static_cast<int>(byte >> 4) * 10 + (byte & 0xF); }

window_report check_window(const std::vector<trace_line>& lines) {
  window_report r;
  size_t i = 0;
  auto fail = [&](const std::string& what) {
    r.problem = what + " at " + describe(lines, i);
    return r;
  };
  auto expect = [&](const char* op, std::vector<unsigned> args) {
    return i < lines.size() && is(lines[i], op, std::move(args));
  };

  // Every write of port 0x61 puts back bits 2-7 of the read just before.
  for (size_t k = 0; k < lines.size(); ++k) {
    if (!is(lines[k], "out", {}) || lines[k].args[0] != 0x61) continue;
    if (k == 0 || !is(lines[k - 1], "in", {}) || lines[k - 1].args[0] != 0x61) {
      i = k;
      return fail("a write of 0x61 without a read before it");
    }
    if ((lines[k].args[1] & 0xFC) != (lines[k - 1].args[1] & 0xFC)) {
      i = k;
      return fail("bits 2-7 changed");
    }
  }

  // init_resources.
  if (!expect("cli", {})) return fail("no cli first");
  ++i;
  for (const unsigned value : {0xB0u, 0x01u, 0x00u}) {
    if (!expect("out", {value == 0xB0 ? 0x43u : 0x42u, value})) return fail("timer set-up");
    ++i;
  }
  if (!expect("in", {}) || lines[i].args[0] != 0x61) return fail("no read of 0x61");
  ++i;
  if (!expect("out", {}) || lines[i].args[0] != 0x61 || (lines[i].args[1] & 3) != 1)
    return fail("gate on, data off");
  ++i;
  if (!expect("ticks-read", {}) || lines[i].repeat != 1) return fail("no start tick count");
  const unsigned start_ticks = lines[i].args[0];
  r.start_ticks = start_ticks;
  ++i;

  // output_pulsor, then the speaker-off pair of clean_resources.
  size_t b3 = i;
  while (b3 < lines.size() && !is(lines[b3], "out", {0x43, 0xB3})) ++b3;
  if (b3 == lines.size() || b3 < i + 2 || (b3 - i) % 2 != 0) return fail("no 0xB3 control word");
  for (; i + 2 < b3; i += 2) {
    if (!is(lines[i], "in", {}) || !is(lines[i + 1], "out", {}) || lines[i + 1].args[0] != 0x61)
      return fail("not a read and a write of 0x61");
    if (!(lines[i].args[1] & 0x20)) return fail("counter 2's OUT low while playing");
    if (!(lines[i + 1].args[1] & 1)) return fail("gate closed while playing");
    r.bits.push_back((lines[i + 1].args[1] >> 1) & 1);
  }
  if ((lines[i + 1].args[1] & 3) != 0) return fail("speaker not switched off");
  i = b3 + 1;

  // The clock: a readable read, then a read with another second.
  int first_second = -1;
  int hours = 0, minutes = 0, seconds = 0;
  bool new_second = false;
  for (; i < lines.size() && is(lines[i], "rtc-read", {}); ++i) {
    if (lines[i].args[3] == 1) continue;
    const auto& a = lines[i].args;
    if (first_second < 0) {
      first_second = static_cast<int>(a[2]);
    } else if (static_cast<int>(a[2]) != first_second) {
      hours = from_bcd(a[0]);
      minutes = from_bcd(a[1]);
      seconds = from_bcd(a[2]);
      new_second = true;
      r.clock_read_ns = lines[i].ns;
      ++i;
      break;
    }
  }
  if (!new_second) return fail("no change of second read");
  r.clock_ticks_exact =
      static_cast<uint32_t>((hours * 3600 + minutes * 60 + seconds) * int64_t{1573040} / 86400);

  // The first setting of the count comes before the flag is set again.
  for (size_t k = 0; k < i; ++k)
    if (is(lines[k], "sti")) return fail("sti before the first ticks-set");
  if (!expect("ticks-set", {})) return fail("no ticks-set after the clock");
  const unsigned first_set = lines[i].args[0];
  r.first_set = first_set;
  r.final_set_ns = lines[i].ns;
  ++i;
  if (!expect("sti", {})) return fail("no sti after the first ticks-set");
  ++i;
  r.final_ticks = first_set;
  // The day path sets the day's last tick, which no clock time gives; the
  // emulated PC's handler (the PC/AT's) must wrap it. It is taken when, and
  // only when, the clock is more than half a day behind the start.
  const bool day_expected = int64_t{start_ticks} - r.clock_ticks_exact > 1573040 / 2;
  if ((first_set == 1573039) != day_expected)
    return fail(day_expected ? "the clock half a day behind the start without the day path"
                             : "the day path with the clock less than half a day behind");
  if (first_set == 1573039) {
    r.day_path = true;
    unsigned last_read = first_set;
    for (; i < lines.size() && is(lines[i], "ticks-read"); ++i) last_read = lines[i].args[0];
    if (last_read >= 1573039) return fail("the count was not seen wrapped");
    if (!expect("ticks-set", {})) return fail("no second ticks-set");
    r.final_ticks = lines[i].args[0];
    r.final_set_ns = lines[i].ns;
    ++i;
  }
  if (i != lines.size()) return fail("more after the end");
  // A clock more than half a day ahead of the start: the count had wrapped
  // before the window, and stays in the new day, at its first tick.
  if (int64_t{r.clock_ticks_exact} - start_ticks > 1573040 / 2)
    return r.final_ticks == 0 ? r : fail("a count wrapped before the window set back a day");
  const int64_t off = int64_t{r.final_ticks} - r.clock_ticks_exact;
  if (off < -1 || off > 0) return fail("the count set is not the clock's ticks");
  return r;
}

child_request player_request(std::vector<std::string> argv, std::string stdin_path = "") {
  child_request request;
  request.argv = std::move(argv);
  request.stdin_path = std::move(stdin_path);
  return request;
}

class EmulatedPc : public with_scratch_dir<> {
 protected:
  // Runs the player with a trace; returns the trace's lines.
  std::vector<trace_line> run_traced(child_request request, child_outcome* outcome = nullptr) {
    const std::string trace = dir + "/trace.txt";
    std::filesystem::remove(trace);
    request.env.push_back("ONEBIT_TRACE=" + trace);  // the speaker is off by default
    const child_outcome ran = run_child(request, 30);
    if (outcome != nullptr) *outcome = ran;
    std::string first;
    const std::vector<trace_line> lines = parse_trace(read_bytes(trace), &first);
    EXPECT_EQ(first, "onebit-trace 2");
    return lines;
  }

  // Runs the player with `bytes` written into a pipe on its standard input.
  static child_outcome play_from_pipe(const std::string& bytes, const std::string& trace) {
    child_request request = player_request({player_path(), "0"});
    request.env = {"ONEBIT_SPEAKER=off", "ONEBIT_TRACE=" + trace};
    return run_child_on_pipe(request, bytes, 30);
  }

  std::string write_input(const std::string& bytes) {
    const std::string path = dir + "/input.wav";
    EXPECT_TRUE(write_bytes(path, bytes));
    return path;
  }
};

// Bytes that give every bit pattern: a fixed pseudo-random walk.
std::string samples(size_t n, uint32_t seed) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    out.push_back(static_cast<char>(seed >> 23));
  }
  return out;
}

struct layout {
  const char* name;
  uint16_t channels;
  uint16_t bits;
};

void PrintTo(const layout& l, std::ostream* os) { *os << l.name; }

const layout layouts[] = {
    {"Mono8", 1, 8}, {"Stereo8", 2, 8}, {"Mono16", 1, 16}, {"Stereo16", 2, 16}, {"Mono12", 1, 12},
};

class EveryLayout : public EmulatedPc, public ::testing::WithParamInterface<layout> {};

TEST_P(EveryLayout, TraceShowsTheWholeWindowAndTheConvertersBits) {
  const layout& l = GetParam();
  const std::string bytes =
      wav::file(l.channels, 8000, l.bits, samples(96, l.bits * 7 + l.channels));
  const std::string input = write_input(bytes);
  child_outcome outcome;
  const std::vector<trace_line> lines =
      run_traced(player_request({player_path(), "3", input}), &outcome);
  EXPECT_EQ(describe_end(outcome), "exit 0") << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const window_report r = check_window(lines);
  ASSERT_EQ(r.problem, "");
  const std::vector<int> expected = converter_bits(bytes);
  EXPECT_EQ(expected.size(), 96u / l.channels * 8);
  EXPECT_EQ(r.bits, expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EveryLayout, ::testing::ValuesIn(layouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmulatedPc, StandardInputFromAFilePlaysAsTheNamedFile) {
  const std::string bytes = wav::file(1, 8000, 8, samples(64, 99));
  const std::string input = write_input(bytes);
  const window_report named = check_window(run_traced(player_request({player_path(), "0", input})));
  const window_report redirected =
      check_window(run_traced(player_request({player_path(), "0"}, input)));
  ASSERT_EQ(named.problem, "");
  ASSERT_EQ(redirected.problem, "");
  EXPECT_EQ(redirected.bits, named.bits);
  EXPECT_EQ(named.bits, converter_bits(bytes));
}

// A pipe cannot seek: a 16-byte fmt chunk needs none, a chunk to skip does.
TEST_F(EmulatedPc, PipeWithPlainHeaderPlays) {
  const std::string bytes = wav::file(2, 8000, 16, samples(128, 5));
  const std::string trace = dir + "/trace.txt";
  const child_outcome outcome = play_from_pipe(bytes, trace);
  EXPECT_EQ(describe_end(outcome), "exit 0") << outcome.err;
  std::string first;
  const window_report r = check_window(parse_trace(read_bytes(trace), &first));
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.bits, converter_bits(bytes));
}

TEST_F(EmulatedPc, PipeWithAChunkToSkipFailsWithTheHeaderMessage) {
  const std::string bytes =
      wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("LIST", "info") + wav::chunk("data", "\x80\x90"));
  const std::string trace = dir + "/trace.txt";
  const child_outcome outcome = play_from_pipe(bytes, trace);
  EXPECT_EQ(describe_end(outcome), "exit 1");
  EXPECT_EQ(outcome.err,
            std::string(header_message) + "Usage: " + player_path() + " wait [filename]\n");
  EXPECT_FALSE(std::filesystem::exists(trace)) << "the window never opened";
}

// Started a second before midnight: the wait for the clock's next second
// reads 00:00:00 or later, below the start tick count, so the count is set
// to the day's last tick, the tick handler wraps it at its next tick (the
// one held while interrupts were off comes at once), and it is set to the
// clock's: all within one tick of the clock read.
TEST_F(EmulatedPc, AcrossMidnightTakesTheDayPath) {
  const std::string bytes = wav::file(1, 8000, 8, samples(32, 3));
  const std::string input = write_input(bytes);
  child_outcome outcome;
  const std::vector<trace_line> lines = run_traced(
      player_request({"faketime", "-f", "@2024-01-01 23:59:59", player_path(), "0", input}),
      &outcome);
  ASSERT_EQ(describe_end(outcome), "exit 0") << outcome.err;
  const window_report r = check_window(lines);
  ASSERT_EQ(r.problem, "");
  EXPECT_TRUE(r.day_path);
  EXPECT_EQ(r.first_set, 1573039u);
  EXPECT_LT(r.final_ticks, 1573040u / 86400 * 5) << "a count of the first seconds of the day";
  EXPECT_LE(r.final_set_ns - r.clock_read_ns, 54925402) << "more than one tick after the clock";
  EXPECT_EQ(r.bits, converter_bits(bytes));
  // The start count was that of 23:59:59, the last second of the day (and
  // the interrupts of the moments before the window).
  ASSERT_GT(lines.size(), 6u);
  ASSERT_TRUE(is(lines[6], "ticks-read"));
  EXPECT_GE(lines[6].args[0], 1573021u);
  EXPECT_LE(lines[6].args[0], 1573039u);
}

// A PC whose tick count runs 5 s ahead of its clock (onebit-ticks-ahead), as
// a count set from the clock at boot gains on many PCs within a day or two:
// after a short play the clock is behind the start count by seconds, not by
// half a day, so the count is set from the clock at once and the day path,
// which would have let the BIOS wrap the count and set its midnight flag
// (DOS's date a day on), is not taken.
TEST_F(EmulatedPc, ACountAheadOfTheClockIsSetFromTheClockWithoutTheDayPath) {
  const std::string bytes = wav::file(1, 8000, 8, samples(32, 7));
  const std::string input = write_input(bytes);
  child_outcome outcome;
  std::vector<trace_line> lines =
      run_traced(player_request({TICKS_AHEAD, "5", "0", input}), &outcome);
  ASSERT_EQ(describe_end(outcome), "exit 0") << outcome.err;
  // Before the window: the power-on count read, and set 5 s (91 ticks) on.
  ASSERT_GE(lines.size(), 2u);
  ASSERT_TRUE(is(lines[0], "ticks-read") && is(lines[1], "ticks-set"));
  const unsigned ahead = lines[1].args[0];
  if (ahead < lines[0].args[0]) GTEST_SKIP() << "started in the day's last seconds";
  EXPECT_EQ(ahead - lines[0].args[0], 91u);
  lines.erase(lines.begin(), lines.begin() + 2);
  const window_report r = check_window(lines);
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.start_ticks, ahead);
  EXPECT_FALSE(r.day_path);
  EXPECT_EQ(r.first_set, r.final_ticks) << "the count set once";
  // The clock read at the next second is behind the start count (the play
  // lasts a few milliseconds), unless the run passed midnight.
  if (r.final_ticks > 91) {
    EXPECT_LT(r.final_ticks, r.start_ticks);
    EXPECT_GE(r.final_ticks + 91, r.start_ticks);
  }
  EXPECT_EQ(r.bits, converter_bits(bytes));
}

// Midnight from the other side: the count 5 s ahead of the clock has
// already wrapped past midnight (onebit-ticks-ahead at 23:59:57: a count of
// the first seconds of the day) while the clock still shows 23:59:58 after
// the play. The count is set once, to the new day's first tick, so that the
// day the BIOS has begun is not ended again: set from the clock, 23:59:58's
// count would wrap a second later and move the date on a second time.
TEST_F(EmulatedPc, ACountWrappedBeforeTheClockReachedMidnightStaysInTheNewDay) {
  const std::string bytes = wav::file(1, 8000, 8, samples(32, 9));
  const std::string input = write_input(bytes);
  child_outcome outcome;
  std::vector<trace_line> lines = run_traced(
      player_request({"faketime", "-f", "@2024-01-01 23:59:57", TICKS_AHEAD, "5", "0", input}),
      &outcome);
  ASSERT_EQ(describe_end(outcome), "exit 0") << outcome.err;
  ASSERT_GE(lines.size(), 2u);
  ASSERT_TRUE(is(lines[0], "ticks-read") && is(lines[1], "ticks-set"));
  const unsigned ahead = lines[1].args[0];
  if (lines[0].args[0] < 1572985) GTEST_SKIP() << "the clock was not at 23:59:57 at power-on";
  EXPECT_LT(ahead, 91u) << "the count wrapped: a count of the day's first seconds";
  lines.erase(lines.begin(), lines.begin() + 2);
  const window_report r = check_window(lines);
  ASSERT_EQ(r.problem, "");
  EXPECT_EQ(r.start_ticks, ahead);
  EXPECT_FALSE(r.day_path);
  EXPECT_EQ(r.first_set, r.final_ticks) << "the count set once";
  EXPECT_EQ(r.final_ticks, 0u) << "a count of the day before, which would wrap again";
  EXPECT_EQ(r.bits, converter_bits(bytes));
}

}  // namespace

// A million bits are traced whole; past the trace's bound it ends with the
// line "truncated".
TEST_F(EmulatedPc, MillionBitsTracedWholeLongerRunsTruncated) {
  const struct {
    size_t bytes;
    bool truncated;
  } rows[] = {{125000, false}, {140000, true}};
  for (const auto& row : rows) {
    const std::string input = write_input(wav::file(1, 8000, 8, samples(row.bytes, 11)));
    const std::string trace = dir + "/trace.txt";
    std::filesystem::remove(trace);
    child_request request = player_request({player_path(), "0", input});
    request.env = {"ONEBIT_SPEAKER=off", "ONEBIT_TRACE=" + trace};
    const child_outcome outcome = run_child(request, 30);
    EXPECT_EQ(describe_end(outcome), "exit 0") << outcome.err;
    const std::string text = read_bytes(trace);
    size_t writes = 0;
    for (size_t at = text.find(" out 61 "); at != std::string::npos;
         at = text.find(" out 61 ", at + 1))
      ++writes;
    const bool ends_truncated =
        text.size() >= 15 && text.substr(text.size() - 15) == "\ntruncated\nend\n";
    EXPECT_EQ(ends_truncated, row.truncated) << row.bytes;
    if (!row.truncated) {
      EXPECT_EQ(writes, row.bytes * 8 + 2) << "every bit, the gate on and the speaker off";
      EXPECT_NE(text.find(" ticks-set "), std::string::npos);
    } else {
      EXPECT_LT(writes, row.bytes * 8);
    }
  }
}
