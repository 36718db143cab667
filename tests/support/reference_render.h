// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The reference for the speaker's renderer, kept for the tests alone: the
// 0/1 line integrated exactly into a 3.072 MHz buffer and decimated to
// 48 kHz by libsoxr's high-quality resampler, which the player used before
// its band-limited steps. Its output has the renderer's length, timing and
// level; the two differ by the band limits' own small differences.
#pragma once

#include <soxr.h>

#include <cstdint>
#include <vector>

// The oversampling of the integrating buffer: 64 x 48 kHz = 3.072 MHz, so a
// bin lasts 325.52 ns, a small part of any bit the program plays; in the
// renderer's units of 1/48 ns a bin is exactly 15625.
constexpr int reference_oversampling = 64;
constexpr int64_t reference_units_per_bin = 15625;

struct reference_render {
  soxr_t resampler = nullptr;
  double level = 0;         // the line's level from `at` on: 0, 1 or speaker_level_lost
  int64_t at = 0;           // time integrated up to, in units since the start
  int64_t bin = 0;          // index of the bin being filled
  double bin_sum = 0;       // level x units integrated into that bin so far
  std::vector<float> bins;  // finished bins not yet decimated
  std::vector<float> out;   // 48 kHz samples of the line's level, for the caller to take
  int64_t samples = 0;      // samples put into `out` since the start
};

// Starts at time 0 with the line low; false when libsoxr cannot make its
// resampler.
bool reference_start(reference_render& r);

// Integrates the line up to `ns` and decimates what is complete into `out`.
void reference_until(reference_render& r, int64_t ns);

// The line takes `level` at `ns`.
void reference_line(reference_render& r, int64_t ns, double level);

// Ends the line at `ns`: `samples` is then the number of 48 kHz periods in
// [0, ns).
void reference_finish(reference_render& r, int64_t ns);

// Frees the resampler.
void reference_stop(reference_render& r);
