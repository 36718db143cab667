// 1-bit conversion: each sample frame becomes one signed value (two channels
// averaged), and a first-order delta-sigma modulator turns it into 8 bits per
// sample byte, packed least significant bit first.
#include "onebit.h"

int32_t next_1bit_out(int32_t value, int32_t low_level, int32_t high_level, int32_t& accum) {
  const int32_t difference = value - accum;
  const int32_t bit = difference >= 0 ? 1 : 0;
  accum = (bit ? high_level : low_level) - difference;
  return bit;
}

// Reads one sample of `sample_bytes` bytes and decodes it: a 1-byte sample is
// unsigned with 128 as zero, a 2-byte sample signed 16-bit, low byte first.
static bool read_sample(FILE* in, int sample_bytes, int32_t* value) {
  const int low = getc_unlocked(in);
  if (low == EOF) return false;
  if (sample_bytes == 1) {
    *value = low - 128;
    return true;
  }
  const int high = getc_unlocked(in);
  if (high == EOF) return false;
  *value = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  return true;
}

int32_t read_and_convert_da(FILE* in, const wave_format* format, uint8_t* bitstream, int32_t size) {
  const int bits = format->bits_per_sample;
  if (bits > 16) return -1;
  const int sample_bytes = bits >= 1 && bits <= 8 ? 1 : 2;

  // The output of the whole data chunk must fit before anything is read.
  const uint32_t frame_bytes = (format->channels == 2 ? 2u : 1u) * sample_bytes;
  const uint32_t output = format->data_size / frame_bytes * sample_bytes;
  if (static_cast<uint32_t>(size) < output) return -1;

  const int32_t low_level = sample_bytes == 1 ? -128 : -32768;
  const int32_t high_level = sample_bytes == 1 ? 127 : 32767;
  int32_t accum = 0;
  int32_t count = 0;

  while (count < size) {
    int32_t value;
    if (!read_sample(in, sample_bytes, &value)) break;
    if (format->channels == 2) {
      if (bits != 8 && bits != 16) return -1;
      int32_t second;
      if (!read_sample(in, sample_bytes, &second)) break;
      value = value / 2 + second / 2;  // each halved toward zero, then summed
    }
    // A last frame with room for only some of its bytes writes what fits
    // (an odd buffer with 2-byte samples); nothing goes past the buffer.
    for (int b = 0; b < sample_bytes && count < size; ++b) {
      uint8_t byte = 0;
      for (int k = 0; k < 8; ++k)
        byte |= static_cast<uint8_t>(next_1bit_out(value, low_level, high_level, accum) << k);
      bitstream[count++] = byte;
    }
  }
  return count;
}
