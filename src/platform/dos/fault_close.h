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
  return {count_after_window(start_ticks, ticks), window_passed_midnight(start_ticks, ticks)};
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

// What INT 15h is to answer while the program holds extended memory from
// `claim_base` (linear, 4 KiB aligned) up: the KiB from 1 MiB to there, as
// AH=88h gives them (at most 0xFFFF) and as E801h splits them (KiB below
// 16 MiB, 64 KiB blocks above).
struct extended_answers {
  uint16_t limit_88, low_kib, high_blocks;
};
inline extended_answers extended_answers_below(uint32_t claim_base) {
  constexpr uint32_t mib = 1024 * 1024;
  const uint32_t free_kib = claim_base > mib ? (claim_base - mib) / 1024 : 0;
  constexpr uint32_t below_16_mib = 15 * 1024;
  return {static_cast<uint16_t>(free_kib > 0xFFFF ? 0xFFFF : free_kib),
          static_cast<uint16_t>(free_kib > below_16_mib ? below_16_mib : free_kib),
          static_cast<uint16_t>(free_kib > below_16_mib ? (free_kib - below_16_mib) / 64 : 0)};
}

// The top of extended memory (linear) from INT 15h's answers: E801h's (AX KiB
// between 1 and 16 MiB, BX 64 KiB blocks above, contiguous only where the
// first is whole), or where E801h failed (`e801` false) AH=88h's KiB.
inline uint32_t extended_top(bool e801, uint16_t low_kib, uint16_t high_blocks, uint16_t kib_88) {
  constexpr uint32_t mib = 1024 * 1024;
  if (!e801) return mib + uint32_t{kib_88} * 1024;
  if (low_kib < 15 * 1024) return mib + uint32_t{low_kib} * 1024;
  return 16 * mib + uint32_t{high_blocks} * 64 * 1024;
}
