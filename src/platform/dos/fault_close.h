// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The clock restore of the DOS machine's close after a processor exception
// in the playback window: the count it sets and whether it tells DOS of a
// new day, the same as the player's close would have. A pure function of the
// window's start count and the clock's read, open to the tests.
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
