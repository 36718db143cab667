// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The lines the wait finders print and the commands in them: the wait, the
// failures, the usage, and for a file that does not play here the sox
// command that makes one that does, its names quoted for a POSIX shell.
#pragma once

#include <cstdint>
#include <cstdio>

#include "calibration_plan.h"
#include "calibration_refusal.h"
#include "onebit.h"

// The lines the finders print, each ending in a line end, written to `to`
// piece by piece (a file name of any length whole): `program` is the
// finder's name as it calls itself, `machine` what it calls the machine it
// timed. The wait and the rates print as whole numbers, the pitch error to
// 10^-4 per cent with its sign.
void print_usage(FILE* to, const char* program);
void print_failure(FILE* to, const char* program, const char* file, const char* why);
void print_wait_line(FILE* to, double wait, const char* file, uint32_t sample_rate,
                     double bits_per_second, double error_percent, const char* machine);
// print_too_fast says what the machine's top rate is and, on a second line,
// what would play: the sox command that makes of `file` an 8-bit mono file at
// playable_rate, named as `file` with the rate before its extension (with
// `dos_names`, an 8.3 name: the stem cut so that stem and rate make eight),
// each name as a POSIX shell reads it back (quoted where it must be).
void print_too_fast(FILE* to, const char* program, const char* file, double bits_per_second,
                    const char* machine, double top_bits_per_second, double margin, bool dos_names);
// print_refusal says, after the player's message, why the player refuses
// `file` in a user's words and, where sox converts it, on a second line the
// command that makes of it a file that plays at its own rate on a machine of
// that top rate: mono at the file's rate (22050 where it gives none), 16 bits
// where they fit, else 8, else 8 at playable_rate; named as print_too_fast
// names it, or, for a file that came through a pipe, read by sox from its
// standard input into sound-RATE.wav.
void print_refusal(FILE* to, const char* program, const char* file, const refusal_cause& cause,
                   double top_bits_per_second, double margin, bool dos_names);
// The player's message for `file` (print_failure), then print_refusal;
// returns the exit status, 1.
int print_refused(FILE* to, const char* program, const char* file, const char* why,
                  const refusal_cause& cause, double top_bits_per_second, double margin,
                  bool dos_names);

// The whole frames a second of 8-bit mono that a machine whose top rate is
// `top_bits_per_second` plays, `margin` (a share) under the top; 0 below one
// frame a second. The emulated PC times exactly and takes none; the real
// machines take real_machine_margin, so that their timings' spread from one
// run to the next still finds a wait for the rate.
uint32_t playable_rate(double top_bits_per_second, double margin);
constexpr double real_machine_margin = 0.01;

// What would play instead of a file: sox's conversion of it to `bits`-bit
// mono at `rate`, into a file named after `named_after` with the rate
// before its extension. A rate of 0: nothing sox makes of it plays here.
struct conversion {
  const char* file;        // what sox reads: the file, or "-", its standard input
  const char* input_type;  // sox's -t for it; null where sox tells it by itself
  int bits;                // 16 or 8
  uint32_t rate;
  const char* named_after;
  bool dos_names;  // the converted file's name in 8.3 form
};

// The conversion print_too_fast gives, and the one print_refusal gives (a
// rate of 0 where sox does not convert the file).
conversion too_fast_conversion(const char* file, double top_bits_per_second, double margin,
                               bool dos_names);
conversion refusal_conversion(const char* file, const refusal_cause& cause,
                              double top_bits_per_second, double margin, bool dos_names);

// The lines `make play` reads (onebit-calibrate --make-play), on a stream
// of their own: each a word, a space and its value, up to the line end.
//   wait N        the wait that plays the file here
//   convert CMD   the sox command that makes of it a file that plays here,
//                 as a POSIX shell reads it (the command of the user's line)
//   output NAME   the file that command writes, as a shell word
// print_make_play_wait writes the first; print_make_play_conversion the
// other two for `c`, and nothing for a rate of 0.
void print_make_play_wait(FILE* to, double wait);
void print_make_play_conversion(FILE* to, const conversion& c);

// Whether the finder's one operand asks for its usage: -h or --help; for
// its version: --version.
bool asks_for_help(const char* operand);
bool asks_for_version(const char* operand);

// print_usage, or print_failure, on standard error, then exit status 1.
[[noreturn]] void exit_with_usage(const char* program);
// What the finder does and its usage line on standard output, then exit
// status 0.
[[noreturn]] void exit_with_help(const char* program);
[[noreturn]] void exit_with_failure(const char* program, const char* file, const char* why);
// "PROGRAM (onebit) VERSION", the package's version, on standard output,
// then exit status 0.
[[noreturn]] void exit_with_version(const char* program);

// The finders' words for a file they cannot time: a wait beyond
// 2147483647, and a loop that took no longer at slope_wait than at wait 0.
extern const char* const too_slow_reason;
extern const char* const unsteady_reason;

// Says what a finished calibration of `file` on a real machine found: the
// wait line on `out` and status 0, or on `err` the reason (for a rate too
// fast, with what would play) and status 1. A wait whose pitch error is
// beyond largest_pitch_error_percent and beyond one wait's step is printed
// all the same, followed on `err` by a warning that ends in `pace_advice`,
// and status 2.
int print_calibration(FILE* out, FILE* err, const calibration* c, const char* program,
                      const char* file, const wave_format& format, const char* machine,
                      bool dos_names, const char* pace_advice);
