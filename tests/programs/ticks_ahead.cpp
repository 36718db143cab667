// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player on an emulated PC whose BIOS tick count runs ahead of its
// real-time clock, as the two crystals of many PCs drift apart by seconds a
// day: `onebit-ticks-ahead SECONDS WAIT [FILE]` powers the machine on, sets
// its tick count SECONDS ahead of the count it took from the clock (INT 1Ah
// AH=01h, as any program may), and then runs the player with WAIT [FILE]. A
// count taken past the day's end has wrapped, as the BIOS's tick handler
// would have wrapped it at midnight.
#include <cstdlib>

#include "onebit.h"
#include "platform/platform.h"

int onebit_driver_main(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int32_t seconds = atoi(argv[1]);
  lock_memory();  // power-on; the player's own call then finds the machine on
  const bios_registers now = read_tick_count();
  const int64_t ahead = (int64_t{now.cx} << 16 | now.dx) + int64_t{seconds} * TICKS_PER_DAY / 86400;
  const auto ticks = static_cast<uint32_t>(ahead % TICKS_PER_DAY);
  set_tick_count(static_cast<uint16_t>(ticks >> 16), static_cast<uint16_t>(ticks & 0xFFFF));
  argv[1] = argv[0];
  return onebit_driver_main(argc - 1, argv + 1);
}
