// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player's shared record and the functions of its four subsystems: the
// driver calls them once each, in this order, to play one RIFF-WAVE file on
// the PC speaker.
#pragma once

#include <cstdint>
#include <cstdio>

// The format fields the player uses, in the order and widths of the file's
// fmt chunk. Filled by the header reader, read by the driver and converter.
struct wave_format {
  uint16_t channels;
  uint32_t sample_rate;  // stored, never used: `wait` alone sets the pace
  uint32_t data_size;    // byte length of the data chunk
  uint16_t bits_per_sample;
};

// BIOS timer ticks in one day (0x1800B0), about 18.2065 a second.
constexpr int32_t TICKS_PER_DAY = 1573040;

// WAVE input. Returns the data length (1 to 0x7FFFFFFF) with the stream at
// the first sample byte; 0 for input that does not begin with "RIFF" (the
// stream put back to its start) or an empty data chunk; -1 for anything else.
int32_t check_wave_header(FILE* in, wave_format* format);

// Reads the 16 field bytes of an fmt chunk whose body starts at the stream's
// position, then moves to the chunk's end. 1: PCM, fields stored; 0: another
// format tag (only the tag read); -1: a short read or a failed seek.
int32_t read_fmt_chunk(FILE* in, int32_t length, wave_format* format);

// One step of the first-order delta-sigma modulator: returns the output bit
// (0 or 1) for `value` and carries the integrator state in `accum`.
int32_t next_1bit_out(int32_t value, int32_t low_level, int32_t high_level, int32_t& accum);

// Reads the samples that follow the header and packs 8 modulator bits per
// output byte into `bitstream`. Returns the bytes written (0 to `size`), or
// -1 for a layout it does not play or a buffer too small for the data chunk.
int32_t read_and_convert_da(FILE* in, const wave_format* format, uint8_t* bitstream, int32_t size);

// Opens the playback window: interrupts off, counter 2 output high, the
// speaker gate open. Returns the BIOS tick count read at that moment.
int32_t init_resources();

// Plays `count` bytes of `bitstream`, least significant bit first, one port
// write per bit, each followed by `wait` iterations of a busy loop.
void output_pulsor(const uint8_t* bitstream, int32_t count, int32_t wait);

// Closes the playback window: speaker off, counter 2 in mode 1, the BIOS tick
// count set again from the real-time clock, interrupts on.
void clean_resources(int32_t start_ticks);

// The `wait` operand as a signed 32-bit number: leading blanks and a sign
// taken, digits up to the first other character, saturated; never fails.
int32_t parse_wait(const char* text);

// Writes `message` and the usage line to stderr and exits with status 1.
[[noreturn]] void error_exit(const char* message, const char* program_name);
