// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A line of text cut into lines that fit the screen: DOS's console is 80
// columns wide, and a line of 80 or more wraps there mid-word. Pure.
#pragma once

#include <cstddef>

// Writes the `length` bytes of `line` (without its line end) into `out` as
// lines of at most `width` characters, each ended by '\n': cut at the last
// blank that keeps a line within the width (the blank dropped), the lines
// after the first indented by two blanks; a word longer than a line is cut
// where the width ends. Returns the bytes written, at most `out_size`: what
// does not fit is left out. A width under 3 leaves the line as it is.
size_t wrap_line(const char* line, size_t length, size_t width, char* out, size_t out_size);
