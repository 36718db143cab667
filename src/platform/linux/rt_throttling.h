// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Real-time throttling of the Linux scheduler: of every sched_rt_period_us
// (1 s), real-time tasks may run only sched_rt_runtime_us (0.95 s by
// default), so a SCHED_FIFO loop that never sleeps is stopped for the rest.
// The playback hold lifts it for the window where the process may (the
// setting is root's to write) and puts it back after.
#pragma once

// A lifted throttling: the setting, open while lifted, and the text it held.
struct rt_throttling {
  int fd = -1;  // /proc/sys/kernel/sched_rt_runtime_us; -1 when nothing was lifted
  char old_value[24];
  int old_length;
};

// Keeps the current setting and writes -1 (no limit). Leaves `fd` -1 where
// the setting cannot be read or written, or is -1 already: then it is not
// this process's to put back.
void lift_rt_throttling(rt_throttling* throttling);

// Writes the kept setting back if it was lifted, and nothing else: safe in a
// signal handler, and harmless to repeat.
void restore_rt_throttling(const rt_throttling* throttling);

// Restores the setting and closes it; nothing is lifted afterwards.
void end_rt_throttling(rt_throttling* throttling);
