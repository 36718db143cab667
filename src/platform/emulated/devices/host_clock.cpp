// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's time base. Where the processor's time-stamp counter is
// invariant (it runs at a constant rate in every power state, CPUID
// 8000_0007h EDX bit 8) it is read directly and scaled to nanoseconds with a
// rate measured against CLOCK_MONOTONIC at start; elsewhere CLOCK_MONOTONIC
// itself is read.
#include "platform/emulated/devices/host_clock.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <ctime>

namespace {

// How long the rate of the counter is measured at start: long enough that
// the two clock reads' own jitter (some tens of ns) is a few 10^-5 of it, as
// close as a crystal keeps time, and short enough not to delay the start.
constexpr int64_t calibration_ns = 2'000'000;

struct host_clock {
  bool use_tsc = false;
  uint64_t tsc_zero = 0;
  uint64_t ns_per_tick_q32 = 0;  // nanoseconds per counter tick, times 2^32
  int64_t monotonic_zero = 0;
};

host_clock clock_state;

int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

bool tsc_is_invariant() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) || eax < 0x80000007) return false;
  __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
  return (edx >> 8) & 1;
}

// Attempts at each pairing: the closest two counter reads of them count.
constexpr int pairing_attempts = 32;

// One pairing of the counter with the monotonic clock: the clock read
// between two counter reads, the counter taken at their middle. Of several
// attempts the one whose counter reads lie closest counts: a process
// preempted between them would pair the clock with a counter off by half
// the preemption, and the rate measured at start would be off by as much.
void paired_read(uint64_t& tsc, int64_t& ns) {
  uint64_t closest = UINT64_MAX;
  for (int n = 0; n < pairing_attempts; ++n) {
    const uint64_t before = __rdtsc();
    const int64_t read = monotonic_ns();
    const uint64_t after = __rdtsc();
    if (after - before < closest) {
      closest = after - before;
      tsc = before + (after - before) / 2;
      ns = read;
    }
  }
}

}  // namespace

void host_clock_start() {
  host_clock c;
  c.monotonic_zero = monotonic_ns();
  if (tsc_is_invariant()) {
    uint64_t tsc_a = 0, tsc_b = 0;
    int64_t ns_a = 0, ns_b = 0;
    paired_read(tsc_a, ns_a);
    do {
      paired_read(tsc_b, ns_b);
    } while (ns_b - ns_a < calibration_ns);
    if (tsc_b > tsc_a) {
      c.use_tsc = true;
      c.ns_per_tick_q32 = static_cast<uint64_t>(
          (static_cast<unsigned __int128>(ns_b - ns_a) << 32) / (tsc_b - tsc_a));
      // Time 0 is the end of the measurement, on both clocks.
      c.tsc_zero = tsc_b;
      c.monotonic_zero = ns_b;
    }
  }
  clock_state = c;
}

int64_t host_clock_ns() {
  if (clock_state.use_tsc) {
    // Cores' counters may differ by a few ticks; none reads before time 0.
    const auto ticks = static_cast<int64_t>(__rdtsc() - clock_state.tsc_zero);
    if (ticks <= 0) return 0;
    return static_cast<int64_t>(
        (static_cast<unsigned __int128>(ticks) * clock_state.ns_per_tick_q32) >> 32);
  }
  return monotonic_ns() - clock_state.monotonic_zero;
}
