// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The causes of a refused port access, the lock on the speaker, and the
// kernel's own speaker driver found in sysfs.
#include "platform/linux/port_access.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

constexpr char no_privilege_reason[] =
    "Can't access the speaker ports (needs root or CAP_SYS_RAWIO).";

// The kernel's lockdown (kernel_lockdown(7)) refuses ioperm to every process,
// root with every capability included. The mode is named where the lockdown
// file shows it.
#define LOCKDOWN_REASON(mode)                                                               \
  "Can't access the speaker ports: the kernel's lockdown" mode                              \
  " forbids direct port access even to root; boot without lockdown (Secure Boot off, or a " \
  "kernel without it), or use the emulated PC (build/onebit) or DOS."
constexpr char lockdown_reason[] = LOCKDOWN_REASON("");
constexpr char lockdown_integrity_reason[] = LOCKDOWN_REASON(" (integrity)");
constexpr char lockdown_confidentiality_reason[] = LOCKDOWN_REASON(" (confidentiality)");
#undef LOCKDOWN_REASON

}  // namespace

const char port_in_use_reason[] =
    "Can't access the speaker ports: another onebit-hw or onebit-hw-calibrate is using them.";

const char* port_refusal_reason(bool rawio_held, const char* lockdown) {
  // The mode in force is the one in brackets.
  if (lockdown != nullptr && strstr(lockdown, "[integrity]") != nullptr)
    return lockdown_integrity_reason;
  if (lockdown != nullptr && strstr(lockdown, "[confidentiality]") != nullptr)
    return lockdown_confidentiality_reason;
  if (!rawio_held) return no_privilege_reason;
  if (lockdown != nullptr && strstr(lockdown, "[none]") != nullptr) return no_privilege_reason;
  return lockdown_reason;
}

const char speaker_lock_name[] = "onebit-hw-speaker";

// The abstract name is the address's path with a leading NUL in place of a
// file name, not ended by another.
bool take_speaker_lock(const char* name) {
  const size_t length = strlen(name);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (length + 1 > sizeof address.sun_path) return false;
  memcpy(address.sun_path + 1, name, length);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return true;
  close(fd);
  return false;
}

const char* kernel_speaker_driver(const char* sysfs) {
  const std::string driver = std::string(sysfs) + "/bus/platform/drivers/pcspkr";
  if (access(driver.c_str(), F_OK) != 0) return nullptr;
  char target[256];
  const ssize_t got = readlink((driver + "/module").c_str(), target, sizeof target - 1);
  if (got > 0) {
    target[got] = '\0';
    const char* name = strrchr(target, '/');
    if (strcmp(name != nullptr ? name + 1 : target, "snd_pcsp") == 0) return "snd_pcsp";
  }
  return "pcspkr";
}
