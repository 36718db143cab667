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
// once the ports are granted, in a session of its own, which keeps root's id
// (where the player was started as root) with no capability, reads nothing
// but the player's requests, and puts the setting back itself when the
// player ends with it lifted, however the player ends (SIGKILL included, or
// a kill of the player's whole process group). It shares the player's port
// grant and switches the speaker off where the player ends with its window
// open. It lifts the setting once a run, and for at most half an hour.
#pragma once

// A keeper of the playback window: the player's end of the socket to it,
// and how long a lift may last (half an hour; a test's own, shorter).
struct rt_throttling {
  int keeper = -1;  // -1: there is none
  int lift_deadline_ms = 30 * 60 * 1000;
};

// Starts the keeper; it may lift the throttling only where this process may
// write the setting now, and switches the speaker off only where `ports`
// says that this process holds the speaker's ports. Leaves `keeper` -1 where
// no child can be had.
void start_rt_throttling_keeper(rt_throttling* throttling, bool ports);

// Tells the keeper that the playback window opens, and waits for it: from
// here on, a player that ends without restore_rt_throttling leaves the
// speaker to the keeper to switch off.
void tell_window_open(const rt_throttling* throttling);

// Asks the keeper to keep the current setting and write -1 (no limit), and
// waits for it. Only once a run, in an open window; the keeper leaves a
// setting of -1 as it is: then it is not this process's to put back.
// Nothing without a keeper.
void lift_rt_throttling(const rt_throttling* throttling);

// Tells the keeper that the window has closed (the speaker is off), and asks
// it to write the kept setting back, if it lifted it, and waits for it: safe
// in a signal handler, and harmless to repeat.
void restore_rt_throttling(const rt_throttling* throttling);
