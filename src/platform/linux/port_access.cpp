// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The causes of a refused port access, the lock on the speaker, and the
// kernel's own speaker driver found in sysfs.
#include "platform/linux/port_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// A kernel built without ioperm (CONFIG_X86_IOPL_IOPERM off) answers ENOSYS to
// every process: neither privilege nor lockdown is the cause.
constexpr char no_ioperm_reason[] =
    "Can't access the speaker ports: this kernel is built without direct port access "
    "(ioperm); boot a kernel that has it (CONFIG_X86_IOPL_IOPERM), or use the emulated PC "
    "(build/onebit) or DOS.";

}  // namespace

const char port_in_use_reason[] =
    "Can't access the speaker ports: another onebit-hw or onebit-hw-calibrate is using them.";

const char* port_refusal_reason(int error, bool rawio_held, const char* lockdown) {
  if (error == ENOSYS) return no_ioperm_reason;
  // The mode in force is the one in brackets.
  if (lockdown != nullptr && strstr(lockdown, "[integrity]") != nullptr)
    return lockdown_integrity_reason;
  if (lockdown != nullptr && strstr(lockdown, "[confidentiality]") != nullptr)
    return lockdown_confidentiality_reason;
  if (!rawio_held) return no_privilege_reason;
  if (lockdown != nullptr && strstr(lockdown, "[none]") != nullptr) return no_privilege_reason;
  return lockdown_reason;
}

const char speaker_lock_path[] = "/run/onebit-hw.lock";

namespace {

// Whether /proc/locks shows a lock on the file `path`, for a process that
// may not open it (a player without root): its line names the file by its
// device ("%02x:%02x", major and minor) and inode.
bool held_by_another(const char* path) {
  struct stat file {};
  if (stat(path, &file) != 0) return false;
  char name[64];
  snprintf(name, sizeof name, " %02x:%02x:%lu ", major(file.st_dev), minor(file.st_dev),
           static_cast<unsigned long>(file.st_ino));
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  bool held = false;
  char line[256];
  while (!held && fgets(line, sizeof line, locks) != nullptr) held = strstr(line, name) != nullptr;
  fclose(locks);
  return held;
}

}  // namespace

// An open file description's lock (F_OFD_SETLK), not a process's: it stays
// with the one descriptor kept, whatever else the process opens and closes,
// and the keeper's copy of the descriptor, closed as it starts, does not
// take it along. The file is the caller's own, a plain file, and only the
// owner may open it: a lock of any kind needs an open descriptor.
speaker_lock take_speaker_lock(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (fd < 0) return held_by_another(path) ? speaker_lock::in_use : speaker_lock::unavailable;
  struct stat file {};
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  speaker_lock result = speaker_lock::unavailable;
  if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == geteuid() &&
      fchmod(fd, 0600) == 0)
    result = fcntl(fd, F_OFD_SETLK, &lock) == 0 ? speaker_lock::taken : speaker_lock::in_use;
  if (result != speaker_lock::taken) close(fd);
  return result;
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
