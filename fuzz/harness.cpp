// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player's input path as the fuzzer drives it; see harness.h.
#include "harness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "onebit.h"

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

}  // namespace

FILE* seekable_stream(const uint8_t* data, size_t size) {
  // fmemopen wants a buffer even for no bytes; a static byte stands in.
  static uint8_t empty = 0;
  return fmemopen(size > 0 ? const_cast<uint8_t*>(data) : &empty, size, "rb");
}

FILE* unseekable_stream(const uint8_t* data, size_t size) {
  // No seek function: the C library fails every fseek on the stream.
  const cookie_io_functions_t functions = {read_source, nullptr, nullptr, close_source};
  auto* source = new byte_source{data, size, 0};
  FILE* in = fopencookie(source, "rb", functions);
  if (in == nullptr) delete source;
  return in;
}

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
