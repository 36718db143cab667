// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// AHEAD.COM, for the DOS tests: sets the BIOS tick count 91 ticks (5 s) ahead
// of where it stands, as the count of many PCs runs ahead of the real-time
// clock a day or two after boot (the two are driven by crystals of their
// own). A play that follows must set the count from the clock again without
// taking the clock's lag behind its start count for a new day. A count taken
// past the day's end has wrapped, as the BIOS's tick handler wraps it.
#include "onebit.h"
#include "platform/platform.h"

int main(int, char**) {
  const bios_registers now = read_tick_count();
  const uint32_t ahead = ((uint32_t{now.cx} << 16 | now.dx) + 91) % TICKS_PER_DAY;
  set_tick_count(static_cast<uint16_t>(ahead >> 16), static_cast<uint16_t>(ahead & 0xFFFF));
  return 0;
}
