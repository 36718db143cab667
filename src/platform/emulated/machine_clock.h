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

// The machine's time when the host's clock reads `host_ns`.
int64_t machine_clock_ps(const machine_clock& c, int64_t host_ns);

// The machine spends `ps` on an operation. A time that would run past about
// a hundred days stays there.
void machine_clock_spend(machine_clock& c, int64_t ps);

// The window opens (the clock stops following the host) or closes (it
// follows the host again from where it stands), the host's clock at `host_ns`.
void machine_clock_count(machine_clock& c, int64_t host_ns);
void machine_clock_follow(machine_clock& c, int64_t host_ns);
