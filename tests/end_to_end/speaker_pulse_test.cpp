// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated speaker through a real sound server: the test starts
// PulseAudio with a null sink, the player plays the 1 kHz tone at its
// calibrated wait through ALSA's `default` device (the pulse plugin), and
// parec records the sink's monitor as it plays. The machine's time is the
// same on every run, so what the server passes on must be the sound of a
// recording of the same play: no dropout, the same pitch, every stretch as
// loud and as clean; with another process spinning on the player's CPU too.
// The latency is measured: from the window's opening to its first sound at
// the server, and from a line change in the middle of the play to its sound.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pulse_server.h"
#include "scratch_dir.h"
#include "spectrum.h"
#include "tone_fixtures.h"

namespace {

// Exact digital silence this long inside the play is a dropout: the tone's
// sound, a 1-bit line through a band limit and a high-pass, is never 0 for
// more than a sample or two.
constexpr size_t dropout_samples = 24;  // 0.5 ms

constexpr int64_t ms_ns = 1'000'000;

std::vector<double> as_sound(const std::vector<int16_t>& pcm) {
  std::vector<double> sound(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) sound[i] = pcm[i] / 32768.0;
  return sound;
}

// The first and the last sample that is not exact silence; -1 for none.
long first_sound(const std::vector<double>& s) {
  const auto at = std::find_if(s.begin(), s.end(), [](double x) { return x != 0; });
  return at == s.end() ? -1 : at - s.begin();
}

long last_sound(const std::vector<double>& s) {
  const auto at = std::find_if(s.rbegin(), s.rend(), [](double x) { return x != 0; });
  return at == s.rend() ? -1 : s.rend() - at - 1;
}

// The longest run of exact silence in [from, to).
size_t longest_silence(const std::vector<double>& s, size_t from, size_t to) {
  size_t longest = 0;
  size_t run = 0;
  for (size_t i = from; i < to; ++i) {
    run = s[i] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

double level_db(const std::vector<double>& s, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = from; i < from + n; ++i) sum += s[i] * s[i];
  return 10 * std::log10(sum / static_cast<double>(n));
}

// The normalised correlation of a's n samples from `a_from` with b's from
// `b_from`: 1 for the same waveform at any scale, far less when a sample has
// gone missing or been added between them, as the 1-bit line's noise above
// the band then no longer lines up.
double correlation(const std::vector<double>& a, size_t a_from, const std::vector<double>& b,
                   size_t b_from, size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += a[a_from + i] * b[b_from + i];
    aa += a[a_from + i] * a[a_from + i];
    bb += b[b_from + i] * b[b_from + i];
  }
  return ab / std::sqrt(aa * bb);
}

struct pulse_case {
  const char* name;
  bool spinner;  // another process spinning on the player's CPU
};

void PrintTo(const pulse_case& c, std::ostream* os) { *os << c.name; }

// A server of the test's own with parec already recording its sink's monitor
// (the sink takes longest to start when nothing records it), and the tone.
template <typename Base = ::testing::Test>
class with_pulse_server : public with_scratch_dir<Base> {
 protected:
  void SetUp() override {
    with_scratch_dir<Base>::SetUp();
    if (this->HasFatalFailure()) return;
    const std::string& dir = this->dir;
    sine = dir + "/sine.wav";
    ASSERT_TRUE(write_bytes(sine, sine_file()));
    wait = calibrated_wait(sine);
    ASSERT_GT(wait, 0);
    if (!pulse_start(pulse, dir))
      GTEST_SKIP() << "PulseAudio cannot be started here: " << pulse_log_tail(pulse);
    if (!pulse_capture_start(pulse, capture)) GTEST_SKIP() << "parec cannot be started here";
    std::string why;
    const bool recording = pulse_capture_wait(capture, 10, why);
    if (!recording && capture.ended) GTEST_SKIP() << why << ": " << pulse_log_tail(pulse);
    ASSERT_TRUE(recording) << why;
  }

  void TearDown() override {
    pulse_capture_stop(capture);
    pulse_stop(pulse);
    with_scratch_dir<Base>::TearDown();
  }

  // The player on the tone through the server, pinned to `cpu`, traced.
  child_request player_request(int cpu) const {
    child_request r;
    r.argv = {"taskset", "-c", std::to_string(cpu), player_path(), std::to_string(wait), sine};
    r.file = "/usr/bin/taskset";
    r.env = pulse_alsa_env(pulse);
    r.env.push_back("ONEBIT_TRACE=" + this->dir + "/pulse.trace");
    return r;
  }

  // Once the player has ended: what parec recorded, once it has brought
  // 0.3 s of the sink's time beyond what it had then. The player's end
  // drained its stream, so the server had played all of it; parec brings it
  // after its own buffering, 20 ms of the sink's time, however late a loaded
  // host runs parec.
  std::vector<double> heard() {
    size_t at_end = 0;
    {
      std::lock_guard<std::mutex> held(capture.lock);
      at_end = capture.samples.size();
    }
    poll_until(
        [&] {
          std::lock_guard<std::mutex> held(capture.lock);
          return capture.ended || capture.samples.size() >= at_end + 14400;
        },
        30);
    pulse_capture_stop(capture);
    return as_sound(capture.samples);
  }

  pulse_server pulse;
  pulse_capture capture;
  std::string sine;
  long wait = 0;
};

using SpeakerThroughPulse = with_pulse_server<::testing::TestWithParam<pulse_case>>;

TEST_P(SpeakerThroughPulse, PassesOnTheRecordingsSoundWithoutADropout) {
  // The same play recorded: the sound the server must pass on.
  const std::string recording = dir + "/rec.wav";
  child_request r;
  r.argv = {player_path(), std::to_string(wait), sine};
  r.env = {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + dir + "/rec.trace"};
  const child_outcome made = run_child(r, 60);
  ASSERT_EQ(describe_end(made), "exit 0") << made.err;
  std::string failure;
  const std::vector<double> wav = read_wav(recording, failure);
  ASSERT_EQ(failure, "");
  const std::string trace = read_bytes(dir + "/rec.trace");
  const std::vector<line_edge> edges = traced_line(trace);
  ASSERT_EQ(edges.size(), static_cast<size_t>(tone_seconds * file_rate * 8) + 2)
      << "the gate's opening, the bits, the speaker off";
  // The play in the recording's samples: from its first bit to the speaker
  // off; the recording starts at the window's opening.
  const double opening_ns = window_opening_ns(trace);
  const auto play_from = static_cast<size_t>(std::ceil((edges[1].ns - opening_ns) * 48e-6));
  const auto play_to = static_cast<size_t>((edges.back().ns - opening_ns) * 48e-6);
  ASSERT_LE(play_to, wav.size());

  const int cpu = last_allowed_cpu();
  const pid_t spinner = GetParam().spinner ? start_spinner(cpu) : -1;
  running_child player = start_child(player_request(cpu));
  const int64_t started_ns = steady_ns(player.started);
  const child_outcome played = finish_child(player, 60);
  stop_spinner(spinner);
  const std::vector<double> sound = heard();
  ASSERT_EQ(describe_end(played), "exit 0") << played.err;
  EXPECT_EQ(played.err, "");

  // The recording's first sound lines the two up: before it the sink's
  // monitor is exact silence.
  const long heard_first = first_sound(sound);
  const long wav_first = first_sound(wav);
  ASSERT_GE(heard_first, 0) << "nothing heard";
  ASSERT_GE(wav_first, 0) << "nothing recorded";
  ASSERT_GE(heard_first, wav_first);
  const size_t opening = static_cast<size_t>(heard_first - wav_first);  // the window's opening
  ASSERT_GE(sound.size(), opening + play_to) << "the server passed on only part of the play";

  EXPECT_LT(longest_silence(sound, opening + play_from, opening + play_to), dropout_samples)
      << "a dropout";
  size_t equal = 0;
  for (size_t i = play_from; i < play_to; ++i) equal += sound[opening + i] == wav[i];

  const double wav_hz =
      dominant_hz(power_spectrum(wav, play_from, record_rate, play_to - play_from), 100);
  const double heard_hz = dominant_hz(
      power_spectrum(sound, opening + play_from, record_rate, play_to - play_from), 100);
  EXPECT_NEAR(heard_hz / wav_hz, 1, 5e-4) << heard_hz << " Hz heard, " << wav_hz << " Hz recorded";

  double worst_level_db = 0, worst_sinad_db = 0, worst_correlation = 1;
  size_t stretches = 0;
  for (size_t from = play_from; from + stretch_length <= play_to; from += stretch_length) {
    SCOPED_TRACE("the stretch from " + std::to_string(from) + " samples into the window");
    const double level_gap_db =
        level_db(sound, opening + from, stretch_length) - level_db(wav, from, stretch_length);
    const double sinad_gap_db =
        sinad_db(power_spectrum(sound, opening + from, record_rate, stretch_length), wav_hz, 50,
                 in_band_hz(wav_hz)) -
        sinad_db(power_spectrum(wav, from, record_rate, stretch_length), wav_hz, 50,
                 in_band_hz(wav_hz));
    const double c = correlation(sound, opening + from, wav, from, stretch_length);
    EXPECT_NEAR(level_gap_db, 0, 1) << "level";
    EXPECT_NEAR(sinad_gap_db, 0, 1) << "in-band SINAD";
    EXPECT_GT(c, 0.99) << "the waveform: a sample lost or added";
    worst_level_db = std::max(worst_level_db, std::abs(level_gap_db));
    worst_sinad_db = std::max(worst_sinad_db, std::abs(sinad_gap_db));
    worst_correlation = std::min(worst_correlation, c);
    ++stretches;
  }
  EXPECT_GE(stretches, 15u);

  // The window's opening on the host's clock: the player's start, and the
  // machine's time to it, which follows the host's up to there (from its
  // power-on, a few ms after the start: the figure is a little high).
  const double pulse_opening_ns = window_opening_ns(read_bytes(dir + "/pulse.trace"));
  ASSERT_GE(pulse_opening_ns, 0);
  const int64_t opened_ns = started_ns + static_cast<int64_t>(pulse_opening_ns);
  const int64_t first_heard_ns = pulse_capture_time_ns(capture, opening);
  ASSERT_GE(first_heard_ns, 0);
  EXPECT_LT(first_heard_ns - opened_ns, 2000 * ms_ns) << "the play starts promptly";
  std::printf(
      "%s: pitch %.4f Hz (recording %.4f Hz), worst of %zu stretches: level %.3f dB apart, "
      "in-band SINAD %.3f dB apart, correlation %.6f; %zu of %zu samples the recording's; "
      "window's opening %.1f ms after the start, its sound at the server %.1f ms later\n",
      GetParam().name, heard_hz, wav_hz, stretches, worst_level_db, worst_sinad_db,
      worst_correlation, equal, play_to - play_from, pulse_opening_ns / 1e6,
      static_cast<double>(first_heard_ns - opened_ns) / 1e6);
}

INSTANTIATE_TEST_SUITE_P(Runs, SpeakerThroughPulse,
                         ::testing::Values(pulse_case{"Alone", false},
                                           pulse_case{"WithASpinnerOnItsCpu", true}),
                         [](const auto& info) { return std::string(info.param.name); });

using SpeakerLatencyThroughPulse = with_pulse_server<>;

// The player is stopped in the middle of the play: its sound ends at the
// machine's time then, which the server passes on one latency later.
TEST_F(SpeakerLatencyThroughPulse, FromALineChangeToItsSoundAtTheServer) {
  running_child player = start_child(player_request(last_allowed_cpu()));
  // Wait for 1.5 s of the play at the server: the sink's buffers are full.
  long first = -1;
  for (int n = 0; n < 1000; ++n) {
    {
      std::lock_guard<std::mutex> held(capture.lock);
      const auto at = std::find_if(capture.samples.begin(), capture.samples.end(),
                                   [](int16_t x) { return x != 0; });
      if (at != capture.samples.end()) first = at - capture.samples.begin();
      if (first >= 0 && capture.samples.size() > static_cast<size_t>(first) + 72000) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int64_t signalled_ns = steady_ns(std::chrono::steady_clock::now());
  ASSERT_EQ(kill(player.pid, SIGTERM), 0);
  const child_outcome played = finish_child(player, 60);
  const std::vector<double> sound = heard();
  ASSERT_GE(first, 0) << "nothing heard";
  EXPECT_EQ(describe_end(played), "signal 15") << played.err;

  // The end of the sound: the line's state at the signal, heard.
  const long last = last_sound(sound);
  ASSERT_GT(last, first + 72000) << "the sound ended before the signal";
  const int64_t heard_ns = pulse_capture_time_ns(capture, static_cast<size_t>(last));
  ASSERT_GE(heard_ns, 0);
  const double latency_ms = static_cast<double>(heard_ns - signalled_ns) / 1e6;
  std::printf("from the line at the signal to its sound at the server: %.1f ms\n", latency_ms);
  // The machine runs ahead of its sound by the sink's buffers at most.
  EXPECT_LT(latency_ms, 100);
}

}  // namespace
