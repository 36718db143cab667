// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's pace: the futex between the machine and the render thread.
#include "platform/emulated/speaker/speaker_pace.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace {

// The longest the machine sleeps, waiting to be let run, before it looks
// again for itself.
constexpr long machine_wait_ns = 50'000'000;

}  // namespace

void speaker_pace_wait(speaker_pace& p) {
  const timespec most{0, machine_wait_ns};
  p.machine_waiting.store(true);
  // Returns at once if the render thread has moved on since the last
  // speaker_pace_may_run, and when a signal comes.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&p.progress), FUTEX_WAIT_PRIVATE, p.seen_progress,
          &most, nullptr, 0);
  p.machine_waiting.store(false, std::memory_order_relaxed);
}

void speaker_pace_tell(speaker_pace& p) {
  p.progress.fetch_add(1);
  if (p.machine_waiting.load())
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&p.progress), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

void speaker_pace_allow(speaker_pace& p, int64_t allowed_ns) {
  if (allowed_ns <= p.allowed_ns.load(std::memory_order_relaxed)) return;
  p.allowed_ns.store(allowed_ns, std::memory_order_release);
  speaker_pace_tell(p);
}
