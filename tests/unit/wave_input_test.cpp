// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The header reader against well-formed, odd and malformed RIFF-WAVE headers,
// on a seekable file and on a pipe.
#include <gtest/gtest.h>

#include "onebit.h"
#include "stream_helpers.h"
#include "wav_builder.h"

using wav::chunk;
using wav::le;

namespace {

// What one call of check_wave_header did: the value it returned, where it left the stream, and
// what it wrote in the record.
struct header_result {
  int32_t result;
  long position;  // stream position afterwards, -1 where unknown
  wave_format format;
};

// A record pre-filled with values no field reads set, to see what was written.
constexpr wave_format untouched = {0xEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEE};

// Takes over `in` and closes it, so each call needs a fresh stream. The record starts as
// `untouched`, so a field the reader never stored still shows its 0xEE bytes afterwards. The
// position has to be taken before fclose; on a pipe ftell gives -1.
header_result read_header(FILE* in) {
  header_result r{0, -1, untouched};
  r.result = check_wave_header(in, &r.format);
  r.position = ftell(in);
  fclose(in);
  return r;
}

header_result read_header(const std::string& bytes) { return read_header(file_stream(bytes)); }

// The 16 bytes of a plain PCM fmt chunk, one channel. Cases cut them short, or declare a length
// other than 16, to move the chunk's end away from the end of the fields.
const std::string fields_8k_8bit = wav::fmt_fields(1, 8000, 8);
// An odd count on purpose, so that the data chunk carries a pad byte that must not be counted in
// data_size.
const std::string samples = "\x10\x20\x30";

// The fields an fmt chunk writes, with data_size never reached.
constexpr wave_format fmt_only = {1, 8000, 0xEEEEEEEE, 8};

struct header_case {
  const char* name;
  std::string bytes;
  // The data chunk's declared length on success, -1 on failure, and 0 for an input that does not
  // begin with "RIFF". An empty data chunk gives 0 too; the position tells the two apart, 44
  // against 0.
  int32_t result;
  long position;  // -1: not checked
  wave_format format;
};

// Positions are sums of what was read: 12 bytes up to "WAVE", 8 + 16 for the fmt chunk and 8 for
// the data chunk's header make 44. A chunk in between adds its header, body and pad, so the 7-byte
// LIST adds 8 + 7 + 1 and gives 60. A refused tag stops the reader just past it, at 12 + 8 + 2 =
// 22.
std::vector<header_case> header_cases() {
  const std::string data = chunk("data", samples);  // 3 bytes and a pad
  const wave_format good = {1, 8000, 3, 8};
  // Where chunk() gets a number as well as a body, the number is the length declared, whatever the
  // body holds. Fields are stored as they are read, so a failure can leave a half-filled record: 9
  // field bytes cover the tag, channels and rate (2 + 2 + 4), and bits_per_sample keeps its
  // 0xEEEE. A data length above 0x7FFFFFFF does not fit the int32_t result and is refused before
  // data_size is stored.
  return {
      {"minimal", wav::riff(chunk("fmt ", fields_8k_8bit) + data), 3, 44, good},
      {"riff_size_ignored", "RIFF" + le(0, 4) + "WAVE" + chunk("fmt ", fields_8k_8bit) + data, 3,
       44, good},
      {"riff_size_huge", "RIFF" + le(0xFFFFFFFF, 4) + "WAVE" + chunk("fmt ", fields_8k_8bit) + data,
       3, 44, good},
      {"fmt_18_extension_skipped", wav::riff(chunk("fmt ", fields_8k_8bit + le(0, 2)) + data), 3,
       46, good},
      {"fmt_19_leaves_extra_and_pad",
       wav::riff(chunk("fmt ", 19, fields_8k_8bit + std::string("xyz\0", 4)) + data), 3, 48, good},
      {"fmt_15_reads_16_rounds_to_16", wav::riff(chunk("fmt ", 15, fields_8k_8bit) + data), 3, 44,
       good},
      // Declared 14: bits per sample comes from the first two bytes of "data".
      {"fmt_14_reads_into_next_id",
       wav::riff(chunk("fmt ", 14, fields_8k_8bit.substr(0, 14)) + data),
       3,
       42,
       {1, 8000, 3, 'd' | ('a' << 8)}},
      // Declared 0: the 16 field bytes are then read again as a chunk header
      // (tag and channels as its id, the rate 8 as its length) and skipped.
      {"fmt_0_fields_reread_as_chunk",
       wav::riff(chunk("fmt ", 0,
                       wav::le(1, 2) + le(1, 2) + le(8, 4) + le(8000, 4) + le(1, 2) + le(8, 2)) +
                 data),
       3,
       44,
       {1, 8, 3, 8}},
      {"second_fmt_stands",
       wav::riff(wav::fmt(2, 44100, 16) + chunk("fmt ", fields_8k_8bit) + data), 3, 68, good},
      {"odd_unknown_chunk_skipped_with_pad",
       wav::riff(chunk("LIST", "1234567") + chunk("fmt ", fields_8k_8bit) + data), 3, 60, good},
      {"unknown_after_fmt", wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("junk", "ab") + data),
       3, 54, good},
      {"zero_fields_stored",
       wav::riff(chunk("fmt ", wav::fmt_fields(0, 0, 0)) + data),
       3,
       44,
       {0, 0, 3, 0}},
      {"data_longer_than_input",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("data", 1000, "ab")),
       1000,
       44,
       {1, 8000, 1000, 8}},
      {"largest_data_length",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("data", 0x7FFFFFFF, "")),
       0x7FFFFFFF,
       44,
       {1, 8000, 0x7FFFFFFF, 8}},
      {"data_length_zero",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("data", 0, "xx")),
       0,
       44,
       {1, 8000, 0, 8}},
      {"not_riff_put_back", "riff" + le(36, 4) + "WAVE", 0, 0, untouched},
      {"rifx_put_back", "RIFX1234WAVE", 0, 0, untouched},
      {"empty", "", -1, -1, untouched},
      {"three_bytes", "RIF", -1, -1, untouched},
      {"not_wave_stays", "RIFF" + le(4, 4) + "WAVX" + chunk("fmt ", fields_8k_8bit), -1, 12,
       untouched},
      {"lower_case_wave", "RIFF" + le(4, 4) + "wave", -1, 12, untouched},
      {"data_before_fmt", wav::riff(data + chunk("fmt ", fields_8k_8bit) + data), -1, -1,
       untouched},
      {"fmt_wrong_case_skipped", wav::riff(chunk("FMT ", fields_8k_8bit) + data), -1, -1,
       untouched},
      {"data_wrong_case_runs_off_end",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("DATA", samples)), -1, -1, fmt_only},
      {"non_pcm_tag", wav::riff(chunk("fmt ", wav::fmt_fields(1, 8000, 8, 3)) + data), -1, 22,
       untouched},
      {"non_pcm_after_good",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("fmt ", wav::fmt_fields(2, 9, 16, 0xFFFE)) +
                 data),
       -1, 46, fmt_only},
      {"data_length_top_bit",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("data", 0x80000000, "")), -1, -1, fmt_only},
      {"data_length_all_ones",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("data", 0xFFFFFFFF, "")), -1, -1, fmt_only},
      {"fmt_length_all_ones", wav::riff(chunk("fmt ", 0xFFFFFFFF, fields_8k_8bit) + data), -1, -1,
       untouched},
      {"other_length_all_ones", wav::riff(chunk("LIST", 0xFFFFFFFF, "") + data), -1, -1, untouched},
      {"other_length_largest_runs_off_end",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("LIST", 0x7FFFFFFF, "") + data), -1, -1,
       fmt_only},
      {"fmt_fields_cut_short",
       wav::riff(chunk("fmt ", 16, fields_8k_8bit.substr(0, 9))),
       -1,
       -1,
       {1, 8000, 0xEEEEEEEE, 0xEEEE}},
  };
}

}  // namespace

TEST(WaveHeader, TableOfLayouts) {
  for (const header_case& c : header_cases()) {
    // The checks below go on after a failure, so the case's name has to come with each message.
    SCOPED_TRACE(c.name);
    const header_result r = read_header(c.bytes);
    EXPECT_EQ(r.result, c.result);
    if (c.position >= 0) {
      EXPECT_EQ(r.position, c.position);
    }
    // Compared for failing cases too, since what a refused header leaves in the record is part of
    // what the table pins down.
    EXPECT_EQ(r.format.channels, c.format.channels);
    EXPECT_EQ(r.format.sample_rate, c.format.sample_rate);
    EXPECT_EQ(r.format.data_size, c.format.data_size);
    EXPECT_EQ(r.format.bits_per_sample, c.format.bits_per_sample);
  }
}

TEST(WaveHeader, StreamStopsAtFirstSampleByte) {
  const std::string bytes =
      wav::riff(wav::fmt(1, 8000, 8) + chunk("data", "ABC") + chunk("data", "second"));
  FILE* in = file_stream(bytes);
  wave_format format;
  // An ASSERT, because what is left in the stream says nothing about the samples once the header
  // is refused.
  ASSERT_EQ(check_wave_header(in, &format), 3);
  // The length 4 is needed: without it the string would end before the NUL, which is the pad after
  // the three samples. Neither that pad nor the second data chunk may have been consumed.
  EXPECT_EQ(rest_of(in), std::string("ABC\0", 4) + chunk("data", "second"));
  fclose(in);
}

TEST(WaveHeader, TruncationAtEveryByteOfTheHeader) {
  const std::string bytes = wav::file(1, 8000, 8, samples);
  // Lengths 0 to 3 matter as well: too few bytes to compare with "RIFF" count as a failure, -1,
  // and not as a non-RIFF input, 0.
  for (size_t n = 0; n < 44; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(read_header(bytes.substr(0, n)).result, -1);
  }
  // All 44 header bytes and no sample: still 3, as the declared length is not checked against what
  // follows.
  EXPECT_EQ(read_header(bytes.substr(0, 44)).result, 3);
}

TEST(WaveHeader, ShortFmtChunkMovesBackToItsEnd) {
  // Declared 14 bytes: after the 16 field reads the stream is 2 bytes back,
  // right at the data chunk's id.
  const std::string body = fields_8k_8bit.substr(0, 14);
  // The "data" lets all 16 field bytes be read; its first two stand in for the missing bits per
  // sample.
  FILE* in = file_stream(body + "data");
  wave_format format = untouched;
  // read_fmt_chunk returns 1 when the chunk is accepted and 0 when it is refused, unlike
  // check_wave_header.
  EXPECT_EQ(read_fmt_chunk(in, 14, &format), 1);
  EXPECT_EQ(ftell(in), 14);
  fclose(in);
}

TEST(WaveHeader, FmtChunkWithOtherTagReadsOnlyTheTag) {
  FILE* in = file_stream(wav::fmt_fields(2, 22050, 16, 0xFFFE));
  wave_format format = untouched;
  EXPECT_EQ(read_fmt_chunk(in, 16, &format), 0);
  // Just past the two bytes of the tag: a refused chunk is not skipped, and nothing of it is
  // stored.
  EXPECT_EQ(ftell(in), 2);
  EXPECT_EQ(format.channels, untouched.channels);
  fclose(in);
}

// On a pipe every seek fails: only fmt chunks of 15 or 16 bytes may stand
// between "WAVE" and the data chunk, and a non-RIFF input cannot be put back.
TEST(WaveHeader, UnseekableInput) {
  const std::string data = chunk("data", samples);
  // Only the result is compared here, as a pipe has no position to check. Lengths 15 and 16 both
  // end, pad included, where the 16 field bytes do, so no seek is needed; 14 would need a move
  // back by 2 and 18 a move on by 2. An unknown chunk fails even at length zero, and "not_riff"
  // gives -1 where a file would give 0.
  struct {
    const char* name;
    std::string bytes;
    int32_t result;
  } cases[] = {
      {"fmt_16", wav::riff(chunk("fmt ", fields_8k_8bit) + data), 3},
      {"fmt_15", wav::riff(chunk("fmt ", 15, fields_8k_8bit) + data), 3},
      {"two_fmt_16",
       wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("fmt ", fields_8k_8bit) + data), 3},
      {"fmt_18", wav::riff(chunk("fmt ", fields_8k_8bit + le(0, 2)) + data), -1},
      {"fmt_14", wav::riff(chunk("fmt ", 14, fields_8k_8bit.substr(0, 14)) + data), -1},
      {"unknown_chunk", wav::riff(chunk("LIST", "ab") + chunk("fmt ", fields_8k_8bit) + data), -1},
      {"zero_length_unknown", wav::riff(chunk("fmt ", fields_8k_8bit) + chunk("fact", "") + data),
       -1},
      {"not_riff", "OggS and more bytes", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pipe for each case, closed by read_header.
    EXPECT_EQ(read_header(pipe_stream(c.bytes)).result, c.result);
  }
}
