// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Counter 2 of the 8254 in continuous time. Modes 0 (interrupt on terminal
// count) and 1 (hardware-retriggerable one-shot) count as the data sheet says;
// modes 2 to 5 set OUT high at their control word, as the data sheet has it,
// and then hold it: the rate generator, square wave and strobes are not built,
// since nothing the player writes uses them. Reading the count back (the
// counter latch and read-back commands, reads of port 0x42) is not built
// either.
#include "platform/emulated/devices/pit8254.h"

namespace {

constexpr int64_t ns_per_s = 1'000'000'000;

void set_out(pit_counter& c, int64_t ns, uint8_t level, pit_out_changes& changes) {
  if (c.out == level) return;
  c.out = level;
  if (changes.count < 3) {
    changes.ns[changes.count] = ns;
    changes.level[changes.count] = level;
    ++changes.count;
  }
}

// Counting happens in mode 0 only while GATE is high; in mode 1 GATE only
// triggers, and the one-shot runs to its end whatever GATE does.
bool counts_now(const pit_counter& c) { return c.running && (c.mode == 1 || c.gate); }

}  // namespace

pit_counter pit_counter2_after_bios() {
  pit_counter c;
  c.mode = 3;
  c.out = 1;
  return c;
}

int64_t pit_clocks_at(int64_t ns) {
  return static_cast<int64_t>(static_cast<__int128>(ns) * pit_clock_hz / ns_per_s);
}

int64_t pit_clock_time(int64_t k) {
  return static_cast<int64_t>((static_cast<__int128>(k) * ns_per_s + pit_clock_hz - 1) /
                              pit_clock_hz);
}

int64_t pit_count_value(uint16_t count_register, bool bcd) {
  if (!bcd) return count_register == 0 ? 65536 : count_register;
  const int64_t value = ((count_register >> 12) & 0xF) * 1000 +
                        ((count_register >> 8) & 0xF) * 100 + ((count_register >> 4) & 0xF) * 10 +
                        (count_register & 0xF);
  return value == 0 ? 10000 : value;
}

void pit_advance(pit_counter& c, int64_t ns, pit_out_changes& changes) {
  const int64_t target = pit_clocks_at(ns);
  while (c.clock < target) {
    if (c.load_pending) {
      // The loading pulse does not count down. In mode 1 it starts the
      // one-shot: OUT goes low for the whole count.
      ++c.clock;
      c.load_pending = false;
      c.running = true;
      c.remaining = pit_count_value(c.count_register, c.bcd);
      if (c.mode == 1) set_out(c, pit_clock_time(c.clock), 0, changes);
      continue;
    }
    if (!counts_now(c)) {
      c.clock = target;
      break;
    }
    const int64_t pulses = target - c.clock;
    if (pulses < c.remaining) {
      c.remaining -= pulses;
      c.clock = target;
      break;
    }
    // Terminal count: OUT goes high and stays high. The counting element
    // wraps and goes on in mode 0, which OUT does not show.
    c.clock += c.remaining;
    c.remaining = 0;
    c.running = false;
    set_out(c, pit_clock_time(c.clock), 1, changes);
  }
}

void pit_write_control(pit_counter& c, int64_t ns, uint8_t control, pit_out_changes& changes) {
  pit_advance(c, ns, changes);
  const uint8_t access = (control >> 4) & 3;  // bits 5-4: 01 low, 10 high, 11 low then high
  if (access == 0) return;                    // 00: counter latch command, not built
  c.access = access;
  c.mode = (control >> 1) & 7;  // bits 3-1; 110 and 111 are modes 2 and 3
  if (c.mode >= 6) c.mode -= 4;
  c.bcd = (control & 1) != 0;  // bit 0
  c.low_byte_in = false;
  c.count_written = false;
  c.load_pending = false;
  c.running = false;
  // Mode 0 starts with OUT low, every other mode with OUT high.
  set_out(c, ns, c.mode == 0 ? 0 : 1, changes);
}

void pit_write_count(pit_counter& c, int64_t ns, uint8_t value, pit_out_changes& changes) {
  pit_advance(c, ns, changes);
  uint16_t whole = 0;
  if (c.access == 1) {
    whole = value;
  } else if (c.access == 2) {
    whole = static_cast<uint16_t>(value << 8);
  } else if (!c.low_byte_in) {
    c.low_byte = value;
    c.low_byte_in = true;
    // Mode 0: the first byte of a two-byte count stops the counting and
    // sets OUT low at once, without a clock pulse.
    if (c.mode == 0) {
      c.running = false;
      c.load_pending = false;
      set_out(c, ns, 0, changes);
    }
    return;
  } else {
    c.low_byte_in = false;
    whole = static_cast<uint16_t>(c.low_byte | value << 8);
  }
  c.count_register = whole;
  c.count_written = true;
  // Mode 0: a new count sets OUT low and is loaded on the next clock pulse,
  // with GATE high or low. Mode 1: the count waits for a trigger; a one-shot
  // already running is not affected.
  if (c.mode == 0) {
    c.running = false;
    c.load_pending = true;
    set_out(c, ns, 0, changes);
  }
}

void pit_set_gate(pit_counter& c, int64_t ns, bool level, pit_out_changes& changes) {
  pit_advance(c, ns, changes);
  const bool rising = level && !c.gate;
  c.gate = level;
  // Mode 1: a rising GATE after a count was written triggers (or retriggers)
  // the one-shot, which loads on the next clock pulse.
  if (c.mode == 1 && rising && c.count_written) c.load_pending = true;
}

int64_t pit_next_change(const pit_counter& c) {
  const int64_t count = pit_count_value(c.count_register, c.bcd);
  if (c.load_pending) {
    if (c.mode == 1) return pit_clock_time(c.clock + 1 + (c.out ? 0 : count));
    return c.gate ? pit_clock_time(c.clock + 1 + count) : pit_never;
  }
  if (counts_now(c)) return pit_clock_time(c.clock + c.remaining);
  return pit_never;
}
