// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Closing the playback window on a machine whose clock or tick handler never
// gives what the three waits expect: a clock that is always in its update
// cycle, a clock whose second never changes, a tick count that never moves
// from the day's last tick.
// Each wait gives up after exactly 20,000,000 reads; the tick count is still
// set and interrupts are left enabled.
#include <gtest/gtest.h>

#include "onebit.h"
#include "recording_platform.h"

namespace {

// The number of reads after which each wait gives up.
constexpr int64_t wait_bound = 20000000;

struct stuck_machine {
  const char* name;
  std::deque<bios_registers> clock_script;  // the first clock reads
  bios_registers clock_after;               // every later clock read
  int32_t ticks_after;                      // every tick count read
  int32_t start_ticks;
  int64_t clock_reads;              // expected
  int64_t tick_reads;               // expected
  std::vector<int32_t> counts_set;  // expected, in order
};

void PrintTo(const stuck_machine& m, std::ostream* os) { *os << m.name; }

const bios_registers busy = rtc_time(0x12, 0x00, 0x00, true);

const stuck_machine stuck_machines[] = {
    // Never readable: no time at all, so the start tick count is set again.
    {"ClockAlwaysBusy", {}, busy, 0, 1000, wait_bound, 0, {1000}},
    // The same late in the day: the start count stands and no day is passed.
    {"ClockAlwaysBusyNearMidnight", {}, busy, 0, 1572000, wait_bound, 0, {1572000}},
    // One good read, then the second never changes: that time is taken.
    {"SecondNeverChanges", {}, rtc_time(0x12, 0x00, 0x00), 0, 1000, 1 + wait_bound, 0, {786520}},
    // One good read, then busy for ever: the good read's time is taken.
    {"BusyAfterFirstRead",
     {rtc_time(0x12, 0x00, 0x00)},
     busy,
     0,
     1000,
     1 + wait_bound,
     0,
     {786520}},
    // Midnight passed (start 1572000, clock 00:00:05): the count is set to
    // the day's last tick and stays there (no tick handler runs), and the
    // clock's count is set anyway.
    {"TicksNeverWrap",
     {rtc_time(0x00, 0x00, 0x04)},
     rtc_time(0x00, 0x00, 0x05),
     TICKS_PER_DAY - 1,
     1572000,
     2,
     wait_bound,
     {TICKS_PER_DAY - 1, 91}},
    // Both: the second never changes at 00:00:05, then the count never wraps.
    {"SecondNeverChangesThenTicksNeverWrap",
     {},
     rtc_time(0x00, 0x00, 0x05),
     TICKS_PER_DAY - 1,
     1572000,
     1 + wait_bound,
     wait_bound,
     {TICKS_PER_DAY - 1, 91}},
};

class BoundedWait : public ::testing::TestWithParam<stuck_machine> {};

TEST_P(BoundedWait, GivesUpAtTheBoundWithTheCountSetAndInterruptsOn) {
  const stuck_machine& m = GetParam();
  reset_machine();
  machine.rtc_reads = m.clock_script;
  machine.rtc_idle = m.clock_after;
  machine.ticks_idle = m.ticks_after;
  machine.interrupts_enabled = false;  // as the playback window leaves them

  clean_resources(m.start_ticks);

  EXPECT_EQ(machine.rtc_read_count, m.clock_reads);
  EXPECT_EQ(machine.tick_read_count, m.tick_reads);
  EXPECT_EQ(machine.tick_set_count, static_cast<int64_t>(m.counts_set.size()));
  EXPECT_EQ(machine.last_tick_set, m.counts_set.back());
  EXPECT_TRUE(machine.interrupts_enabled);

  // The log holds the first million operations: every count set in it is
  // the expected one, and in the day case interrupts are on before the
  // count is read.
  const std::vector<recorded_op> sets = ops_of(op_kind::ticks_set);
  ASSERT_LE(sets.size(), m.counts_set.size());
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(sets[i].ticks, m.counts_set[i]);
  for (const recorded_op& op : machine.log) {
    if (op.kind == op_kind::sti) break;
    EXPECT_NE(op.kind, op_kind::ticks_read) << "tick count read with interrupts off";
  }
}

INSTANTIATE_TEST_SUITE_P(StuckMachines, BoundedWait, ::testing::ValuesIn(stuck_machines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
