// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's clock: the window's opening and closing.
#include "platform/emulated/devices/machine_clock.h"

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
