// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Real-time throttling lifted and put back through the sysctl file. The
// abort-signal handler restores it too, so the order of the stores matters:
// the kept text is complete before `fd` says there is something to restore,
// and `fd` says so before -1 is written.
#include "platform/linux/rt_throttling.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr char runtime_path[] = "/proc/sys/kernel/sched_rt_runtime_us";
constexpr char unlimited[] = "-1\n";

}  // namespace

void lift_rt_throttling(rt_throttling* throttling) {
  throttling->fd = -1;
  const int fd = open(runtime_path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t got = pread(fd, throttling->old_value, sizeof throttling->old_value - 1, 0);
  if (got <= 0 || strncmp(throttling->old_value, unlimited, 2) == 0) {
    close(fd);
    return;
  }
  throttling->old_length = static_cast<int>(got);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  throttling->fd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const auto length = static_cast<ssize_t>(sizeof unlimited - 1);
  if (pwrite(fd, unlimited, length, 0) != length) {
    throttling->fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    close(fd);
  }
}

void restore_rt_throttling(const rt_throttling* throttling) {
  if (throttling->fd >= 0)
    (void)!pwrite(throttling->fd, throttling->old_value, throttling->old_length, 0);
}

void end_rt_throttling(rt_throttling* throttling) {
  if (throttling->fd < 0) return;
  restore_rt_throttling(throttling);
  const int fd = throttling->fd;
  throttling->fd = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  close(fd);
}
