// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's sound, computed from the line's changes alone: the 0/1 line
// is integrated exactly into a 3.072 MHz buffer and decimated to 48 kHz with
// libsoxr, then a high-pass takes out DC as a speaker's coupling does. Pure
// functions on state records; no threads, clocks or sinks.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The output rate, and the oversampling of the integrating buffer: 64 x 48 kHz
// = 3.072 MHz, so a bin lasts 325.52 ns, a small part of any bit the program
// plays. Times are kept in units of 1/48 ns, in which a bin is exactly 15625.
constexpr int speaker_rate = 48000;
constexpr int speaker_oversampling = 64;
constexpr int64_t speaker_units_per_ns = 48;
constexpr int64_t speaker_units_per_bin = 15625;

// The line's level across a span whose changes were lost: the middle, which
// is what silence played through the modulator averages to.
constexpr double speaker_level_lost = 0.5;

struct speaker_render {
  soxr_t resampler = nullptr;
  double level = 0;         // the line's level from `at` on: 0, 1 or speaker_level_lost
  int64_t at = 0;           // time integrated up to, in units since the start
  int64_t bin = 0;          // index of the bin being filled
  double bin_sum = 0;       // level x units integrated into that bin so far
  std::vector<float> bins;  // finished bins not yet decimated
  // Band-limited 48 kHz samples of the line's level (0 to 1), not yet taken
  // by the caller, who clears it after use.
  std::vector<float> out;
  int64_t samples = 0;  // samples put into `out` since the start
};

// Starts a renderer at time 0 with the line low. False when libsoxr cannot
// make its resampler.
bool render_start(speaker_render& r);

// Integrates the line up to `ns` (nanoseconds since the start) and decimates
// what is complete into `out`. A time before the last one is taken as that.
void render_until(speaker_render& r, int64_t ns);

// The line takes `level` at `ns`: render_until(ns), then the new level.
void render_line(speaker_render& r, int64_t ns, double level);

// Ends the line at `ns`: integrates to it, flushes the resampler and leaves
// `samples` at exactly the number of 48 kHz periods in [0, ns).
void render_finish(speaker_render& r, int64_t ns);

// Frees the resampler.
void render_stop(speaker_render& r);

// A first-order high-pass at about 15 Hz, as the coupling of a speaker to
// its driver: the steady part of the line gives no sound.
struct speaker_highpass {
  double last_in = 0;
  double last_out = 0;
};

// The high-pass's corner frequency in Hz.
constexpr double speaker_highpass_hz = 15;

// Filters `n` line-level samples in place; the results are the sound, from
// -1 to 1 at most. The largest is a full swing of the line (0 to 1) just
// after the filter settled at one end; the scale leaves room for it and for
// the ringing of the band limit.
void highpass_apply(speaker_highpass& hp, float* samples, size_t n);

// The sound as 16-bit PCM.
void sound_to_pcm(const float* sound, size_t n, int16_t* pcm);
