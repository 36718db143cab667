// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The clock restore of the DOS machine's close after a processor exception
// in the playback window: the count it sets and whether it tells DOS of a
// new day, the same as the player's close would have; the time that bounds
// its clock waits; and the midnight flag given back to DOS. Pure functions,
// open to the tests.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "window_close.h"

struct fault_close_ticks {
  int32_t ticks;  // the count to set: the one the player's close sets last
  bool new_day;   // the player's close would have taken its day case
};

// From the window's start tick count and the clock read at the start of a new
// second (CH hours, CL minutes, DH seconds in BCD). The player's day case lets
// the BIOS wrap the count, which sets the midnight flag; this close sets the
// clock's count at once and leaves the flag to its caller.
inline fault_close_ticks ticks_after_fault(int32_t start_ticks, bios_registers clock) {
  const int32_t ticks =
      clock_tick_count(static_cast<uint8_t>(clock.cx >> 8), static_cast<uint8_t>(clock.cx & 0xFF),
                       static_cast<uint8_t>(clock.dx >> 8));
  return {ticks, window_passed_midnight(start_ticks, ticks)};
}

// The fault close's waits are timed by counter 2 counting down in mode 2 from
// 0x10000, one wrap each 54.9 ms: the count read last and the wraps seen. A
// read more than a wrap after the one before misses a wrap, which only
// lengthens the bound; the clock reads between take microseconds.
struct counter2_time {
  uint16_t last;
  uint32_t wraps;
};

// Takes the count `now`; true once `limit_wraps` wraps have passed.
inline bool counter2_time_past(counter2_time& t, uint16_t now, uint32_t limit_wraps) {
  if (now > t.last) ++t.wraps;  // counting down: a larger count is a new round
  t.last = now;
  return t.wraps >= limit_wraps;
}

// The midnight flag at 0040:0070 once the one a read took (`held`) is given
// back: later DOSes take it as a count of days, so the two add up, to 0xFF.
inline uint8_t midnight_flag_given_back(uint8_t bios_flag, uint8_t held) {
  const uint32_t days = uint32_t{bios_flag} + held;
  return static_cast<uint8_t>(days > 0xFF ? 0xFF : days);
}
