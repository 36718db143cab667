// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The output loop: output_pulsor at wait 0 on the emulated PC, in ns per
// played bit, for noise and for 0x55 throughout (every bit changes the
// speaker line), beside a copy of the same loop whose port operations do
// nothing: the cost of the loop itself.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "onebit.h"
#include "platform/platform.h"

namespace {

constexpr int32_t played_bytes = 1 << 20;  // 8 Mi bits a pass

// The emulated PC, switched on once, with its window open for every pass:
// what output_pulsor meets in a run.
void open_window_once() {
  static const bool opened = [] {
    setenv("ONEBIT_SPEAKER", "off", 0);  // no sound card needed; an explicit choice stands
    lock_memory();
    init_resources();
    return true;
  }();
  (void)opened;
}

std::vector<uint8_t> bitstream(bool alternating) {
  std::vector<uint8_t> bytes(played_bytes, 0x55);
  if (!alternating) {
    std::mt19937 rng(3);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  return bytes;
}

void set_counters(benchmark::State& state) {
  state.counters["time/bit"] =
      benchmark::Counter(8.0 * played_bytes * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void output_loop_emulated_pc(benchmark::State& state, bool alternating) {
  open_window_once();
  const std::vector<uint8_t> bytes = bitstream(alternating);
  for (auto _ : state) output_pulsor(bytes.data(), played_bytes, 0);
  set_counters(state);
}

// Port operations that do nothing, though the compiler must still produce
// every value read and written.
inline uint8_t idle_port_in(uint16_t port) {
  uint8_t value = 0;
  asm volatile("" : "+r"(value) : "r"(port));
  return value;
}

inline void idle_port_out(uint16_t port, uint8_t value) {
  asm volatile("" : : "r"(port), "r"(value));
}

// output_pulsor's loop, line for line, on the idle ports.
void idle_output_pulsor(const uint8_t* bitstream, int32_t count, int32_t wait) {
  constexpr uint16_t system_port = 0x61;
  int32_t byte = 0;
  int32_t bit = 0;
  while (byte < count) {
    const uint8_t value = idle_port_in(system_port);
    const int level = (bitstream[byte] >> bit) & 1;
    idle_port_out(system_port, static_cast<uint8_t>((value & ~3) | (level << 1) | 1));
    if (++bit == 8) {
      ++byte;
      bit = 0;
    }
    for (int32_t n = wait; n > 0; --n) asm volatile("" : "+r"(n));
  }
}

void output_loop_idle_ports(benchmark::State& state, bool alternating) {
  const std::vector<uint8_t> bytes = bitstream(alternating);
  for (auto _ : state) idle_output_pulsor(bytes.data(), played_bytes, 0);
  set_counters(state);
}

BENCHMARK_CAPTURE(output_loop_emulated_pc, noise, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(output_loop_emulated_pc, alternating_0x55, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(output_loop_idle_ports, noise, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(output_loop_idle_ports, alternating_0x55, true)->Unit(benchmark::kMillisecond);

}  // namespace
