// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The fuzz targets' checks and their readers' seeds. A check hands one input
// of the fuzzer to the reader it fuzzes and returns null when the reader
// kept its promises on it, or a text naming the promise it broke; an access
// outside a block is left to the address sanitizer, so a check gives the
// reader blocks of exactly the size it may touch. The check of target
// fuzz_NAME is check_NAME (fuzz/CMakeLists.txt builds it so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct fuzz_seed {
  std::string name;  // the file's name in the seed directory
  std::string bytes;
};

// The WAV header reader and the converter, the input a whole file over a
// stream that seeks like a file or one that fails every seek like a pipe.
const char* check_input_seekable(const uint8_t* data, size_t size);
const char* check_input_unseekable(const uint8_t* data, size_t size);
std::vector<fuzz_seed> input_seeds();

// onebit-vcd's reader of the hardware trace, the input a whole trace.
const char* check_trace_reader(const uint8_t* data, size_t size);
std::vector<fuzz_seed> trace_reader_seeds();

// What a value of ONEBIT_SPEAKER names, the input the value (up to a NUL).
const char* check_speaker_value(const uint8_t* data, size_t size);
std::vector<fuzz_seed> speaker_value_seeds();

// The reader of ONEBIT_MACHINE, the input the value (up to a NUL).
const char* check_machine_value(const uint8_t* data, size_t size);
std::vector<fuzz_seed> machine_value_seeds();

// The DOS runtime's splitter of the command tail: the input's first byte
// chooses how many arguments there is room for, the rest is the tail.
const char* check_dos_command_tail(const uint8_t* data, size_t size);
std::vector<fuzz_seed> dos_command_tail_seeds();

// The DOS runtime's base-10 conversion, the input the text (up to a NUL).
const char* check_dos_decimal(const uint8_t* data, size_t size);
std::vector<fuzz_seed> dos_decimal_seeds();

// The DOS runtime's reading of argument zero, the input an environment block.
const char* check_dos_environment(const uint8_t* data, size_t size);
std::vector<fuzz_seed> dos_environment_seeds();
