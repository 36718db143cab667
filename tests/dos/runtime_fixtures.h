// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS runtime's command tails, environment blocks and decimal texts,
// for its tests and for the fuzzers of its readers.
#pragma once

#include <string>
#include <vector>

// A command tail as the PSP holds it from 81h, and the arguments it gives.
struct command_tail_case {
  std::string tail;
  std::vector<std::string> args;
};

inline const command_tail_case command_tail_cases[] = {
    {"", {}},
    {" 100 T.WAV\r", {"100", "T.WAV"}},
    {"\t 100\t\tT.WAV   \r", {"100", "T.WAV"}},
    {" 100 T.WAV\rjunk after", {"100", "T.WAV"}},
    {" \"A B.WAV\" x\"y z\"w\r", {"A B.WAV", "xy zw"}},
    {" \"\"\r", {""}},
    {" - -5 +7\r", {"-", "-5", "+7"}},
};

// An environment block as DOS gives it and the program's path behind it
// (null when the block holds none).
struct environment_case {
  std::string block;
  const char* path;
};

inline const environment_case environment_cases[] = {
    {std::string("PATH=Z:\\\0COMSPEC=Z:\\COMMAND.COM\0\0\x01\0C:\\ONEBIT.EXE\0", 50),
     "C:\\ONEBIT.EXE"},
    {std::string("\0\x01\0A:\\P.COM\0", 12), "A:\\P.COM"},     // no strings at all
    {std::string("PATH=Z:\\\0\0\0\0", 12), nullptr},           // DOS 2: nothing behind the strings
    {std::string("PATH=Z:\\\0\0\x01\0C:\\ONE", 18), nullptr},  // runs off the block
};

// Texts whose base-10 conversion must be strtoll's: signs, blanks, junk,
// and the 64-bit limits and past them.
inline const char* const decimal_texts[] = {"0",
                                            "100",
                                            "  42x",
                                            "\t-17",
                                            "+8",
                                            "abc",
                                            "",
                                            "-",
                                            "+-3",
                                            "007",
                                            "12 34",
                                            "9223372036854775807",
                                            "9223372036854775808",
                                            "-9223372036854775808",
                                            "-9223372036854775809",
                                            "99999999999999999999999",
                                            "  -0"};
