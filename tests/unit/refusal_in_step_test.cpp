// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' diagnosis kept in step with the player's reader: over a
// table of headers, on a file and on a pipe, whatever check_wave_header and
// read_and_convert_da refuse the diagnosis names a cause for, and whatever
// they take it finds none in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calibration.h"
#include "stream_helpers.h"
#include "wav_builder.h"

namespace {

using wav::chunk;
using wav::le;

// Whether the player's reader takes the stream: its header, then its
// samples converted into the buffer the driver gives them (the data's
// length over the channels). Closes the stream. A file of no channels is
// refused by the driver itself before the conversion, with a message that
// says so, and has no place in the table.
bool player_takes(FILE* in) {
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  bool takes = length > 0;
  if (takes && format.channels == 0) {
    ADD_FAILURE() << "a header of no channels";
    takes = false;
  }
  if (takes) {
    const auto size = static_cast<int32_t>(static_cast<uint32_t>(length) / format.channels);
    std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1);
    takes = read_and_convert_da(in, &format, buffer.data(), size) >= 0;
  }
  fclose(in);
  return takes;
}

// The kind of cause the diagnosis finds in `bytes`.
refusal_kind diagnosis_of(const std::string& bytes, bool on_pipe) {
  FILE* in = file_stream(bytes);
  const refusal_kind kind = find_refusal_cause(in, on_pipe).kind;
  fclose(in);
  return kind;
}

// An fmt chunk of WAVE_FORMAT_EXTENSIBLE, of 40 bytes, whose sub-format's
// tag is `sub_format`.
std::string extensible_fmt(uint16_t bits, uint16_t sub_format) {
  return chunk("fmt ", wav::fmt_fields(1, 48000, bits, 0xFFFE) + le(22, 2) + le(bits, 2) +
                           le(4, 4) + le(sub_format, 2) + std::string(14, '\x10'));
}

TEST(refusal_in_step, TheDiagnosisNamesACauseForWhatThePlayerRefusesAndNoneElse) {
  const std::string fields = wav::fmt_fields(1, 8000, 8);
  const std::string fmt = chunk("fmt ", fields);
  const std::string data = chunk("data", "\x10\x20\x30");
  const std::string list = chunk("LIST", "1234567");
  const struct {
    const char* name;
    std::string bytes;
    bool plays;  // from a file
  } cases[] = {
      {"mono_8", wav::file(1, 8000, 8, "abcd"), true},
      {"mono_4", wav::file(1, 8000, 4, "abcd"), true},
      {"mono_12", wav::file(1, 8000, 12, "abcd"), true},
      {"mono_0_bits", wav::file(1, 8000, 0, "abcd"), true},
      {"stereo_8", wav::file(2, 8000, 8, "abcd"), true},
      {"stereo_16", wav::file(2, 8000, 16, "abcdefgh"), true},
      {"fmt_18", wav::riff(chunk("fmt ", fields + le(0, 2)) + data), true},
      {"fmt_19", wav::riff(chunk("fmt ", 19, fields + std::string("xyz\0", 4)) + data), true},
      {"fmt_15", wav::riff(chunk("fmt ", 15, fields) + data), true},
      // The bits come from "da", the next chunk's id: more than 16.
      {"fmt_14", wav::riff(chunk("fmt ", 14, fields.substr(0, 14)) + data), false},
      {"fmt_26", wav::riff(chunk("fmt ", fields + std::string(10, '\0')) + data), true},
      {"fmt_0_fields_reread",
       wav::riff(
           chunk("fmt ", 0, le(1, 2) + le(1, 2) + le(8, 4) + le(8000, 4) + le(1, 2) + le(8, 2)) +
           data),
       true},
      {"second_fmt_stands", wav::riff(wav::fmt(2, 44100, 16) + fmt + data), true},
      {"list_before_fmt", wav::riff(list + fmt + data), true},
      {"list_after_fmt", wav::riff(fmt + list + data), true},
      {"data_longer_than_input", wav::riff(fmt + chunk("data", 1000, "ab")), true},
      {"data_empty", wav::riff(fmt + chunk("data", 0, "xx")), false},
      {"no_data", wav::riff(fmt), false},
      {"no_data_after_list", wav::riff(fmt + list), false},
      {"data_before_fmt", wav::riff(data + fmt + data), false},
      {"fmt_upper_case", wav::riff(chunk("FMT ", fields) + data), false},
      {"data_upper_case", wav::riff(fmt + chunk("DATA", "abc")), false},
      {"empty", "", false},
      {"three_bytes", "RIF", false},
      {"riff_cut_before_wave", "RIFF" + le(4, 4) + "WA", false},
      {"text", "This is not a sound.\n", false},
      {"lower_case_riff", "riff" + le(36, 4) + "WAVE", false},
      {"rifx", "RIFX1234WAVE", false},
      {"avi", "RIFF" + le(4, 4) + "AVI ", false},
      {"lower_case_wave", "RIFF" + le(4, 4) + "wave", false},
      {"mp3_id3", std::string("ID3\x04\0\0\0\0\0\0\xFF\xFB", 12), false},
      {"mp3_sync", std::string("\xFF\xFB\x90\x64", 4), false},
      {"flac", std::string("fLaC\0\0\0\x22", 8), false},
      {"float", wav::riff(chunk("fmt ", wav::fmt_fields(1, 8000, 32, 3)) + data), false},
      {"ms_adpcm", wav::riff(chunk("fmt ", wav::fmt_fields(1, 8000, 4, 2)) + data), false},
      {"unknown_tag", wav::riff(chunk("fmt ", wav::fmt_fields(1, 8000, 8, 0x1234)) + data), false},
      {"extensible_pcm", wav::riff(extensible_fmt(16, 1) + data), false},
      {"extensible_float", wav::riff(extensible_fmt(32, 3) + data), false},
      {"extensible_short",
       wav::riff(chunk("fmt ", wav::fmt_fields(1, 8000, 16, 0xFFFE) + le(0, 2)) + data), false},
      {"non_pcm_after_good",
       wav::riff(fmt + chunk("fmt ", wav::fmt_fields(2, 9, 16, 0xFFFE)) + data), false},
      {"data_length_top_bit", wav::riff(fmt + chunk("data", 0x80000000, "")), false},
      {"fmt_length_all_ones", wav::riff(chunk("fmt ", 0xFFFFFFFF, fields) + data), false},
      {"list_length_all_ones", wav::riff(chunk("LIST", 0xFFFFFFFF, "") + data), false},
      {"list_runs_off_the_end", wav::riff(fmt + chunk("LIST", 0x7FFFFFFF, "") + data), false},
      {"fmt_fields_cut_short", wav::riff(chunk("fmt ", 16, fields.substr(0, 9))), false},
      {"fmt_26_cut_short", wav::riff(chunk("fmt ", 26, fields + "abc")), false},
      {"chunk_header_cut_short", wav::riff(fmt + "dat"), false},
      {"chunk_length_cut_short", wav::riff(fmt + "data" + le(3, 2)), false},
      {"mono_24", wav::file(1, 8000, 24, std::string(6, 0)), false},
      {"mono_32", wav::file(1, 8000, 32, std::string(8, 0)), false},
      {"stereo_17", wav::file(2, 8000, 17, std::string(8, 0)), false},
      {"three_channels", wav::file(3, 8000, 8, std::string(6, 0)), false},
      {"four_channels_16", wav::file(4, 8000, 16, std::string(16, 0)), false},
      // Too short for a frame: the buffer the driver gives is 0 bytes, and
      // so is the output.
      {"three_channels_one_byte_of_16_bits", wav::file(3, 8000, 16, "a"), true},
      {"stereo_12", wav::file(2, 8000, 12, std::string(8, 0)), false},
      {"stereo_4", wav::file(2, 8000, 4, "ab"), false},
      // Two channels of other widths are refused once a first sample is
      // read; with none there, nothing plays and nothing is refused.
      {"stereo_12_without_a_sample", wav::riff(wav::fmt(2, 8000, 12) + chunk("data", 4, "a")),
       true},
      {"stereo_12_header_only", wav::riff(wav::fmt(2, 8000, 12) + chunk("data", 4, "")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool from_file = player_takes(file_stream(c.bytes));
    EXPECT_EQ(from_file, c.plays) << "the case is not the one it names";
    EXPECT_EQ(diagnosis_of(c.bytes, false) == refusal_kind::none, from_file);
    // A pipe, which cannot seek, stops the player at any chunk to skip.
    const bool from_pipe = player_takes(pipe_stream(c.bytes));
    EXPECT_EQ(diagnosis_of(c.bytes, true) == refusal_kind::none, from_pipe)
        << "on a pipe, the player " << (from_pipe ? "takes it" : "refuses it");
  }
}

}  // namespace
