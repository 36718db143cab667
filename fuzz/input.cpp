// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player's input path as the fuzzer drives it: the header reader, then
// the converter into a buffer sized the driver's way, over a stream of the
// fuzzer's bytes that either seeks like a file or refuses every seek like a
// pipe.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checks.h"
#include "onebit.h"
#include "wav_builder.h"

namespace {

struct byte_source {
  const uint8_t* data;
  size_t size;
  size_t position;
};

ssize_t read_source(void* cookie, char* buffer, size_t wanted) {
  auto* source = static_cast<byte_source*>(cookie);
  const size_t n = std::min(wanted, source->size - source->position);
  memcpy(buffer, source->data + source->position, n);
  source->position += n;
  return static_cast<ssize_t>(n);
}

int close_source(void* cookie) {
  delete static_cast<byte_source*>(cookie);
  return 0;
}

// A read-only stream over `data` (not copied; it must outlive the stream)
// that seeks within its bytes, as a regular file does.
FILE* seekable_stream(const uint8_t* data, size_t size) {
  // fmemopen wants a buffer even for no bytes; a static byte stands in.
  static uint8_t empty = 0;
  return fmemopen(size > 0 ? const_cast<uint8_t*>(data) : &empty, size, "rb");
}

// A read-only stream over `data` on which every seek fails, as on a pipe.
FILE* unseekable_stream(const uint8_t* data, size_t size) {
  // No seek function: the C library fails every fseek on the stream.
  const cookie_io_functions_t functions = {read_source, nullptr, nullptr, close_source};
  auto* source = new byte_source{data, size, 0};
  FILE* in = fopencookie(source, "rb", functions);
  if (in == nullptr) delete source;
  return in;
}

// Runs check_wave_header on `in` (whose bytes number `size`) and, where the
// driver would go on, read_and_convert_da with the driver's buffer size.
const char* play_input(FILE* in, size_t size) {
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  if (length < -1) return "check_wave_header returned below -1";
  if (length > 0 && format.data_size != static_cast<uint32_t>(length))
    return "check_wave_header returned a length other than data_size";
  if (length <= 0 || format.channels == 0) return nullptr;  // the driver stops here

  // The driver allocates the declared size, which may be 2 GB for a file of
  // a few bytes. The converter writes at most one byte per byte it reads, so
  // a block as long as the input is all it may ever touch: it gets the
  // driver's size and a block of at most the input's length, and the address
  // sanitizer reports a write past that block.
  const uint32_t buffer_size = static_cast<uint32_t>(length) / format.channels;
  const size_t block = std::min<size_t>(buffer_size, size);
  auto* bitstream = static_cast<uint8_t*>(malloc(block));
  if (bitstream == nullptr && block > 0) return nullptr;

  const int32_t played =
      read_and_convert_da(in, &format, bitstream, static_cast<int32_t>(buffer_size));
  free(bitstream);
  if (played < -1) return "read_and_convert_da returned below -1";
  if (played > static_cast<int32_t>(buffer_size))
    return "read_and_convert_da returned more than the buffer size";
  return nullptr;
}

// The stream is closed before the outcome is told, so that a finding leaks
// nothing.
const char* play_over(FILE* in, size_t size) {
  if (in == nullptr) return "no stream could be made over the input";
  const char* broken = play_input(in, size);
  fclose(in);
  return broken;
}

}  // namespace

const char* check_input_seekable(const uint8_t* data, size_t size) {
  return play_over(seekable_stream(data, size), size);
}

const char* check_input_unseekable(const uint8_t* data, size_t size) {
  return play_over(unseekable_stream(data, size), size);
}

// Small files of every layout the player accepts and of the malformed ones
// it must refuse, made by the tests' WAV builder.
std::vector<fuzz_seed> input_seeds() {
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
