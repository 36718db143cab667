// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// 1-bit conversion: each sample frame becomes one signed value (two channels
// averaged), and a first-order delta-sigma modulator turns it into 8 bits per
// sample byte, packed least significant bit first.
#include <bit>
#include <cstring>

#include "onebit.h"

#if (defined(__x86_64__) || defined(__i386__)) && __STDC_HOSTED__
#include <immintrin.h>
#define ONEBIT_HAVE_AVX2_KERNELS 1
#endif

int32_t next_1bit_out(int32_t value, int32_t low_level, int32_t high_level, int32_t& accum) {
  const int32_t difference = value - accum;
  const int32_t bit = difference >= 0 ? 1 : 0;
  accum = (bit ? high_level : low_level) - difference;
  return bit;
}

// How the bulk of the conversion is computed.
//
// With R = high_level - low_level (255 or 65535), z = high_level - accum and
// p = value - low_level (0 to R), one step of next_1bit_out is
//   bit = (z + p >= R),  z' = z + p - R * bit,
// so z runs as a phase accumulator modulo R and every bit is the carry of
// one addition. z starts at high_level (accum 0) and never reaches R: accum
// can only become low_level from low_level itself. Two consequences:
//   - z at the start of a frame is the start value plus the sum of
//     8 * sample_bytes * p over all earlier frames, modulo R, so the frames
//     of a block can be worked on side by side once that running sum is known;
//   - modulo 2^8 - 1 or 2^16 - 1, multiplying by 8 or 16 is a rotation of an
//     8-bit or 16-bit word, and a sum is a one's complement sum.
// The vector kernels below work in that form; the scalar path runs the step
// itself and is used for what does not fill a whole vector.

namespace {

static_assert(std::endian::native == std::endian::little,
              "2-byte samples and output words are handled as little-endian words");

enum class layout { mono8, stereo8, mono16, stereo16 };

int sample_bytes_of(layout l) { return l == layout::mono8 || l == layout::stereo8 ? 1 : 2; }
int frame_bytes_of(layout l) {
  return sample_bytes_of(l) * (l == layout::stereo8 || l == layout::stereo16 ? 2 : 1);
}
int32_t high_level_of(layout l) { return sample_bytes_of(l) == 1 ? 127 : 32767; }

// The value of the frame at `in`: 1-byte samples unsigned with 128 as zero,
// 2-byte samples signed 16-bit, low byte first; two channels each halved
// toward zero, then summed.
int32_t frame_value(const uint8_t* in, layout l) {
  switch (l) {
    case layout::mono8:
      return in[0] - 128;
    case layout::stereo8:
      return (in[0] - 128) / 2 + (in[1] - 128) / 2;
    case layout::mono16:
      return static_cast<int16_t>(in[0] | in[1] << 8);
    case layout::stereo16:
      return static_cast<int16_t>(in[0] | in[1] << 8) / 2 +
             static_cast<int16_t>(in[2] | in[3] << 8) / 2;
  }
  return 0;
}

// Converts `frames` whole frames from `in` into sample_bytes output bytes
// each, one modulator step per bit. Returns the new state.
int32_t convert_frames_scalar(const uint8_t* in, int32_t frames, layout l, uint8_t* out,
                              int32_t accum) {
  const int sample_bytes = sample_bytes_of(l);
  const int frame_bytes = frame_bytes_of(l);
  const int32_t high_level = high_level_of(l);
  const int32_t low_level = -high_level - 1;
  for (int32_t f = 0; f < frames; ++f) {
    const int32_t value = frame_value(in + f * frame_bytes, l);
    for (int b = 0; b < sample_bytes; ++b) {
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k)
        byte |= static_cast<uint8_t>(next_1bit_out(value, low_level, high_level, accum) << k);
      *out++ = byte;
    }
  }
  return accum;
}

#ifdef ONEBIT_HAVE_AVX2_KERNELS

// The vector kernels take 32 frames of 1-byte samples (one 8-bit lane each)
// or 16 frames of 2-byte samples (one 16-bit lane each) at a time.
#define AVX2 __attribute__((target("avx2")))

// One's complement sums: a + b modulo 2^n - 1, the carry out of the top bit
// added back in. All ones stands for 0 as well as all zeros does.
AVX2 __m256i ones_add16(__m256i a, __m256i b) {
  const __m256i sum = _mm256_add_epi16(a, b);
  const __m256i no_carry = _mm256_cmpeq_epi16(_mm256_min_epu16(sum, a), a);
  return _mm256_add_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(1)), no_carry);
}

AVX2 __m256i ones_add8(__m256i a, __m256i b) {
  const __m256i sum = _mm256_add_epi8(a, b);
  const __m256i no_carry = _mm256_cmpeq_epi8(_mm256_min_epu8(sum, a), a);
  return _mm256_add_epi8(_mm256_add_epi8(sum, _mm256_set1_epi8(1)), no_carry);
}

// The lower 128-bit half moved into the upper one, zeros below it.
AVX2 __m256i low_half_up(__m256i x) { return _mm256_permute2x128_si256(x, x, 0x08); }

// Running one's complement sums over the 16 lanes: lane i gets lanes 0..i.
AVX2 __m256i running_sum16(__m256i x) {
  x = ones_add16(x, _mm256_slli_si256(x, 2));
  x = ones_add16(x, _mm256_slli_si256(x, 4));
  x = ones_add16(x, _mm256_slli_si256(x, 8));
  // Each half now holds its own sums; add the lower half's last to the upper.
  const __m256i last = _mm256_shuffle_epi32(_mm256_shufflehi_epi16(low_half_up(x), 0xFF), 0xFF);
  return ones_add16(x, last);
}

AVX2 __m256i running_sum8(__m256i x) {
  x = ones_add8(x, _mm256_slli_si256(x, 1));
  x = ones_add8(x, _mm256_slli_si256(x, 2));
  x = ones_add8(x, _mm256_slli_si256(x, 4));
  x = ones_add8(x, _mm256_slli_si256(x, 8));
  const __m256i last = _mm256_shuffle_epi8(low_half_up(x), _mm256_set1_epi8(15));
  return ones_add8(x, last);
}

// The phase z (0 to R - 1) at the start of every lane's frame, from the phase
// `z` before lane 0 and each frame's advance; `z` moves past the last lane.
AVX2 __m256i start_phases16(__m256i advance, uint32_t& z) {
  const __m256i sums = running_sum16(advance);
  const uint32_t total = static_cast<uint16_t>(_mm256_extract_epi16(sums, 15));
  const __m256i before = _mm256_alignr_epi8(sums, low_half_up(sums), 14);  // one lane up
  __m256i phase = ones_add16(before, _mm256_set1_epi16(static_cast<int16_t>(z)));
  phase = _mm256_sub_epi16(phase, _mm256_cmpeq_epi16(phase, _mm256_set1_epi16(-1)));
  z += total;
  z = (z & 0xFFFF) + (z >> 16);
  return phase;
}

AVX2 __m256i start_phases8(__m256i advance, uint32_t& z) {
  const __m256i sums = running_sum8(advance);
  const uint32_t total = static_cast<uint8_t>(_mm256_extract_epi8(sums, 31));
  const __m256i before = _mm256_alignr_epi8(sums, low_half_up(sums), 15);
  __m256i phase = ones_add8(before, _mm256_set1_epi8(static_cast<int8_t>(z)));
  phase = _mm256_sub_epi8(phase, _mm256_cmpeq_epi8(phase, _mm256_set1_epi8(-1)));
  z += total;
  z = (z & 0xFF) + (z >> 8);
  return phase;
}

// 16 steps on two vectors of 16 frames of 2-byte samples, p = value + 32768
// per lane, from their start phases; the two run side by side. A step's bit
// is 1 when z >= R - p = ~p; z' = z + p + 1 when it is 1 and z + p when it is
// 0 (modulo 2^16). The comparison is on values offset by 0x8000, as signed
// numbers. The 0 bits are gathered by averaging (each average shifts the word
// right and puts the mask's top bit in bit 15; the word is even before each
// one, so nothing rounds), and the word is inverted at the end: step k lands
// in bit k.
AVX2 void modulate16(const __m256i p[2], const __m256i phase[2], __m256i bits[2]) {
  __m256i threshold[2], advance[2], z[2], zeros[2];
  for (int v = 0; v < 2; ++v) {
    threshold[v] = _mm256_xor_si256(p[v], _mm256_set1_epi16(0x7FFF));  // ~p ^ 0x8000
    advance[v] = _mm256_add_epi16(p[v], _mm256_set1_epi16(1));
    z[v] = _mm256_xor_si256(phase[v], _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
    zeros[v] = _mm256_setzero_si256();
  }
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    for (int v = 0; v < 2; ++v) {
      const __m256i no_bit = _mm256_cmpgt_epi16(threshold[v], z[v]);
      z[v] = _mm256_add_epi16(_mm256_add_epi16(z[v], advance[v]), no_bit);
      zeros[v] = _mm256_avg_epu16(zeros[v], no_bit);
    }
  }
  for (int v = 0; v < 2; ++v) bits[v] = _mm256_xor_si256(zeros[v], _mm256_set1_epi16(-1));
}

// The same with 8 steps on two vectors of 32 frames of 1-byte samples,
// p = value + 128.
AVX2 void modulate8(const __m256i p[2], const __m256i phase[2], __m256i bits[2]) {
  __m256i threshold[2], advance[2], z[2], zeros[2];
  for (int v = 0; v < 2; ++v) {
    threshold[v] = _mm256_xor_si256(p[v], _mm256_set1_epi8(0x7F));
    advance[v] = _mm256_add_epi8(p[v], _mm256_set1_epi8(1));
    z[v] = _mm256_xor_si256(phase[v], _mm256_set1_epi8(static_cast<int8_t>(0x80)));
    zeros[v] = _mm256_setzero_si256();
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    for (int v = 0; v < 2; ++v) {
      const __m256i no_bit = _mm256_cmpgt_epi8(threshold[v], z[v]);
      z[v] = _mm256_add_epi8(_mm256_add_epi8(z[v], advance[v]), no_bit);
      zeros[v] = _mm256_avg_epu8(zeros[v], no_bit);
    }
  }
  for (int v = 0; v < 2; ++v) bits[v] = _mm256_xor_si256(zeros[v], _mm256_set1_epi8(-1));
}

// 16 steps advance z by 16p modulo 65535, a 4-bit rotation; 8 steps advance
// it by 8p modulo 255, a 3-bit rotation of each byte.
AVX2 __m256i frame_advance16(__m256i p) {
  return _mm256_or_si256(_mm256_slli_epi16(p, 4), _mm256_srli_epi16(p, 12));
}

AVX2 __m256i frame_advance8(__m256i p) {
  const __m256i up = _mm256_and_si256(_mm256_slli_epi16(p, 3), _mm256_set1_epi8(0xF8 - 256));
  const __m256i down = _mm256_and_si256(_mm256_srli_epi16(p, 5), _mm256_set1_epi8(0x07));
  return _mm256_or_si256(up, down);
}

// A signed 16-bit value halved toward zero.
AVX2 __m256i halve16(__m256i x) {
  return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 15)), 1);
}

// p (value - low_level) of 32 or 16 frames starting at `in`.
template <layout l>
AVX2 __m256i frame_levels(const uint8_t* in) {
  const auto* v = reinterpret_cast<const __m256i*>(in);
  switch (l) {
    case layout::mono8:
      return _mm256_loadu_si256(v);
    case layout::stereo8: {
      // 16-bit lanes of (first, second) byte pairs: each sample less 128,
      // halved, summed, plus 128; then narrowed back to bytes in order.
      const __m256i byte = _mm256_set1_epi16(0xFF);
      const __m256i zero = _mm256_set1_epi16(128);
      __m256i half[2];
      for (int i = 0; i < 2; ++i) {
        const __m256i pair = _mm256_loadu_si256(v + i);
        const __m256i first = _mm256_sub_epi16(_mm256_and_si256(pair, byte), zero);
        const __m256i second = _mm256_sub_epi16(_mm256_srli_epi16(pair, 8), zero);
        half[i] = _mm256_add_epi16(_mm256_add_epi16(halve16(first), halve16(second)), zero);
      }
      return _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0], half[1]), 0xD8);
    }
    case layout::mono16:
      return _mm256_xor_si256(_mm256_loadu_si256(v),
                              _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
    case layout::stereo16: {
      const __m256i a = halve16(_mm256_loadu_si256(v));
      const __m256i b = halve16(_mm256_loadu_si256(v + 1));
      const __m256i sums = _mm256_permute4x64_epi64(_mm256_hadd_epi16(a, b), 0xD8);
      return _mm256_xor_si256(sums, _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
    }
  }
  return _mm256_setzero_si256();
}

// Converts as many pairs of whole vectors of frames as `frames` holds;
// returns the number of frames done and leaves the phase in `z`.
template <layout l>
AVX2 int32_t convert_vectors(const uint8_t* in, int32_t frames, uint8_t* out, uint32_t& z) {
  constexpr bool wide = l == layout::mono16 || l == layout::stereo16;
  constexpr int32_t lanes = wide ? 16 : 32;
  constexpr int32_t frame_bytes =
      (wide ? 2 : 1) * (l == layout::stereo8 || l == layout::stereo16 ? 2 : 1);
  uint32_t phase_before = z;
  int32_t done = 0;
  for (; frames - done >= 2 * lanes; done += 2 * lanes) {
    __m256i p[2], phase[2], bits[2];
    for (int v = 0; v < 2; ++v) {
      p[v] = frame_levels<l>(in + (done + v * lanes) * frame_bytes);
      phase[v] = wide ? start_phases16(frame_advance16(p[v]), phase_before)
                      : start_phases8(frame_advance8(p[v]), phase_before);
    }
    if (wide) {
      modulate16(p, phase, bits);
    } else {
      modulate8(p, phase, bits);
    }
    for (int v = 0; v < 2; ++v)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (done + v * lanes) * (wide ? 2 : 1)),
                          bits[v]);
  }
  z = phase_before;
  return done;
}

AVX2 int32_t convert_frames_avx2(const uint8_t* in, int32_t frames, layout l, uint8_t* out,
                                 uint32_t& z) {
  switch (l) {
    case layout::mono8:
      return convert_vectors<layout::mono8>(in, frames, out, z);
    case layout::stereo8:
      return convert_vectors<layout::stereo8>(in, frames, out, z);
    case layout::mono16:
      return convert_vectors<layout::mono16>(in, frames, out, z);
    case layout::stereo16:
      return convert_vectors<layout::stereo16>(in, frames, out, z);
  }
  return 0;
}

#undef AVX2

#endif  // ONEBIT_HAVE_AVX2_KERNELS

// Converts `frames` whole frames, carrying the modulator state in `accum`.
void convert_frames(const uint8_t* in, int32_t frames, layout l, uint8_t* out, int32_t& accum,
                    bool vector_kernels) {
  int32_t done = 0;
#ifdef ONEBIT_HAVE_AVX2_KERNELS
  if (vector_kernels) {
    const int32_t high_level = high_level_of(l);
    const uint32_t range = 2u * high_level + 1;
    uint32_t z = high_level - accum;
    done = convert_frames_avx2(in, frames, l, out, z);
    accum = high_level - static_cast<int32_t>(z == range ? 0 : z);  // all ones is 0
  }
#else
  (void)vector_kernels;
#endif
  const int frame_bytes = frame_bytes_of(l);
  accum = convert_frames_scalar(in + done * frame_bytes, frames - done, l,
                                out + done * sample_bytes_of(l), accum);
}

bool have_vector_kernels() {
#ifdef ONEBIT_HAVE_AVX2_KERNELS
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Input is taken this many bytes at a time (a whole number of frames of
// every layout), then converted from memory.
constexpr int32_t block_bytes = 64 * 1024;

}  // namespace

int32_t read_and_convert_da(FILE* in, const wave_format* format, uint8_t* bitstream, int32_t size) {
  const int bits = format->bits_per_sample;
  if (bits > 16) return -1;
  const int sample_bytes = bits >= 1 && bits <= 8 ? 1 : 2;

  // The output of the whole data chunk must fit before anything is read.
  const uint32_t frame_bytes = (format->channels == 2 ? 2u : 1u) * sample_bytes;
  const uint32_t output = format->data_size / frame_bytes * sample_bytes;
  if (static_cast<uint32_t>(size) < output) return -1;
  if (size <= 0) return 0;

  // Two channels are averaged only at 8 and 16 bits; any other width is
  // refused once the first sample has been read (none there: nothing to do).
  if (format->channels == 2 && bits != 8 && bits != 16) {
    unsigned char first[2];
    const size_t got = fread(first, 1, sample_bytes, in);
    return got < static_cast<size_t>(sample_bytes) ? 0 : -1;
  }

  const layout l = sample_bytes == 1 ? (format->channels == 2 ? layout::stereo8 : layout::mono8)
                                     : (format->channels == 2 ? layout::stereo16 : layout::mono16);
  const bool vector_kernels = have_vector_kernels();

  // Frames are read while the buffer has room; the last one may have room
  // for only its first byte (an odd buffer with 2-byte samples). Whole frames
  // are read in blocks, so the stream gives up exactly the bytes of those
  // frames, or everything up to its end when it ends first; the bytes of a
  // frame cut short by the end are consumed and yield nothing.
  alignas(32) uint8_t block[block_bytes];
  const int32_t frames_per_block = block_bytes / static_cast<int32_t>(frame_bytes);
  int64_t frames_left = (static_cast<int64_t>(size) + sample_bytes - 1) / sample_bytes;
  int32_t accum = 0;
  int32_t count = 0;
  while (frames_left > 0) {
    const auto frames =
        static_cast<int32_t>(frames_left < frames_per_block ? frames_left : frames_per_block);
    const size_t wanted = static_cast<size_t>(frames) * frame_bytes;
    const size_t got = fread(block, 1, wanted, in);
    const auto whole = static_cast<int32_t>(got / frame_bytes);
    const int32_t fitting =
        whole < (size - count) / sample_bytes ? whole : (size - count) / sample_bytes;
    convert_frames(block, fitting, l, bitstream + count, accum, vector_kernels);
    count += fitting * sample_bytes;
    if (whole > fitting) {
      uint8_t last[2];
      convert_frames(block + fitting * frame_bytes, 1, l, last, accum, false);
      memcpy(bitstream + count, last, size - count);
      count = size;
    }
    if (got < wanted) break;
    frames_left -= frames;
  }
  return count;
}
