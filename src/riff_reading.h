// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The reads with which WAVE input (wave_input.cpp) walks the RIFF chunks,
// for code that walks the same chunks as the player: a little-endian
// number, a chunk's id, and a chunk body's length with its pad byte.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads `n` bytes (at most 4) as an unsigned little-endian number.
bool read_le(FILE* in, int n, uint32_t* value);

// Reads a chunk's 4-byte id.
bool read_id(FILE* in, char id[4]);

// Whether the id is the four characters of `literal`.
bool id_is(const char id[4], const char* literal);

// A chunk body of odd length is followed by one pad byte. Up to 0x80000000.
int64_t rounded_to_even(int32_t length);
