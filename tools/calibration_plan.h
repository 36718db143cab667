// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The timing plan of the wait finders: the wait solved from the time a bit
// takes at two waits, and the state machine by which the real machines time
// the player's output loop in short chunks. Each finder times the loop its
// own way and hands the times to the plan; the only operation on a machine
// here is the silent window's close.
#pragma once

#include <cstdint>

// The wait of the slope's timing.
constexpr int32_t slope_wait = 1000;

// The bits the real machines' finders time the output loop over: 2^17 bits
// of 0, more than 20 ms of them on any PC's ports. Every write of them leaves
// the speaker data bit 0, so the speaker stays silent while the bus sees a
// play's writes.
constexpr int32_t silent_bytes = 16384;
// In zeroed memory (not in the program's image), and never written.
extern uint8_t silent_bits[silent_bytes];

// Closes a timing window that init_resources opened as a play's close does,
// but for the tick count, which such a finder leaves alone: the gate and the
// speaker data off, counter 2 as a play leaves it. The interrupt flag stays
// as it is.
void close_silent_window();

// The wait, not rounded, at which a bit lasts `target_ns` on the straight line
// through (0, `at_zero_ns`) and (`wait`, `at_wait_ns`). Negative when the
// target is faster than wait 0; not finite or negative when the line does not
// rise.
double exact_wait(double at_zero_ns, int32_t wait, double at_wait_ns, double target_ns);

// Whether a bit of `above_ns` is nearer the target than one of `below_ns`
// (a tie keeps the lower wait).
bool above_is_nearer(double below_ns, double above_ns, double target_ns);

// By how many per cent a bit of `bit_ns` plays sharp of the file's rate
// (negative: flat).
double pitch_error_percent(double target_ns, double bit_ns);

// How the real machines time a wait: the player's output loop over a buffer
// of zero bits, in chunks of about chunk_target_ns, each timed alone (with
// interrupts off on DOS, in the playback hold on Linux); the median chunk
// gives the bit's time, so that a chunk that something outside the loop
// lengthened (an SMI, a throttled CPU, the host of a virtual machine) does
// not count. A chunk's length is sized from a probe
// of one byte at the wait, or from the line once it is known.
constexpr int timed_chunks = 9;
constexpr double chunk_target_ns = 20e6;
// Pairs of waits timed around the exact wait at most: where a pair does not
// hold the target between its two bits, the wait is solved again from the
// pair along the line's slope and that pair is timed. The nearest of all is
// kept.
constexpr int most_pair_rounds = 3;

enum class calibration_stage { at_zero, at_slope, below, above, done };
enum class calibration_outcome { found, too_fast, too_slow, unsteady };

struct calibration {
  double target_ns;         // a bit at the file's own rate
  int32_t most_bytes;       // the zero buffer's length
  double longest_chunk_ns;  // the longest span the machine's clock can time
  calibration_stage stage;
  int32_t wait;   // the wait being timed
  int32_t bytes;  // a chunk's bytes at it; 0 while the probe is due
  int chunks;     // chunks timed at it
  double chunk_ns[timed_chunks];
  double at_zero_ns;  // a bit at wait 0
  double line_wait_ns;
  int32_t line_wait;  // the line runs through (0, at_zero_ns) and (line_wait, line_wait_ns)
  int rounds;         // pairs timed
  double below_ns;    // the lower wait of the pair being timed
  bool below_timed;   // false: its time is the line's, a byte at it being too long to time
  calibration_outcome outcome;
  int32_t best_wait;  // the nearer of the pairs' waits so far
  double best_ns;
  bool best_timed;
  double again_ns;  // the found wait timed once more (record_again); 0 where it was not
};

// Sets `c` up for a file whose bit lasts `target_ns`; the first chunk is
// due. A chunk never exceeds `most_bytes`, nor, where the line says so
// beforehand, `longest_chunk_ns`.
void start_calibration(calibration* c, double target_ns, int32_t most_bytes,
                       double longest_chunk_ns);

// The wait and byte count of the next chunk to time; false once the
// calibration is done (its outcome and best wait are then set).
bool next_chunk(const calibration* c, int32_t* wait, int32_t* bytes);

// The nanoseconds that chunk took.
void record_chunk(calibration* c, double chunk_ns);

// The top rate, in bits a second: wait 0.
double top_bits_per_second(const calibration* c);

// The pitch error beyond which a wait found on a real machine is not to be
// trusted, in per cent, where one wait's step there is finer: the machine's
// pace changed while it was timed.
constexpr double largest_pitch_error_percent = 3;

// Whether the wait a calibration found misses the target by more than
// largest_pitch_error_percent and by more than one wait's step. The nearest
// wait is within half a step of the rate; a miss of more than a whole one,
// and of more than a few per cent, is the pace's.
// Where the wait found was timed once more (again_ns), also whether the two
// timings differ by more than that: an emulator that raises its pace while a
// program runs (DOSBox at cycles=auto) can time the pairs at one pace and
// play at another.
bool pace_changed(const calibration* c);

// The found wait timed once more, once the calibration has found it, as the
// plan times a wait: timed_chunks chunks of again_chunk_bytes bytes at
// best_wait, whose times record_again takes (the bit's time, their median,
// kept in again_ns).
int32_t again_chunk_bytes(const calibration* c);
void record_again(calibration* c, const double* chunk_ns, int32_t bytes);
