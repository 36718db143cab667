// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's clock. Inside the playback window (from the program's
// CLI to its STI) it advances only by what the program does on the machine,
// each operation by its time on the machine model: the machine's time is
// the sum of its processor's and its bus's work, whatever the host's speed.
// Outside the window it follows the host's clock (reading and converting
// take their real time), from where the window left it, and still counts
// the operations made there. Times in picoseconds; never goes backwards.
#pragma once

#include <cstdint>

struct machine_clock {
  bool counting = false;  // inside the playback window
  int64_t ps = 0;         // the machine's time while counting
  int64_t offset_ps = 0;  // the machine's time less the host's, while not counting
};

// The latest time the clock reaches: 2^62 ps is 53 days, and sums of
// operations' times must stay below 2^63.
constexpr int64_t machine_latest_ps = int64_t{1} << 62;

inline int64_t machine_capped_sum(int64_t a, int64_t b) {
  return b > machine_latest_ps - a ? machine_latest_ps : a + b;
}

// The machine's time when the host's clock reads `host_ns`. In line, as
// every operation of the machine asks it.
inline int64_t machine_clock_ps(const machine_clock& c, int64_t host_ns) {
  return c.counting ? c.ps : machine_capped_sum(host_ns * 1000, c.offset_ps);
}

// The machine spends `ps` on an operation. A time that would run past the
// latest stays there.
inline void machine_clock_spend(machine_clock& c, int64_t ps) {
  if (ps <= 0) return;
  if (c.counting)
    c.ps = machine_capped_sum(c.ps, ps);
  else
    c.offset_ps = machine_capped_sum(c.offset_ps, ps);
}

// The window opens (the clock stops following the host) or closes (it
// follows the host again from where it stands), the host's clock at `host_ns`.
void machine_clock_count(machine_clock& c, int64_t host_ns);
void machine_clock_follow(machine_clock& c, int64_t host_ns);
