// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's time against the host's, for the whole player as run:
// how fast a recording is made (nothing paces the machine then), in seconds
// of the machine's time, the recording's length, per second of the host's,
// the process's run, each beside the same run with the speaker off (whose
// ratio holds from host to host); a play of a tenth of a second, whose
// recording is mostly the second of silence that ends every play, while the
// clock is set again; and what a live play costs, the process's CPU time (user
// and system) as a share of one core while it plays at 64,000 bits/s through
// a PulseAudio null sink, the server the bench starts for itself, beside
// what aplay costs to play 10 s of 48 kHz 16-bit mono through the same sink
// in the same run (the floor of a live play, whose ratio holds from host to
// host).
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "bench_files.h"
#include "child_process.h"
#include "pulse_server.h"
#include "tone_fixtures.h"

namespace {

// The 1 kHz tone, `seconds` long, in $TMPDIR; its path.
std::string tone_path(int seconds) {
  const std::string path =
      bench_temp_path(("onebit-bench-tone-" + std::to_string(seconds) + "s.wav").c_str());
  const std::string bytes = sine_file(seconds);
  write_file(path, bytes.data(), bytes.size());
  return path;
}

// `seconds` of 16-bit sines at `rate`, one a channel at the frequencies
// `hz`, of peak `peak`, in $TMPDIR under `name`; its path.
std::string sines_path(const char* name, int seconds, int rate, std::initializer_list<double> hz,
                       double peak) {
  std::string samples;
  for (int n = 0; n < seconds * rate; ++n)
    for (const double f : hz) {
      const auto s =
          static_cast<int16_t>(std::lround(peak * std::sin(2 * std::numbers::pi * f * n / rate)));
      samples += wav::le(static_cast<uint16_t>(s), 2);
    }
  const std::string p = bench_temp_path(name);
  const std::string bytes = wav::file(static_cast<uint16_t>(hz.size()), rate, 16, samples);
  write_file(p, bytes.data(), bytes.size());
  return p;
}

// 43 s of 44.1 kHz 16-bit stereo: 440 Hz on the left, 660 Hz on the right.
const std::string& stereo_path() {
  static const std::string path =
      sines_path("onebit-bench-43s-16bit-stereo.wav", 43, 44100, {440.0, 660.0}, 24000);
  return path;
}

// The recording's length in seconds, or -1.
double recorded_seconds(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return -1;
  sf_close(f);
  return static_cast<double>(info.frames) / info.samplerate;
}

// The player records `file` at `wait` (or, `off`, plays it with the speaker
// off): the machine's seconds per host second, the machine's seconds those
// of the recording made first.
void recording_speed(benchmark::State& state, const std::string& file, long wait, bool off) {
  if (wait < 0) {
    state.SkipWithError("onebit-calibrate failed");
    return;
  }
  const std::string recording = bench_temp_path("onebit-bench-recording.wav");
  double machine_seconds = 0, host_seconds = 0, peak_kb = 0;
  for (auto _ : state) {
    child_request r;
    r.argv = {player_path(), std::to_string(wait), file};
    r.env = {"ONEBIT_SPEAKER=" + (off ? std::string("off") : recording)};
    const child_outcome c = run_child(r, 600);
    if (!off || machine_seconds == 0) machine_seconds = recorded_seconds(recording);
    if (describe_end(c) != "exit 0" || machine_seconds <= 0) {
      state.SkipWithError(off ? "no recording of the file made first" : "the player failed");
      return;
    }
    host_seconds = c.seconds;
    peak_kb = static_cast<double>(c.usage.ru_maxrss);
    state.SetIterationTime(host_seconds);
  }
  state.counters["machine_s"] = machine_seconds;
  state.counters["x_real_time"] = machine_seconds / host_seconds;
  state.counters["peak_rss_kB"] = peak_kb;
}

void tone_recording(benchmark::State& state) {
  const std::string file = tone_path(180);
  recording_speed(state, file, calibrated_wait(file), state.range(0) == 0);
}

void stereo_recording(benchmark::State& state) {
  recording_speed(state, stereo_path(), 0, state.range(0) == 0);
}

// A tenth of a second of the tone: the recording is mostly the silence after it.
void short_recording(benchmark::State& state) {
  const std::string file = bench_temp_path("onebit-bench-tone-0.1s.wav");
  const std::string bytes = sine_file(0.1);
  write_file(file, bytes.data(), bytes.size());
  recording_speed(state, file, calibrated_wait(file), state.range(0) == 0);
}

// 10 s of a 1 kHz tone at 48 kHz 16-bit mono, as the sound card takes it.
const std::string& card_rate_path() {
  static const std::string path =
      sines_path("onebit-bench-10s-48kHz-16bit-mono.wav", 10, 48000, {1000.0}, 16000);
  return path;
}

// Runs `argv` playing through the server's default device: its CPU time
// (user and system) and its run's, in seconds; false when it failed.
bool play_live(const pulse_server& pulse, std::vector<std::string> argv, double& cpu_seconds,
               double& run_seconds) {
  child_request r;
  r.argv = std::move(argv);
  r.env = pulse_alsa_env(pulse);
  const child_outcome c = run_child(r, 60);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  cpu_seconds = seconds(c.usage.ru_utime) + seconds(c.usage.ru_stime);
  run_seconds = c.seconds;
  return describe_end(c) == "exit 0";
}

// The tone, 10 s, through the server's null sink at its calibrated wait
// (64,000 bits/s): the process's CPU time over its run, in % of one core;
// beside it aplay's, playing 10 s at the card's rate through the same sink
// after each play, and the ratio of the two.
void live_cpu(benchmark::State& state) {
  const std::string file = tone_path(10);
  const long wait = calibrated_wait(file);
  const std::string dir = make_scratch_dir();
  pulse_server pulse;
  pulse_capture capture;
  std::string why;
  if (wait < 0)
    why = "onebit-calibrate failed";
  else if (!pulse_start(pulse, dir))
    why = "PulseAudio cannot be started: " + pulse_log_tail(pulse);
  else if (!pulse_capture_start(pulse, capture))
    why = "parec cannot be started";
  else
    pulse_capture_wait(capture, 10, why);  // the sink started, as a listener has it
  if (!why.empty()) state.SkipWithError(why.c_str());
  double share = 0, cpu_seconds = 0, aplay_share = 0, aplay_cpu_seconds = 0;
  for (auto _ : state) {
    double seconds = 0;
    if (!play_live(pulse, {player_path(), std::to_string(wait), file}, cpu_seconds, seconds)) {
      state.SkipWithError("the player failed");
      break;
    }
    share = cpu_seconds / seconds;
    state.SetIterationTime(seconds);
    if (!play_live(pulse, {"/usr/bin/aplay", "-q", card_rate_path()}, aplay_cpu_seconds, seconds)) {
      state.SkipWithError("aplay failed");
      break;
    }
    aplay_share = aplay_cpu_seconds / seconds;
  }
  state.counters["cpu_s"] = cpu_seconds;
  state.counters["cpu_percent"] = 100 * share;
  state.counters["aplay_cpu_s"] = aplay_cpu_seconds;
  state.counters["aplay_cpu_percent"] = 100 * aplay_share;
  state.counters["x_aplay_cpu"] = aplay_cpu_seconds > 0 ? cpu_seconds / aplay_cpu_seconds : 0;
  pulse_capture_stop(capture);
  pulse_stop(pulse);
  remove_tree(dir);
}

// Each repetition one whole run of the player, timed by the host's clock.
void whole_runs(benchmark::internal::Benchmark* b) {
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}

// Each recording with the speaker on (1), then off (0), which needs the
// recording made first for its machine's seconds.
BENCHMARK(tone_recording)
    ->Name("machine_time/record/tone_180s_8kHz_8bit_mono/calibrated_wait/speaker_on")
    ->Arg(1)
    ->Apply(whole_runs);
BENCHMARK(tone_recording)
    ->Name("machine_time/record/tone_180s_8kHz_8bit_mono/calibrated_wait/speaker_off")
    ->Arg(0)
    ->Apply(whole_runs);
BENCHMARK(stereo_recording)
    ->Name("machine_time/record/43s_44k1Hz_16bit_stereo/wait_0/speaker_on")
    ->Arg(1)
    ->Apply(whole_runs);
BENCHMARK(stereo_recording)
    ->Name("machine_time/record/43s_44k1Hz_16bit_stereo/wait_0/speaker_off")
    ->Arg(0)
    ->Apply(whole_runs);
BENCHMARK(short_recording)
    ->Name("machine_time/record/tone_0.1s_then_the_closing_silence/speaker_on")
    ->Arg(1)
    ->Apply(whole_runs);
BENCHMARK(short_recording)
    ->Name("machine_time/record/tone_0.1s_then_the_closing_silence/speaker_off")
    ->Arg(0)
    ->Apply(whole_runs);
BENCHMARK(live_cpu)
    ->Name("machine_time/live/tone_10s_64000bit_s/pulseaudio_null_sink")
    ->Apply(whole_runs);

}  // namespace
