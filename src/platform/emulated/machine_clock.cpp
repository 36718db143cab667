// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's clock: counted inside the playback window, the host's
// outside it.
#include "platform/emulated/machine_clock.h"

namespace {

// The latest time the clock reaches: 2^63 ps is 106 days, and sums of
// operations' times must stay below it.
constexpr int64_t latest_ps = int64_t{1} << 62;

int64_t capped_sum(int64_t a, int64_t b) { return b > latest_ps - a ? latest_ps : a + b; }

}  // namespace

int64_t machine_clock_ps(const machine_clock& c, int64_t host_ns) {
  return c.counting ? c.ps : capped_sum(host_ns * 1000, c.offset_ps);
}

void machine_clock_spend(machine_clock& c, int64_t ps) {
  if (ps <= 0) return;
  if (c.counting)
    c.ps = capped_sum(c.ps, ps);
  else
    c.offset_ps = capped_sum(c.offset_ps, ps);
}

void machine_clock_count(machine_clock& c, int64_t host_ns) {
  if (c.counting) return;
  c.ps = machine_clock_ps(c, host_ns);
  c.counting = true;
}

void machine_clock_follow(machine_clock& c, int64_t host_ns) {
  if (!c.counting) return;
  c.offset_ps = c.ps - host_ns * 1000;
  c.counting = false;
}
