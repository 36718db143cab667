// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Whether the files a run writes, the recording (ONEBIT_SPEAKER) and the
// trace (ONEBIT_TRACE), are the file it plays or each other: the same file
// by device and inode, whatever names lead to it (a hard link, a symbolic
// one, /dev/fd/N). A file that is not there yet is the same as another by
// its directory and name. Only regular files, and files still to be made,
// can clash: a device such as /dev/null may be named twice.
#pragma once

enum output_clash {
  output_clash_none,
  output_clash_recording_is_input,  // the recording would overwrite the file played
  output_clash_trace_is_input,      // the trace would overwrite the file played
  output_clash_trace_is_recording,  // the two outputs are one file
};

// `input` is the file played, or nullptr for standard input (descriptor 0);
// `recording` and `trace` the outputs' paths, nullptr for none.
output_clash find_output_clash(const char* input, const char* recording, const char* trace);

// The file the player's command line names: its second operand, nullptr for
// standard input (one operand); `has_input` false where the command line is
// not one the player plays (it fails then by itself). Read from
// /proc/self/cmdline, since the platform is powered on before the program
// looks at its operands.
struct command_line_input {
  bool has_input = false;
  char path[4096] = {};
  bool from_stdin = false;
};
command_line_input read_command_line_input();
