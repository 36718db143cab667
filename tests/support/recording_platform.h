// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A recording machine for the tests: every platform operation the player
// makes is logged in order, and what the ports, the tick count and the clock
// return is scripted by the test.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/platform.h"

enum class op_kind { lock, claim, cli, sti, in, out, busy_wait, ticks_read, ticks_set, rtc_read };

struct recorded_op {
  op_kind kind;
  uint16_t port = 0;        // in, out
  uint8_t value = 0;        // in (returned), out (written)
  int32_t ticks = 0;        // ticks_read (returned), ticks_set (CX:DX set)
  int32_t count = 0;        // busy_wait (the count given)
  bios_registers rtc = {};  // rtc_read (returned)
};

struct recording_machine {
  std::vector<recorded_op> log;
  std::size_t log_limit = 1000000;  // further operations are counted, not logged

  std::deque<uint8_t> port61_reads;  // returned in order; then port61_idle
  uint8_t port61_idle = 0x30;
  std::deque<int32_t> tick_reads;  // returned in order; then ticks_idle
  int32_t ticks_idle = 0;
  std::deque<bios_registers> rtc_reads;  // returned in order; then rtc_idle
  bios_registers rtc_idle = {0x1200, 0x0000, false};

  bool interrupts_enabled = true;
  int64_t rtc_read_count = 0;
  int64_t tick_read_count = 0;
  int64_t tick_set_count = 0;  // also past the log's limit
  int32_t last_tick_set = 0;
};

extern recording_machine machine;

// A fresh machine: empty log and scripts, interrupts enabled.
void reset_machine();

// The clock registers for a time of day given in BCD bytes.
bios_registers rtc_time(uint8_t hours, uint8_t minutes, uint8_t seconds, bool carry = false);

// Only the operations of one kind, in order.
std::vector<recorded_op> ops_of(op_kind kind);
