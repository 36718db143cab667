// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The BIOS time services of the Linux PC. The kernel keeps the system clock
// running through the playback, so there is no tick count to repair: reading
// the count gives the ticks of the host's local time of day, setting it is
// only recorded, and the real-time clock is the host's local time in BCD.
#include "platform/linux/bios_time.h"

namespace {

// The last count the player set. The host clock goes on regardless; this is
// kept only so that the machine's state shows what the program asked for.
int32_t last_set_ticks = -1;

// The host's local time now, and the nanoseconds into its second.
std::tm local_now(int32_t* nanoseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  if (nanoseconds != nullptr) *nanoseconds = static_cast<int32_t>(now.tv_nsec);
  return local;
}

uint8_t to_bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

}  // namespace

bios_registers rtc_registers_of_time(const std::tm& local) {
  bios_registers r{};
  r.cx = static_cast<uint16_t>(to_bcd(local.tm_hour) << 8 | to_bcd(local.tm_min));
  r.dx = static_cast<uint16_t>(to_bcd(local.tm_sec) << 8 | (local.tm_isdst > 0 ? 1 : 0));
  r.carry = false;
  return r;
}

bios_registers read_tick_count() {
  int32_t nanoseconds = 0;
  const std::tm local = local_now(&nanoseconds);
  const int32_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const auto ticks = static_cast<uint32_t>(ticks_of_day_time(seconds, nanoseconds));
  bios_registers r{};
  r.cx = static_cast<uint16_t>(ticks >> 16);
  r.dx = static_cast<uint16_t>(ticks & 0xFFFF);
  return r;
}

void set_tick_count(uint16_t cx, uint16_t dx) {
  last_set_ticks = static_cast<int32_t>(uint32_t{cx} << 16 | dx);
}

// The playback's close waits for the next second with up to 20,000,000 of
// these reads. A local time conversion of the system clock per read costs
// some 80 ns (UTC) to 100 ns (a zone with rules) on a current x86, so that
// bound spans well over a second, and a missed second would only change a
// count that this machine does not use anyway.
bios_registers read_rtc_time() { return rtc_registers_of_time(local_now(nullptr)); }
