// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// WAVE input: walks the RIFF chunks to the data chunk, taking the PCM fields
// of the fmt chunk on the way. Reports by result only; says nothing.
#include <cstring>

#include "onebit.h"
#include "riff_reading.h"

bool read_le(FILE* in, int n, uint32_t* value) {
  unsigned char bytes[4];
  if (fread(bytes, 1, n, in) != static_cast<size_t>(n)) return false;
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
  *value = v;
  return true;
}

bool read_id(FILE* in, char id[4]) { return fread(id, 1, 4, in) == 4; }

bool id_is(const char id[4], const char* literal) { return memcmp(id, literal, 4) == 0; }

int64_t rounded_to_even(int32_t length) { return static_cast<int64_t>(length) + (length & 1); }

int32_t read_fmt_chunk(FILE* in, int32_t length, wave_format* format) {
  uint32_t value;
  if (!read_le(in, 2, &value)) return -1;
  if (value != 1) return 0;  // not PCM
  if (!read_le(in, 2, &value)) return -1;
  format->channels = static_cast<uint16_t>(value);
  if (!read_le(in, 4, &value)) return -1;
  format->sample_rate = value;
  if (!read_le(in, 4, &value)) return -1;  // average bytes per second: dropped
  if (!read_le(in, 2, &value)) return -1;  // block alignment: dropped
  if (!read_le(in, 2, &value)) return -1;
  format->bits_per_sample = static_cast<uint16_t>(value);

  // The 16 field bytes are read whatever the declared length; move to the
  // chunk's end, back into the fields for a chunk declared shorter.
  const int64_t rest = rounded_to_even(length) - 16;
  if (rest == 0) return 1;
  return fseek(in, static_cast<long>(rest), SEEK_CUR) == 0 ? 1 : -1;
}

int32_t check_wave_header(FILE* in, wave_format* format) {
  char id[4];
  uint32_t value;
  if (!read_id(in, id)) return -1;
  if (!id_is(id, "RIFF")) return fseek(in, 0, SEEK_SET) == 0 ? 0 : -1;
  if (!read_le(in, 4, &value)) return -1;  // RIFF size: not used
  if (!read_id(in, id) || !id_is(id, "WAVE")) return -1;

  bool format_seen = false;
  for (;;) {
    if (!read_id(in, id)) return -1;
    if (!read_le(in, 4, &value)) return -1;
    if (value > 0x7FFFFFFFu) return -1;
    const auto length = static_cast<int32_t>(value);

    if (id_is(id, "fmt ")) {
      if (read_fmt_chunk(in, length, format) != 1) return -1;
      format_seen = true;
    } else if (id_is(id, "data")) {
      if (!format_seen) return -1;
      format->data_size = value;
      return length;
    } else if (fseek(in, static_cast<long>(rounded_to_even(length)), SEEK_CUR) != 0) {
      return -1;
    }
  }
}
