// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's sound, computed from the line's changes alone: every change
// adds a band-limited step, from a table made once, into an accumulation
// buffer at 48 kHz, whose running sum is the line's level low-passed; then a
// high-pass takes out DC as a speaker's coupling does. A span where the line
// holds costs a copy of its level; a change costs its step's taps. Pure
// functions on state records; no threads, clocks or sinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/emulated/sinks/speaker_sink_format.h"

// The output rate is the sinks' (speaker_rate). Times are kept in units of
// 1/48 ns, in which a 48 kHz period is exactly 1,000,000.
static_assert(speaker_rate == 48000, "the units below are of a 48 kHz period");
constexpr int64_t speaker_units_per_ns = 48;
constexpr int64_t speaker_units_per_sample = 1'000'000;

// The line's level across a span whose changes were lost: the middle, which
// is what silence played through the modulator averages to.
constexpr double speaker_level_lost = 0.5;

// The band-limited step. Its slope is a Kaiser-windowed sinc (cut-off
// 21.6 kHz, beta 7) over 47 periods: flat within 2.4e-4 (0.002 dB) to
// 19 kHz, 0.2 dB down at 20 kHz, and at least 72 dB down from 24 kHz, so
// that what lies above the output's Nyquist rate folds back at least 72 dB
// down, and 80 dB from 28 kHz. Sampled at 48 kHz it touches
// speaker_step_taps samples. The table holds it at speaker_step_phases + 1
// positions of the change between two samples (the last is the first moved
// on by a sample); a change between two of them takes the straight line
// between the two, which is within 1e-4 of the step itself: against the
// exact integration and libsoxr's decimation that this renderer replaced,
// the sound of the player's lines differs by some 74 dB less than itself
// within 20 Hz to 16 kHz.
constexpr int speaker_step_taps = 48;
constexpr int speaker_step_phases = 64;

// A settled step of half the line's swing (0 to speaker_level_lost) in the
// table's integers. Every phase of the step ends at exactly this, so the
// running sum reaches the new level exactly, however many changes came.
constexpr int32_t speaker_step_scale = int32_t{1} << 22;

// A row's room before and after the step's own samples, where it does not
// rise: a change's samples are added eight at a time from a multiple of
// eight in the buffer, so that the stores of one change and the loads of the
// next meet whole.
constexpr int speaker_step_margin = 8;
constexpr int speaker_step_row = speaker_step_taps + 2 * speaker_step_margin;

// The fraction of the way from one phase to the next, in units of
// 1/speaker_step_fraction (some 10^-6 of a period, well below a nanosecond).
constexpr int speaker_step_fraction_bits = 14;
constexpr int32_t speaker_step_fraction = int32_t{1} << speaker_step_fraction_bits;

// rise[p][speaker_step_margin + j]: how much a rising half step at phase p
// rises at its j-th sample; a row's rises add up to speaker_step_scale.
// toward[p][k]: how much the step itself (the sum of the row's rises up to
// k) is higher at phase p + 1 than at p, 0 at both ends of the row. A change
// between two phases takes the step along the straight line between them,
// in integers: its rises are those of phase p plus the differences of
// toward[p] times the fraction, so they too add up to the settled level
// exactly. Every product stays within 32 bits.
struct speaker_steps {
  int32_t rise[speaker_step_phases + 1][speaker_step_row];
  int32_t toward[speaker_step_phases][speaker_step_row];
};

// The table, made at the first call from the formula beside its code.
const speaker_steps& speaker_step_table();

// Samples the accumulation buffer holds beyond one step's reach.
constexpr int64_t speaker_render_span = 2048;

struct speaker_render {
  const speaker_steps* steps = nullptr;
  int64_t at = 0;  // time rendered to, in units since the start
  int level = 0;   // the line's level from `at` on in half swings: 0, 1 or 2
  // acc[i] is the running sum's increase at sample first + i; samples from
  // -speaker_step_row on are summed, those below 0 (before the start) not
  // put out.
  int64_t first = -speaker_step_row;
  int64_t sum = 0;  // the running sum through sample first - 1
  alignas(32) int32_t acc[speaker_render_span + speaker_step_row] = {};
  // Band-limited 48 kHz samples of the line's level (0 to 1), not yet taken
  // by the caller, who clears it after use.
  std::vector<float> out;
  int64_t samples = 0;  // samples put into `out` since the start
};

// Starts a renderer at time 0 with the line low.
void speaker_render_start(speaker_render& r);

// Puts into `out` every sample that no change at `ns` (nanoseconds since the
// start) or later can touch: those more than half the step's reach before
// it. A time before the last one is taken as that.
void speaker_render_until(speaker_render& r, int64_t ns);

// The time (in nanoseconds since the start) up to which the line must be
// known for `samples` samples in all to be put out.
int64_t speaker_render_known_ns(int64_t samples);

// The line takes `level` (0, 1 or speaker_level_lost) at `ns`. A time before
// the last one is taken as that.
void speaker_render_line(speaker_render& r, int64_t ns, double level);

// Ends the line at `ns`: the line holds its level past it, and `samples`
// ends at exactly the number of 48 kHz periods in [0, ns).
void speaker_render_finish(speaker_render& r, int64_t ns);

// A first-order high-pass at about 15 Hz, as the coupling of a speaker to
// its driver: the steady part of the line gives no sound.
struct speaker_highpass {
  double last_in = 0;
  double last_out = 0;
};

// The high-pass's corner frequency in Hz.
constexpr double speaker_highpass_hz = 15;

// Sound per unit of line level after the high-pass. A swing of the line by 1
// gives at most 1 after the filter, and the band limit rings over a step by
// about 9% of it; the bits of loud speech, edges close together, reach about
// 1.3 (measured, varying with the bits' timing); 0.6 leaves room below full
// scale for more than that.
constexpr double speaker_sound_scale = 0.6;

// Filters `n` line-level samples in place; the results are the sound, from
// -1 to 1 at most. The largest is a full swing of the line (0 to 1) just
// after the filter settled at one end; the scale leaves room for it and for
// the ringing of the band limit.
void speaker_highpass_apply(speaker_highpass& hp, float* samples, size_t n);

// The sound as 16-bit PCM.
void speaker_sound_to_pcm(const float* sound, size_t n, int16_t* pcm);
