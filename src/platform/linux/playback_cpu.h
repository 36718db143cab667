// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The CPU the playback hold binds the process to: one that takes few
// interrupts, so that fewer of them fall between two bits.
#pragma once

#include <sched.h>

// A kernel CPU list ("0-3,8,10-11", a line end allowed, empty for none) as a
// set; false for text that is not one, or a CPU beyond the set's size.
bool parse_cpu_list(const char* text, cpu_set_t* cpus);

// The CPU to hold: the first isolated CPU the process may run on; else the
// first isolated CPU at all (a process started the usual way is never given
// one); else the CPU it runs on (`current`, -1 if unknown), unless that is
// CPU 0 and it may run on another, in which case the first such other. -1
// when `allowed` is empty and no CPU is isolated.
int choose_playback_cpu(const cpu_set_t* allowed, const cpu_set_t* isolated, int current);

// Whether the rest of the system keeps a CPU while the process holds `held`
// at SCHED_FIFO without throttling: `others` (the CPUs the rest may run on,
// system_cpus) has one besides `held`. Where it has not (a one-CPU host, a
// cgroup of one CPU), lifting the throttling would leave nothing else to
// run, not even what turns Ctrl-C into SIGINT.
bool leaves_another_cpu(const cpu_set_t* others, int held);

// The CPUs the rest of the system may run on: the player's cgroup's
// effective CPUs (`cgroup_text`, its cpuset.cpus.effective, null where
// unreadable) or else the online CPUs (`online_text`, null where
// unreadable), without the `isolated` ones, which the scheduler gives no
// task of its own accord. The player's own mask (`own`) says nothing of
// them: a caller may bind it to one CPU of many. Only where neither list can
// be read is `own` taken, as the one set known.
void system_cpus(const char* cgroup_text, const char* online_text, const cpu_set_t* isolated,
                 const cpu_set_t* own, cpu_set_t* cpus);

// The same, with the lists read from /proc/self/cgroup's cgroup (version 2)
// and /sys/devices/system/cpu/online.
void read_system_cpus(const cpu_set_t* isolated, const cpu_set_t* own, cpu_set_t* cpus);

// The CPUs the kernel keeps out of scheduling (isolcpus=), from
// /sys/devices/system/cpu/isolated; empty where it names none or is missing.
void read_isolated_cpus(cpu_set_t* cpus);
