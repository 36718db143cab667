// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Every fuzzed reader: its name, its seeds and its targets' checks.
#include "readers.h"

const char* fuzz_reader_name(fuzz_reader reader) {
  switch (reader) {
    case fuzz_reader_input:
      return "input";
    case fuzz_reader_trace:
      return "trace_reader";
    case fuzz_reader_speaker_value:
      return "speaker_value";
    case fuzz_reader_machine_value:
      return "machine_value";
    case fuzz_reader_dos_command_tail:
      return "dos_command_tail";
    case fuzz_reader_dos_decimal:
      return "dos_decimal";
    case fuzz_reader_dos_environment:
      return "dos_environment";
    case fuzz_reader_count:
      break;
  }
  return "";
}

std::vector<fuzz_seed> fuzz_reader_seeds(fuzz_reader reader) {
  switch (reader) {
    case fuzz_reader_input:
      return input_seeds();
    case fuzz_reader_trace:
      return trace_reader_seeds();
    case fuzz_reader_speaker_value:
      return speaker_value_seeds();
    case fuzz_reader_machine_value:
      return machine_value_seeds();
    case fuzz_reader_dos_command_tail:
      return dos_command_tail_seeds();
    case fuzz_reader_dos_decimal:
      return dos_decimal_seeds();
    case fuzz_reader_dos_environment:
      return dos_environment_seeds();
    case fuzz_reader_count:
      break;
  }
  return {};
}

const char* fuzz_reader_check(fuzz_reader reader, const uint8_t* data, size_t size) {
  switch (reader) {
    case fuzz_reader_input:
      if (const char* broken = check_input_seekable(data, size)) return broken;
      return check_input_unseekable(data, size);
    case fuzz_reader_trace:
      return check_trace_reader(data, size);
    case fuzz_reader_speaker_value:
      return check_speaker_value(data, size);
    case fuzz_reader_machine_value:
      return check_machine_value(data, size);
    case fuzz_reader_dos_command_tail:
      return check_dos_command_tail(data, size);
    case fuzz_reader_dos_decimal:
      return check_dos_decimal(data, size);
    case fuzz_reader_dos_environment:
      return check_dos_environment(data, size);
    case fuzz_reader_count:
      break;
  }
  return "no such reader";
}
