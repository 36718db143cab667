// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-calibrate: finds the `wait` at which the player plays a WAV file at
// the file's own sample rate on this machine. It times the player's own
// output loop on the emulated PC, with the speaker off, at a few waits and
// solves the straight line of time per bit against wait for the file's rate.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "onebit.h"
#include "platform/platform.h"

namespace {

// One timing lasts about this long: long against the clock's resolution and
// a timer interrupt, short enough that few of them land inside it.
constexpr double timing_ns = 20e6;

// Timings per wait; the shortest counts, as the one least disturbed by
// anything else the host did meanwhile.
constexpr int timings_per_wait = 7;

// The wait of the first slope measurement, and the refinement steps after
// the first estimate.
constexpr int32_t slope_wait = 4000;
constexpr int refinements = 3;

struct measurement {
  std::vector<uint8_t> bits;  // the file's bits, repeated as far as needed
  double ns_per_bit_at_zero = 0;
};

// Nanoseconds per bit of output_pulsor at `wait`.
double ns_per_bit(measurement& m, int32_t wait, double expected_ns_per_bit) {
  const double wanted_bits = timing_ns / std::max(expected_ns_per_bit, 1.0);
  const auto bytes =
      static_cast<int32_t>(std::clamp(wanted_bits / 8, 16.0, static_cast<double>(m.bits.size())));
  double best = INFINITY;
  for (int n = 0; n < timings_per_wait; ++n) {
    const auto start = std::chrono::steady_clock::now();
    output_pulsor(m.bits.data(), bytes, wait);
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(end - start).count());
  }
  return best / (8.0 * bytes);
}

// The file's bits as the player makes them, repeated to fill `size` bytes,
// so that the loop is timed on the data it will play.
bool load_bits(FILE* in, wave_format& format, std::vector<uint8_t>& bits, size_t size) {
  const int32_t length = check_wave_header(in, &format);
  if (length <= 0 || format.channels == 0) return false;
  std::vector<uint8_t> own(static_cast<uint32_t>(length) / format.channels + 1);
  const int32_t played =
      read_and_convert_da(in, &format, own.data(), static_cast<int32_t>(own.size() - 1));
  if (played < 0) return false;
  if (played == 0) own.assign(1, 0x55);  // no frames: any pattern of changes
  own.resize(std::max<int32_t>(played, 1));
  bits.resize(size);
  for (size_t i = 0; i < size; ++i) bits[i] = own[i % own.size()];
  return true;
}

[[noreturn]] void fail(const char* message, const char* file) {
  std::fprintf(stderr, "onebit-calibrate: %s%s\nUsage: onebit-calibrate FILE\n", file, message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("one WAV file is needed", "");
  const char* file = argv[1];
  // The speaker stays off: its render thread would share the processor with
  // the loop, and nobody listens to a calibration.
  setenv("ONEBIT_SPEAKER", "off", 1);
  lock_memory();
  if (!claim_ports()) fail(": the machine's ports cannot be had", file);

  FILE* in = std::fopen(file, "rb");
  if (in == nullptr) fail(": cannot open", file);
  wave_format format{};
  measurement m;
  // Enough bytes for a timing at wait 0 on a fast machine.
  if (!load_bits(in, format, m.bits, 1 << 20)) fail(": not a WAV file that onebit plays", file);
  std::fclose(in);
  if (format.sample_rate == 0) fail(": the file says its sample rate is 0", file);

  // 8 bits a frame for 1-byte samples (1 to 8 bits), 16 for 2-byte samples.
  const int bits_per_frame = format.bits_per_sample >= 1 && format.bits_per_sample <= 8 ? 8 : 16;
  const double bits_per_second = static_cast<double>(format.sample_rate) * bits_per_frame;
  const double target_ns = 1e9 / bits_per_second;

  // Time per bit is overhead + slope x wait: the port accesses, then the
  // count-down loop. Two points give the line; each estimate is then timed
  // and corrected along the slope.
  const int32_t start_ticks = init_resources();
  const double at_zero = ns_per_bit(m, 0, 10);
  double slope = (ns_per_bit(m, slope_wait, at_zero + slope_wait * 0.3) - at_zero) / slope_wait;
  double wait = (target_ns - at_zero) / slope;
  double previous_wait = slope_wait;
  double previous_ns = at_zero + slope * slope_wait;
  for (int n = 0; n < refinements && wait >= 0 && wait < INT32_MAX; ++n) {
    const double measured = ns_per_bit(m, static_cast<int32_t>(std::lround(wait)), target_ns);
    if (std::abs(wait - previous_wait) > 100)
      slope = (measured - previous_ns) / (wait - previous_wait);
    previous_wait = wait;
    previous_ns = measured;
    wait += (target_ns - measured) / slope;
  }
  clean_resources(start_ticks);

  if (wait < 0) {
    std::fprintf(stderr,
                 "onebit-calibrate: %s needs %.0f bits/s; this machine plays at most %.0f "
                 "(wait 0)\n",
                 file, bits_per_second, 1e9 / at_zero);
    return 1;
  }
  if (wait >= INT32_MAX) fail(": its rate is too slow for any wait", file);
  std::printf("wait %ld plays %s at %u frames/s (%.0f bits/s)\n", std::lround(wait), file,
              format.sample_rate, bits_per_second);
  return 0;
}
