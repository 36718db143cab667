// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Spectral measurements for the speaker's tests: a windowed power spectrum,
// the frequency of its strongest line, and the signal-to-noise-and-distortion
// ratio of a tone within a band.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

// A power spectrum: power[k] is the power at k x bin_hz.
struct spectrum {
  std::vector<double> power;
  double bin_hz = 0;
};

// In-place radix-2 FFT; the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// The 4-term Blackman-Harris window at `i` of `n`; its side lobes lie 92 dB
// down, and a line spreads over about 4 bins each way.
inline double blackman_harris(size_t i, size_t n) {
  const double x = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
  return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
}

inline spectrum windowed_spectrum(std::vector<std::complex<double>>& a, double rate) {
  const size_t n = a.size();
  for (size_t i = 0; i < n; ++i) a[i] *= blackman_harris(i, n);
  fft(a);
  spectrum s;
  s.bin_hz = rate / static_cast<double>(n);
  s.power.resize(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) s.power[k] = std::norm(a[k]);
  return s;
}

// The power spectrum of the largest power-of-two run of `samples` from
// `first` on (at most `max_length`), through the Blackman-Harris window.
inline spectrum power_spectrum(const std::vector<double>& samples, size_t first, double rate,
                               size_t max_length = size_t{1} << 20) {
  size_t n = 1;
  while (n * 2 <= std::min(samples.size() - first, max_length)) n *= 2;
  std::vector<std::complex<double>> a(samples.begin() + static_cast<ptrdiff_t>(first),
                                      samples.begin() + static_cast<ptrdiff_t>(first + n));
  return windowed_spectrum(a, rate);
}

// A two-level line: it takes `level` at `ns` and keeps it to the next edge.
struct line_edge {
  double ns;
  double level;
};

// The power spectrum of the line `edges` (in time order) from `from_ns` for
// `length_ns`, with the bins of any spectrum of samples over the same span:
// the line is integrated exactly into 2^20 bins, so finely that what lies
// above their rate is far too weak to matter, and its spectrum within a band
// is what an ideal low-pass to that band would keep of it.
inline spectrum line_spectrum(const std::vector<line_edge>& edges, double from_ns,
                              double length_ns) {
  const size_t n = size_t{1} << 20;
  const double bin_ns = length_ns / static_cast<double>(n);
  std::vector<std::complex<double>> a(n);
  double level = 0;
  auto e = edges.begin();
  for (; e != edges.end() && e->ns <= from_ns; ++e) level = e->level;
  for (size_t i = 0; i < n; ++i) {
    const double start = from_ns + static_cast<double>(i) * bin_ns;
    const double end = start + bin_ns;
    double at = start;
    double sum = 0;
    for (; e != edges.end() && e->ns < end; ++e) {
      sum += level * (e->ns - at);
      at = e->ns;
      level = e->level;
    }
    sum += level * (end - at);
    a[i] = sum / bin_ns;
  }
  return windowed_spectrum(a, static_cast<double>(n) * 1e9 / length_ns);
}

// Bins on each side of a line's centre that still hold its power.
constexpr size_t line_half_width = 5;

// The strongest line above `min_hz`, refined between bins by a parabola
// through the log powers around the peak.
inline double dominant_hz(const spectrum& s, double min_hz = 20) {
  size_t best = static_cast<size_t>(min_hz / s.bin_hz) + 1;
  for (size_t k = best; k + 1 < s.power.size(); ++k)
    if (s.power[k] > s.power[best]) best = k;
  if (best == 0 || best + 1 >= s.power.size()) return static_cast<double>(best) * s.bin_hz;
  const double l = std::log(s.power[best - 1] + 1e-300);
  const double c = std::log(s.power[best] + 1e-300);
  const double r = std::log(s.power[best + 1] + 1e-300);
  const double curvature = l - 2 * c + r;
  const double offset = curvature != 0 ? 0.5 * (l - r) / curvature : 0;  // flat: no peak to refine
  return (static_cast<double>(best) + offset) * s.bin_hz;
}

// Total power of the bins within line_half_width of `hz`.
inline double line_power(const spectrum& s, double hz) {
  const auto centre = static_cast<ptrdiff_t>(std::lround(hz / s.bin_hz));
  double sum = 0;
  for (ptrdiff_t k = centre - static_cast<ptrdiff_t>(line_half_width);
       k <= centre + static_cast<ptrdiff_t>(line_half_width); ++k)
    if (k >= 0 && k < static_cast<ptrdiff_t>(s.power.size())) sum += s.power[k];
  return sum;
}

// Signal-to-noise-and-distortion ratio in dB of the tone at `tone_hz` within
// the band (low_hz, high_hz]: the tone's line against every other bin there.
inline double sinad_db(const spectrum& s, double tone_hz, double low_hz, double high_hz) {
  double total = 0;
  for (size_t k = static_cast<size_t>(low_hz / s.bin_hz) + 1;
       k < s.power.size() && static_cast<double>(k) * s.bin_hz <= high_hz; ++k)
    total += s.power[k];
  const double tone = line_power(s, tone_hz);
  return 10 * std::log10(tone / (total - tone));
}
