// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The fuzzers' starting inputs: small files of every layout the player
// accepts and of the malformed ones it must refuse, made by the tests' WAV
// builder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "wav_builder.h"

// Named seed files, each a few dozen bytes.
inline std::vector<std::pair<std::string, std::string>> seed_inputs() {
  const std::string ramp8 = "\x00\x40\x80\xC0\xFF\x7F";
  const std::string ramp16 = wav::le(0x8000, 2) + wav::le(0xC000, 2) + wav::le(0, 2) +
                             wav::le(0x4000, 2) + wav::le(0x7FFF, 2) + wav::le(1, 2);
  const std::string fields = wav::fmt_fields(1, 8000, 8);
  return {
      {"mono8", wav::file(1, 8000, 8, ramp8)},
      {"mono16", wav::file(1, 22050, 16, ramp16)},
      {"stereo8", wav::file(2, 8000, 8, ramp8)},
      {"stereo16", wav::file(2, 44100, 16, ramp16)},
      {"mono4", wav::file(1, 8000, 4, ramp8)},
      {"mono12", wav::file(1, 8000, 12, ramp16)},
      {"mono0bits", wav::file(1, 8000, 0, ramp16)},
      {"three_channels", wav::file(3, 8000, 8, ramp8)},
      {"stereo12", wav::file(2, 8000, 12, ramp16)},
      {"bits24", wav::file(1, 8000, 24, ramp16)},
      {"odd_data16", wav::file(1, 8000, 16, ramp8.substr(0, 5))},
      {"fmt18", wav::riff(wav::chunk("fmt ", fields + wav::le(0, 2)) + wav::chunk("data", ramp8))},
      {"fmt14",
       wav::riff(wav::chunk("fmt ", 14, fields.substr(0, 14)) + wav::chunk("data", ramp8))},
      {"fmt0", wav::riff(wav::chunk("fmt ", 0, "") + wav::chunk("data", ramp8))},
      {"list_before_fmt",
       wav::riff(wav::chunk("LIST", "odd") + wav::fmt(1, 8000, 8) + wav::chunk("data", ramp8))},
      {"two_fmt",
       wav::riff(wav::fmt(2, 8000, 16) + wav::fmt(1, 8000, 8) + wav::chunk("data", ramp8))},
      {"data_first", wav::riff(wav::chunk("data", ramp8) + wav::fmt(1, 8000, 8))},
      {"data_declares_more",
       wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", 0x7FFFFFFF, ramp8))},
      {"empty_data", wav::file(1, 8000, 8, "")},
      {"not_riff", "RIFX" + wav::le(0, 4) + "WAVE"},
  };
}
