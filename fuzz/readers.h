// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Every fuzzed reader, for the seed writer and the replay of kept inputs: its
// name, its seeds and every check of its fuzz targets. A reader's seeds go to
// SEEDS/NAME, its kept findings are fuzz/regressions/NAME, its dictionary is
// fuzz/NAME.dict where the format has words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks.h"

enum fuzz_reader {
  fuzz_reader_input,
  fuzz_reader_trace,
  fuzz_reader_speaker_value,
  fuzz_reader_machine_value,
  fuzz_reader_dos_command_tail,
  fuzz_reader_dos_decimal,
  fuzz_reader_dos_environment,
  fuzz_reader_count
};

const char* fuzz_reader_name(fuzz_reader reader);

std::vector<fuzz_seed> fuzz_reader_seeds(fuzz_reader reader);

// The checks of all of the reader's targets on one input, in turn: null, or
// the first promise broken.
const char* fuzz_reader_check(fuzz_reader reader, const uint8_t* data, size_t size);
