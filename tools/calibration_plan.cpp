// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' timing plan: the straight line through two timings, and
// the chunked timings of the real machines, stage by stage. It calls only
// what the DOS runtime has too.
#include "calibration_plan.h"

#include "platform/platform.h"
#include "window_close.h"

namespace {

double magnitude(double x) { return x < 0 ? -x : x; }

// The middle of `n` (odd) values.
double median_of(const double* values, int n) {
  double sorted[timed_chunks];
  for (int i = 0; i < n; ++i) {
    int j = i;
    for (; j > 0 && sorted[j - 1] > values[i]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = values[i];
  }
  return sorted[n / 2];
}

// Bytes for a chunk of about chunk_target_ns at `bit_ns` a bit: at least one,
// at most the buffer, and short of the clock's longest span where more than
// one byte fits in it.
int32_t chunk_bytes_for(const calibration* c, double bit_ns) {
  const double byte_ns = 8 * bit_ns;
  if (!(byte_ns > 0)) return c->most_bytes;
  double bytes = chunk_target_ns / byte_ns;
  const double longest = c->longest_chunk_ns / byte_ns;
  if (bytes > longest) bytes = longest;
  if (bytes > c->most_bytes) return c->most_bytes;
  return bytes < 1 ? 1 : static_cast<int32_t>(bytes);
}

// The line's time an iteration of the wait adds to a bit.
double line_slope(const calibration* c) { return (c->line_wait_ns - c->at_zero_ns) / c->line_wait; }

// The line's time of a bit at `wait`.
double line_ns(const calibration* c, int32_t wait) { return c->at_zero_ns + line_slope(c) * wait; }

void finish(calibration* c, calibration_outcome outcome) {
  c->stage = calibration_stage::done;
  c->outcome = outcome;
}

void finish_wait(calibration* c, double bit_ns, bool timed);

// Times `wait` from a probe of one byte on.
void begin_probed(calibration* c, calibration_stage stage, int32_t wait) {
  c->stage = stage;
  c->wait = wait;
  c->bytes = 0;
  c->chunks = 0;
}

// Times `wait` in chunks sized from the line's time of a bit there; a wait at
// which one byte would outlast the clock's longest span takes the line's time.
void begin_from_line(calibration* c, calibration_stage stage, int32_t wait) {
  begin_probed(c, stage, wait);
  const double predicted = line_ns(c, wait);
  if (8 * predicted > c->longest_chunk_ns) return finish_wait(c, predicted, false);
  c->bytes = chunk_bytes_for(c, predicted);
}

// Times the pair of whole waits around `exact`; one already timed, or none
// in range after the first, ends the calibration with the best pair's wait.
void time_pair(calibration* c, double exact) {
  const bool again = c->rounds > 0 && static_cast<int32_t>(exact) == c->wait - 1;
  if (!(exact >= 0 && exact < INT32_MAX) || again) return finish(c, calibration_outcome::found);
  begin_from_line(c, calibration_stage::below, static_cast<int32_t>(exact));
}

// Solves the line through wait 0 and the slope's wait for the target: too
// fast, too slow, a line that does not rise, or the first pair to time.
void solve_line(calibration* c) {
  if (!(c->line_wait_ns > c->at_zero_ns)) return finish(c, calibration_outcome::unsteady);
  const double exact = exact_wait(c->at_zero_ns, c->line_wait, c->line_wait_ns, c->target_ns);
  if (exact < 0) return finish(c, calibration_outcome::too_fast);
  if (exact >= INT32_MAX) return finish(c, calibration_outcome::too_slow);
  if (!(exact >= 0)) return finish(c, calibration_outcome::unsteady);
  time_pair(c, exact);
}

// The pair's upper wait is timed: keeps the nearer of the two if it beats the
// pairs before, and ends where the pair holds the target between its bits.
// Otherwise the wait is solved again from the pair's lower wait along the
// line's slope (a loop's first iteration may cost other than the rest, so
// the line through wait 0 can miss by a wait or so), and that pair is timed.
void judge_pair(calibration* c, double above_ns, bool above_timed) {
  const int32_t below = c->wait - 1;
  const bool up = above_is_nearer(c->below_ns, above_ns, c->target_ns);
  const double nearer_ns = up ? above_ns : c->below_ns;
  if (c->rounds == 0 ||
      magnitude(nearer_ns - c->target_ns) < magnitude(c->best_ns - c->target_ns)) {
    c->best_wait = up ? c->wait : below;
    c->best_ns = nearer_ns;
    c->best_timed = up ? above_timed : c->below_timed;
  }
  ++c->rounds;
  const bool held = c->below_ns <= c->target_ns && c->target_ns <= above_ns;
  if (held || !above_timed || !c->below_timed || c->rounds == most_pair_rounds)
    return finish(c, calibration_outcome::found);
  const double exact = below + (c->target_ns - c->below_ns) / line_slope(c);
  time_pair(c, exact < 0 ? 0 : exact);
}

void finish_wait(calibration* c, double bit_ns, bool timed) {
  switch (c->stage) {
    case calibration_stage::at_zero:
      c->at_zero_ns = bit_ns;
      return begin_probed(c, calibration_stage::at_slope, slope_wait);
    case calibration_stage::at_slope:
      c->line_wait = slope_wait;
      c->line_wait_ns = bit_ns;
      return solve_line(c);
    case calibration_stage::below:
      c->below_ns = bit_ns;
      c->below_timed = timed;
      return begin_from_line(c, calibration_stage::above, c->wait + 1);
    case calibration_stage::above:
      return judge_pair(c, bit_ns, timed);
    case calibration_stage::done:
      return;
  }
}

}  // namespace

uint8_t silent_bits[silent_bytes];

void close_silent_window() { speaker_off(); }

double exact_wait(double at_zero_ns, int32_t wait, double at_wait_ns, double target_ns) {
  const double slope = (at_wait_ns - at_zero_ns) / wait;
  return (target_ns - at_zero_ns) / slope;
}

bool above_is_nearer(double below_ns, double above_ns, double target_ns) {
  return magnitude(above_ns - target_ns) < magnitude(below_ns - target_ns);
}

double pitch_error_percent(double target_ns, double bit_ns) {
  return (target_ns / bit_ns - 1) * 100;
}

void start_calibration(calibration* c, double target_ns, int32_t most_bytes,
                       double longest_chunk_ns) {
  *c = calibration{};
  c->target_ns = target_ns;
  c->most_bytes = most_bytes;
  c->longest_chunk_ns = longest_chunk_ns;
  begin_probed(c, calibration_stage::at_zero, 0);
}

bool next_chunk(const calibration* c, int32_t* wait, int32_t* bytes) {
  if (c->stage == calibration_stage::done) return false;
  *wait = c->wait;
  *bytes = c->bytes > 0 ? c->bytes : 1;
  return true;
}

void record_chunk(calibration* c, double chunk_ns) {
  if (c->stage == calibration_stage::done) return;
  if (c->bytes == 0) {
    c->bytes = chunk_bytes_for(c, chunk_ns / 8);
    return;
  }
  c->chunk_ns[c->chunks++] = chunk_ns;
  if (c->chunks == timed_chunks)
    finish_wait(c, median_of(c->chunk_ns, timed_chunks) / (8.0 * c->bytes), true);
}

double top_bits_per_second(const calibration* c) { return 1e9 / c->at_zero_ns; }

bool pace_changed(const calibration* c) {
  const double step_percent = 100 * line_slope(c) / c->best_ns;
  const auto beyond = [&](double error_percent) {
    const double error = magnitude(error_percent);
    return !(error <= largest_pitch_error_percent || error <= step_percent);
  };
  if (beyond(pitch_error_percent(c->target_ns, c->best_ns))) return true;
  return c->again_ns > 0 && beyond(pitch_error_percent(c->best_ns, c->again_ns));
}

int32_t again_chunk_bytes(const calibration* c) { return chunk_bytes_for(c, c->best_ns); }

void record_again(calibration* c, const double* chunk_ns, int32_t bytes) {
  c->again_ns = median_of(chunk_ns, timed_chunks) / (8.0 * bytes);
}
