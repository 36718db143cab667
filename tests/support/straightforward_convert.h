// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The conversion written the plain way: one fread per sample and one call of
// next_1bit_out per bit. The converter must give exactly what this gives, and
// the benchmarks measure it beside this.
#pragma once

#include <cstdint>
#include <cstdio>

#include "onebit.h"

inline bool straightforward_sample(FILE* in, int sample_bytes, int32_t* value) {
  unsigned char bytes[2];
  if (fread(bytes, 1, sample_bytes, in) != static_cast<size_t>(sample_bytes)) return false;
  *value = sample_bytes == 1
               ? bytes[0] - 128
               : static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
  return true;
}

inline int32_t straightforward_convert(FILE* in, const wave_format* format, uint8_t* bitstream,
                                       int32_t size) {
  const int bits = format->bits_per_sample;
  if (bits > 16) return -1;
  const int sample_bytes = bits >= 1 && bits <= 8 ? 1 : 2;
  const uint32_t frame_bytes = (format->channels == 2 ? 2u : 1u) * sample_bytes;
  if (static_cast<uint32_t>(size) < format->data_size / frame_bytes * sample_bytes) return -1;

  const int32_t low_level = sample_bytes == 1 ? -128 : -32768;
  const int32_t high_level = sample_bytes == 1 ? 127 : 32767;
  int32_t accum = 0;
  int32_t count = 0;
  while (count < size) {
    int32_t value;
    if (!straightforward_sample(in, sample_bytes, &value)) break;
    if (format->channels == 2) {
      if (bits != 8 && bits != 16) return -1;
      int32_t second;
      if (!straightforward_sample(in, sample_bytes, &second)) break;
      value = value / 2 + second / 2;
    }
    for (int b = 0; b < sample_bytes && count < size; ++b) {
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k)
        byte |= static_cast<uint8_t>(next_1bit_out(value, low_level, high_level, accum) << k);
      bitstream[count++] = byte;
    }
  }
  return count;
}
