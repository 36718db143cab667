// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The modulator step and the sample conversion: worked values, the state's
// invariants, every accepted layout and the refusals.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "onebit.h"
#include "stream_helpers.h"
#include "wav_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// A step gives 1 when the input is at or above the state, then adds the chosen level minus the
// input to the state. For input 64 from state 0: 64 >= 0 gives 1 and 0 + 127 - 64 = 63; 64 >= 63
// gives 1 and 126; 64 < 126 gives 0 and 126 - 128 - 64 = -66.
TEST(Modulator, WorkedValuesOfTheOneBytePair) {
  struct {
    int32_t input;
    const char* bits;  // first 12 bits
    // Full-scale inputs equal the level chosen, so their error is zero and the state stays at 0.
    int32_t accum[8];
  } cases[] = {
      {0, "101010101010", {127, -1, 126, -2, 125, -3, 124, -4}},
      {64, "110111011101", {63, 126, -66, -3, 60, 123, -69, -6}},
      {-1, "010101010101", {-127, 1, -126, 2, -125, 3, -124, 4}},
      {-64, "010001000100", {-64, 127, 63, -1, -65, 126, 62, -2}},
      {127, "111111111111", {0, 0, 0, 0, 0, 0, 0, 0}},
      {-128, "000000000000", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    int32_t accum = 0;
    std::string bits;
    for (int n = 0; n < 12; ++n) {
      bits.push_back(next_1bit_out(c.input, -128, 127, accum) ? '1' : '0');
      if (n < 8) {
        EXPECT_EQ(accum, c.accum[n]) << "after step " << n + 1;
      }
    }
    EXPECT_EQ(bits, c.bits);
  }
}

TEST(Modulator, TwoBytePairSilence) {
  int32_t accum = 0;
  // Each pair of steps adds 32767 and then -32768, so silence drifts down by one every two steps,
  // as it does with the one-byte levels.
  const int32_t expected[] = {32767, -1, 32766, -2, 32765, -3};
  for (int32_t e : expected) {
    next_1bit_out(0, -32768, 32767, accum);
    EXPECT_EQ(accum, e);
  }
}

// The tie matters: with a strict comparison the bit would be 0 and the state would become -5 - 128
// + 5 = -128 instead of 127.
TEST(Modulator, InputEqualToStateGivesOne) {
  int32_t accum = -5;
  EXPECT_EQ(next_1bit_out(-5, -128, 127, accum), 1);
  EXPECT_EQ(accum, 127);
}

TEST(Modulator, AlternatingFullScaleAlternates) {
  int32_t accum = 0;
  for (int n = 0; n < 100; ++n) {
    EXPECT_EQ(next_1bit_out(n % 2 ? -128 : 127, -128, 127, accum), n % 2 ? 0 : 1);
    EXPECT_EQ(accum, 0);
  }
}

// Silence has a period of 255 steps holding 128 ones, the two ones at steps
// 254 and 255 being the only repeat; packed, 31 bytes 0x55, 0xD5, 31 of 0xAA.
TEST(Modulator, SilencePeriod) {
  int32_t accum = 0;
  std::vector<int> bits;
  // Three periods are generated because the comparison below reads up to index 509 + 255 = 764.
  for (int n = 0; n < 255 * 3; ++n) bits.push_back(next_1bit_out(0, -128, 127, accum));
  for (int n = 0; n < 255 * 2; ++n) ASSERT_EQ(bits[n], bits[n + 255]) << n;
  int ones = 0;
  for (int n = 0; n < 255; ++n) {
    ones += bits[n];
    if (n < 254) {
      EXPECT_EQ(bits[n], n % 2 == 0 ? 1 : 0) << n;
    }
  }
  // 128 ones add 128 * 127 and 127 zeros take away 127 * 128, so the state is back at 0 after 255
  // steps and the sequence starts again.
  EXPECT_EQ(ones, 128);
  EXPECT_EQ(bits[254], 1);
  EXPECT_EQ(bits[255], 1);
}

TEST(Modulator, StateStaysInRangeAndEqualsTheSumOfErrors) {
  std::mt19937 random(12345);
  struct {
    int32_t low, high;
  } pairs[] = {{-128, 127}, {-32768, 32767}};
  for (const auto& p : pairs) {
    std::uniform_int_distribution<int32_t> input(p.low, p.high);
    int32_t accum = 0;
    // The sums need 64 bits: about 1.7 million steps of up to 32768 each can pass the 32-bit
    // range.
    int64_t levels = 0, inputs = 0;
    for (int n = 0; n < 200000; ++n) {
      // Runs of a held value as well as noise, as samples give 8 or 16 steps each.
      const int32_t v = input(random);
      for (int k = 0; k < 1 + n % 16; ++k) {
        levels += next_1bit_out(v, p.low, p.high, accum) ? p.high : p.low;
        inputs += v;
        ASSERT_GE(accum, p.low);
        ASSERT_LE(accum, p.high);
      }
    }
    // The state starts at 0 and each step adds level minus input, so no error may be lost or
    // clamped over the whole run.
    EXPECT_EQ(accum, levels - inputs);
  }
}

// What one call of read_and_convert_da left behind: its return value, the buffer and the stream
// position.
struct conversion {
  int32_t result;
  bytes output;   // the first `result` bytes, or the whole buffer on -1
  long consumed;  // bytes read from the stream
};

// Converts `data` (the stream holds `data` and then `trailer`) with the
// record's fields given and a buffer of `size` bytes, guarded on both sides.
conversion convert(uint16_t channels, uint16_t bits, uint32_t data_size, const std::string& data,
                   int32_t size, const std::string& trailer = "") {
  // The declared data size, the bytes present and the buffer size are independent, so a test can
  // make any of them disagree.
  const wave_format format = {channels, 8000, data_size, bits};
  FILE* in = file_stream(data + trailer);
  bytes buffer(size + 2, 0xEE);  // one guard byte before and after
  conversion c;
  c.result = read_and_convert_da(in, &format, buffer.data() + 1, size);
  c.consumed = ftell(in);
  fclose(in);
  EXPECT_EQ(buffer.front(), 0xEE) << "written before the buffer";
  EXPECT_EQ(buffer.back(), 0xEE) << "written past the buffer";
  // A refusal keeps the whole buffer, so that the caller can check that its 0xEE fill was left
  // alone.
  const int32_t kept = c.result >= 0 ? c.result : size;
  c.output.assign(buffer.begin() + 1, buffer.begin() + 1 + kept);
  return c;
}

// The driver's buffer: data size / channels.
conversion convert(uint16_t channels, uint16_t bits, const std::string& data,
                   const std::string& trailer = "") {
  // This is the exact output size for whole frames: a sample of one byte gives 8 bits, one of two
  // bytes gives 16, and the channels are merged into one. Eight bytes of 16-bit stereo are two
  // frames and give 4 bytes.
  return convert(channels, bits, data.size(), data, data.size() / channels, trailer);
}

std::string s16(std::initializer_list<int> samples) {
  std::string out;
  // The cast wraps negative samples to two's complement, so -1 is stored as FF FF.
  for (int s : samples) out += wav::le(static_cast<uint16_t>(s), 2);
  return out;
}

// 8-bit samples are unsigned with silence at 0x80, so 0xC0 stands for 64 and 0x7F for -1.
std::string u8(std::initializer_list<int> samples) {
  std::string out;
  for (int s : samples) out.push_back(static_cast<char>(s));
  return out;
}

// Bits are packed with the first step lowest: 64 gives 11011101, which is 0xBB. The state carries
// over between samples, so 0x7F gives 0x55 in the five-frame case, where it starts from -4, but
// 0xAA alone, where it starts from 0. Stereo halves each channel towards zero before adding: 0x00
// and 0xFF give -64 + 63 = -1, while 3 and -3 give 1 - 1 = 0.
TEST(Conversion, AcceptedLayouts) {
  struct {
    const char* name;
    uint16_t channels, bits;
    std::string data;
    bytes expected;
  } cases[] = {
      {"mono8_five_frames",
       1,
       8,
       u8({0x80, 0xFF, 0x00, 0x7F, 0xC0}),
       {0x55, 0xFF, 0x00, 0x55, 0xBB}},
      {"mono8_7f_alone", 1, 8, u8({0x7F}), {0xAA}},
      {"mono8_full_scale_high", 1, 8, u8({0xFF, 0xFF, 0xFF}), {0xFF, 0xFF, 0xFF}},
      {"mono8_full_scale_low", 1, 8, u8({0, 0, 0}), {0, 0, 0}},
      {"mono16_silence", 1, 16, s16({0, 0}), {0x55, 0x55, 0x55, 0x55}},
      {"mono16_high", 1, 16, s16({32767, 32767}), {0xFF, 0xFF, 0xFF, 0xFF}},
      {"mono16_low", 1, 16, s16({-32768, -32768}), {0, 0, 0, 0}},
      {"mono16_half", 1, 16, s16({16384}), {0xBB, 0xBB}},
      {"stereo16_high", 2, 16, s16({32767, 32767}), {0xFF, 0xFF}},
      {"stereo16_low", 2, 16, s16({-32768, -32768}), {0, 0}},
      {"stereo16_minus_ones_halve_to_zero", 2, 16, s16({-1, -1}), {0x55, 0x55}},
      {"stereo16_ones_halve_to_zero", 2, 16, s16({1, 1}), {0x55, 0x55}},
      {"stereo16_opposite", 2, 16, s16({3, -3}), {0x55, 0x55}},
      {"stereo8_min_max_is_minus_one", 2, 8, u8({0x00, 0xFF}), {0xAA}},
      {"stereo8_high", 2, 8, u8({0xFF, 0xFF}), {0xFF}},
      {"stereo8_low", 2, 8, u8({0x00, 0x00}), {0x00}},
      {"stereo8_plus_one_halves_to_zero", 2, 8, u8({0x81, 0x81}), {0x55}},
      {"stereo8_minus_one_halves_to_zero", 2, 8, u8({0x7F, 0x7F}), {0x55}},
      // Widths are taken whole: 12 bits as 2-byte samples, 4 bits as bytes.
      {"mono12_as_16", 1, 12, s16({16384}), {0xBB, 0xBB}},
      {"mono4_as_8", 1, 4, u8({0xC0}), {0xBB}},
      {"mono0_as_16", 1, 0, s16({32767}), {0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The trailer gives the stream more bytes to read, so the position check below shows that
    // reading stops at the declared size.
    const conversion r = convert(c.channels, c.bits, c.data, "trailer");
    EXPECT_EQ(r.result, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(r.output, c.expected);
    EXPECT_EQ(r.consumed, static_cast<long>(c.data.size())) << "read behind the data chunk";
  }
}

TEST(Conversion, SilenceRunsThroughTheModulatorPeriod) {
  // 63 samples make 504 steps, which cross one end of the 255-step period and stop before the
  // next. Byte 31 holds steps 248 to 255, counted from 0, where the two neighbouring ones make it
  // 0xD5; from there on the phase is reversed.
  const conversion r = convert(1, 8, std::string(63, '\x80'));
  bytes expected(31, 0x55);
  expected.push_back(0xD5);
  expected.insert(expected.end(), 31, 0xAA);
  EXPECT_EQ(r.output, expected);
}

// Most layouts are refused before anything is read. Stereo with 4 or 12 bits is refused only once
// the first sample has been taken, hence the 1 or 2 bytes consumed, although the same widths are
// accepted in mono.
TEST(Conversion, Refusals) {
  struct {
    const char* name;
    uint16_t channels, bits;
    std::string data;
    int32_t size;
    long consumed;
  } cases[] = {
      {"24_bits", 1, 24, std::string(6, 0), 6, 0},
      {"32_bits_stereo", 2, 32, std::string(8, 0), 4, 0},
      {"three_channels", 3, 8, std::string(3, 0), 1, 0},
      {"three_channels_16", 3, 16, std::string(6, 0), 2, 0},
      {"buffer_one_short", 1, 8, std::string(4, 0), 3, 0},
      {"buffer_one_short_stereo16", 2, 16, std::string(8, 0), 3, 0},
      {"stereo_4_bits_after_first_sample", 2, 4, std::string(4, 0), 2, 1},
      {"stereo_12_bits_after_first_sample", 2, 12, std::string(8, 0), 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const conversion r = convert(c.channels, c.bits, c.data.size(), c.data, c.size);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.consumed, c.consumed);
    // A refusal must come before the first output byte is stored.
    EXPECT_EQ(r.output, bytes(c.size, 0xEE)) << "buffer touched";
  }
}

// A stream that ends early is no error: the result counts the bytes made from whole frames. Seven
// bytes of 16-bit stereo hold one frame of 4, giving 2 bytes, and the 3 left over are consumed
// without output. Empty 12-bit stereo returns 0 rather than -1, as no first sample arrives to
// trigger the refusal.
TEST(Conversion, DataShorterThanDeclared) {
  struct {
    const char* name;
    uint16_t channels, bits;
    uint32_t declared;
    std::string present;
    int32_t result;
  } cases[] = {
      {"mono8", 1, 8, 8, u8({1, 2, 3}), 3},
      {"stereo16_cut_frame_consumed", 2, 16, 8, std::string(7, 0), 2},
      {"mono16_odd_byte", 1, 16, 8, std::string(5, 0), 4},
      {"nothing_mono8", 1, 8, 8, "", 0},
      {"nothing_stereo16", 2, 16, 8, "", 0},
      {"nothing_stereo12", 2, 12, 8, "", 0},
      {"nothing_mono0", 1, 0, 8, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const conversion r =
        convert(c.channels, c.bits, c.declared, c.present, c.declared / c.channels);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.consumed, static_cast<long>(c.present.size()));
  }
}

// The stream does hold bytes here, so the zero comes from the declared size and not from the end
// of the stream.
TEST(Conversion, EmptyDataAndEmptyBuffer) { EXPECT_EQ(convert(1, 8, 0, "", 0, "xx").result, 0); }

// An odd buffer with 2-byte samples: the last frame writes only the byte
// that fits, and nothing lands past the buffer.
TEST(Conversion, LastFrameCutToTheBuffer) {
  const conversion whole = convert(1, 16, 6, s16({16384, -32768, 32767}), 6);
  // The declared size drops to 5 along with the buffer, because a buffer smaller than data size /
  // channels is refused; the stream still holds all three samples.
  const conversion cut = convert(1, 16, 5, s16({16384, -32768, 32767}), 5);
  EXPECT_EQ(cut.result, 5);
  EXPECT_EQ(cut.output, bytes(whole.output.begin(), whole.output.begin() + 5));
}

}  // namespace
