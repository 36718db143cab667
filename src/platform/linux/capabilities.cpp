// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The capability sets of the calling thread, through the raw capget and
// capset system calls (version 3: two 32-bit words a set).
#include "platform/linux/capabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

bool read_capabilities(capability_sets* sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  *sets = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int word = 0; word < _LINUX_CAPABILITY_U32S_3; ++word) {
    sets->effective |= uint64_t{data[word].effective} << (32 * word);
    sets->permitted |= uint64_t{data[word].permitted} << (32 * word);
    sets->inheritable |= uint64_t{data[word].inheritable} << (32 * word);
  }
  return true;
}

bool write_capabilities(const capability_sets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  for (int word = 0; word < _LINUX_CAPABILITY_U32S_3; ++word) {
    data[word].effective = static_cast<uint32_t>(sets.effective >> (32 * word));
    data[word].permitted = static_cast<uint32_t>(sets.permitted >> (32 * word));
    data[word].inheritable = static_cast<uint32_t>(sets.inheritable >> (32 * word));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

bool has_effective_capability(int capability) {
  capability_sets sets{};
  return read_capabilities(&sets) && (sets.effective & capability_bit(capability)) != 0;
}
