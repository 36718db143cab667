// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-hw-calibrate: finds the `wait` at which onebit-hw plays a WAV file at
// the file's own sample rate on the x86 PC it runs on. It takes the speaker's
// ports and gives up its privileges as onebit-hw does, reads and converts the
// file as the player does (and refuses what the player refuses, in its
// words), then, holding its CPU as the player's window does, times the
// player's own output loop over a buffer of zero bits against the host's
// monotonic clock: the gate and counter 2 as in a play, the speaker data bit
// 0 in every write, so the speaker stays silent.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "calibration.h"
#include "onebit.h"
#include "platform/platform.h"

namespace {

constexpr char program[] = "onebit-hw-calibrate";

// What to do where the wait found misses the rate: a processor whose clock
// follows its load, or a virtual machine whose host is busy.
constexpr char pace_advice[] =
    "run it again on an idle machine (in a virtual machine, an idle host), with the CPU's clock "
    "fixed where it can be";

// A chunk never lasts longer; a wait at which one byte would (a file of fewer
// than some 160 bits a second) takes its time from the line, so that a
// calibration takes about a second whatever the file.
constexpr double longest_chunk_ns = 50e6;

int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double chunk_ns(int32_t bytes, int32_t wait) {
  const int64_t start = monotonic_ns();
  output_pulsor(silent_bits, bytes, wait);
  return static_cast<double>(monotonic_ns() - start);
}

// The processor's model name from /proc/cpuinfo ("AMD EPYC", "QEMU Virtual
// CPU version 2.5+"), or "this PC" where it names none.
void read_machine_name(char* name, size_t size) {
  std::snprintf(name, size, "this PC");
  FILE* info = std::fopen("/proc/cpuinfo", "r");
  if (info == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, info) != nullptr) {
    if (std::strncmp(line, "model name", 10) != 0) continue;
    const char* value = std::strchr(line, ':');
    if (value == nullptr) break;
    value += std::strspn(value + 1, " \t") + 1;
    const size_t length = std::strcspn(value, "\n");
    if (length > 0) std::snprintf(name, size, "%.*s", static_cast<int>(length), value);
    break;
  }
  std::fclose(info);
}

}  // namespace

int main(int argc, char** argv) {
  lock_memory();
  if (argc != 2) exit_with_usage(program);
  if (asks_for_help(argv[1])) exit_with_help(program);
  if (asks_for_version(argv[1])) exit_with_version(program);
  const char* file = argv[1];
  // A warning is for a play: the calibration is silent.
  if (const char* why = claim_ports().refusal) exit_with_failure(program, file, why);

  // A file refused for its form is told why; where sox converts it, only
  // wait 0 is timed, for the top rate that sizes the conversion.
  calibration_file read{};
  const char* why = read_calibration_file(file, &read);
  if (why != nullptr && !sox_converts(read.cause))
    return print_refused(stderr, program, file, why, read.cause, 0, 0, false);
  // Only the format is needed: the timing plays zero bits.
  std::free(read.bits);
  char machine[128];
  read_machine_name(machine, sizeof machine);

  calibration c;
  start_calibration(&c, why == nullptr ? 1e9 / file_bits_per_second(read.format) : 1e9 / 64000,
                    silent_bytes, longest_chunk_ns);
  // The hold of a play: one CPU, SCHED_FIFO and the throttling lifted where
  // permitted, the abort signals caught; counter 2 and the gate as a play
  // opens them.
  init_resources();
  int32_t wait = 0;
  int32_t bytes = 0;
  while (next_chunk(&c, &wait, &bytes) && (why == nullptr || c.stage == calibration_stage::at_zero))
    record_chunk(&c, chunk_ns(bytes, wait));
  // The speaker off and counter 2 as a play leaves them, and the hold given
  // back; the kernel kept the time, so there is no clock to set.
  close_silent_window();
  enable_interrupts();
  if (why != nullptr)
    return print_refused(stderr, program, file, why, read.cause, top_bits_per_second(&c),
                         real_machine_margin, false);
  return print_calibration(stdout, stderr, &c, program, file, read.format, machine, false,
                           pace_advice);
}
