// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Real-time throttling of the Linux scheduler: of every sched_rt_period_us
// (1 s), real-time tasks may run only sched_rt_runtime_us (0.95 s by
// default), so a SCHED_FIFO loop that never sleeps is stopped for the rest.
// The playback hold lifts it for the window where the process may (the
// setting is root's to write) and puts it back after.
//
// The setting can be written only by a process whose effective user id is
// root at the time of each write, and the player gives root up before it
// reads its input. So a keeper does the writing: a child process started
// while the player is still root, which keeps root's id with no capability,
// reads nothing but the player's requests, and puts the setting back itself
// when the player ends with it lifted, however the player ends (SIGKILL
// included).
#pragma once

// A keeper of the throttling setting: the player's end of the socket to it.
struct rt_throttling {
  int keeper = -1;  // -1: there is none, the setting is not this process's to lift
};

// Starts the keeper where this process may write the setting now; leaves
// `keeper` -1 where it may not or no child can be had.
void start_rt_throttling_keeper(rt_throttling* throttling);

// Asks the keeper to keep the current setting and write -1 (no limit), and
// waits for it. The keeper leaves a setting of -1 as it is: then it is not
// this process's to put back. Nothing without a keeper.
void lift_rt_throttling(const rt_throttling* throttling);

// Asks the keeper to write the kept setting back, if it lifted it, and waits
// for it: safe in a signal handler, and harmless to repeat.
void restore_rt_throttling(const rt_throttling* throttling);
