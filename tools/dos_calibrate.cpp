// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// ONECAL: finds the `wait` at which ONEBIT.EXE plays a WAV file at the file's
// own sample rate on the PC it runs on, in the words of onebit-calibrate. It
// reads and converts the file as the player does (and refuses what the
// player refuses, in its words), then opens the playback window as a play
// does and times the player's own output loop over a buffer of zero bits,
// with interrupts off: the gate and counter 2 as in a play, the speaker data
// bit 0 in every write, so the speaker stays silent. The clock is counter 2
// itself, set counting down once the window is open; each timed chunk is
// shorter than one wrap of it, and between chunks interrupts are let in, so
// that the BIOS counts every timer tick and the tick count stays right.
#include <cstdio>

#include "calibration.h"
#include "onebit.h"
#include "platform/dos/counter2_clock.h"
#include "platform/platform.h"

namespace {

constexpr char program[] = "ONECAL";

// What to do where the wait found misses the rate: an emulator that runs as
// fast as its host lets it (DOSBox's and DOSBox-X's cycles=auto or max)
// changes its pace from one moment to the next.
constexpr char pace_advice[] =
    "in an emulator, give it fixed cycles (DOSBox: [cpu] cycles=fixed 10000, or config -set cpu "
    "cycles=fixed 10000 at its prompt) and run ONECAL again";

// A chunk never lasts longer: well inside one wrap of counter 2 (54.9 ms),
// for a chunk sized from a line a few per cent off. A wait at which one byte
// would last longer (a file of fewer than some 200 bits a second) takes its
// time from the line.
constexpr double longest_chunk_ns = 40e6;
static_assert(longest_chunk_ns * 1.3 < counter2_wrap_ns);

// The timer tick that came due during a chunk, held by the interrupt
// controller, served between chunks where interrupts were on at the start.
void let_ticks_in(bool interrupts_were_on) {
  if (!interrupts_were_on) return;
  enable_interrupts();
  disable_interrupts();
}

double chunk_ns(int32_t bytes, int32_t wait) {
  const uint16_t start = read_counter2();
  output_pulsor(silent_bits, bytes, wait);
  return counter2_elapsed_ns(start, read_counter2());
}

}  // namespace

int main(int argc, char** argv) {
  // Every line within DOS's 80 columns, a file's name and a sox command
  // included.
  wrap_lines(stdout, 79);
  wrap_lines(stderr, 79);
  if (argc != 2) exit_with_usage(program);
  if (asks_for_help(argv[1])) exit_with_help(program);
  if (asks_for_version(argv[1])) exit_with_version(program);
  const char* file = argv[1];
  // A file refused for its form is told why; where sox converts it, only
  // wait 0 is timed, for the top rate that sizes the conversion.
  calibration_file read{};
  const char* why = read_calibration_file(file, &read);
  if (why != nullptr && !sox_converts(read.cause))
    return print_refused(stderr, program, file, why, read.cause, 0, 0, true);

  calibration c;
  start_calibration(&c, why == nullptr ? 1e9 / file_bits_per_second(read.format) : 1e9 / 64000,
                    silent_bytes, longest_chunk_ns);
  const bool interrupts_were_on = interrupt_flag_set();
  // Interrupts off, counter 2 in mode 0 with a count of 1, the gate open and
  // the speaker data bit 0, as a play opens its window.
  init_resources();
  start_counter2_clock();
  int32_t wait = 0;
  int32_t bytes = 0;
  while (next_chunk(&c, &wait, &bytes) &&
         (why == nullptr || c.stage == calibration_stage::at_zero)) {
    record_chunk(&c, chunk_ns(bytes, wait));
    let_ticks_in(interrupts_were_on);
  }
  // The wait found, timed once more: a pace that rose after the pairs were
  // timed (DOSBox at cycles=auto) is caught on the first run too.
  if (why == nullptr && c.outcome == calibration_outcome::found) {
    const int32_t again_bytes = again_chunk_bytes(&c);
    double again[timed_chunks];
    for (double& ns : again) {
      ns = chunk_ns(again_bytes, c.best_wait);
      let_ticks_in(interrupts_were_on);
    }
    record_again(&c, again, again_bytes);
  }
  // The speaker off and counter 2 as a play leaves them. No tick was lost, so
  // the tick count is not set again; the interrupt flag goes back as found.
  close_silent_window();
  if (interrupts_were_on) enable_interrupts();
  if (why != nullptr)
    return print_refused(stderr, program, file, why, read.cause, top_bits_per_second(&c),
                         real_machine_margin, true);
  return print_calibration(stdout, stderr, &c, program, file, read.format, "this PC", true,
                           pace_advice);
}
