// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's command line: argc and argv from the PSP's command tail,
// and argument zero from the environment block, as DOS gives them. Pure.
#pragma once

#include <cstddef>

// Splits the command tail (the `length` bytes after the PSP's length byte,
// ended early by a CR) into arguments: runs of characters between blanks and
// tabs, a double-quoted stretch taken whole without its quotes. The texts go
// into `text` (room for length + 1 bytes), the pointers into args[0] up to
// args[max_args - 1]. Returns the number of arguments.
int split_command_tail(const char* tail, size_t length, char* text, char** args, int max_args);

// The program's path that DOS 3 and later put behind the environment block's
// strings (after the empty string and a count word), or null when the block
// of `size` bytes holds none.
const char* program_path_in_environment(const char* environment, size_t size);
