// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Small hardware traces, whole and broken, for onebit-vcd's tests and the
// trace reader's fuzzer.
#pragma once

#include <string>

// The opening of a play, the clock reads of its closing as the trace folds
// them: the operations, then the trace as onebit writes it (format 2, with
// its closing line) and as earlier versions wrote it (format 1, without).
inline const std::string closing_operations =
    "1000 cli\n"
    "1500 out 43 b0\n"
    "2000 out 42 01\n"
    "2100 out 42 00\n"
    "2200 in 61 10\n"
    "2200 out 61 13\n"
    "3000 ticks-read 836715\n"
    "20000 ticks-read 836715 *3\n"
    "30000 in 61 33\n"
    "30000 out 61 30\n"
    "31000 out 43 b3\n"
    "32000 rtc-read 12 45 57 0 *22452\n"
    "257986801 rtc-read 00 00 00 1 *198\n"
    "259988415 rtc-read 12 45 58 0\n"
    "259998964 ticks-set 836733\n"
    "260009023 sti\n";
inline const std::string closing_trace = "onebit-trace 2\n" + closing_operations + "end\n";
inline const std::string closing_trace_v1 = "onebit-trace 1\n" + closing_operations;

// A trace that filled its memory: the operations up to 200 ns, then the mark.
inline const std::string truncated_trace =
    "onebit-trace 2\n100 cli\n200 in 61 10\n200 out 61 13\ntruncated\nend\n";
inline const std::string truncated_trace_v1 =
    "onebit-trace 1\n100 cli\n200 in 61 10\n200 out 61 13\ntruncated\n";

// A trace the converter must refuse, and the number of the line at fault.
struct broken_case {
  const char* name;
  std::string text;
  int line;
};

inline const std::string good_lines = "onebit-trace 1\n100 cli\n200 out 43 b0\n";
inline const std::string good_lines_v2 = "onebit-trace 2\n100 cli\n200 out 43 b0\n";

inline const broken_case broken_cases[] = {
    {"empty", "", 1},
    {"other_format", "onebit-trace 3\n100 cli\nend\n", 1},
    {"not_a_trace", std::string("RIFF\x10\0\0\0WAVEfmt \n", 17), 1},
    {"cut_in_a_line", good_lines + "300 out 6", 4},
    {"cut_after_the_first_line", "onebit-trace 1", 1},
    {"cut_in_the_first_line", "onebit-tr", 1},
    // A WAV file given as a trace: its first line is wrong, whatever its last.
    {"not_a_trace_without_newline", std::string("RIFF\x10\0\0\0WAVEfmt \n\x01", 18), 1},
    {"wrong_first_line_and_cut", "onebit-trace 3\n100 cli\n200 out 4", 1},
    {"wrong_line_before_a_cut_one", good_lines + "300 hlt\n400 out 6", 4},
    {"empty_line", good_lines + "\n300 sti\n", 4},
    {"unknown_operation", good_lines + "300 hlt\n", 4},
    {"no_operation", good_lines + "300\n", 4},
    {"negative_time", good_lines + "-300 sti\n", 4},
    {"time_too_large", good_lines + "9223372036854775808 sti\n", 4},
    // Past the latest time, 2^63 - 1 less two microseconds: the counter's
    // changes and the dump's end after it must still have a time.
    {"time_past_the_latest", good_lines + "9223372036854773808 sti\n", 4},
    {"time_goes_back", good_lines + "150 sti\n", 4},
    {"port_not_hex", good_lines + "300 out 6g 11\n", 4},
    {"value_above_a_byte", good_lines + "300 out 61 111\n", 4},
    {"value_missing", good_lines + "300 in 61\n", 4},
    {"ticks_missing", good_lines + "300 ticks-read\n", 4},
    {"ticks_above_32_bits", good_lines + "300 ticks-set 4294967296\n", 4},
    {"ticks_not_decimal", good_lines + "300 ticks-read 0x10\n", 4},
    {"rtc_short", good_lines + "300 rtc-read 12 45 57\n", 4},
    {"rtc_carry_2", good_lines + "300 rtc-read 12 45 57 2\n", 4},
    {"rtc_field_too_long", good_lines + "300 rtc-read 123 45 57 0\n", 4},
    {"fold_of_a_write", good_lines + "300 out 61 11 *2\n", 4},
    {"fold_of_a_set", good_lines + "300 ticks-set 5 *2\n", 4},
    {"fold_of_nothing", good_lines + "300 ticks-read 5 *0\n", 4},
    {"fold_without_count", good_lines + "300 rtc-read 12 45 57 0 *\n", 4},
    {"trailing_space", good_lines + "300 sti \n", 4},
    {"two_spaces", good_lines + "300  sti\n", 4},
    {"after_truncated", good_lines + "truncated\n300 sti\n", 5},
    {"carriage_return", good_lines + "300 sti\r\n", 4},
    // Format 2 ends with "end": a trace without it was cut short, at a
    // line's end too, and nothing may follow it. Format 1 has no such line.
    {"new_form_without_end", good_lines_v2, 3},
    {"new_form_cut_in_a_line", good_lines_v2 + "300 out 6", 4},
    {"new_form_only_its_first_line", "onebit-trace 2\n", 1},
    {"new_form_truncated_without_end", good_lines_v2 + "truncated\n", 4},
    {"new_form_cut_in_its_end_line", good_lines_v2 + "en", 4},
    {"new_form_after_end", good_lines_v2 + "end\n300 sti\n", 5},
    {"new_form_truncated_after_end", good_lines_v2 + "end\ntruncated\n", 5},
    {"new_form_end_twice", good_lines_v2 + "end\nend\n", 5},
    {"old_form_with_end", good_lines + "end\n", 4},
};
