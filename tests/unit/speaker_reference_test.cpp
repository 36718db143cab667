// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's renderer against the reference it replaced (exact
// integration and libsoxr's decimation), on the lines that real files make:
// the same sound within the band that matters, the same length, and the
// same samples on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "onebit.h"
#include "platform/emulated/speaker/speaker_render.h"
#include "reference_render.h"
#include "spectrum.h"
#include "tone_fixtures.h"
#include "wav_builder.h"

namespace {

struct change {
  int64_t ns;
  double level;
};

// The line the player makes of the WAVE file `bytes`, a bit every `bit_ns`
// (rounded to the nanosecond, as the machine's trace has it) from `first_ns`
// on, then the speaker off; `end_ns` the line's end, after the last bit.
struct line {
  std::vector<change> changes;
  int64_t end_ns = 0;
};

line line_of(const std::string& bytes, double bit_ns, int64_t first_ns) {
  line l;
  FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  EXPECT_NE(in, nullptr);
  if (in == nullptr) return l;
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  EXPECT_GT(length, 0);
  std::vector<uint8_t> bits(static_cast<size_t>(std::max(length, 1)));
  const int32_t played = read_and_convert_da(in, &format, bits.data(), length);
  std::fclose(in);
  EXPECT_GT(played, 0);
  int level = 0;
  int64_t n = 0;
  const auto at = [&](int64_t i) {
    return first_ns + static_cast<int64_t>(std::llround(static_cast<double>(i) * bit_ns));
  };
  for (int32_t i = 0; i < played; ++i)
    for (int b = 0; b < 8; ++b, ++n) {
      const int bit = (bits[i] >> b) & 1;
      if (bit != level) l.changes.push_back({at(n), static_cast<double>(bit)});
      level = bit;
    }
  if (level != 0) l.changes.push_back({at(n), 0});
  l.end_ns = at(n) + 20'000'000;
  return l;
}

// The sound (after the high-pass) of the renderer under test.
std::vector<double> rendered(const line& l) {
  speaker_render r;
  speaker_render_start(r);
  speaker_highpass hp;
  std::vector<double> sound;
  const auto take = [&] {
    speaker_highpass_apply(hp, r.out.data(), r.out.size());
    sound.insert(sound.end(), r.out.begin(), r.out.end());
    r.out.clear();
  };
  for (size_t i = 0; i < l.changes.size(); ++i) {
    speaker_render_line(r, l.changes[i].ns, l.changes[i].level);
    if (i % 4096 == 0) {
      speaker_render_until(r, l.changes[i].ns);
      take();
    }
  }
  speaker_render_finish(r, l.end_ns);
  take();
  return sound;
}

// The same of the reference.
std::vector<double> reference(const line& l) {
  reference_render r;
  EXPECT_TRUE(reference_start(r));
  speaker_highpass hp;
  std::vector<double> sound;
  for (const change& c : l.changes) reference_line(r, c.ns, c.level);
  reference_finish(r, l.end_ns);
  speaker_highpass_apply(hp, r.out.data(), r.out.size());
  sound.assign(r.out.begin(), r.out.end());
  reference_stop(r);
  return sound;
}

// Power between 20 Hz and 16 kHz of the largest power-of-two run of `s`.
double band_power(const std::vector<double>& s) {
  const spectrum sp = power_spectrum(s, 0, speaker_rate);
  double sum = 0;
  for (size_t k = 0; k < sp.power.size(); ++k) {
    const double hz = static_cast<double>(k) * sp.bin_hz;
    if (hz >= 20 && hz <= 16000) sum += sp.power[k];
  }
  return sum;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// 16-bit stereo, 44.1 kHz: 440 Hz on the left, 660 Hz on the right.
std::string stereo_file(double seconds) {
  std::string samples;
  for (int n = 0; n < static_cast<int>(seconds * 44100); ++n)
    for (const double hz : {440.0, 660.0})
      samples += wav::le(static_cast<uint16_t>(static_cast<int16_t>(
                             std::lround(24000 * std::sin(2 * std::numbers::pi * hz * n / 44100)))),
                         2);
  return wav::file(2, 44100, 16, samples);
}

// The default machine's bit times (see the end-to-end tests): 15.625 us is
// the tone's 64,000 bits/s; at wait 0 a bit lasts 2003.333 ns.
constexpr double bit_64k_ns = 15'625;
constexpr double bit_wait0_ns = 2'003.333;

struct reference_case {
  const char* name;
  std::string (*file)();
  double bit_ns;
};

void PrintTo(const reference_case& c, std::ostream* os) { *os << c.name; }

const reference_case reference_cases[] = {
    {"Tone", [] { return sine_file(2); }, bit_64k_ns},
    {"Hello", [] { return read_file(ONEBIT_SOURCE_DIR "/examples/hello.wav"); }, bit_64k_ns},
    // One sample value: the line repeats a short pattern, whose tones lie
    // inside the band.
    {"ConstantSample", [] { return wav::file(1, 8000, 8, std::string(16000, '\x90')); },
     bit_64k_ns},
    {"StereoAtWaitZero", [] { return stereo_file(1.5); }, bit_wait0_ns},
};

class SpeakerAgainstReference : public ::testing::TestWithParam<reference_case> {};

TEST_P(SpeakerAgainstReference, SameSoundLengthAndRuns) {
  const std::string bytes = GetParam().file();
  ASSERT_FALSE(bytes.empty());
  const line l = line_of(bytes, GetParam().bit_ns, 1'000'000);
  ASSERT_FALSE(l.changes.empty());
  const std::vector<double> ours = rendered(l);
  const std::vector<double> theirs = reference(l);
  ASSERT_EQ(ours.size(), static_cast<size_t>(l.end_ns * 48 / 1'000'000));
  ASSERT_EQ(ours.size(), theirs.size());
  std::vector<double> difference(ours.size());
  for (size_t i = 0; i < ours.size(); ++i) difference[i] = ours[i] - theirs[i];
  const double apart_db = 10 * std::log10(band_power(difference) / band_power(theirs));
  EXPECT_LT(apart_db, -60);
  EXPECT_EQ(rendered(l), ours) << "a second run";
  std::printf("%s: %zu changes, difference %.1f dB below the signal in 20 Hz-16 kHz\n",
              GetParam().name, l.changes.size(), apart_db);
}

INSTANTIATE_TEST_SUITE_P(Files, SpeakerAgainstReference, ::testing::ValuesIn(reference_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
