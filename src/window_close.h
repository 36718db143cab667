// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The steps of the playback window's close that other closes share with the
// player's: the speaker off, the clock tick count of a real-time clock time,
// whether the window passed midnight, and the count to set where the BIOS
// count had already passed it when the window opened. The player's close
// uses all four;
// the DOS machine's close after a processor exception, the real ports' close
// on a signal and the wait finders' silent windows use them too, so that
// each of these closes leaves the machine as the player's would.
#pragma once

#include <cstdint>
#include <limits>

#include "onebit.h"
#include "platform/pc_ports.h"
#include "platform/platform.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "the clock tick count is computed in x87 extended precision");

// Switches the speaker off and leaves counter 2 in mode 1: port 0x61 with
// bits 0 (gate) and 1 (speaker data) cleared, bits 2-7 as read, then 0xB3 to
// the timer's control register, and no count after it. Two port accesses
// and nothing else, so that a signal handler may call it.
inline void speaker_off() {
  const uint8_t value = port_in(pc_port_system);
  port_out(pc_port_system, static_cast<uint8_t>(value & ~3));  // gate and speaker off
  port_out(pc_port_timer_control, 0xB3);  // counter 2, low then high byte, mode 1, BCD; no count
}

// A BCD byte's value: 10 x its high nibble + its low nibble, without a test
// of the nibbles (0x59 gives 59, 0x0F gives 15).
inline int32_t from_bcd(uint8_t byte) { return byte - 6 * (byte >> 4); }

// The BIOS tick count of a real-time clock time given as its BCD bytes: the
// day's fraction summed in extended precision, each operation rounded to
// nearest, times the ticks of a day, truncated. At twelve times of the day
// (03:54:00, 23:42:00, ...) the sum lies just below a whole number of ticks
// and this gives one less than the exact whole ticks of the time. The
// coprocessor must be in its initialised state (FNINIT: extended precision,
// rounding to nearest).
inline int32_t clock_tick_count(uint8_t hours_bcd, uint8_t minutes_bcd, uint8_t seconds_bcd) {
  const long double hours = from_bcd(hours_bcd);
  const long double minutes = from_bcd(minutes_bcd);
  const long double seconds = from_bcd(seconds_bcd);
  long double day = hours / 24.0L;
  day = day + minutes / 1440.0L;
  day = day + seconds / 86400.0L;
  return static_cast<int32_t>(day * static_cast<long double>(TICKS_PER_DAY));  // toward zero
}

// Whether the window passed midnight: the clock's count is earlier in the day
// than the start tick count by more than half a day. A start count ahead of
// the clock by less is the BIOS count run ahead of the real-time clock (two
// crystals: on many PCs the count set at boot gains seconds a day), not a
// new day, and the count is simply set from the clock. A play longer than
// half a day that passes midnight is taken for one that did not.
inline bool window_passed_midnight(int32_t start_ticks, int32_t clock_ticks) {
  return int64_t{start_ticks} - clock_ticks > TICKS_PER_DAY / 2;
}

// The count a close sets last, from the clock's count: the clock's own,
// except where the clock is later in the day than the start tick count by
// more than half a day. Then the BIOS count, running ahead of the clock, had
// already wrapped past midnight when the window opened, while the clock
// still shows the day before (a start count of 36, 00:00:02 by the BIOS,
// and the clock at 23:59:59): the date has moved on once already, and the
// clock's count, set, would wrap again and move it on a second time. The
// count is set to the new day's first tick instead, the nearest to the
// clock that stays in that day; the clock catches up within the BIOS's lead.
inline int32_t count_after_window(int32_t start_ticks, int32_t clock_ticks) {
  return int64_t{clock_ticks} - start_ticks > TICKS_PER_DAY / 2 ? 0 : clock_ticks;
}
