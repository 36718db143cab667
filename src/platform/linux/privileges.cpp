// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Giving up the privileges of a process of the real ports: root ids, every
// capability but the playback hold's, and any way of regaining one by exec.
#include "platform/linux/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/capabilities.h"
#include "platform/linux/memory_lock.h"

namespace {

// A user or group id as sudo passes it: decimal digits only, within range.
bool parse_id(const char* text, unsigned* id) {
  if (text == nullptr || *text == '\0') return false;
  unsigned long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*c - '0');
    if (value >= nobody) return false;
  }
  *id = static_cast<unsigned>(value);
  return true;
}

}  // namespace

void run_as_of(const char* sudo_uid, const char* sudo_gid, uid_t* uid, gid_t* gid) {
  unsigned user = 0;
  unsigned group = 0;
  if (parse_id(sudo_uid, &user) && parse_id(sudo_gid, &group) && user != 0 && group != 0) {
    *uid = user;
    *gid = group;
  } else {
    *uid = nobody;
    *gid = nobody;
  }
}

bool give_up_privileges(bool* kept_nice) {
  *kept_nice = false;
  capability_sets held{};
  if (!read_capabilities(&held)) return false;
  uint64_t kept = held.permitted & capability_bit(CAP_SYS_NICE);
  keep_memory_lock_without_ipc_lock();

  // Leaving every root id empties the capability sets; the process keeps its
  // permitted set across the change (PR_SET_KEEPCAPS) only to keep
  // CAP_SYS_NICE, and the set is cut down to it right after. Where keeping is
  // refused (the flag locked off), the change leaves nothing to keep.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) run_as_of(getenv("SUDO_UID"), getenv("SUDO_GID"), &uid, &gid);
  const bool keep_across_uid = kept != 0 && uid != 0 && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0;
  // Root's supplementary groups go with root; a user's own stay theirs.
  if (getuid() == 0 && setgroups(0, nullptr) != 0) return false;
  if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return false;
  if (keep_across_uid) prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);  // exec clears it anyway
  capability_sets left{};
  if (!read_capabilities(&left)) return false;
  kept &= left.permitted;

  if (!write_capabilities({kept, kept, 0})) return false;
  // An empty inheritable set leaves no ambient capability; the ambient set is
  // cleared all the same, where the kernel has one (EINVAL: it has none).
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return false;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;

  capability_sets now{};
  if (!read_capabilities(&now) || now.effective != kept || now.permitted != kept ||
      now.inheritable != 0)
    return false;
  *kept_nice = kept != 0;
  return true;
}

void give_up_playback_capability() { write_capabilities({0, 0, 0}); }
