// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-vcd's conversion: the trace of a play of 2^20 random bits (two
// lines a bit, as the emulated PC writes them) turned into a Value Change
// Dump, in both forms, in memory.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "platform/emulated/devices/trace.h"
#include "trace_vcd.h"

namespace {

constexpr int64_t played_bits = int64_t{1} << 20;

void add(std::string& text, int64_t ns, trace_op op, uint32_t arg, uint32_t repeat = 1) {
  char line[trace_line_max];
  const trace_record r{ns, arg, op, repeat};
  text.append(line, trace_format(r, line));
}

// The lines of a play at wait 0 (about 16 ns a bit), with the opening and
// closing of the window around the bits.
std::string million_bit_trace() {
  std::string text = "onebit-trace 1\n";
  int64_t ns = 30'000'000;
  add(text, ns, trace_cli, 0);
  add(text, ns += 500, trace_out, 0x43b0);
  add(text, ns += 500, trace_out, 0x4201);
  add(text, ns += 100, trace_out, 0x4200);
  add(text, ns += 100, trace_in, 0x6110);
  add(text, ns, trace_out, 0x6111);
  add(text, ns += 200, trace_ticks_read, 836715);
  std::mt19937 rng(5);
  for (int64_t i = 0; i < played_bits; ++i) {
    const uint32_t bit = rng() & 1;
    add(text, ns += 16, trace_in, 0x6131);
    add(text, ns, trace_out, 0x6131 | bit << 1);
  }
  add(text, ns += 20, trace_in, 0x6131);
  add(text, ns, trace_out, 0x6130);
  add(text, ns += 100, trace_out, 0x43b3);
  add(text, ns += 100, trace_rtc_read, 0x12455700, 22452);
  add(text, ns += 200'000'000, trace_rtc_read, 1, 198);
  add(text, ns += 2'000'000, trace_rtc_read, 0x12455800);
  add(text, ns += 10'000, trace_ticks_set, 836733);
  add(text, ns += 10'000, trace_sti, 0);
  return text;
}

void vcd_conversion(benchmark::State& state, bool single_bit) {
  static const std::string trace = million_bit_trace();
  vcd_options options;
  options.single_bit = single_bit;
  vcd_dump dump;
  trace_fault fault;
  for (auto _ : state) {
    if (!trace_to_vcd(trace, options, dump, fault)) state.SkipWithError(fault.message.c_str());
    benchmark::DoNotOptimize(dump.changes.data());
  }
  state.counters["time/Mbit"] =
      benchmark::Counter(static_cast<double>(played_bits) / 1e6 * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["trace_MB"] = static_cast<double>(trace.size()) / 1e6;
  state.counters["dump_MB"] = static_cast<double>(dump.header.size() + dump.changes.size()) / 1e6;
}

BENCHMARK_CAPTURE(vcd_conversion, vectors, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vcd_conversion, single_bit, true)->Unit(benchmark::kMillisecond);

}  // namespace
