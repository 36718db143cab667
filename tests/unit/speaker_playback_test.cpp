// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The playback window on the recording machine: the exact port and BIOS
// operations of opening it, playing bits and closing it, and the clock ticks
// computed from the real-time clock.
#include <gtest/gtest.h>

#include "onebit.h"
#include "recording_platform.h"

namespace {

uint8_t bcd(int n) { return static_cast<uint8_t>((n / 10) << 4 | n % 10); }

std::string describe(const recorded_op& op) {
  char text[64];
  switch (op.kind) {
    case op_kind::lock:
      return "lock";
    case op_kind::claim:
      return "claim";
    case op_kind::cli:
      return "cli";
    case op_kind::sti:
      return "sti";
    case op_kind::in:
      snprintf(text, sizeof text, "in %x %02x", op.port, op.value);
      break;
    case op_kind::out:
      snprintf(text, sizeof text, "out %x %02x", op.port, op.value);
      break;
    case op_kind::busy_wait:
      snprintf(text, sizeof text, "wait %d", op.count);
      break;
    case op_kind::ticks_read:
      snprintf(text, sizeof text, "ticks-read %d", op.ticks);
      break;
    case op_kind::ticks_set:
      snprintf(text, sizeof text, "ticks-set %d", op.ticks);
      break;
    case op_kind::rtc_read:
      snprintf(text, sizeof text, "rtc %02x:%02x:%02x%s", op.rtc.cx >> 8, op.rtc.cx & 0xFF,
               op.rtc.dx >> 8, op.rtc.carry ? " busy" : "");
      break;
  }
  return text;
}

std::vector<std::string> log_text() {
  std::vector<std::string> out;
  for (const recorded_op& op : machine.log) out.push_back(describe(op));
  return out;
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override { reset_machine(); }
};

TEST_F(Playback, OpeningTheWindow) {
  machine.port61_idle = 0xFE;  // bits 2-7 set, gate and data set: both must be rewritten
  machine.tick_reads = {0x12345};
  EXPECT_EQ(init_resources(), 0x12345);
  const std::vector<std::string> expected = {
      "cli", "out 43 b0", "out 42 01", "out 42 00", "in 61 fe", "out 61 fd", "ticks-read 74565"};
  EXPECT_EQ(log_text(), expected);
  EXPECT_FALSE(machine.interrupts_enabled);
}

TEST_F(Playback, EachBitIsOneReadModifyWriteOfTheSystemPort) {
  // Bits 2-7 change between reads: every write carries what was just read.
  const uint8_t reads[8] = {0x00, 0xFC, 0x10, 0x23, 0xFF, 0x80, 0x44, 0x02};
  machine.port61_reads.assign(reads, reads + 8);
  const uint8_t stream[] = {0x01};
  output_pulsor(stream, 1, 0);
  ASSERT_EQ(machine.log.size(), 24u);
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const recorded_op& in = machine.log[3 * n];
    const recorded_op& out = machine.log[3 * n + 1];
    EXPECT_EQ(in.kind, op_kind::in);
    EXPECT_EQ(in.port, 0x61);
    EXPECT_EQ(out.kind, op_kind::out);
    EXPECT_EQ(out.port, 0x61);
    const int bit = n == 0 ? 1 : 0;  // 0x01: one 1, then seven 0s
    EXPECT_EQ(out.value, (reads[n] & 0xFC) | bit << 1 | 1);
    EXPECT_EQ(machine.log[3 * n + 2].kind, op_kind::busy_wait);
  }
}

TEST_F(Playback, EveryBitIsFollowedByTheWaitAsGiven) {
  const uint8_t stream[] = {0x5A, 0x00};
  for (int32_t wait : {0, 1, -7, 1000, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(wait);
    reset_machine();
    output_pulsor(stream, 2, wait);
    // 0x5A least significant bit first, then 0x00.
    const char bits[] = "0101101000000000";
    std::vector<std::string> expected;
    for (const char bit : std::string(bits)) {
      expected.push_back("in 61 30");
      expected.push_back(bit == '1' ? "out 61 33" : "out 61 31");
      expected.push_back("wait " + std::to_string(wait));
    }
    EXPECT_EQ(log_text(), expected);
  }
}

TEST_F(Playback, BitsPlayLeastSignificantFirstAndWholeBytes) {
  const uint8_t stream[] = {0x80, 0x35, 0xFF};
  output_pulsor(stream, 3, 3);
  std::string played;
  for (const recorded_op& op : ops_of(op_kind::out)) played.push_back(op.value & 2 ? '1' : '0');
  EXPECT_EQ(played,
            "00000001"
            "10101100"
            "11111111");
  EXPECT_EQ(ops_of(op_kind::in).size(), 24u);
}

TEST_F(Playback, NothingToPlayTouchesNoPort) {
  const uint8_t stream[] = {0xFF};
  for (int32_t count : {0, -1, INT32_MIN}) {
    output_pulsor(stream, count, 5);
    EXPECT_TRUE(machine.log.empty()) << count;
  }
}

TEST_F(Playback, ClosingTheWindow) {
  machine.port61_idle = 0xFF;
  machine.rtc_reads = {rtc_time(0x12, 0x00, 0x00, true), rtc_time(0x12, 0x00, 0x00),
                       rtc_time(0x12, 0x00, 0x00), rtc_time(0x12, 0x00, 0x01, true),
                       rtc_time(0x12, 0x00, 0x01)};
  clean_resources(786520);
  const std::vector<std::string> expected = {
      "in 61 ff",     "out 61 fc",         "out 43 b3",    "rtc 12:00:00 busy", "rtc 12:00:00",
      "rtc 12:00:00", "rtc 12:00:01 busy", "rtc 12:00:01", "ticks-set 786538",  "sti"};
  EXPECT_EQ(log_text(), expected);
  EXPECT_TRUE(machine.interrupts_enabled);
}

// A busy read never supplies the reference seconds: here the busy read shows
// 13 seconds, the first good one 14, and only 15 ends the wait.
TEST_F(Playback, BusyClockReadsAreNotCompared) {
  machine.rtc_reads = {rtc_time(0x08, 0x30, 0x13, true), rtc_time(0x08, 0x30, 0x14),
                       rtc_time(0x08, 0x30, 0x13, true), rtc_time(0x08, 0x30, 0x14),
                       rtc_time(0x08, 0x30, 0x15)};
  clean_resources(0);
  EXPECT_EQ(machine.rtc_read_count, 5);
  const auto sets = ops_of(op_kind::ticks_set);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].ticks, (8 * 3600 + 30 * 60 + 15) * 1573040LL / 86400);
}

TEST_F(Playback, NewSecondTakesHoursAndMinutesFromTheSameRead) {
  machine.rtc_reads = {rtc_time(0x12, 0x59, 0x59), rtc_time(0x13, 0x00, 0x00)};
  clean_resources(852000);
  EXPECT_EQ(ops_of(op_kind::ticks_set).at(0).ticks, 852063);
}

struct day_case {
  const char* name;
  int32_t start;
  bios_registers clock;
  int32_t count_set;  // the count set last
  bool day_path;
};

// The day path only when the clock is more than half a day (786520 ticks)
// behind the start: a start a little ahead is a BIOS count that ran ahead of
// the clock, and the count is set from the clock as after any play. From the
// other side, a clock more than half a day ahead of the start is a BIOS count
// that had already wrapped past midnight while the clock showed the day
// before: the count is set to the new day's first tick, so that it does not
// wrap, and move the date on, a second time.
TEST_F(Playback, DayPathWhenTheClockIsMoreThanHalfADayBehindTheStart) {
  const day_case cases[] = {
      {"midnight_passed", 1572000, rtc_time(0x00, 0x00, 0x05), 91, true},
      {"midnight_passed_in_a_long_play", 786520 + 92, rtc_time(0x00, 0x00, 0x05), 91, true},
      {"half_a_day_is_not_more", 786520 + 91, rtc_time(0x00, 0x00, 0x05), 91, false},
      {"count_ahead_by_ten_ticks", 786530, rtc_time(0x12, 0x00, 0x00), 786520, false},
      {"count_ahead_by_five_seconds", 786520 + 91, rtc_time(0x12, 0x00, 0x00), 786520, false},
      {"count_ahead_at_the_days_start", 91, rtc_time(0x00, 0x00, 0x00), 0, false},
      {"count_ahead_at_the_days_end", 1573039, rtc_time(0x23, 0x59, 0x58), 1573003, false},
      {"equal_is_not_ahead", 786520, rtc_time(0x12, 0x00, 0x00), 786520, false},
      {"start_zero", 0, rtc_time(0x00, 0x00, 0x00), 0, false},
      {"start_zero_clock_late", 0, rtc_time(0x23, 0x59, 0x58), 0, false},
      {"count_wrapped_clock_before_midnight", 36, rtc_time(0x23, 0x59, 0x58), 0, false},
      {"count_wrapped_clock_more_than_half_a_day_ahead", 0, rtc_time(0x12, 0x00, 0x01), 0, false},
      {"half_a_day_ahead_is_not_more", 0, rtc_time(0x12, 0x00, 0x00), 786520, false},
  };
  for (const day_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_machine();
    bios_registers before = c.clock;
    before.dx = static_cast<uint16_t>(bcd(59) << 8);  // a reference second, then the new one
    machine.rtc_reads = {before, c.clock};
    // The tick handler has not yet wrapped the count on the first two reads.
    machine.tick_reads = {TICKS_PER_DAY - 1, TICKS_PER_DAY - 1, 3};
    clean_resources(c.start);

    std::vector<std::string> tail;
    for (const recorded_op& op : machine.log)
      if (op.kind == op_kind::ticks_set || op.kind == op_kind::sti ||
          op.kind == op_kind::ticks_read)
        tail.push_back(describe(op));
    std::vector<std::string> expected;
    if (c.day_path) {
      expected = {"ticks-set 1573039",  "sti",          "ticks-read 1573039",
                  "ticks-read 1573039", "ticks-read 3", "ticks-set " + std::to_string(c.count_set)};
    } else {
      expected = {"ticks-set " + std::to_string(c.count_set), "sti"};
    }
    EXPECT_EQ(tail, expected);
  }
}

// The wait for the wrap in the day case, for the tick handlers a PC may
// have: it ends at the first read below the day's last tick (wrapped), or at
// the first read four or more above it (a handler that never wraps), and
// nowhere else; the clock's count is set right after.
TEST_F(Playback, DayPathWaitEndsAtTheWrapOrFourTicksOn) {
  const struct {
    const char* name;
    std::vector<int32_t> reads;  // every one is read, the last ends the wait
  } handlers[] = {
      {"wraps_at_the_next_tick", {1573039, 1573039, 0}},
      {"wraps_a_tick_late", {1573039, 1573040, 0}},
      {"never_wraps", {1573039, 1573040, 1573041, 1573042, 1573043}},
      {"never_wraps_read_late", {1573040, 1573045}},
      {"set_back_by_another_program", {1573039, 5}},
  };
  for (const auto& h : handlers) {
    SCOPED_TRACE(h.name);
    reset_machine();
    machine.rtc_reads = {rtc_time(0x00, 0x00, 0x04), rtc_time(0x00, 0x00, 0x05)};
    machine.tick_reads = {h.reads.begin(), h.reads.end()};
    machine.ticks_idle = 1573039;  // a read past the script would not end the wait
    clean_resources(1572000);
    std::vector<int32_t> read;
    for (const recorded_op& op : ops_of(op_kind::ticks_read)) read.push_back(op.ticks);
    EXPECT_EQ(read, h.reads);
    const std::vector<recorded_op> sets = ops_of(op_kind::ticks_set);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].ticks, 1573039);
    EXPECT_EQ(sets[1].ticks, 91);
    EXPECT_EQ(machine.log.back().kind, op_kind::ticks_set);
  }
}

// Every second of the day: the clock ticks are floor(s * 1573040 / 86400),
// save twelve times at which the extended-precision sum lands just below a
// whole number and truncates to one less.
TEST_F(Playback, ClockTicksForEverySecondOfTheDay) {
  const int one_less[][2] = {{3, 54},  {6, 18},  {7, 12},  {7, 48},  {12, 36}, {14, 6},
                             {14, 24}, {14, 42}, {15, 36}, {17, 42}, {20, 42}, {23, 42}};
  machine.log_limit = 0;
  for (int s = 0; s < 86400; ++s) {
    const int h = s / 3600, m = s / 60 % 60, sec = s % 60;
    int64_t expected = static_cast<int64_t>(s) * 1573040 / 86400;
    for (const auto& t : one_less)
      if (h == t[0] && m == t[1] && sec == 0) --expected;
    machine.rtc_reads = {rtc_time(bcd(h), bcd(m), bcd((sec + 59) % 60)),
                         rtc_time(bcd(h), bcd(m), bcd(sec))};
    machine.log_limit = 100;
    machine.log.clear();
    // A start in the clock's half of the day: the clock's count is what is set.
    clean_resources(s < 43200 ? 0 : TICKS_PER_DAY / 2);
    ASSERT_EQ(ops_of(op_kind::ticks_set).at(0).ticks, expected) << h << ":" << m << ":" << sec;
  }
}

TEST_F(Playback, WorkedClockTimes) {
  struct {
    int h, m, s;
    int32_t ticks;
  } cases[] = {{0, 0, 0, 0},       {0, 0, 1, 18},         {0, 0, 5, 91},       {0, 1, 0, 1092},
               {1, 0, 0, 65543},   {3, 54, 0, 255618},    {6, 0, 0, 393260},   {12, 0, 0, 786520},
               {13, 0, 0, 852063}, {23, 59, 59, 1573021}, {23, 42, 0, 1553376}};
  for (const auto& c : cases) {
    reset_machine();
    machine.rtc_reads = {rtc_time(bcd(c.h), bcd(c.m), bcd((c.s + 1) % 60)),
                         rtc_time(bcd(c.h), bcd(c.m), bcd(c.s))};
    clean_resources(c.h < 12 ? 0 : TICKS_PER_DAY / 2);
    EXPECT_EQ(ops_of(op_kind::ticks_set).at(0).ticks, c.ticks) << c.h << ":" << c.m << ":" << c.s;
  }
}

// Bytes that are not BCD go through the same formula without a test.
TEST_F(Playback, InvalidBcdIsConvertedAsIs) {
  machine.rtc_reads = {rtc_time(0x00, 0x00, 0x00), rtc_time(0x00, 0x00, 0x0F)};  // 15 seconds
  clean_resources(0);
  EXPECT_EQ(ops_of(op_kind::ticks_set).at(0).ticks, 15 * 1573040 / 86400);
}

}  // namespace
