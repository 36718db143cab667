// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-calibrate: finds the `wait` at which the player plays a WAV file at
// the file's own sample rate on the emulated PC that ONEBIT_MACHINE chooses.
// It reads and converts the file as the player does (and refuses what the
// player refuses, in the player's words), then times the player's own output
// loop on the machine's clock, with the speaker off: a bit's time is a
// straight line in the wait, exactly, so two timings give it, and a third
// gives the pitch error of the nearest wait. The same file gives the same
// wait on every run, whatever the host is doing.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "onebit.h"
#include "platform/emulated/emulated_pc.h"
#include "platform/platform.h"

namespace {

// Bytes of bits timed at each wait: 2^15 bits, so that the machine's
// nanoseconds give a bit's time to a few 10^-5 ns.
constexpr int32_t timed_bytes = 4096;

// The wait of the slope's timing.
constexpr int32_t slope_wait = 1000;

[[noreturn]] void usage() {
  std::fputs("onebit-calibrate: one WAV file is needed\nUsage: onebit-calibrate FILE\n", stderr);
  std::exit(1);
}

// One line about FILE, and exit status 1.
[[noreturn]] void fail(const char* file, const char* why) {
  std::fprintf(stderr, "onebit-calibrate: %s: %s\n", file, why);
  std::exit(1);
}

// The machine's nanoseconds a bit of output_pulsor lasts at `wait`.
double ns_per_bit(const uint8_t* bits, int32_t wait) {
  const int64_t start = emulated_pc_time_ns();
  output_pulsor(bits, timed_bytes, wait);
  return static_cast<double>(emulated_pc_time_ns() - start) / (8.0 * timed_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) usage();
  const char* file = argv[1];
  // The speaker stays off: nobody listens to a calibration.
  setenv("ONEBIT_SPEAKER", "off", 1);
  lock_memory();
  if (!claim_ports()) fail(file, "the machine's ports cannot be had");

  // The player's reading, step by step, with its messages.
  FILE* in = std::fopen(file, "rb");
  if (in == nullptr) fail(file, "Can't open file.");
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  if (length <= 0)
    fail(file, "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).");
  if (format.channels == 0)
    fail(file, "Something wrong happened while Input (no channels in the file?).");
  const uint32_t buffer_size = static_cast<uint32_t>(length) / format.channels;
  auto* own = static_cast<uint8_t*>(std::malloc(buffer_size > 0 ? buffer_size : 1));
  if (own == nullptr) fail(file, "No enough memory.");
  const int32_t played = read_and_convert_da(in, &format, own, static_cast<int32_t>(buffer_size));
  if (played < 0) fail(file, "Something wrong happened while Input (too large file to play?).");
  std::fclose(in);
  if (format.sample_rate == 0) fail(file, "the file says its sample rate is 0");

  // The file's bits, repeated (silence's alternating bits where it has
  // none), as the loop plays them.
  static uint8_t bits[timed_bytes];
  for (int32_t i = 0; i < timed_bytes; ++i) bits[i] = played > 0 ? own[i % played] : 0x55;
  std::free(own);

  // 8 bits a frame for 1-byte samples (1 to 8 bits), 16 for 2-byte samples.
  const int bits_per_frame = format.bits_per_sample >= 1 && format.bits_per_sample <= 8 ? 8 : 16;
  const double bits_per_second = static_cast<double>(format.sample_rate) * bits_per_frame;
  const double target_ns = 1e9 / bits_per_second;
  const char* machine = emulated_pc_machine().name;

  const int32_t start_ticks = init_resources();
  const double at_zero = ns_per_bit(bits, 0);
  const double slope = (ns_per_bit(bits, slope_wait) - at_zero) / slope_wait;
  const double exact = (target_ns - at_zero) / slope;
  // Of the two whole waits around the exact one, the nearer in pitch.
  double wait = std::floor(exact);
  double bit_ns = 0;
  if (exact >= 0 && exact < INT32_MAX) {
    const double below = ns_per_bit(bits, static_cast<int32_t>(wait));
    const double above = ns_per_bit(bits, static_cast<int32_t>(wait + 1));
    bit_ns = below;
    if (std::abs(above - target_ns) < std::abs(below - target_ns)) {
      wait += 1;
      bit_ns = above;
    }
  }
  clean_resources(start_ticks);

  if (exact < 0) {
    std::fprintf(stderr,
                 "onebit-calibrate: %s needs %.0f bits/s; this machine (%s) plays at most %.0f "
                 "(wait 0)\n",
                 file, bits_per_second, machine, 1e9 / at_zero);
    return 1;
  }
  if (exact >= INT32_MAX) fail(file, "its rate is too slow for any wait");
  std::printf("wait %.0f plays %s at %u frames/s (%.0f bits/s), pitch error %+.4f%% on %s\n", wait,
              file, format.sample_rate, bits_per_second, (target_ns / bit_ns - 1) * 100, machine);
  return 0;
}
