// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Locking a Linux process's memory against paging, as both machines under
// the player do at power-on.
#pragma once

// Locks what the process has mapped, and, where locking has no limit
// (RLIMIT_MEMLOCK unlimited, or CAP_IPC_LOCK), whatever it maps later. Under
// a limit the future is left unlocked: locking it would make allocations past
// the limit fail that succeed unlocked. Pages are locked as they are first
// touched (MCL_ONFAULT), so a large block that is never used costs nothing.
// A refused lock is silent: the process runs unlocked.
void lock_process_memory();

// To be called before CAP_IPC_LOCK is given up. Where the lock of future
// mappings rests on that capability alone, the limit is lifted instead
// (RLIMIT_MEMLOCK unlimited, which needs CAP_SYS_RESOURCE), so that the lock
// keeps its reach; failing that, future mappings are no longer locked, as
// under a limit, since past the limit they would fail. What is locked stays.
void keep_memory_lock_without_ipc_lock();
