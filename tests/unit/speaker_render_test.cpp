// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Tests of the emulated speaker's renderer on made-up line timelines, and of
// the ring that carries the line's changes to it.
#include "platform/emulated/speaker/speaker_render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <numeric>
#include <utility>
#include <vector>

#include "platform/emulated/speaker/speaker_ring.h"
#include "spectrum.h"

namespace {

struct change {
  int64_t ns;
  double level;
};

// Renders `changes` from time 0 (line low) to `end_ns`; with `highpass` the
// sound the sink gets, without it the band-limited line level.
std::vector<double> render(const std::vector<change>& changes, int64_t end_ns, bool highpass) {
  speaker_render r;
  speaker_render_start(r);
  speaker_highpass hp;
  std::vector<double> all;
  const auto take = [&] {
    if (highpass) speaker_highpass_apply(hp, r.out.data(), r.out.size());
    all.insert(all.end(), r.out.begin(), r.out.end());
    r.out.clear();
  };
  for (const change& c : changes) {
    speaker_render_line(r, c.ns, c.level);
    take();
  }
  speaker_render_finish(r, end_ns);
  take();
  return all;
}

// A square wave: high for `high_ns`, low for `low_ns`, from `first_ns` to end.
std::vector<change> square(int64_t first_ns, int64_t high_ns, int64_t low_ns, int64_t end_ns) {
  std::vector<change> c;
  for (int64_t t = first_ns; t < end_ns; t += high_ns + low_ns) {
    c.push_back({t, 1});
    if (t + high_ns < end_ns) c.push_back({t + high_ns, 0});
  }
  return c;
}

// The strongest spectral line that is neither DC nor at a multiple of the
// fundamental below the output's Nyquist rate, in dB relative to the
// fundamental. A band-limited square wave has only its harmonics; anything
// else is folded back from above 24 kHz.
double worst_alias_db(const spectrum& s, double fundamental_hz) {
  const double fundamental = s.power[static_cast<size_t>(std::lround(fundamental_hz / s.bin_hz))];
  double worst = 0;
  for (size_t k = 0; k < s.power.size(); ++k) {
    const double hz = static_cast<double>(k) * s.bin_hz;
    const double harmonic = std::round(hz / fundamental_hz);
    const bool at_line = std::abs(hz - harmonic * fundamental_hz) <= line_half_width * s.bin_hz;
    if (at_line && (harmonic == 0 || harmonic * fundamental_hz < speaker_rate / 2.0)) continue;
    worst = std::max(worst, s.power[k]);
  }
  return 10 * std::log10(worst / fundamental);
}

constexpr int64_t second = 1'000'000'000;

// The high-pass alone, against its transfer function: y[n] = a (y[n-1] +
// x[n] - x[n-1]) is H(z) = a (1 - 1/z) / (1 - a/z), so at f its gain is
// a |1 - e^-jw| / |1 - a e^-jw|, w = 2 pi f / 48000, times the sound's
// scale. A sine of each frequency, on a steady level, is filtered for a
// second to settle and measured over the next whole second.
TEST(SpeakerHighpass, GainIsItsTransferFunctions) {
  const double a = std::exp(-2 * std::numbers::pi * speaker_highpass_hz / speaker_rate);
  for (const double f : {5.0, 15.0, 50.0, 1000.0, 20000.0}) {
    SCOPED_TRACE(f);
    const double w = 2 * std::numbers::pi * f / speaker_rate;
    const std::complex<double> z = std::polar(1.0, -w);
    const double expected = speaker_sound_scale * a * std::abs(1.0 - z) / std::abs(1.0 - a * z);
    std::vector<float> x(2 * speaker_rate);
    for (size_t n = 0; n < x.size(); ++n)
      x[n] = static_cast<float>(0.5 + 0.25 * std::sin(w * static_cast<double>(n)));
    speaker_highpass hp;
    speaker_highpass_apply(hp, x.data(), x.size());
    double in_phase = 0;
    double quadrature = 0;
    for (size_t n = speaker_rate; n < x.size(); ++n) {
      in_phase += x[n] * std::sin(w * static_cast<double>(n));
      quadrature += x[n] * std::cos(w * static_cast<double>(n));
    }
    const double amplitude = 2.0 / speaker_rate * std::hypot(in_phase, quadrature);
    EXPECT_NEAR(amplitude / 0.25, expected, expected * 2e-3);
  }
  // Where the corner is: -3 dB at 15 Hz, so the table above tells a filter
  // of another corner or another form.
  EXPECT_NEAR(a * std::abs(1.0 - std::polar(1.0, -2 * std::numbers::pi * 15 / speaker_rate)) /
                  std::abs(1.0 - a * std::polar(1.0, -2 * std::numbers::pi * 15 / speaker_rate)),
              std::sqrt(0.5), 2e-3);
}

TEST(SpeakerRender, SteadyLevelIsSilentOnceTheHighPassSettles) {
  // The line low all along: nothing at all. The line going high and staying:
  // a click, then silence.
  const std::vector<double> low = render({}, second, true);
  ASSERT_EQ(low.size(), 48000u);
  EXPECT_EQ(*std::max_element(low.begin(), low.end(),
                              [](double a, double b) { return std::abs(a) < std::abs(b); }),
            0.0);

  const std::vector<double> high = render({{10'000'000, 1}}, 2 * second, true);
  ASSERT_EQ(high.size(), 96000u);
  EXPECT_GT(*std::max_element(high.begin(), high.begin() + 1000), 0.5);  // the click
  double tail = 0;
  for (size_t i = 24000; i < high.size(); ++i) tail = std::max(tail, std::abs(high[i]));
  EXPECT_LT(tail, 1e-4);
}

// The step's table in its integers: every row settles at the half swing
// exactly, each row's way toward the next phase starts and ends at 0 within
// the room a change's window reaches, and the largest of them times the
// largest fraction of a change of two half steps stays within 32 bits.
TEST(SpeakerRender, StepTableSettlesExactlyAndStaysWithinItsIntegers) {
  const speaker_steps& t = speaker_step_table();
  for (int p = 0; p <= speaker_step_phases; ++p) {
    int64_t settled = 0;
    for (const int32_t rise : t.rise[p]) settled += rise;
    EXPECT_EQ(settled, speaker_step_scale) << "phase " << p;
  }
  int64_t largest = 0;
  for (int p = 0; p < speaker_step_phases; ++p) {
    for (int k = 0; k < speaker_step_margin; ++k) EXPECT_EQ(t.toward[p][k], 0) << p << ", " << k;
    for (int k = speaker_step_margin + speaker_step_taps; k < speaker_step_row; ++k)
      EXPECT_EQ(t.toward[p][k], 0) << p << ", " << k;
    for (const int32_t toward : t.toward[p]) largest = std::max<int64_t>(largest, std::abs(toward));
  }
  EXPECT_GT(largest, 0);
  EXPECT_LT(largest * 2 * speaker_step_fraction, int64_t{1} << 31);
}

// One rise at many places within a 48 kHz period (and across the table's
// phases): the line is exactly low until the step's reach before it and
// exactly high from its reach after it, and the step stands where the change
// is: the samples' shortfall from the high level, summed, is the change's
// place in periods from the first of them, plus half a period.
TEST(SpeakerRender, SingleStepSettlesExactlyAndStandsAtItsTime) {
  const int64_t period_units = speaker_units_per_sample;
  for (int64_t offset_ns = 0; offset_ns < 20'834; offset_ns += 83) {
    const int64_t at_ns = 10'000'000 + offset_ns;
    const std::vector<double> level = render({{at_ns, 1}}, 20'000'000, false);
    ASSERT_EQ(level.size(), 960u);
    // The change's place on the sample grid, whose samples stand 1/128 of a
    // period after their period's start.
    const double x = static_cast<double>(at_ns * speaker_units_per_ns) / period_units - 1.0 / 128;
    const auto first = static_cast<size_t>(std::floor(x)) - speaker_step_taps / 2;
    const size_t last = first + speaker_step_taps + 1;
    for (size_t k = 0; k < first; ++k) ASSERT_EQ(level[k], 0.0) << offset_ns << " ns, " << k;
    for (size_t k = last; k < level.size(); ++k)
      ASSERT_EQ(level[k], 1.0) << offset_ns << " ns, " << k;
    double shortfall = 0;
    for (size_t k = first; k < last; ++k) shortfall += 1 - level[k];
    EXPECT_NEAR(shortfall, x - static_cast<double>(first) + 0.5, 2e-3) << offset_ns << " ns";
  }
}

// The line at its very first and very last nanosecond, and a line that
// never changes: the length stays exact, a change at the start is half
// heard in the first sample, and one at the end only begins.
TEST(SpeakerRender, ChangesAtTheStartAndTheEnd) {
  const std::vector<double> start = render({{0, 1}}, 10'000'000, false);
  ASSERT_EQ(start.size(), 480u);
  EXPECT_NEAR(start[0], 0.5, 0.05);
  EXPECT_EQ(start[speaker_step_taps], 1.0);
  EXPECT_EQ(start.back(), 1.0);

  const std::vector<double> end = render({{1'000'000, 1}, {10'000'000, 0}}, 10'000'000, false);
  ASSERT_EQ(end.size(), 480u);
  EXPECT_EQ(end[480 - speaker_step_taps], 1.0);
  EXPECT_NEAR(end.back(), 1.0, 0.1);  // the fall comes after the last sample

  const std::vector<double> never = render({}, 10'000'000, false);
  ASSERT_EQ(never.size(), 480u);
  EXPECT_EQ(*std::max_element(never.begin(), never.end()), 0.0);
}

TEST(SpeakerRender, FullSwingDoesNotClip) {
  // The largest sound: a full swing just after the filter settled at one end,
  // then the other way.
  const std::vector<double> sound =
      render({{500'000'000, 1}, {1'000'000'000, 0}, {1'000'020'000, 1}}, 2 * second, true);
  double peak = 0;
  for (const double s : sound) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.5);
  EXPECT_LT(peak, 1.0);
}

// The loudest the player makes: the modulator's bits of a full-scale tone at
// 64 kbit/s, starting on a line settled low, edges as close as a bit apart.
TEST(SpeakerRender, FullScaleModulatedToneDoesNotClip) {
  for (const double tone_hz : {150.0, 1000.0, 3000.0}) {
    std::vector<change> changes;
    int32_t accum = 0;
    int level = 0;
    const int64_t bit_ns = 15'625;  // 64 kbit/s
    for (int64_t n = 0; n < 64'000 / 2; ++n) {
      // 8 bits a frame of an 8 kHz, 8-bit sine at full scale.
      const int32_t value = static_cast<int32_t>(
          std::lround(127.5 * std::sin(2 * std::numbers::pi * tone_hz * (n / 8) / 8000) - 0.5));
      const int32_t difference = value - accum;
      const int bit = difference >= 0;
      accum = (bit ? 127 : -128) - difference;
      if (bit != level) changes.push_back({500'000'000 + n * bit_ns, static_cast<double>(bit)});
      level = bit;
    }
    double peak = 0;
    for (const double s : render(changes, 2 * second, true)) peak = std::max(peak, std::abs(s));
    EXPECT_LT(peak, 1.0) << tone_hz << " Hz";
    EXPECT_GT(peak, 0.3) << tone_hz << " Hz";
  }
}

TEST(SpeakerRender, OutputLengthIsTheTimelinesLengthAtFortyEightKilohertz) {
  const struct {
    int64_t end_ns;
    size_t samples;
  } cases[] = {{0, 0}, {20'833, 0}, {20'834, 1}, {1'000'000, 48}, {123'456'789, 5925}};
  for (const auto& c : cases) {
    EXPECT_EQ(render(square(0, 7'000, 9'000, c.end_ns), c.end_ns, true).size(), c.samples)
        << c.end_ns << " ns";
  }
}

TEST(SpeakerRender, StepLandsAtItsTime) {
  // A rise at 100 ms crosses the middle at sample 4800: the resampler's delay
  // is taken out, so the sound is not shifted against the line.
  const std::vector<double> level = render({{100'000'000, 1}}, 200'000'000, false);
  EXPECT_NEAR(level[4800], 0.5, 0.05);
  EXPECT_LT(level[4798], 0.1);
  EXPECT_GT(level[4802], 0.9);
}

TEST(SpeakerRender, SquareWaveHasItsFundamentalAndNoAliases) {
  // Fundamentals whose harmonics above 24 kHz would fold onto audible
  // frequencies between the true ones if the line were point-sampled.
  const struct { int64_t half_period_ns; } cases[] = {{405'000}, {71'429}, {31'111}};
  for (const auto& c : cases) {
    const double hz = 1e9 / (2.0 * static_cast<double>(c.half_period_ns));
    const std::vector<double> sound =
        render(square(0, c.half_period_ns, c.half_period_ns, second), second, true);
    const spectrum s = power_spectrum(sound, 12000, speaker_rate);
    EXPECT_NEAR(dominant_hz(s), hz, hz * 0.005) << hz << " Hz";
    EXPECT_LT(worst_alias_db(s, hz), -60) << hz << " Hz";
  }
}

TEST(SpeakerRender, AliasCheckFindsThePointSampledSquareWave) {
  // The same measurement on the line read at each output sample's instant.
  const int64_t half = 71'429;
  std::vector<double> sampled(48000);
  for (size_t i = 0; i < sampled.size(); ++i) {
    const int64_t ns = static_cast<int64_t>(i) * second / speaker_rate;
    sampled[i] = (ns / half) % 2 == 0 ? 0.5 : -0.5;
  }
  const spectrum s = power_spectrum(sampled, 12000, speaker_rate);
  EXPECT_GT(worst_alias_db(s, 1e9 / (2.0 * half)), -40);
}

TEST(SpeakerRender, HalfDutyPatternsAtSixtyFourKilobitsAverageToMidLevel) {
  // Bytes of four ones and four zeros, played least significant bit first at
  // 64 kbit/s (15625 ns a bit): 32, 16 and 8 kHz squares.
  const int64_t bit_ns = 15'625;
  for (const int byte : {0x55, 0x33, 0x0F}) {
    std::vector<change> c;
    int64_t t = 0;
    for (int n = 0; n < 64000; ++n, t += bit_ns)
      c.push_back({t, static_cast<double>((byte >> (n % 8)) & 1)});
    const std::vector<double> level = render(c, t, false);
    // A whole number of bytes (8 bits = 6 output samples) in 0.1 s to 0.9 s.
    const double mean =
        std::accumulate(level.begin() + 4800, level.begin() + 43200, 0.0) / (43200 - 4800);
    EXPECT_NEAR(mean, 0.5, 0.002) << std::hex << byte;
  }
}

TEST(SpeakerRender, LostSpanIsMidLevel) {
  const std::vector<double> level =
      render({{0, 1}, {100'000'000, speaker_level_lost}, {200'000'000, 0}}, 300'000'000, false);
  EXPECT_NEAR(level[2400], 1, 1e-3);
  EXPECT_NEAR(level[7200], 0.5, 1e-3);
  EXPECT_NEAR(level[12000], 0, 1e-3);
}

TEST(SpeakerRing, CarriesChangesInOrder) {
  auto ring = std::make_unique<speaker_ring>();
  uint64_t out[8];
  speaker_ring_push(*ring, 10, 1);
  speaker_ring_push(*ring, 20, 0);
  speaker_ring_push(*ring, 30, 1);
  // Nothing is seen before it is published.
  EXPECT_EQ(speaker_ring_pop(*ring, out, 8, 1000), 0u);
  // Only what is due comes out; the rest waits.
  speaker_ring_publish(*ring);
  ASSERT_EQ(speaker_ring_pop(*ring, out, 8, 25), 2u);
  EXPECT_EQ(out[0], speaker_entry(10, speaker_high));
  EXPECT_EQ(out[1], speaker_entry(20, speaker_low));
  ASSERT_EQ(speaker_ring_pop(*ring, out, 8, 1000), 1u);
  EXPECT_EQ(out[0], speaker_entry(30, speaker_high));
  EXPECT_EQ(speaker_ring_pop(*ring, out, 8, 1000), 0u);
  EXPECT_EQ(ring->lost.load(), 0u);
}

// Told every level, the ring keeps the changes alone, also across the
// fallback near a full ring.
TEST(SpeakerRing, LevelsKeepOnlyChanges) {
  auto ring = std::make_unique<speaker_ring>();
  uint64_t out[8];
  const int levels[] = {0, 0, 1, 1, 1, 0, 1, 1};
  for (int i = 0; i < 8; ++i) speaker_ring_level(*ring, 10 * i, levels[i]);
  speaker_ring_publish(*ring);
  ASSERT_EQ(speaker_ring_pop(*ring, out, 8, INT64_MAX), 3u);
  EXPECT_EQ(out[0], speaker_entry(20, speaker_high));
  EXPECT_EQ(out[1], speaker_entry(50, speaker_low));
  EXPECT_EQ(out[2], speaker_entry(60, speaker_high));

  auto full = std::make_unique<speaker_ring>();
  for (uint64_t i = 0; i < speaker_ring_size; ++i)
    speaker_ring_level(*full, static_cast<int64_t>(i), static_cast<int>(~i & 1));
  speaker_ring_level(*full, 1'000'000, 0);  // the same level: nothing lost
  EXPECT_EQ(full->lost.load(), 0u);
  speaker_ring_level(*full, 1'000'001, 1);  // a change: dropped and counted
  EXPECT_EQ(full->lost.load(), 1u);
  std::vector<uint64_t> drained(speaker_ring_size);
  speaker_ring_publish(*full);
  ASSERT_EQ(speaker_ring_pop(*full, drained.data(), drained.size(), INT64_MAX), speaker_ring_size);
  speaker_ring_level(*full, 1'000'002, 1);  // the level as last told: no change
  speaker_ring_level(*full, 1'000'003, 0);
  speaker_ring_publish(*full);
  ASSERT_EQ(speaker_ring_pop(*full, out, 8, INT64_MAX), 2u);
  EXPECT_EQ(out[0], speaker_entry(1'000'001, speaker_lost));
  EXPECT_EQ(out[1], speaker_entry(1'000'003, speaker_low));
}

TEST(SpeakerRing, FullRingDropsAndMarksTheLostSpan) {
  auto ring = std::make_unique<speaker_ring>();
  for (uint64_t i = 0; i < speaker_ring_size; ++i)
    speaker_ring_push(*ring, static_cast<int64_t>(i), static_cast<int>(i & 1));
  // Full: these three are dropped and counted.
  speaker_ring_push(*ring, 1'000'000, 0);
  speaker_ring_push(*ring, 1'000'001, 1);
  speaker_ring_push(*ring, 1'000'002, 0);
  EXPECT_EQ(ring->lost.load(), 3u);

  // One slot free is not enough for the marker and the change: dropped too.
  std::vector<uint64_t> out(speaker_ring_size);
  speaker_ring_publish(*ring);
  ASSERT_EQ(speaker_ring_pop(*ring, out.data(), 1, INT64_MAX), 1u);
  speaker_ring_push(*ring, 1'000'003, 1);
  EXPECT_EQ(ring->lost.load(), 4u);

  speaker_ring_publish(*ring);
  ASSERT_EQ(speaker_ring_pop(*ring, out.data(), 1, INT64_MAX), 1u);
  speaker_ring_push(*ring, 1'000'004, 0);
  EXPECT_EQ(ring->lost.load(), 4u);
  speaker_ring_publish(*ring);
  const uint64_t n = speaker_ring_pop(*ring, out.data(), out.size(), INT64_MAX);
  ASSERT_EQ(n, speaker_ring_size);
  EXPECT_EQ(speaker_entry_ns(out[n - 3]), static_cast<int64_t>(speaker_ring_size - 1));
  // Silence from the first dropped change, then the line as the next says.
  EXPECT_EQ(out[n - 2], speaker_entry(1'000'000, speaker_lost));
  EXPECT_EQ(out[n - 1], speaker_entry(1'000'004, speaker_low));
}

}  // namespace
