// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's renderer: band-limited steps added at 48 kHz into an
// accumulation buffer read out as a running sum, and the DC-blocking
// high-pass.
#include "platform/emulated/speaker/speaker_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Half the step's length in 48 kHz periods: its slope lies in (-W, W). The
// cut-off as a fraction of the output rate, and the window's shape.
constexpr double step_half_periods = speaker_step_taps / 2 - 0.5;
constexpr double cutoff_per_rate = 0.45;
constexpr double kaiser_beta = 7;

// I0, the modified Bessel function of order 0, by its power series
// sum ((x/2)^k / k!)^2, which for the window's x <= beta has converged to
// double precision within 30 terms.
double bessel_i0(double x) {
  double term = 1;
  double sum = 1;
  for (int k = 1; k < 30; ++k) {
    term *= x / (2 * k);
    sum += term * term;
  }
  return sum;
}

// The step's slope at t periods from the change, but for a constant factor:
// sin(2 pi c t) / (2 pi c t), an ideal low-pass at c times the output rate,
// under a Kaiser window I0(beta sqrt(1 - (t/W)^2)) that ends it at +-W.
double step_slope(double t) {
  const double x = 2 * std::numbers::pi * cutoff_per_rate * t;
  const double sinc = t == 0 ? 1 : std::sin(x) / x;
  const double r = t / step_half_periods;
  return sinc * bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1 - r * r)));
}

// The table: the step (the slope's integral from -W, scaled to settle at
// speaker_step_scale) on a grid of 1/speaker_step_phases period, integrated
// cell by cell by Simpson's rule over the first half and mirrored (the slope
// is even, so the step at -t is the settled level less the step at t); then
// each phase's row is the step's rise at each of its samples.
speaker_steps* make_step_table() {
  constexpr int64_t p = speaker_step_phases;
  const int64_t cells = static_cast<int64_t>(2 * step_half_periods) * p;
  const int64_t middle = cells / 2;
  std::vector<double> integral(static_cast<size_t>(middle) + 1);
  const double cell = 1.0 / p;
  double previous = step_slope(-step_half_periods);
  for (int64_t i = 1; i <= middle; ++i) {
    const double end = -step_half_periods + static_cast<double>(i) * cell;
    const double here = step_slope(end);
    integral[i] = integral[i - 1] + (previous + 4 * step_slope(end - cell / 2) + here) * cell / 6;
    previous = here;
  }
  std::vector<int32_t> step(static_cast<size_t>(cells) + 1);
  for (int64_t i = 0; i <= middle; ++i) {
    step[i] = static_cast<int32_t>(
        std::lround(integral[i] / (2 * integral[middle]) * speaker_step_scale));
    step[cells - i] = speaker_step_scale - step[i];
  }
  const auto at = [&](int64_t k, int64_t phase) {  // the step at sample k - margin
    const int64_t i = (k - speaker_step_margin + 1) * p - phase;
    return i < 0 ? 0 : i > cells ? speaker_step_scale : step[static_cast<size_t>(i)];
  };
  auto* table = new speaker_steps;
  for (int64_t phase = 0; phase <= p; ++phase)
    for (int64_t k = 0; k < speaker_step_row; ++k) {
      table->rise[phase][k] = at(k, phase) - (k == 0 ? 0 : at(k - 1, phase));
      if (phase < p) table->toward[phase][k] = at(k, phase + 1) - at(k, phase);
    }
  return table;
}

constexpr int64_t acc_length = speaker_render_span + speaker_step_row;

// The first sample that a change at `units` touches, with the change's
// place between two of the table's phases: `phase` and a fraction in
// 1/speaker_step_fraction. A change at x periods touches the samples k with
// k - x in (-W, W + 1): the first is floor(x + 1/2) - 23, and x + 1/2 is
// counted here in half units, exactly. A sample stands for the line at its
// period's start plus 1/128 period (163 ns), the middle of the first
// 3.072 MHz bin of its period, where the exact integrator that this renderer
// replaced put it.
int64_t first_touched(int64_t units, int64_t& phase, int32_t& fraction) {
  constexpr int64_t period = 2 * speaker_units_per_sample;
  const int64_t half_units = 2 * units - period / 128 + period / 2;
  const int64_t whole =
      half_units >= 0 ? half_units / period : -((period - 1 - half_units) / period);
  // The place within the period in 1/(phases times fraction) of it, at once:
  // the phase in its upper bits, the fraction in the lower.
  const int64_t place =
      (half_units - whole * period) * (speaker_step_phases * speaker_step_fraction) / period;
  phase = place >> speaker_step_fraction_bits;
  fraction = static_cast<int32_t>(place & (speaker_step_fraction - 1));
  return whole - speaker_step_taps / 2 + 1;
}

// Sums and puts out the samples before `end`, then moves the buffer on to
// start there. Past what the buffer holds the running sum is constant.
void read_out(speaker_render& r, int64_t end) {
  const int64_t n = end - r.first;
  if (n <= 0) return;
  const int64_t held = std::min(n, acc_length);
  const int64_t first_out = std::max<int64_t>(0, -r.first);  // samples before 0 are not put out
  const size_t out_at = r.out.size();
  r.out.resize(out_at + static_cast<size_t>(std::max<int64_t>(0, n - first_out)));
  float* out = r.out.data() + out_at;
  constexpr double to_level = 1.0 / (2.0 * speaker_step_scale);
  for (int64_t i = 0; i < held; ++i) {
    r.sum += r.acc[i];
    if (i >= first_out) *out++ = static_cast<float>(static_cast<double>(r.sum) * to_level);
  }
  const float level = static_cast<float>(static_cast<double>(r.sum) * to_level);
  for (int64_t i = std::max(held, first_out); i < n; ++i) *out++ = level;
  r.samples += std::max<int64_t>(0, n - first_out);
  std::memmove(r.acc, r.acc + held, static_cast<size_t>(acc_length - held) * sizeof r.acc[0]);
  std::memset(r.acc + (acc_length - held), 0, static_cast<size_t>(held) * sizeof r.acc[0]);
  r.first = end;
}

// Adds a change of `change` half steps to the window of samples at `acc`, a
// multiple of eight from the first it touches: at each sample the row
// `rise` times the change, plus how much further the step has come there
// than at the sample before, `toward` times `part` (the fraction times the
// change), rounded down. The window starts after the row's first entry, so
// `toward[-1]` is in the row; at both ends of the window `toward` is 0, so
// the step settles at the change exactly. Made for AVX2 as well where the
// processor has it: the same operations, eight at a time. (Not under
// ThreadSanitizer, whose runtime is not yet up when the loader runs the
// clones' resolver.)
#if defined(__SANITIZE_THREAD__)
#define STEP_CLONES
#else
#define STEP_CLONES __attribute__((target_clones("avx2", "default")))
#endif
STEP_CLONES void add_step(int32_t* __restrict acc, const int32_t* __restrict rise,
                          const int32_t* __restrict toward, int32_t change, int32_t part) {
  // Unrolled whole: the window is seven blocks of eight, and the loop's own
  // count and branch were a sixth of its instructions.
#pragma GCC unroll 64
  for (int i = 0; i < speaker_step_taps + speaker_step_margin; ++i)
    acc[i] += change * rise[i] + ((toward[i] * part) >> speaker_step_fraction_bits) -
              ((toward[i - 1] * part) >> speaker_step_fraction_bits);
}

}  // namespace

const speaker_steps& speaker_step_table() {
  static const speaker_steps* const table = make_step_table();
  return *table;
}

void speaker_render_start(speaker_render& r) {
  r.steps = &speaker_step_table();
  r.at = 0;
  r.level = 0;
  r.first = -speaker_step_row;
  r.sum = 0;
  std::memset(r.acc, 0, sizeof r.acc);
  r.out.clear();
  r.samples = 0;
}

void speaker_render_until(speaker_render& r, int64_t ns) {
  r.at = std::max(r.at, ns * speaker_units_per_ns);
  int64_t phase = 0;
  int32_t fraction = 0;
  read_out(r, first_touched(r.at, phase, fraction));
}

int64_t speaker_render_known_ns(int64_t samples) {
  // speaker_render_until puts out the samples before the first that a change then
  // touches (see first_touched): `samples` of them once x + 1/2 reaches
  // samples + 23 periods, counted here in half units as there.
  constexpr int64_t period = 2 * speaker_units_per_sample;
  const int64_t half_units =
      (samples + speaker_step_taps / 2 - 1) * period + period / 128 - period / 2;
  return (half_units + 2 * speaker_units_per_ns - 1) / (2 * speaker_units_per_ns);
}

void speaker_render_line(speaker_render& r, int64_t ns, double level) {
  r.at = std::max(r.at, ns * speaker_units_per_ns);
  const int halves = static_cast<int>(level * 2 + 0.5);
  const int32_t change = halves - r.level;
  if (change == 0) return;
  r.level = halves;
  int64_t phase = 0;
  int32_t fraction = 0;
  const int64_t first = first_touched(r.at, phase, fraction);
  if (first + speaker_step_row > r.first + acc_length) read_out(r, first);
  const int64_t index = first - r.first;
  const int64_t shift = index % speaker_step_margin;
  add_step(r.acc + (index - shift), r.steps->rise[phase] + speaker_step_margin - shift,
           r.steps->toward[phase] + speaker_step_margin - shift, change, change * fraction);
}

void speaker_render_finish(speaker_render& r, int64_t ns) {
  r.at = std::max(r.at, ns * speaker_units_per_ns);
  // Whole periods of the output rate in [0, ns); the line holds its level
  // past the end, so every step is read out whole.
  read_out(r, r.at / speaker_units_per_sample);
}

void speaker_highpass_apply(speaker_highpass& hp, float* samples, size_t n) {
  // y[n] = a (y[n-1] + x[n] - x[n-1]), the bilinear-free one-pole form whose
  // pole exp(-2 pi fc / fs) puts the -3 dB point at fc.
  const double a = std::exp(-2 * std::numbers::pi * speaker_highpass_hz / speaker_rate);
  for (size_t i = 0; i < n; ++i) {
    const double x = samples[i];
    hp.last_out = a * (hp.last_out + x - hp.last_in);
    hp.last_in = x;
    samples[i] = static_cast<float>(hp.last_out * speaker_sound_scale);
  }
}

void speaker_sound_to_pcm(const float* sound, size_t n, int16_t* pcm) {
  // Rounded half away from zero, as std::lround does, in line: a float times
  // 32767 has bits down to no finer than its own, so adding the half is
  // exact and the truncation is the rounding.
  for (size_t i = 0; i < n; ++i) {
    const double x = std::clamp(static_cast<double>(sound[i]), -1.0, 1.0) * 32767;
    pcm[i] = static_cast<int16_t>(static_cast<int32_t>(x + std::copysign(0.5, x)));
  }
}
