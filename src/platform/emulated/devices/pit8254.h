// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Counter 2 of the Intel 8254 programmable interval timer, as its data sheet
// describes it, in continuous time: driven by "control word written", "count
// written", "gate changed" and "advance to time t", it reports every change
// of its output OUT with the time at which it happened.
#pragma once

#include <cstdint>

// The counter's input clock: 1.193182 MHz (the PC's 14.31818 MHz crystal / 12).
constexpr int64_t pit_clock_hz = 1193182;

// No change of OUT is coming without a new event.
constexpr int64_t pit_never = INT64_MAX;

// The changes of OUT one event produced, oldest first. An event gives at most
// three: a falling and a rising edge while catching up, and one at the event.
struct pit_out_changes {
  int count = 0;
  int64_t ns[3] = {};
  uint8_t level[3] = {};
};

struct pit_counter {
  // From the control word.
  uint8_t mode = 0;          // 0 to 5
  uint8_t access = 3;        // 1: low byte only, 2: high byte only, 3: low then high
  bool bcd = false;          // the count is four BCD digits
  bool gate = false;         // GATE input (port 0x61 bit 0 for counter 2)
  uint8_t out = 0;           // OUT, 0 or 1
  bool low_byte_in = false;  // access 3: the low byte came, the high one is due
  uint8_t low_byte = 0;
  uint16_t count_register = 0;  // the last whole count written (raw: BCD digits if bcd)
  bool count_written = false;   // a whole count came since the control word
  // The counting element.
  bool load_pending = false;  // the count register goes into the counter at the next CLK
  bool running = false;       // counting down toward terminal count
  int64_t remaining = 0;      // CLK pulses to terminal count while running
  int64_t clock = 0;          // index of the last CLK pulse taken into account
};

// Counter 2 as the BIOS leaves it at power-on: mode 3, the square wave of
// its beep, with OUT high and no count written.
pit_counter pit_counter2_after_bios();

// CLK pulses from power-on up to and including time `ns`, and the time of
// pulse `k` (the first nanosecond at which it has happened).
int64_t pit_clocks_at(int64_t ns);
int64_t pit_clock_time(int64_t k);

// The count a count register holds: binary 1 to 65535, or four BCD digits;
// 0 stands for the largest count, 65536 binary or 10000 BCD.
int64_t pit_count_value(uint16_t count_register, bool bcd);

// Brings the counter up to time `ns`, adding the changes of OUT on the way.
void pit_advance(pit_counter& c, int64_t ns, pit_out_changes& changes);

// A control word for counter 2 (bits 7-6 = 10) written at `ns`.
void pit_write_control(pit_counter& c, int64_t ns, uint8_t control, pit_out_changes& changes);

// One byte written to the counter's count register at `ns`.
void pit_write_count(pit_counter& c, int64_t ns, uint8_t value, pit_out_changes& changes);

// GATE set to `level` at `ns`.
void pit_set_gate(pit_counter& c, int64_t ns, bool level, pit_out_changes& changes);

// The time of the next change of OUT if nothing is written and GATE stays,
// or pit_never.
int64_t pit_next_change(const pit_counter& c);
