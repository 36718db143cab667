// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' reading of the file, step by step as the player reads
// it, a pipe's bytes copied first into a file that the diagnosis can walk
// again. It calls only what the DOS runtime has too.
#include "calibration_file.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The player's message for a header it cannot use.
const char* header_message() {
  return "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).";
}

// The steps of read_calibration_file after the open: null, or the message of
// the step that failed, with the cause where the file's form is why.
const char* read_and_convert(FILE* in, bool on_pipe, calibration_file* file) {
  file->format = wave_format{};
  const int32_t length = check_wave_header(in, &file->format);
  if (length <= 0) {
    file->cause = find_refusal_cause(in, on_pipe);
    return header_message();
  }
  if (file->format.channels == 0)
    return "Something wrong happened while Input (no channels in the file?).";
  const uint32_t buffer_size = static_cast<uint32_t>(length) / file->format.channels;
  file->bits = static_cast<uint8_t*>(malloc(buffer_size > 0 ? buffer_size : 1));
  if (file->bits == nullptr) return "No enough memory.";
  file->played =
      read_and_convert_da(in, &file->format, file->bits, static_cast<int32_t>(buffer_size));
  if (file->played < 0) {
    file->cause = find_refusal_cause(in, on_pipe);
    return "Something wrong happened while Input (too large file to play?).";
  }
  if (file->format.sample_rate == 0) return "the file says its sample rate is 0";
  return nullptr;
}

// A stream that cannot seek, copied whole into a temporary file, which is
// returned at its start; null where no temporary file can be had.
FILE* copied_whole(FILE* in) {
  FILE* copy = tmpfile();
  if (copy == nullptr) return nullptr;
  static char block[4096];
  for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;) {
    if (fwrite(block, 1, n, copy) != n) {
      fclose(copy);
      return nullptr;
    }
  }
  if (fseek(copy, 0, SEEK_SET) != 0) {
    fclose(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

const char* read_calibration_file(const char* path, calibration_file* file) {
  file->bits = nullptr;
  file->cause = refusal_cause{};
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return "Can't open file.";
  // On a pipe the player cannot skip a chunk; the copy can, so the pipe's
  // rule is applied to it first.
  bool on_pipe = false;
  if (fseek(in, 0, SEEK_CUR) != 0) {
    if (FILE* copy = copied_whole(in)) {
      fclose(in);
      in = copy;
      on_pipe = true;
    }
  }
  const char* why = nullptr;
  if (on_pipe) {
    const refusal_cause cause = find_refusal_cause(in, true);
    if (cause.kind == refusal_kind::pipe_chunk) {
      file->cause = cause;
      why = header_message();
    } else if (fseek(in, 0, SEEK_SET) != 0) {
      why = header_message();
    }
  }
  if (why == nullptr) why = read_and_convert(in, on_pipe, file);
  fclose(in);
  if (why != nullptr) {
    free(file->bits);
    file->bits = nullptr;
  }
  return why;
}

double file_bits_per_second(const wave_format& format) {
  const int bits_per_frame = format.bits_per_sample >= 1 && format.bits_per_sample <= 8 ? 8 : 16;
  return static_cast<double>(format.sample_rate) * bits_per_frame;
}
