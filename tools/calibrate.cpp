// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-calibrate: finds the `wait` at which the player plays a WAV file at
// the file's own sample rate on the emulated PC that ONEBIT_MACHINE chooses.
// It reads and converts the file as the player does (and refuses what the
// player refuses, in the player's words), then times the player's own output
// loop on the machine's clock, with the speaker off: a bit's time is a
// straight line in the wait, exactly, so two timings (at waits 0 and 1000)
// give it, and the two whole waits around the line's are timed for the
// nearer pitch and its error. The same file gives the same wait on every
// run, whatever the host is doing. With --make-play before the file, the
// lines a user reads go to standard error and standard output carries the
// lines `make play` reads (calibration_lines.h).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calibration.h"
#include "onebit.h"
#include "platform/emulated/machine/emulated_pc.h"
#include "platform/platform.h"

namespace {

constexpr char program[] = "onebit-calibrate";

// Bytes of bits timed at each wait: 2^15 bits, so that the machine's
// nanoseconds give a bit's time to a few 10^-5 ns.
constexpr int32_t timed_bytes = 4096;

// The machine's nanoseconds a bit of output_pulsor lasts at `wait`.
double ns_per_bit(const uint8_t* bits, int32_t wait) {
  const int64_t start = emulated_pc_time_ns();
  output_pulsor(bits, timed_bytes, wait);
  return static_cast<double>(emulated_pc_time_ns() - start) / (8.0 * timed_bytes);
}

// The player's message and why it refuses `file`, on standard error; for
// make play, what would play on standard output. The exit status, 1.
int refused(const char* file, const char* why, const refusal_cause& cause, double top,
            bool make_play) {
  print_refused(stderr, program, file, why, cause, top, 0, false);
  if (make_play) print_make_play_conversion(stdout, refusal_conversion(file, cause, top, 0, false));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool make_play = argc == 3 && std::strcmp(argv[1], "--make-play") == 0;
  if (argc != 2 && !make_play) exit_with_usage(program);
  if (!make_play && asks_for_help(argv[1])) exit_with_help(program);
  if (!make_play && asks_for_version(argv[1])) exit_with_version(program);
  const char* file = argv[argc - 1];
  // The speaker stays off: nobody listens to a calibration.
  setenv("ONEBIT_SPEAKER", "off", 1);
  lock_memory();
  if (const char* why = claim_ports().refusal) exit_with_failure(program, file, why);

  // The player's reading, step by step, with its messages. A file refused
  // for its form is told why, and where sox converts it the machine's top
  // rate (wait 0) sizes the conversion.
  calibration_file read{};
  const char* why = read_calibration_file(file, &read);
  if (why != nullptr && !sox_converts(read.cause))
    return refused(file, why, read.cause, 0, make_play);
  const wave_format& format = read.format;
  const int32_t played = why == nullptr ? read.played : 0;
  uint8_t* own = read.bits;

  // The file's bits, repeated (silence's alternating bits where it has
  // none), as the loop plays them.
  static uint8_t bits[timed_bytes];
  for (int32_t i = 0; i < timed_bytes; ++i) bits[i] = played > 0 ? own[i % played] : 0x55;
  std::free(own);

  const char* machine = emulated_pc_machine().name;
  const int32_t start_ticks = init_resources();
  const double at_zero = ns_per_bit(bits, 0);
  if (why != nullptr) {
    clean_resources(start_ticks);
    return refused(file, why, read.cause, 1e9 / at_zero, make_play);
  }
  const double bits_per_second = file_bits_per_second(format);
  const double target_ns = 1e9 / bits_per_second;
  const double exact = exact_wait(at_zero, slope_wait, ns_per_bit(bits, slope_wait), target_ns);
  // Of the two whole waits around the exact one, the nearer in pitch.
  double wait = std::floor(exact);
  double bit_ns = 0;
  if (exact >= 0 && exact < INT32_MAX) {
    const double below = ns_per_bit(bits, static_cast<int32_t>(wait));
    const double above = ns_per_bit(bits, static_cast<int32_t>(wait + 1));
    bit_ns = below;
    if (above_is_nearer(below, above, target_ns)) {
      wait += 1;
      bit_ns = above;
    }
  }
  clean_resources(start_ticks);

  if (exact < 0) {
    print_too_fast(stderr, program, file, bits_per_second, machine, 1e9 / at_zero, 0, false);
    if (make_play)
      print_make_play_conversion(stdout, too_fast_conversion(file, 1e9 / at_zero, 0, false));
    return 1;
  }
  if (exact >= INT32_MAX) exit_with_failure(program, file, too_slow_reason);
  print_wait_line(make_play ? stderr : stdout, wait, file, format.sample_rate, bits_per_second,
                  pitch_error_percent(target_ns, bit_ns), machine);
  if (make_play) print_make_play_wait(stdout, wait);
  return 0;
}
