// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// End-to-end tests of the emulated speaker: the player plays a 1 kHz sine at
// the wait onebit-calibrate gives, into a WAV recording and through ALSA into
// a capture file, and the sound is measured against the bits it was made of.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "onebit.h"
#include "scratch_dir.h"
#include "spectrum.h"
#include "wav_builder.h"

namespace {

constexpr double tone_hz = 1000;      // the file's tone at its own rate
constexpr int file_rate = 8000;       // 8-bit samples: 64000 bits/s
constexpr double tone_seconds = 2.5;  // of sound in the file
constexpr int record_rate = 48000;
constexpr size_t stretch_length = 8192;  // samples measured at once: 171 ms

// The band of the file's 0-4 kHz at the rate that a tone at `hz` shows,
// from 50 Hz up, above the speaker coupling's high-pass.
double in_band_hz(double hz) { return hz * (file_rate / 2.0) / tone_hz; }

// A run of the player can be disturbed by the rest of a loaded machine (the
// program's thread preempted while a tone is measured, or during the
// calibration); a test passes when one of this many attempts, each
// calibrated anew, meets every bound.
constexpr int attempts = 5;

// The waits that calibrations before and after each attempt gave, when they
// disagree by more than the tone's own tolerance of 3%: the host's speed
// changed under the test (a shared virtual machine), so no wait could hold
// the tone to 1 kHz and a miss says nothing of the player. Empty when they
// agree, which is when a miss fails the test.
std::string unsteady_host(const std::vector<long>& waits) {
  const auto [low, high] = std::minmax_element(waits.begin(), waits.end());
  if (waits.empty() || *low <= 0 || *high <= 1.03 * *low) return "";
  std::string text = "the host's speed changed under the test; calibrated waits:";
  for (long w : waits) text += " " + std::to_string(w);
  return text;
}

// 2.5 s of a 1 kHz sine, 8 kHz, 8-bit mono, at three quarters of full scale.
std::string sine_file() {
  std::string samples;
  for (int n = 0; n < static_cast<int>(tone_seconds * file_rate); ++n) {
    const double x = std::sin(2 * std::numbers::pi * tone_hz * n / file_rate);
    samples.push_back(static_cast<char>(128 + std::lround(96 * x)));
  }
  return wav::file(1, file_rate, 8, samples);
}

// The bits the player makes of `file`, as +1 and -1 in playing order.
std::vector<double> played_bits(const std::string& path) {
  FILE* in = std::fopen(path.c_str(), "rb");
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  std::vector<uint8_t> bytes(std::max(length, 1));
  const int32_t played = read_and_convert_da(in, &format, bytes.data(), length);
  std::fclose(in);
  std::vector<double> bits;
  for (int32_t i = 0; i < played; ++i)
    for (int b = 0; b < 8; ++b) bits.push_back((bytes[i] >> b) & 1 ? 1.0 : -1.0);
  return bits;
}

child_outcome run(std::vector<std::string> argv, std::vector<std::string> env) {
  child_request request;
  request.argv = std::move(argv);
  request.env = std::move(env);
  return run_child(request, 60);
}

// The wait that onebit-calibrate gives for `file`, or -1.
long calibrated_wait(const std::string& file) {
  const child_outcome c = run({ONEBIT_CALIBRATE, file}, {"ONEBIT_SPEAKER=off"});
  long wait = -1;
  if (describe_end(c) != "exit 0" || std::sscanf(c.out.c_str(), "wait %ld plays", &wait) != 1)
    return -1;
  return wait;
}

// The line as the machine's trace shows it: every write of port 0x61 with
// its time, the speaker data bit its level (counter 2's output is high all
// through the playback window).
std::vector<line_edge> traced_line(const std::string& trace) {
  std::vector<line_edge> edges;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    long long ns = 0;
    unsigned value = 0;
    if (std::sscanf(line.c_str(), "%lld out 61 %x", &ns, &value) == 2)
      edges.push_back({static_cast<double>(ns), static_cast<double>((value >> 1) & 1)});
  }
  return edges;
}

// One stretch of the tone, measured three ways.
struct stretch {
  double hz = 0;          // the recording's dominant frequency
  double heard_db = 0;    // in-band SINAD of the recording
  double traced_db = 0;   // of the line at its traced times, ideally low-passed
  double uniform_db = 0;  // of the bits at a steady rate, ideally low-passed
};

// What a run of the player gave and how the sound measured.
struct tone_run {
  std::string failure;     // why the run went wrong; "" if it did not
  bool traced = false;     // measured against the trace too
  double run_seconds = 0;  // the process's life, start to exit
  double sound_seconds = 0;
  double tone_hz = 0;   // the median of the stretches' dominant frequencies
  double bit_rate = 0;  // as the tone shows it
  std::vector<stretch> stretches;
  double worst_traced_gap_db = 0;  // largest |heard - traced| of any stretch
  double heard_db = 0;             // medians over the stretches
  double traced_db = 0;
};

std::string describe(const tone_run& r) {
  char text[320];
  std::snprintf(text, sizeof text,
                "%s run %.3f s, sound %.3f s, tone %.2f Hz, %.0f bits/s; in-band SINAD %.2f dB",
                r.failure.c_str(), r.run_seconds, r.sound_seconds, r.tone_hz, r.bit_rate,
                r.heard_db);
  std::string out = text;
  if (r.traced) {
    std::snprintf(text, sizeof text, ", of the traced line %.2f dB (worst stretch %.2f dB apart)",
                  r.traced_db, r.worst_traced_gap_db);
    out += text;
  }
  return out;
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The trace's time of the recording's first sample: the speaker and the
// trace may count from slightly different moments of power-on. Found as the
// lag, within 40 ms, at which the recording's first 0.3 s of tone best match
// the traced line.
double recording_start_ns(const std::vector<double>& sound, const std::vector<line_edge>& edges) {
  const size_t span = record_rate * 3 / 10;
  const auto max_lag = static_cast<ptrdiff_t>(record_rate / 25);
  const auto tone_start = static_cast<ptrdiff_t>(edges[1].ns * record_rate / 1e9);
  // The line's mean level over each 48 kHz period, from the trace's time 0.
  std::vector<double> line(static_cast<size_t>(tone_start + max_lag) + span, 0);
  size_t e = 0;
  for (size_t n = 0; n < line.size(); ++n) {
    const double start = static_cast<double>(n) * 1e9 / record_rate;
    const double end = start + 1e9 / record_rate;
    double level = e > 0 ? edges[e - 1].level : 0;
    double at = start;
    double sum = 0;
    for (; e < edges.size() && edges[e].ns < end; ++e) {
      sum += level * (std::max(edges[e].ns, start) - at);
      at = std::max(edges[e].ns, start);
      level = edges[e].level;
    }
    line[n] = (sum + level * (end - at)) * record_rate / 1e9 - 0.5;
  }
  double best = -INFINITY;
  ptrdiff_t best_lag = 0;
  for (ptrdiff_t lag = -max_lag; lag <= max_lag; ++lag) {
    double sum = 0;
    for (size_t i = 0; i < span; ++i) {
      const ptrdiff_t n = tone_start + static_cast<ptrdiff_t>(i);
      if (n - lag >= 0 && n - lag < static_cast<ptrdiff_t>(sound.size()))
        sum += sound[static_cast<size_t>(n - lag)] * line[static_cast<size_t>(n)];
    }
    if (sum > best) {
      best = sum;
      best_lag = lag;
    }
  }
  return static_cast<double>(best_lag) * 1e9 / record_rate;
}

// Measures `sound` (48 kHz from power-on) in stretches of 8192 samples
// (171 ms) from just after the tone's start to its end. With the trace's
// writes `edges` (the bits played, `bits` of them, between the gate's opening
// and the speaker's switching off), each stretch is also measured as the
// line at its traced times; without, the tone starts where the sound first
// leaves its rest and lasts as long as `bits` at the tone's rate.
void measure(const std::vector<double>& sound, size_t bits, const std::vector<line_edge>& edges,
             tone_run& r) {
  r.sound_seconds = static_cast<double>(sound.size()) / record_rate;
  const bool traced = !edges.empty();
  r.traced = traced;
  if (traced && edges.size() != bits + 2) {
    r.failure = "the trace has " + std::to_string(edges.size()) + " writes of port 0x61;";
    return;
  }
  const double start_ns = traced ? recording_start_ns(sound, edges) : 0;
  double first_ns = 0;
  if (traced) {
    first_ns = edges[1].ns;
  } else {
    const auto onset =
        std::find_if(sound.begin(), sound.end(), [](double x) { return std::abs(x) > 0.02; });
    first_ns = static_cast<double>(onset - sound.begin()) * 1e9 / record_rate;
  }
  const double length_ns = stretch_length * 1e9 / record_rate;
  // Stretches up to the last bit, or while the tone holds.
  const double last_ns = traced ? edges[bits].ns : INFINITY;
  for (double from_ns = first_ns + 10e6; from_ns + length_ns < last_ns; from_ns += length_ns) {
    const auto first = static_cast<size_t>(std::ceil((from_ns - start_ns) * record_rate / 1e9));
    if (first + stretch_length > sound.size()) break;
    const spectrum heard = power_spectrum(sound, first, record_rate, stretch_length);
    stretch st;
    st.hz = dominant_hz(heard, 100);
    // Untraced: the tone has ended when the stretch is past the bits' time.
    const double bit_rate = st.hz * 8 * file_rate / tone_hz;
    if (!traced && from_ns - first_ns + length_ns > static_cast<double>(bits) * 1e9 / bit_rate)
      break;
    const double band_hz = in_band_hz(st.hz);
    st.heard_db = sinad_db(heard, st.hz, 50, band_hz);
    if (traced) {
      const double stretch_ns = start_ns + static_cast<double>(first) * 1e9 / record_rate;
      st.traced_db = sinad_db(line_spectrum(edges, stretch_ns, length_ns), st.hz, 50, band_hz);
    }
    r.stretches.push_back(st);
  }
  if (r.stretches.empty()) {
    r.failure = "no tone in the recording;";
    return;
  }
  std::vector<double> hz, heard, traced_db;
  for (const stretch& st : r.stretches) {
    hz.push_back(st.hz);
    heard.push_back(st.heard_db);
    traced_db.push_back(st.traced_db);
    r.worst_traced_gap_db = std::max(r.worst_traced_gap_db, std::abs(st.heard_db - st.traced_db));
  }
  r.tone_hz = median(hz);
  r.bit_rate = r.tone_hz * 8 * file_rate / tone_hz;
  r.heard_db = median(heard);
  r.traced_db = median(traced_db);
}

// The in-band SINAD of `bits` played at a steady rate, ideally low-passed:
// the median over stretches as long as those of measure() at 64000 bits/s.
// Like any ratio of powers within a band that scales with the rate, it does
// not depend on the rate.
double steady_sinad_db(const std::vector<double>& bits) {
  const double bit_ns = 1e9 / (8.0 * file_rate);
  std::vector<line_edge> steady;
  for (size_t i = 0; i < bits.size(); ++i)
    steady.push_back({static_cast<double>(i) * bit_ns, bits[i] > 0 ? 1.0 : 0.0});
  const double length_ns = stretch_length * 1e9 / record_rate;
  std::vector<double> db;
  for (double from = 10e6; from + length_ns < static_cast<double>(bits.size()) * bit_ns;
       from += length_ns)
    db.push_back(
        sinad_db(line_spectrum(steady, from, length_ns), tone_hz, 50, in_band_hz(tone_hz)));
  return median(db);
}

// What every run must show: the tone at its frequency, and a recording as
// long as the run, from power-on to exit.
bool plays_the_tone(const tone_run& r) {
  return r.failure.empty() && std::abs(r.tone_hz - tone_hz) <= 0.03 * tone_hz &&
         std::abs(r.sound_seconds - r.run_seconds) <= 0.01 * r.run_seconds;
}

// A traced run: every stretch of the sound as good as the line at its traced
// times allows, within 1 dB. This holds however unevenly a loaded host
// played the bits.
bool sounds_like_its_line(const tone_run& r) {
  return plays_the_tone(r) && r.worst_traced_gap_db <= 1;
}

// Whether the host kept the bits' pace so evenly that they should sound as
// the bits at a steady rate do: the traced line and the steady bits within
// half a dB. A loaded host delays some bits by whole bit times, and its sound
// is then rightly worse than the steady rate's.
bool steady_pace(const tone_run& traced, double steady_db) {
  return std::abs(traced.traced_db - steady_db) <= 0.5;
}

std::vector<double> read_wav(const std::string& path, std::string& failure) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<double> sound;
  if (f == nullptr) {
    failure = "no readable recording;";
    return sound;
  }
  if (info.samplerate != record_rate || info.channels != 1 ||
      info.format != (SF_FORMAT_WAV | SF_FORMAT_PCM_16))
    failure = "recording not 48 kHz 16-bit mono WAV;";
  sound.resize(static_cast<size_t>(info.frames));
  sf_read_double(f, sound.data(), info.frames);
  sf_close(f);
  return sound;
}

// Raw native 16-bit samples, as ALSA's file plugin writes them.
std::vector<double> read_raw(const std::string& path) {
  const std::string bytes = read_bytes(path);
  std::vector<double> sound(bytes.size() / 2);
  for (size_t i = 0; i < sound.size(); ++i) {
    int16_t s;
    std::memcpy(&s, bytes.data() + 2 * i, 2);
    sound[i] = s / 32768.0;
  }
  return sound;
}

class SpeakerEndToEnd : public with_scratch_dir<> {
 protected:
  void SetUp() override {
    with_scratch_dir::SetUp();
    if (HasFatalFailure()) return;
    sine = dir + "/sine.wav";
    ASSERT_TRUE(write_bytes(sine, sine_file()));
    bits = played_bits(sine);
    ASSERT_EQ(bits.size(), static_cast<size_t>(tone_seconds * file_rate * 8));
  }

  // Plays the sine at `wait` with `env`, traced or not, and measures what
  // `sound_of` then reads back.
  template <typename Read>
  tone_run play_sine(long wait, std::vector<std::string> env, bool traced, Read sound_of) {
    tone_run r;
    if (wait < 0) {
      r.failure = "onebit-calibrate failed;";
      return r;
    }
    const std::string trace = dir + "/trace";
    if (traced) env.push_back("ONEBIT_TRACE=" + trace);
    const child_outcome c = run({player_path(), std::to_string(wait), sine}, env);
    r.run_seconds = c.seconds;
    if (describe_end(c) != "exit 0" || !c.err.empty()) {
      r.failure = describe_end(c) + ", stderr \"" + c.err + "\";";
      return r;
    }
    const std::vector<double> sound = sound_of(r.failure);
    if (r.failure.empty())
      measure(sound, bits.size(),
              traced ? traced_line(read_bytes(trace)) : std::vector<line_edge>{}, r);
    return r;
  }

  std::string sine;
  std::vector<double> bits;
};

std::string describe(const std::vector<tone_run>& runs) {
  std::string text;
  for (const tone_run& r : runs) text += "\n  " + describe(r);
  return text;
}

// Built with the sanitizers, the player's bits come too unevenly for a
// tone's frequency or SINAD to mean anything; the sinks still run under them
// in the other tests here and in the signal tests, which record.
constexpr bool sanitized_build = ONEBIT_SANITIZED_BUILD;

TEST_F(SpeakerEndToEnd, RecordingHoldsTheToneAsWellAsTheBitsAllow) {
  if (sanitized_build) GTEST_SKIP() << "a sanitized player cannot keep a tone's pace";
  // Each attempt calibrates, then plays traced (to hear the sound against
  // the line as played) and untraced (the player as it is run).
  const std::string out = dir + "/out.wav";
  const auto recording = [&](std::string& failure) { return read_wav(out, failure); };
  const double steady_db = steady_sinad_db(bits);
  std::vector<tone_run> runs;
  std::vector<long> waits;
  bool passed = false;
  bool paced = false;
  for (int n = 0; n < attempts && !passed; ++n) {
    const long wait = calibrated_wait(sine);
    waits.push_back(wait);
    const tone_run traced = play_sine(wait, {"ONEBIT_SPEAKER=" + out}, true, recording);
    const tone_run plain = play_sine(wait, {"ONEBIT_SPEAKER=" + out}, false, recording);
    waits.push_back(calibrated_wait(sine));
    runs.push_back(traced);
    runs.push_back(plain);
    paced = steady_pace(traced, steady_db);
    passed = sounds_like_its_line(traced) && plays_the_tone(plain) &&
             (!paced || std::abs(plain.heard_db - steady_db) <= 1);
  }
  if (!passed && !unsteady_host(waits).empty())
    GTEST_SKIP() << unsteady_host(waits) << describe(runs);
  EXPECT_TRUE(passed) << describe(runs) << "\n  the bits at a steady rate: " << steady_db << " dB";
  // The figures, for anyone who wants them.
  std::printf(
      "traced:%s\nuntraced:%s\nthe bits at a steady rate: in-band SINAD %.2f dB; the pace "
      "was %s\n",
      describe(runs[runs.size() - 2]).c_str(), describe(runs.back()).c_str(), steady_db,
      paced ? "steady" : "uneven, so the last bound was not applied");
}

TEST_F(SpeakerEndToEnd, AlsaReceivesTheToneForTheWholeRun) {
  if (sanitized_build) GTEST_SKIP() << "a sanitized player cannot keep a tone's pace";
  // libasound with a configuration of the test's own: the default device is
  // a file plugin that keeps what it is given, over a device that drops it.
  const std::string capture = dir + "/capture.raw";
  const std::string config = dir + "/asound.conf";
  ASSERT_TRUE(write_bytes(config,
                          "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                          "  file \"" +
                              capture + "\"\n  format \"raw\"\n}\n"));
  std::vector<tone_run> runs;
  std::vector<long> waits;
  for (int n = 0; n < attempts && (runs.empty() || !sounds_like_its_line(runs.back())); ++n) {
    waits.push_back(calibrated_wait(sine));
    runs.push_back(play_sine(waits.back(), {"ALSA_CONFIG_PATH=" + config}, true,
                             [&](std::string&) { return read_raw(capture); }));
    waits.push_back(calibrated_wait(sine));
  }
  if (!sounds_like_its_line(runs.back()) && !unsteady_host(waits).empty())
    GTEST_SKIP() << unsteady_host(waits) << describe(runs);
  EXPECT_TRUE(sounds_like_its_line(runs.back())) << describe(runs);
  std::printf("alsa:%s\n", describe(runs.back()).c_str());
}

TEST_F(SpeakerEndToEnd, SinkThatCannotBeOpenedPlaysSilentlyAndSaysWhy) {
  const std::string config = dir + "/asound.conf";
  ASSERT_TRUE(write_bytes(config, "pcm.null_only { type null }\n"));
  const struct {
    std::string env;
  } cases[] = {
      {"ONEBIT_SPEAKER=" + dir + "/no/such/dir/out.wav"},
      {"ONEBIT_SPEAKER=no_such_device"},
      {"ONEBIT_SPEAKER="},  // empty: the default device, which this configuration lacks
  };
  for (const auto& c : cases) {
    const child_outcome r = run({player_path(), "0", sine}, {c.env, "ALSA_CONFIG_PATH=" + config});
    EXPECT_EQ(describe_end(r), "exit 0") << c.env;
    EXPECT_EQ(r.err.rfind("onebit: speaker: ", 0), 0u) << c.env << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.env << ": " << r.err;
    EXPECT_EQ(r.err.back(), '\n') << c.env;
  }
}

TEST_F(SpeakerEndToEnd, OffRendersNothing) {
  // Not even a device is opened: a configuration with none is no failure.
  const std::string config = dir + "/asound.conf";
  ASSERT_TRUE(write_bytes(config, "pcm.null_only { type null }\n"));
  const child_outcome c =
      run({player_path(), "0", sine}, {"ONEBIT_SPEAKER=off", "ALSA_CONFIG_PATH=" + config});
  EXPECT_EQ(describe_end(c), "exit 0");
  EXPECT_EQ(c.err, "");
}

}  // namespace
