// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The test tone and what a run makes of it, for the tests and benchmarks of
// the emulated speaker: a 1 kHz sine, 8 kHz 8-bit mono (64,000 bits/s), the
// wait onebit-calibrate gives it, the line as the trace shows it, and the
// speaker's 48 kHz recordings read back.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "spectrum.h"
#include "wav_builder.h"

constexpr double tone_hz = 1000;         // the file's tone at its own rate
constexpr int file_rate = 8000;          // 8-bit samples: 64000 bits/s
constexpr double tone_seconds = 3;       // of sound in the tests' file
constexpr int record_rate = 48000;       // the speaker's sound, recorded or played
constexpr size_t stretch_length = 8192;  // samples measured at once: 171 ms

// The band of the file's 0-4 kHz at the rate that a tone at `hz` shows,
// from 50 Hz up, above the speaker coupling's high-pass.
inline double in_band_hz(double hz) { return hz * (file_rate / 2.0) / tone_hz; }

// `seconds` of a 1 kHz sine, 8 kHz, 8-bit mono, at three quarters of full
// scale.
inline std::string sine_file(double seconds = tone_seconds) {
  std::string samples;
  for (int n = 0; n < static_cast<int>(seconds * file_rate); ++n) {
    const double x = std::sin(2 * std::numbers::pi * tone_hz * n / file_rate);
    samples.push_back(static_cast<char>(128 + std::lround(96 * x)));
  }
  return wav::file(1, file_rate, 8, samples);
}

// The wait that onebit-calibrate gives for `file` on the default machine,
// or -1.
inline long calibrated_wait(const std::string& file) {
  child_request request;
  request.argv = {ONEBIT_CALIBRATE, file};
  const child_outcome c = run_child(request, 60);
  long wait = -1;
  if (describe_end(c) != "exit 0" || std::sscanf(c.out.c_str(), "wait %ld plays", &wait) != 1)
    return -1;
  return wait;
}

// The line as the machine's trace shows it: every write of port 0x61 with
// its time, the speaker data bit its level (counter 2's output is high all
// through the playback window).
inline std::vector<line_edge> traced_line(const std::string& trace) {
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

// The trace's time of its `cli` line: the recording's first sample.
inline double window_opening_ns(const std::string& trace) {
  const size_t at = trace.find(" cli\n");
  if (at == std::string::npos) return -1;
  const size_t line = trace.rfind('\n', at) + 1;
  return std::stod(trace.substr(line, at - line));
}

// The speaker's recording at `path`, from -1 to 1; `failure` says what is
// wrong with it, if anything.
inline std::vector<double> read_wav(const std::string& path, std::string& failure) {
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
