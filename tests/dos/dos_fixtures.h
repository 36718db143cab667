// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the tests of ONEBIT.EXE and ONECAL.EXE share, whichever emulator runs
// them: RUNCAP.COM's report, the converter's bits for a file and their
// reading back from a recording of the speaker, the files played and their
// failures, and ONECAL's line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "onebit.h"
#include "scratch_dir.h"
#include "wav_builder.h"

// What RUNCAP.COM writes of a run: the exit code; the tick count and the
// clock before and after it; the midnight flag, port 0x61 and counter 2's
// status as it left them.
struct clock_line {
  long ticks = -1;
  int hours = 0, minutes = 0, seconds = 0;
};

struct run_report {
  int code = -1;
  clock_line before, after;
  int midnight_flag = -1;
  int system_port = -1;
  int counter2_status = -1;  // the 8254's read-back status byte of counter 2
};

inline run_report read_report(const std::string& path) {
  std::istringstream in(read_bytes(path));
  run_report r;
  in >> r.code;
  for (clock_line* c : {&r.before, &r.after})
    in >> c->ticks >> c->hours >> c->minutes >> c->seconds;
  in >> r.midnight_flag >> r.system_port >> r.counter2_status;
  return r;
}

// The tick count that belongs to a time of day: whole ticks in its seconds.
inline long ticks_of(const clock_line& c) {
  return (c.hours * 3600L + c.minutes * 60L + c.seconds) * 1573040L / 86400L;
}

// Whether a tick count read right before the clock agrees with it: set at
// the start of a second, it runs at most a second (18.2 ticks) ahead, and
// the clock read after it may already show the next second.
inline void expect_ticks_follow_the_clock(const clock_line& c, const char* when) {
  EXPECT_GE(c.ticks - ticks_of(c), -2) << when << ": " << c.ticks;
  EXPECT_LE(c.ticks - ticks_of(c), 22) << when << ": " << c.ticks;
}

// What the converter on Linux makes of `file`: its buffer, eight bits a byte,
// the first bit played in bit 0.
inline std::vector<uint8_t> model_bytes(const std::string& dir, const std::string& file) {
  const std::string path = dir + "/model.wav";
  EXPECT_TRUE(write_bytes(path, file));
  FILE* in = fopen(path.c_str(), "rb");
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  EXPECT_GT(length, 0);
  std::vector<uint8_t> buffer(length > 0 ? static_cast<uint32_t>(length) / format.channels : 0);
  const int32_t played =
      read_and_convert_da(in, &format, buffer.data(), static_cast<int32_t>(buffer.size()));
  fclose(in);
  remove(path.c_str());
  EXPECT_EQ(played, static_cast<int32_t>(buffer.size()));
  buffer.resize(played > 0 ? static_cast<size_t>(played) : 0);
  return buffer;
}

// The same as bits in play order.
inline std::vector<int> model_bits(const std::string& dir, const std::string& file) {
  std::vector<int> bits;
  for (const uint8_t byte : model_bytes(dir, file))
    for (int k = 0; k < 8; ++k) bits.push_back(byte >> k & 1);
  return bits;
}

// Reads the bits back from the recording, `unit` bits at a time (each unit
// of the model one level). DOSBox's mixer stretches its output by up to a
// few per cent to keep pace with the sound driver, so the time base is taken
// from the edges: the recording must change level exactly where the model
// does, in the same direction, each edge within half a unit of where the
// edges around it put it, and each unit is read at its middle from the edge
// that starts its run. Returns the units read, or a text saying what did not
// fit.
struct readback {
  std::vector<int> units;
  std::string problem;
  double samples_per_unit = 0;  // over the whole play
  double worst_edge = 0;        // the largest distance of an edge from its place, in units
};

// Both DOS programs' one line (on handle 2) in virtual 8086 mode with neither
// a VCPI server nor a DPMI host.
inline constexpr char v86_refusal[] =
    "ONEBIT needs real mode, a VCPI memory manager (EMM386 and the like) or a DPMI host: this DOS "
    "runs in virtual 8086 mode with neither a VCPI server nor a DPMI host.\r\n";

// The recording's level, low and high, and the times (in samples, between
// two samples) at which it crosses the middle between them: rises and falls
// alternating, from the first rise. The line idles high before the program
// and goes low when the window opens; the edges of the play start with the
// first rise.
struct recorded_edges {
  double low = 0, high = 0;
  std::vector<double> times;
};

inline recorded_edges edges_of(const std::vector<double>& s) {
  recorded_edges r;
  for (double v : s) r.low = std::min(r.low, v), r.high = std::max(r.high, v);
  const double middle = (r.low + r.high) / 2;
  for (size_t i = 1; i < s.size(); ++i) {
    const bool rise = s[i - 1] <= middle && s[i] > middle;
    const bool fall = s[i - 1] > middle && s[i] <= middle;
    if ((rise && (r.times.size() % 2 == 0)) || (fall && (r.times.size() % 2 == 1)))
      r.times.push_back(static_cast<double>(i - 1) + (middle - s[i - 1]) / (s[i] - s[i - 1]));
  }
  return r;
}

// The model's edges: where a unit differs from the one before (low before the
// first), and the speaker switched off after a last unit of 1.
inline std::vector<size_t> model_edges(const std::vector<int>& model_units) {
  std::vector<size_t> expected;
  for (size_t j = 0; j < model_units.size(); ++j)
    if (model_units[j] != (j == 0 ? 0 : model_units[j - 1])) expected.push_back(j);
  if (!model_units.empty() && model_units.back()) expected.push_back(model_units.size());
  return expected;
}

inline readback read_units(const std::vector<double>& s, const std::vector<int>& model_units) {
  readback r;
  const recorded_edges edges = edges_of(s);
  const double low = edges.low, middle = (edges.low + edges.high) / 2;
  const std::vector<double>& seen = edges.times;
  const std::vector<size_t> expected = model_edges(model_units);
  if (expected.size() < 2 || seen.size() != expected.size()) {
    r.problem = "the recording changes level " + std::to_string(seen.size()) +
                " times, the model " + std::to_string(expected.size());
    return r;
  }
  r.samples_per_unit =
      (seen.back() - seen.front()) / static_cast<double>(expected.back() - expected.front());
  const size_t n = expected.size();
  constexpr size_t window = 8;
  std::vector<double> unit(n);
  for (size_t e = 0; e < n; ++e) {
    const size_t a = e < window ? 0 : e - window;
    const size_t b = std::min(n - 1, e + window);
    unit[e] = (seen[b] - seen[a]) / static_cast<double>(expected[b] - expected[a]);
    if (e + 1 < n) {
      const double next = seen[e] + static_cast<double>(expected[e + 1] - expected[e]) * unit[e];
      r.worst_edge = std::max(r.worst_edge, std::abs(seen[e + 1] - next) / unit[e]);
    }
  }
  // Each unit from the last edge at or before it (the first edge for the
  // units of 0 that come before it).
  size_t e = 0;
  for (size_t j = 0; j < model_units.size(); ++j) {
    while (e + 1 < n && expected[e + 1] <= j) ++e;
    const double t =
        seen[e] + (static_cast<double>(j) - static_cast<double>(expected[e]) + 0.5) * unit[e];
    const auto i = static_cast<size_t>(std::max(0.0, t));
    const double v =
        i + 1 < s.size() ? s[i] + (s[i + 1] - s[i]) * (t - static_cast<double>(i)) : low;
    r.units.push_back(v > middle ? 1 : 0);
  }
  return r;
}

// The index of the first difference, or -1.
inline long first_difference(const std::vector<int>& a, const std::vector<int>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

// Samples of a pseudo-random walk with a tone in it: every bit pattern the
// modulator makes, reproducibly. The first frame is full-scale low, which
// plays as bits of 0 and leaves the modulator as it was: the window opens
// on a low line, and a first bit of 1 would follow too closely to be seen.
inline std::string sound_samples(int frames, int channels, int bits, uint32_t seed) {
  std::string out;
  for (int c = 0; c < channels; ++c) out += bits == 8 ? std::string(1, '\0') : wav::le(0x8000, 2);
  for (int f = 1; f < frames; ++f)
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const double v = 0.6 * std::sin(f * 0.07 + c) + 0.35 * ((seed >> 8) / 8388608.0 - 1);
      if (bits == 8) {
        out.push_back(static_cast<char>(static_cast<int>(128 + 127 * v)));
      } else {
        out += wav::le(static_cast<uint16_t>(static_cast<int16_t>(32767 * v)), 2);
      }
    }
  return out;
}

// Each case: the operands typed after ONEBIT.EXE (a "<" redirection
// included), and the message line; an empty message means a play that ends
// well (exit 0, nothing on handle 2).
struct failure_case {
  std::string operands;
  std::string message;
};

inline const char* const header_message =
    "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).";
inline const char* const conversion_message =
    "Something wrong happened while Input (too large file to play?).";

inline void write_fixtures(const std::string& dir) {
  ASSERT_TRUE(write_bytes(dir + "/T.WAV", wav::file(1, 8000, 8, sound_samples(50, 1, 8, 1))));
  ASSERT_TRUE(write_bytes(dir + "/NOTRIFF.WAV", "This is a text file, not a sound.\r\n"));
  ASSERT_TRUE(write_bytes(dir + "/RIFX.WAV", "RIFX" + wav::le(40, 4) + "WAVE"));
  ASSERT_TRUE(
      write_bytes(dir + "/EMPTY.WAV", wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", ""))));
  ASSERT_TRUE(write_bytes(dir + "/NOCHAN.WAV", wav::file(0, 8000, 8, "abcd")));
  ASSERT_TRUE(write_bytes(dir + "/BITS24.WAV", wav::file(1, 8000, 24, "abcdef")));
  ASSERT_TRUE(write_bytes(dir + "/CHAN3.WAV", wav::file(3, 8000, 8, "abcdef")));
  ASSERT_TRUE(write_bytes(dir + "/ST12.WAV", wav::file(2, 8000, 12, "abcdefgh")));
  ASSERT_TRUE(write_bytes(dir + "/NODATA.WAV", wav::riff(wav::fmt(1, 8000, 8))));
  // Data chunks that declare far more than the file holds: the buffer is
  // sized from the declaration, the play from what is there.
  ASSERT_TRUE(
      write_bytes(dir + "/HUGE.WAV",
                  wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", 0x7FFFFFF0, "\x80\x80"))));
  ASSERT_TRUE(write_bytes(dir + "/BIG.WAV", wav::riff(wav::fmt(1, 8000, 8) +
                                                      wav::chunk("data", 600 * 1024, "\x80\x80"))));
}

// The driver's failures on the files of write_fixtures, in the order the
// driver meets them, and two plays that end well (a wait that is no number,
// the file from standard input). None needs more than conventional memory.
inline const std::vector<failure_case> driver_failures = {
    {"", "Too few arguments."},
    {"100 T.WAV EXTRA", "Too many arguments."},
    {"1 2 3 4", "Too many arguments."},
    {"100 MISSING.WAV", "Can't open file."},
    {"100 NOTRIFF.WAV", header_message},
    {"100 RIFX.WAV", header_message},
    {"100 EMPTY.WAV", header_message},
    {"100 NODATA.WAV", header_message},
    {"100 < NOTRIFF.WAV", header_message},
    {"100 NOCHAN.WAV", "Something wrong happened while Input (no channels in the file?)."},
    {"100 BITS24.WAV", conversion_message},
    {"100 CHAN3.WAV", conversion_message},
    {"100 ST12.WAV", conversion_message},
    {"100 HUGE.WAV", "No enough memory."},
    {"abc T.WAV", ""},
    {"100 < T.WAV", ""},
};

// Bytes of 0x00 and 0xFF in pseudo-random runs of `run` (the first run low):
// full-scale samples, which the modulator turns into whole bytes of one
// level, so that a long file can be played fast and still be read back
// exactly, 8 x `run` bits at a time.
inline std::string full_scale_runs(size_t bytes, size_t run) {
  std::string out(run, '\0');
  uint32_t seed = 7;
  while (out.size() < bytes) {
    seed = seed * 1664525u + 1013904223u;
    out.append(run, seed >> 31 ? '\xFF' : '\0');
  }
  return out;
}

// The values of type T at the start of every `stride` bytes of a recording
// (the left channel of DOSBox's 16-bit stereo, DOSBox-X's mono floats).
template <typename T>
std::vector<double> samples_every(const std::string& raw, size_t stride) {
  std::vector<double> samples(raw.size() / stride);
  for (size_t i = 0; i < samples.size(); ++i) {
    T v;
    memcpy(&v, raw.data() + stride * i, sizeof v);
    samples[i] = v;
  }
  return samples;
}

// The first sample that differs from the one before by more than `largest`
// (a step steeper than an emulator's speaker makes: its mixer broke up), or 0.
inline size_t first_step_above(const std::vector<double>& s, double largest) {
  for (size_t i = 1; i < s.size(); ++i)
    if (std::abs(s[i] - s[i - 1]) > largest) return i;
  return 0;
}

// A tone of `hz` at 8000 frames a second, 8-bit mono, `seconds` long.
inline std::string tone_file(double hz, double seconds) {
  std::string samples;
  const int frames = static_cast<int>(8000 * seconds);
  for (int f = 0; f < frames; ++f)
    samples.push_back(
        static_cast<char>(128 + std::lround(100 * std::sin(2 * M_PI * hz * f / 8000))));
  return wav::file(1, 8000, 8, samples);
}

// ONECAL's line for a file, and its parts.
struct found_wait {
  std::string line;
  long wait = -1;
  double error_percent = 0;
};

// ONECAL's lines as they were before it cut them to DOS's columns: each
// continuation ("\r\n" and two blanks) joined to its line again.
inline std::string unwrapped(std::string text) {
  for (size_t at; (at = text.find("\r\n  ")) != std::string::npos;) text.replace(at, 4, " ");
  return text;
}

// The widest line of a DOS text, in characters.
inline size_t widest_line(const std::string& text) {
  size_t widest = 0, from = 0;
  for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
    widest = std::max(widest, end - from);
  return std::max(widest, text.size() - std::min(from, text.size()));
}

inline found_wait parse_found_wait(const std::string& wrapped, const std::string& file) {
  const std::string text = unwrapped(wrapped);
  static const std::regex line(
      R"(wait (\d+) plays (\S+) at 8000 frames/s \(64000 bits/s\), pitch error ([+-]\d+\.\d{4})% on this PC\r\n)");
  found_wait found{text};
  std::smatch m;
  if (std::regex_match(text, m, line) && m[2] == file) {
    found.wait = std::stol(m[1]);
    found.error_percent = std::stod(m[3]);
  }
  return found;
}
