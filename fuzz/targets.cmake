# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
# Every fuzz target: onebit_fuzz_target(NAME READER SOURCE...). The target
# fuzz_X hands its inputs to check_X (checks.h); READER names the reader its
# seeds, kept findings and dictionary belong to (readers.h); SOURCE... are
# the check's file and the code under test. Included by fuzz/CMakeLists.txt,
# which builds the targets, and by the tests, which replay every reader's
# seeds and kept findings through its checks.
set(onebit_src ${onebit_root}/src)
set(onebit_emulated ${onebit_src}/platform/emulated)
set(onebit_dos ${onebit_src}/platform/dos)

onebit_fuzz_target(fuzz_input_seekable input
  ${onebit_root}/fuzz/input.cpp ${onebit_src}/wave_input.cpp ${onebit_src}/one_bit.cpp)
onebit_fuzz_target(fuzz_input_unseekable input
  ${onebit_root}/fuzz/input.cpp ${onebit_src}/wave_input.cpp ${onebit_src}/one_bit.cpp)
onebit_fuzz_target(fuzz_trace_reader trace_reader
  ${onebit_root}/fuzz/trace_reader.cpp ${onebit_root}/tools/trace_vcd.cpp
  ${onebit_emulated}/devices/pit8254.cpp)
onebit_fuzz_target(fuzz_speaker_value speaker_value
  ${onebit_root}/fuzz/speaker_value.cpp ${onebit_emulated}/sinks/speaker_sink_name.cpp)
onebit_fuzz_target(fuzz_machine_value machine_value
  ${onebit_root}/fuzz/machine_value.cpp ${onebit_emulated}/devices/machine_model.cpp)
onebit_fuzz_target(fuzz_dos_command_tail dos_command_tail
  ${onebit_root}/fuzz/dos_command_tail.cpp ${onebit_dos}/runtime/command_line.cpp)
onebit_fuzz_target(fuzz_dos_decimal dos_decimal
  ${onebit_root}/fuzz/dos_decimal.cpp ${onebit_dos}/runtime/decimal.cpp)
onebit_fuzz_target(fuzz_dos_environment dos_environment
  ${onebit_root}/fuzz/dos_environment.cpp ${onebit_dos}/runtime/command_line.cpp)
