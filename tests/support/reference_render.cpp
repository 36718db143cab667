// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The reference renderer: exact integration of the line into oversampled
// bins and decimation to 48 kHz by libsoxr.
#include "reference_render.h"

#include <algorithm>
#include <iterator>

#include "platform/emulated/speaker/speaker_render.h"

namespace {

// Bins handed to the resampler at once: 100 output samples' worth.
constexpr size_t bins_per_block = 100 * reference_oversampling;

// More than half the anti-alias filter's length, in input bins: 10 ms.
constexpr int64_t filter_reach_bins = 480 * reference_oversampling;

void decimate(reference_render& r, const float* in, size_t n) {
  float block[bins_per_block / reference_oversampling + 64];
  for (;;) {
    size_t used = 0;
    size_t made = 0;
    soxr_process(r.resampler, in, n, &used, block, std::size(block), &made);
    r.out.insert(r.out.end(), block, block + made);
    r.samples += static_cast<int64_t>(made);
    in += used;
    n -= used;
    // A flush (no input) ends when nothing more comes out.
    if (in == nullptr ? made == 0 : (n == 0 && made < std::size(block))) break;
  }
}

void integrate_to(reference_render& r, int64_t units) {
  while (r.at < units) {
    const int64_t bin_end = (r.bin + 1) * reference_units_per_bin;
    const int64_t to = std::min(units, bin_end);
    r.bin_sum += r.level * static_cast<double>(to - r.at);
    r.at = to;
    if (to == bin_end) {
      r.bins.push_back(static_cast<float>(r.bin_sum / reference_units_per_bin));
      r.bin_sum = 0;
      ++r.bin;
      if (r.bins.size() == bins_per_block) {
        decimate(r, r.bins.data(), r.bins.size());
        r.bins.clear();
      }
    }
  }
}

}  // namespace

bool reference_start(reference_render& r) {
  r = reference_render{};
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  r.resampler = soxr_create(double{speaker_rate} * reference_oversampling, speaker_rate, 1, &error,
                            &io, &quality, nullptr);
  r.bins.reserve(bins_per_block);
  return error == nullptr && r.resampler != nullptr;
}

void reference_until(reference_render& r, int64_t ns) {
  integrate_to(r, ns * speaker_units_per_ns);
  if (!r.bins.empty() && r.bins.size() >= reference_oversampling) {
    decimate(r, r.bins.data(), r.bins.size());
    r.bins.clear();
  }
}

void reference_line(reference_render& r, int64_t ns, double level) {
  integrate_to(r, ns * speaker_units_per_ns);
  r.level = level;
}

void reference_finish(reference_render& r, int64_t ns) {
  integrate_to(r, ns * speaker_units_per_ns);
  // Whole periods of the output rate in [0, ns).
  const int64_t total = r.bin / reference_oversampling;
  // The line goes on at its level past the end for as long as the filter
  // looks ahead, so that the last samples do not fall towards the zeros that
  // the resampler's flush supposes; what lies past the end is cut off below.
  integrate_to(r, r.at + filter_reach_bins * reference_units_per_bin);
  if (!r.bins.empty()) decimate(r, r.bins.data(), r.bins.size());
  r.bins.clear();
  decimate(r, nullptr, 0);
  const int64_t extra = r.samples - total;
  if (extra > 0) {
    r.out.resize(r.out.size() - static_cast<size_t>(std::min<int64_t>(extra, r.out.size())));
  } else if (extra < 0) {
    const float last = r.out.empty() ? static_cast<float>(r.level) : r.out.back();
    r.out.insert(r.out.end(), static_cast<size_t>(-extra), last);
  }
  r.samples = total;
}

void reference_stop(reference_render& r) {
  if (r.resampler != nullptr) soxr_delete(r.resampler);
  r.resampler = nullptr;
}
