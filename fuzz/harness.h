// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player's input path as the fuzzer drives it: the header reader, then
// the converter into a buffer sized the driver's way, over a stream of the
// fuzzer's bytes that either seeks like a file or refuses every seek like a
// pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A read-only stream over `data` (not copied; it must outlive the stream)
// that seeks within its bytes, as a regular file does.
FILE* seekable_stream(const uint8_t* data, size_t size);

// A read-only stream over `data` on which every seek fails, as on a pipe.
FILE* unseekable_stream(const uint8_t* data, size_t size);

// Runs check_wave_header on `in` (whose bytes number `size`) and, where the
// driver would go on, read_and_convert_da with the driver's buffer size.
// Returns nullptr when both kept their contracts, or a text naming the
// broken one. Out-of-bounds writes are left to the address sanitizer.
const char* play_input(FILE* in, size_t size);
