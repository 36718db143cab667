// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What a process of the real ports gives up once ioperm has granted them:
// the grant stays with the process, and the header reader and converter that
// run next read input from anyone.
#pragma once

#include <sys/types.h>

// The user id of nobody, and the group id of nogroup on Debian: the
// kernel's overflow ids too.
constexpr unsigned nobody = 65534;

// The ids a process whose real user is root becomes: the invoking user's and
// group's, from sudo's SUDO_UID and SUDO_GID (decimal, neither root's), else
// nobody's.
void run_as_of(const char* sudo_uid, const char* sudo_gid, uid_t* uid, gid_t* gid);

// Sets all three user and group ids to the real ones (a setuid program gives
// up root), or, for a real user of root, to those run_as_of gives (with no
// supplementary groups), then empties the capability sets but for
// CAP_SYS_NICE, kept in the effective and permitted sets where it was
// permitted, for the playback hold's SCHED_FIFO; empties the inheritable and ambient sets; and sets
// no_new_privs, so that no exec can give any capability back. `*kept_nice`
// says whether CAP_SYS_NICE was kept. False when any step fails: the run must
// not go on with privileges it was not meant to keep.
bool give_up_privileges(bool* kept_nice);

// Empties the effective and permitted sets: what give_up_privileges kept is
// given up when the playback window closes.
void give_up_playback_capability();
