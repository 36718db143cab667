// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's pace: the futex between the machine and the render thread.
#include "platform/emulated/speaker/speaker_pace.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace {

// The longest the machine sleeps, waiting to be let run, before it looks
// again for itself.
constexpr int64_t machine_wait_ns = 50'000'000;

// Sleeps while `word` still holds `seen`, `most_ns` at most; returns at once
// when it has changed already, and when a signal comes.
void futex_wait(std::atomic<uint32_t>& word, uint32_t seen, int64_t most_ns) {
  const timespec most{static_cast<time_t>(most_ns / 1'000'000'000),
                      static_cast<long>(most_ns % 1'000'000'000)};
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &most, nullptr,
          0);
}

void futex_wake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

}  // namespace

void speaker_pace_wait(speaker_pace& p) {
  // The machine has told how far it has come (speaker_pace_may_run): a
  // render thread waiting for it goes on from there.
  p.stops.fetch_add(1);
  if (p.render_waiting.load()) futex_wake(p.stops);
  p.machine_waiting.store(true);
  // Returns at once if the render thread has moved on since the last
  // speaker_pace_may_run.
  futex_wait(p.progress, p.seen_progress, machine_wait_ns);
  p.machine_waiting.store(false, std::memory_order_relaxed);
}

void speaker_pace_tell(speaker_pace& p) {
  p.progress.fetch_add(1);
  if (p.machine_waiting.load()) futex_wake(p.progress);
}

uint32_t speaker_pace_watch(speaker_pace& p) {
  p.render_waiting.store(true);
  return p.stops.load();
}

void speaker_pace_wait_for_machine(speaker_pace& p, uint32_t watched, bool still, int64_t most_ns) {
  if (still) futex_wait(p.stops, watched, most_ns);
  p.render_waiting.store(false, std::memory_order_relaxed);
}

void speaker_pace_allow(speaker_pace& p, int64_t allowed_ns) {
  if (allowed_ns <= p.allowed_ns.load(std::memory_order_relaxed)) return;
  p.allowed_ns.store(allowed_ns, std::memory_order_release);
  speaker_pace_tell(p);
}
