// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Conversion speed: read_and_convert_da over 64 MB of samples from a file in
// the page cache, for every layout it plays, beside the plain conversion (one
// fread per sample, one call of next_1bit_out per bit) and beside fread of the
// same bytes alone. Figures in bytes of input a second
// (decimal prefixes: 1M = 10^6).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_files.h"
#include "onebit.h"
#include "straightforward_convert.h"

namespace {

constexpr uint32_t data_bytes = 64u << 20;

// One file of noise serves every layout: the bytes are only read as samples.
const std::string& sample_file() {
  static const std::string path = [] {
    std::string p = bench_temp_path("onebit-bench-samples.raw");
    std::vector<uint8_t> bytes(data_bytes);
    std::mt19937 rng(1);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    write_file(p, bytes.data(), bytes.size());
    return p;
  }();
  return path;
}

struct layout {
  const char* name;
  uint16_t channels;
  uint16_t bits_per_sample;
};

const layout layouts[] = {
    {"8bit_mono", 1, 8},     {"8bit_stereo", 2, 8}, {"16bit_mono", 1, 16},
    {"16bit_stereo", 2, 16}, {"12bit_mono", 1, 12},
};

enum class method { converter, straightforward, fread_only };

void run(benchmark::State& state, const layout& l, method m) {
  const wave_format format{l.channels, 44100, data_bytes, l.bits_per_sample};
  const int32_t size = static_cast<int32_t>(data_bytes / l.channels);
  std::vector<uint8_t> out(size, 0);  // touched before the clock runs
  std::vector<uint8_t> block(64 * 1024);
  for (auto _ : state) {
    FILE* in = fopen(sample_file().c_str(), "rb");
    if (in == nullptr) {
      state.SkipWithError("cannot open the sample file");
      return;
    }
    int64_t result = 0;
    if (m == method::converter) {
      result = read_and_convert_da(in, &format, out.data(), size);
    } else if (m == method::straightforward) {
      result = straightforward_convert(in, &format, out.data(), size);
    } else {
      for (size_t got; (got = fread(block.data(), 1, block.size(), in)) > 0;) result += got;
    }
    fclose(in);
    if (result != (m == method::fread_only ? int64_t{data_bytes} : int64_t{size})) {
      state.SkipWithError("short conversion");
      return;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["input"] =
      benchmark::Counter(static_cast<double>(data_bytes) * state.iterations(),
                         benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1000);
}

const int registered = [] {
  for (const layout& l : layouts) {
    const std::string name = l.name;
    benchmark::RegisterBenchmark(("convert/" + name + "/read_and_convert_da").c_str(),
                                 [&l](benchmark::State& s) { run(s, l, method::converter); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(("convert/" + name + "/straightforward").c_str(),
                                 [&l](benchmark::State& s) { run(s, l, method::straightforward); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark(("convert/" + name + "/fread_only").c_str(),
                                 [&l](benchmark::State& s) { run(s, l, method::fread_only); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  return 0;
}();

}  // namespace
