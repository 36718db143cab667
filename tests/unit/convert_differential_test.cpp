// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The converter against the plain one-sample-at-a-time conversion: over
// random samples of every layout, cut short, with odd and oversized buffers,
// both must write the same bytes, return the same result and leave the
// stream at the same place in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "onebit.h"
#include "straightforward_convert.h"

namespace {

struct layout_case {
  uint16_t channels;
  uint16_t bits_per_sample;
};

// Every layout the converter plays, the widths it reads as another, and the
// ones it refuses after or before reading.
const layout_case layouts[] = {
    {1, 8}, {2, 8}, {1, 16}, {2, 16}, {1, 12}, {1, 4}, {1, 0}, {2, 4}, {2, 12}, {3, 8}, {0, 16},
};

// Sample bytes: uniform noise, or runs of the values where the modulator's
// edges lie (full scale, silence, one step from them), or a slow sine.
std::string random_samples(std::mt19937& rng, size_t n, int sample_bytes) {
  std::string out(n, '\0');
  const int kind = static_cast<int>(rng() % 3);
  const uint16_t edges[] = {0x0000, 0x0001, 0x7FFE, 0x7FFF, 0x8000, 0x8001,
                            0xFFFF, 0xFFFE, 0x0080, 0x007F, 0x00FF, 0x0081};
  uint16_t current = 0;
  for (size_t i = 0; i < n; i += sample_bytes) {
    uint16_t v;
    if (kind == 0) {
      v = static_cast<uint16_t>(rng());
    } else if (kind == 1) {
      if (rng() % 16 == 0) current = edges[rng() % std::size(edges)];
      v = current;
    } else {
      v = static_cast<uint16_t>(20000.0 * std::sin(static_cast<double>(i) / 300.0));
      if (sample_bytes == 1) v = static_cast<uint16_t>((v >> 8) + 128);
    }
    out[i] = static_cast<char>(v & 0xFF);
    if (sample_bytes == 2 && i + 1 < n) out[i + 1] = static_cast<char>(v >> 8);
  }
  return out;
}

struct outcome {
  int32_t result;
  std::vector<uint8_t> buffer;  // the whole buffer, bytes not written included
  long position;
  bool at_end;
  bool failed;
  std::string rest;  // what the stream still gives afterwards
};

// Runs one converter on a fresh stream over `bytes`; the stream is a file, or
// an in-memory stream with a small buffer of its own.
template <typename Convert>
outcome run(Convert convert, const std::string& bytes, bool memory_stream,
            const wave_format& format, int32_t size) {
  FILE* f =
      memory_stream ? fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb") : tmpfile();
  EXPECT_NE(f, nullptr);
  if (memory_stream) {
    setvbuf(f, nullptr, _IOFBF, 512);
  } else {
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
  }
  outcome o;
  o.buffer.assign(static_cast<size_t>(size) + 8, 0xA5);
  o.result = convert(f, &format, o.buffer.data(), size);
  o.position = ftell(f);
  o.at_end = feof(f) != 0;
  o.failed = ferror(f) != 0;
  for (int c; (c = getc(f)) != EOF;) o.rest.push_back(static_cast<char>(c));
  fclose(f);
  return o;
}

void expect_same(const wave_format& format, const std::string& bytes, int32_t size,
                 bool memory_stream) {
  const outcome expected = run(straightforward_convert, bytes, memory_stream, format, size);
  const outcome actual = run(read_and_convert_da, bytes, memory_stream, format, size);
  EXPECT_EQ(actual.result, expected.result);
  EXPECT_EQ(actual.position, expected.position);
  EXPECT_EQ(actual.at_end, expected.at_end);
  EXPECT_EQ(actual.failed, expected.failed);
  EXPECT_EQ(actual.rest, expected.rest);
  ASSERT_EQ(actual.buffer.size(), expected.buffer.size());
  for (size_t i = 0; i < actual.buffer.size(); ++i) {
    if (actual.buffer[i] != expected.buffer[i]) {
      ADD_FAILURE() << "first difference at byte " << i << " of " << size << ": "
                    << int{actual.buffer[i]} << " instead of " << int{expected.buffer[i]};
      break;
    }
  }
}

int sample_bytes_of(const layout_case& l) {
  return l.bits_per_sample >= 1 && l.bits_per_sample <= 8 ? 1 : 2;
}

// Lengths at and around the converter's units: one vector of frames (16 or
// 32), one block of input (64 KiB), several blocks.
const uint32_t boundary_lengths[] = {0,     1,     2,     3,     4,     5,      31,    32,
                                     33,    63,    64,    65,    127,   128,    129,   1023,
                                     65535, 65536, 65537, 65539, 98304, 131072, 196613};

TEST(ConvertDifferential, DriverBufferOverWholeAndCutDataChunks) {
  std::mt19937 rng(7);
  for (const layout_case& l : layouts) {
    for (uint32_t data_size : boundary_lengths) {
      for (int cut : {0, 1, 2, 3, 5, 37}) {  // bytes missing from the input
        SCOPED_TRACE(testing::Message()
                     << "channels " << l.channels << ", bits " << l.bits_per_sample << ", data "
                     << data_size << ", missing " << cut);
        const std::string present = random_samples(
            rng, data_size > static_cast<uint32_t>(cut) ? data_size - cut : 0, sample_bytes_of(l));
        const std::string trailer = cut == 0 ? std::string("LIST\x04\0\0\0abcd", 12) : "";
        const wave_format format{l.channels, 44100, data_size, l.bits_per_sample};
        const int32_t size = l.channels == 0 ? data_size : data_size / l.channels;
        expect_same(format, present + trailer, size, cut % 2 == 1);
      }
    }
  }
}

TEST(ConvertDifferential, RandomLengthsBuffersAndStreams) {
  std::mt19937 rng(20240607);
  for (int trial = 0; trial < 400; ++trial) {
    const layout_case& l = layouts[rng() % std::size(layouts)];
    const uint32_t data_size = rng() % 4 == 0 ? rng() % 300000 : rng() % 2000;
    const uint32_t present = rng() % 3 == 0 ? rng() % (data_size + 1) : data_size + rng() % 9;
    const int32_t driver_size = l.channels == 0 ? data_size : data_size / l.channels;
    // The driver's buffer, or one a little smaller or larger than it, or odd.
    const int32_t sizes[] = {driver_size, driver_size - 1, driver_size + 1,
                             driver_size + static_cast<int32_t>(rng() % 100), driver_size | 1};
    const int32_t size = std::max(0, sizes[rng() % std::size(sizes)]);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": channels " << l.channels << ", bits "
                                    << l.bits_per_sample << ", data " << data_size << ", present "
                                    << present << ", buffer " << size);
    const wave_format format{l.channels, 8000, data_size, l.bits_per_sample};
    expect_same(format, random_samples(rng, present, sample_bytes_of(l)), size, rng() % 2 == 0);
  }
}

// A long sound: the state must carry across many blocks of every layout.
TEST(ConvertDifferential, ManyBlocksOfEveryLayout) {
  std::mt19937 rng(99);
  for (const layout_case& l : {layout_case{1, 8}, layout_case{2, 8}, layout_case{1, 16},
                               layout_case{2, 16}, layout_case{1, 12}}) {
    SCOPED_TRACE(testing::Message() << "channels " << l.channels << ", bits " << l.bits_per_sample);
    const uint32_t data_size = 3 * 1024 * 1024 + 12;
    const wave_format format{l.channels, 8000, data_size, l.bits_per_sample};
    expect_same(format, random_samples(rng, data_size, sample_bytes_of(l)), data_size / l.channels,
                false);
  }
}

}  // namespace
