// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' reading of the file: opened, its header read and its
// samples converted with the player's own steps and messages, and, where the
// player refuses it for its form, the diagnosis of why.
#pragma once

#include <cstdint>

#include "calibration_refusal.h"
#include "onebit.h"

// A file as the player reads it.
struct calibration_file {
  wave_format format;
  uint8_t* bits;        // the converted bits, `played` bytes (from malloc; the caller frees them)
  int32_t played;       // the converter's result
  refusal_cause cause;  // where the header or the conversion failed: why
};

// Opens `path`, reads its header and converts its samples with the player's
// own steps. Null when all went well; otherwise the player's message for the
// step that failed, without its line end, or a word of the finder's own for a
// file that says its sample rate is 0. An input that cannot seek (a FIFO,
// /dev/stdin) is read whole into a temporary file first and refused where
// the player, reading it from a pipe, would stop at a chunk.
const char* read_calibration_file(const char* path, calibration_file* file);

// The bits a second that play `format` at its own sample rate: 8 a frame for
// samples of 1 to 8 bits, 16 for 2-byte samples.
double file_bits_per_second(const wave_format& format);
