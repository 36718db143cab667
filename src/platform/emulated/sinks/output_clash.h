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

// The file played is every regular file the process holds open for
// reading (standard input, the file its operand names): looked up by its
// open descriptors, once the player has opened its input and before any
// output is opened. `recording` and `trace` are the outputs' paths, nullptr
// for none.
output_clash find_output_clash(const char* recording, const char* trace);
