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

constexpr double tone_hz = 1000;    // the file's tone at its own rate
constexpr int file_rate = 8000;     // 8-bit samples: 64000 bits/s
constexpr double tone_seconds = 3;  // of sound in the file
constexpr int record_rate = 48000;
constexpr size_t stretch_length = 8192;  // samples measured at once: 171 ms

// The band of the file's 0-4 kHz at the rate that a tone at `hz` shows,
// from 50 Hz up, above the speaker coupling's high-pass.
double in_band_hz(double hz) { return hz * (file_rate / 2.0) / tone_hz; }

// 3 s of a 1 kHz sine, 8 kHz, 8-bit mono, at three quarters of full scale.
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

// Built with the sanitizers the player is the same machine, only slower; the
// tone's own measurement is left to the plain build.
constexpr bool sanitized_build = ONEBIT_SANITIZED_BUILD;

// The machine's bit time at `wait` on the default machine, from its figures
// (3000 MHz: a cycle is 1/3 ns; a port access 1000 ns; 10 cycles of the
// loop's own work, 1 an iteration), in nanoseconds.
double default_bit_ns(long wait) { return (2 * 1'000'000 + 3333 + wait * 333) / 1000.0; }

// The trace's time of its `cli` line: the recording's first sample.
double window_opening_ns(const std::string& trace) {
  const size_t at = trace.find(" cli\n");
  if (at == std::string::npos) return -1;
  const size_t line = trace.rfind('\n', at) + 1;
  return std::stod(trace.substr(line, at - line));
}

// The recording's in-band SINAD against that of the line itself, stretch by
// stretch, and its pitch over the whole tone.
struct tone_measure {
  std::vector<double> heard_db;
  std::vector<double> line_db;
  double worst_gap_db = 0;
  double tone_hz = 0;
};

tone_measure measure_tone(const std::vector<double>& sound, double start_ns,
                          const std::vector<line_edge>& line, double first_ns, double last_ns,
                          double hz) {
  tone_measure m;
  const double length_ns = stretch_length * 1e9 / record_rate;
  for (double from_ns = first_ns + 10e6; from_ns + length_ns < last_ns; from_ns += length_ns) {
    const auto first = static_cast<size_t>(std::ceil((from_ns - start_ns) * record_rate / 1e9));
    if (first + stretch_length > sound.size()) break;
    const double band_hz = in_band_hz(hz);
    m.heard_db.push_back(
        sinad_db(power_spectrum(sound, first, record_rate, stretch_length), hz, 50, band_hz));
    const double stretch_ns = start_ns + static_cast<double>(first) * 1e9 / record_rate;
    m.line_db.push_back(sinad_db(line_spectrum(line, stretch_ns, length_ns), hz, 50, band_hz));
    m.worst_gap_db = std::max(m.worst_gap_db, std::abs(m.heard_db.back() - m.line_db.back()));
  }
  // The pitch over the largest power-of-two run of the tone.
  const auto first =
      static_cast<size_t>(std::ceil((first_ns + 10e6 - start_ns) * record_rate / 1e9));
  const auto last = static_cast<size_t>((last_ns - start_ns) * record_rate / 1e9);
  if (last > first && last <= sound.size())
    m.tone_hz = dominant_hz(power_spectrum(sound, first, record_rate, last - first), 100);
  return m;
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

  std::string sine;
  std::vector<double> bits;
};

// The tone at its calibrated wait on the default machine, recorded: every
// bit lasts the machine's bit time, the pitch is the one that time gives,
// and every stretch sounds as the bits at that steady period do.
TEST_F(SpeakerEndToEnd, RecordingIsTheBitsAtTheMachinesSteadyPeriod) {
  if (sanitized_build) GTEST_SKIP() << "the sanitized build is checked by the other tests here";
  const long wait = calibrated_wait(sine);
  ASSERT_GT(wait, 0);
  const std::string recording = dir + "/rec.wav";
  const std::string trace_path = dir + "/trace";
  const child_outcome c = run({player_path(), std::to_string(wait), sine},
                              {"ONEBIT_SPEAKER=" + recording, "ONEBIT_TRACE=" + trace_path});
  ASSERT_EQ(describe_end(c), "exit 0") << c.err;
  ASSERT_EQ(c.err, "");
  const std::string trace = read_bytes(trace_path);
  const std::vector<line_edge> edges = traced_line(trace);
  ASSERT_EQ(edges.size(), bits.size() + 2) << "the gate's opening, the bits, the speaker off";

  // Every bit lasts the same: the machine's time, to the nanosecond's rounding.
  const double bit_ns = default_bit_ns(wait);
  for (size_t i = 1; i + 1 < edges.size(); ++i)
    ASSERT_NEAR(edges[i + 1].ns - edges[i].ns, bit_ns, 1.0) << "bit " << i;
  const double expected_hz = tone_hz * 1e9 / (8 * bit_ns) / file_rate;

  // The line as the test renders it: the bits at that period.
  std::vector<line_edge> steady;
  for (size_t i = 0; i < bits.size(); ++i)
    steady.push_back({edges[1].ns + static_cast<double>(i) * bit_ns, bits[i] > 0 ? 1.0 : 0.0});
  steady.push_back({edges[1].ns + static_cast<double>(bits.size()) * bit_ns, 0});

  std::string failure;
  const std::vector<double> sound = read_wav(recording, failure);
  ASSERT_EQ(failure, "");
  const double start_ns = window_opening_ns(trace);
  ASSERT_GE(start_ns, 0);
  const tone_measure m =
      measure_tone(sound, start_ns, steady, edges[1].ns, edges[bits.size()].ns, expected_hz);
  ASSERT_GE(m.heard_db.size(), 15u);
  for (size_t i = 0; i < m.heard_db.size(); ++i)
    EXPECT_NEAR(m.heard_db[i], m.line_db[i], 0.1) << "stretch " << i;
  EXPECT_NEAR(m.tone_hz / expected_hz, 1, 1e-4) << m.tone_hz << " Hz, " << expected_hz << " Hz due";
  std::printf(
      "wait %ld: bit %.3f ns, tone %.3f Hz (%.3f due), in-band SINAD %.2f dB (line %.2f), "
      "worst stretch %.3f dB apart\n",
      wait, bit_ns, m.tone_hz, expected_hz, m.heard_db[m.heard_db.size() / 2],
      m.line_db[m.line_db.size() / 2], m.worst_gap_db);
}

// Through ALSA (a file plugin that keeps what it is given): the same sound as
// the recording of the same run, to the sample's rounding.
TEST_F(SpeakerEndToEnd, AlsaReceivesWhatTheRecordingHolds) {
  const std::string capture = dir + "/capture.raw";
  const std::string config = dir + "/asound.conf";
  ASSERT_TRUE(write_bytes(config,
                          "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                          "  file \"" +
                              capture + "\"\n  format \"raw\"\n}\n"));
  const std::string recording = dir + "/rec.wav";
  const child_outcome a = run({player_path(), "40000", sine}, {"ONEBIT_SPEAKER=" + recording});
  ASSERT_EQ(describe_end(a), "exit 0") << a.err;
  const child_outcome b = run({player_path(), "40000", sine}, {"ALSA_CONFIG_PATH=" + config});
  ASSERT_EQ(describe_end(b), "exit 0") << b.err;
  ASSERT_EQ(b.err, "");
  std::string failure;
  const std::vector<double> wav = read_wav(recording, failure);
  ASSERT_EQ(failure, "");
  const std::vector<double> alsa = read_raw(capture);
  // Both hold the whole play: 192000 bits of 15.333 us, 2.94 s, then the
  // clock restore's wait for the next second (0 to 1 s of the machine's
  // time). The part after the window (the exit) is the host's and may
  // differ in length.
  const size_t play = static_cast<size_t>(record_rate * 2.9);
  ASSERT_GE(wav.size(), play);
  ASSERT_GE(alsa.size(), play);
  for (size_t i = 0; i < play; ++i) ASSERT_NEAR(wav[i], alsa[i], 1.0 / 32768) << "sample " << i;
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
