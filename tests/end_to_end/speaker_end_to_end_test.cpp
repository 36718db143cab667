// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// End-to-end tests of the emulated speaker: the player plays a 1 kHz sine at
// the wait onebit-calibrate gives, into a WAV recording and through ALSA into
// a capture file, and the sound is measured against the bits it was made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "onebit.h"
#include "scratch_dir.h"
#include "spectrum.h"
#include "tone_fixtures.h"

namespace {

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
  // A device's line ends with where its names are listed where the user
  // named it, and, on this machine without a sound card, with the way to
  // hear the play without one.
  const std::string file_end = "; playing silently\n";
  const std::string named_end =
      "; playing silently (aplay -L lists the devices' names; to hear it without a sound card: "
      "ONEBIT_SPEAKER=out.wav)\n";
  const std::string default_end =
      "; playing silently (to hear it without a sound card: ONEBIT_SPEAKER=out.wav)\n";
  // A recording or a device the user named and not opened is output lost
  // (exit status 2); the default device missing only leaves the play
  // unheard.
  const struct {
    std::string env;
    std::string opening, end;
    const char* status;
  } cases[] = {
      {"ONEBIT_SPEAKER=" + dir + "/no/such/dir/out.wav",
       "onebit: speaker: cannot open " + dir + "/no/such/dir/out.wav: ", file_end, "exit 2"},
      {"ONEBIT_SPEAKER=no_such_device",
       "onebit: speaker: cannot open ALSA device \"no_such_device\": ", named_end, "exit 2"},
      {"ONEBIT_SPEAKER=default",
       "onebit: speaker: cannot open ALSA device \"default\": ", named_end, "exit 2"},
      // Empty: the default device, which this configuration lacks.
      {"ONEBIT_SPEAKER=", "onebit: speaker: cannot open ALSA device \"default\": ", default_end,
       "exit 0"},
  };
  for (const auto& c : cases) {
    const child_outcome r = run({player_path(), "0", sine}, {c.env, "ALSA_CONFIG_PATH=" + config});
    EXPECT_EQ(describe_end(r), c.status) << c.env;
    EXPECT_TRUE(r.err.starts_with(c.opening)) << c.env << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(c.end)) << c.env << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.env << ": " << r.err;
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
