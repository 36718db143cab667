// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The tick count a BIOS holds at a time of day: the whole timer ticks since
// midnight. The machines that keep their count from a clock of their own (the
// emulated PC at power-on, the real ports from the host's time) take it here.
#pragma once

#include <cstdint>

#include "onebit.h"

// The whole ticks (TICKS_PER_DAY a day) elapsed in a time of day given as
// whole seconds since midnight and the nanoseconds into the current second,
// at most the day's last tick (a leap second counts as the last tick).
inline int32_t ticks_of_day_time(int32_t seconds, int32_t nanoseconds) {
  // A day's ticks and seconds reduced by 80: 19663 ticks every 1080 s. At
  // most 86401 s in nanoseconds times 19663: below 2^61, exact in 64 bits.
  constexpr int64_t ns_per_s = 1'000'000'000;
  const int64_t ns = int64_t{seconds} * ns_per_s + nanoseconds;
  const int64_t ticks = ns * (TICKS_PER_DAY / 80) / (86400 / 80 * ns_per_s);
  return static_cast<int32_t>(ticks < TICKS_PER_DAY - 1 ? ticks : TICKS_PER_DAY - 1);
}
