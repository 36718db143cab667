// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Locking a Linux process's memory against paging.
#include "platform/linux/memory_lock.h"

#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "platform/linux/capabilities.h"

namespace {

bool memlock_unlimited() {
  rlimit limit{};
  return getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

}  // namespace

void lock_process_memory() {
  const bool unlimited = memlock_unlimited() || has_effective_capability(CAP_IPC_LOCK);
  mlockall(MCL_CURRENT | MCL_ONFAULT | (unlimited ? MCL_FUTURE : 0));
}

void keep_memory_lock_without_ipc_lock() {
  if (memlock_unlimited() || !has_effective_capability(CAP_IPC_LOCK)) return;
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_MEMLOCK, &unlimited) == 0) return;
  mlockall(MCL_CURRENT | MCL_ONFAULT);
}
