// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the wait finders share, on every machine: the file read and converted
// with the player's own steps and messages, the wait solved from the time a
// bit takes at two waits, the plan by which the real machines time the
// player's output loop in short chunks, and the lines the finders print.
// Each finder times the loop its own way and hands the times to the plan;
// the only operations on a machine here are the silent window's close.
#pragma once

#include <cstdint>
#include <cstdio>

#include "onebit.h"

// The wait of the slope's timing.
constexpr int32_t slope_wait = 1000;

// The bits the real machines' finders time the output loop over: 2^17 bits
// of 0, more than 20 ms of them on any PC's ports. Every write of them leaves
// the speaker data bit 0, so the speaker stays silent while the bus sees a
// play's writes.
constexpr int32_t silent_bytes = 16384;
// In zeroed memory (not in the program's image), and never written.
extern uint8_t silent_bits[silent_bytes];

// Closes a timing window that init_resources opened as a play's close does,
// but for the tick count, which such a finder leaves alone: the gate and the
// speaker data off, counter 2 as a play leaves it. The interrupt flag stays
// as it is.
void close_silent_window();

// Why the player refuses a file, as its header shows it.
enum class refusal_kind {
  none,            // nothing in the header: the refusal is not the file's form
  empty,           // no bytes at all (an empty file, or a directory)
  not_wav,         // neither RIFF nor a format sox is told by its first bytes
  other_format,    // a sound of another format (input_type names it for sox)
  riff_not_wave,   // a RIFF file of another form (AVI, say)
  damaged,         // the header cut short, or a chunk longer than 0x7FFFFFFF
  no_format,       // a data chunk before any fmt chunk
  no_sound,        // no data chunk, or one of length 0
  compressed,      // an fmt chunk of another format tag (tag)
  floating_point,  // IEEE float samples (tag 3, or its WAVE_FORMAT_EXTENSIBLE form)
  not_plain_pcm,   // PCM of more than 16 bits, more than two channels, or an extensible header
  stereo_bits,     // two channels of other than 8 or 16 bits
  pipe_chunk,      // on a pipe: a chunk the player would have to skip (chunk)
};

struct refusal_cause {
  refusal_kind kind;
  uint16_t tag;  // the fmt chunk's format tag; for WAVE_FORMAT_EXTENSIBLE its sub-format's
  bool extensible;
  uint16_t channels;
  uint16_t bits;
  uint32_t rate;           // the header's sample rate; 0 where it gives none
  const char* input_type;  // sox's -t for other_format ("mp3", "flac", "ogg"), else null
  char chunk[5];           // pipe_chunk: the chunk's id
  bool on_pipe;            // the file came through a pipe: sox reads it from standard input
};

// Walks the header of the stream `in` from its start, as the player does,
// and says what makes the player refuse it; with `on_pipe`, also a chunk
// that a pipe, which cannot skip, would stop at.
refusal_cause find_refusal_cause(FILE* in, bool on_pipe);

// Whether sox converts a file of that cause into one the player plays (sox
// 14.4 reads no WAV of two channels of other than 8, 16, 24 or 32 bits).
bool sox_converts(const refusal_cause& cause);

// A file as the player reads it.
struct calibration_file {
  wave_format format;
  uint8_t* bits;        // the converted bits, `played` bytes (from malloc; the caller frees them)
  int32_t played;       // the converter's result
  refusal_cause cause;  // where the header or the conversion failed: why
};

// Opens `path`, reads its header and converts its samples with the player's
// own steps. Null when all went well; otherwise the player's message for the
// step that failed, without its line end, or a word of the finder's own for a
// file that says its sample rate is 0. An input that cannot seek (a FIFO,
// /dev/stdin) is read whole into a temporary file first and refused where
// the player, reading it from a pipe, would stop at a chunk.
const char* read_calibration_file(const char* path, calibration_file* file);

// The bits a second that play `format` at its own sample rate: 8 a frame for
// samples of 1 to 8 bits, 16 for 2-byte samples.
double file_bits_per_second(const wave_format& format);

// The wait, not rounded, at which a bit lasts `target_ns` on the straight line
// through (0, `at_zero_ns`) and (`wait`, `at_wait_ns`). Negative when the
// target is faster than wait 0; not finite or negative when the line does not
// rise.
double exact_wait(double at_zero_ns, int32_t wait, double at_wait_ns, double target_ns);

// Whether a bit of `above_ns` is nearer the target than one of `below_ns`
// (a tie keeps the lower wait).
bool above_is_nearer(double below_ns, double above_ns, double target_ns);

// By how many per cent a bit of `bit_ns` plays sharp of the file's rate
// (negative: flat).
double pitch_error_percent(double target_ns, double bit_ns);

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

// Whether the finder's one operand asks for its usage: -h or --help.
bool asks_for_help(const char* operand);

// print_usage, or print_failure, on standard error, then exit status 1.
[[noreturn]] void exit_with_usage(const char* program);
// What the finder does and its usage line on standard output, then exit
// status 0.
[[noreturn]] void exit_with_help(const char* program);
[[noreturn]] void exit_with_failure(const char* program, const char* file, const char* why);

// The finders' words for a file they cannot time: a wait beyond
// 2147483647, and a loop that took no longer at slope_wait than at wait 0.
extern const char* const too_slow_reason;
extern const char* const unsteady_reason;

// How the real machines time a wait: the player's output loop over a buffer
// of zero bits, in chunks of about chunk_target_ns, each timed alone (with
// interrupts off on DOS, in the playback hold on Linux); the median chunk
// gives the bit's time, so that a chunk that something outside the loop
// lengthened (an SMI, a throttled CPU, the host of a virtual machine) does
// not count. A chunk's length is sized from a probe
// of one byte at the wait, or from the line once it is known.
constexpr int timed_chunks = 9;
constexpr double chunk_target_ns = 20e6;
// Pairs of waits timed around the exact wait at most: where a pair does not
// hold the target between its two bits, the wait is solved again from the
// pair along the line's slope and that pair is timed. The nearest of all is
// kept.
constexpr int most_pair_rounds = 3;

enum class calibration_stage { at_zero, at_slope, below, above, done };
enum class calibration_outcome { found, too_fast, too_slow, unsteady };

struct calibration {
  double target_ns;         // a bit at the file's own rate
  int32_t most_bytes;       // the zero buffer's length
  double longest_chunk_ns;  // the longest span the machine's clock can time
  calibration_stage stage;
  int32_t wait;   // the wait being timed
  int32_t bytes;  // a chunk's bytes at it; 0 while the probe is due
  int chunks;     // chunks timed at it
  double chunk_ns[timed_chunks];
  double at_zero_ns;  // a bit at wait 0
  double line_wait_ns;
  int32_t line_wait;  // the line runs through (0, at_zero_ns) and (line_wait, line_wait_ns)
  int rounds;         // pairs timed
  double below_ns;    // the lower wait of the pair being timed
  bool below_timed;   // false: its time is the line's, a byte at it being too long to time
  calibration_outcome outcome;
  int32_t best_wait;  // the nearer of the pairs' waits so far
  double best_ns;
  bool best_timed;
};

// Sets `c` up for a file whose bit lasts `target_ns`; the first chunk is
// due. A chunk never exceeds `most_bytes`, nor, where the line says so
// beforehand, `longest_chunk_ns`.
void start_calibration(calibration* c, double target_ns, int32_t most_bytes,
                       double longest_chunk_ns);

// The wait and byte count of the next chunk to time; false once the
// calibration is done (its outcome and best wait are then set).
bool next_chunk(const calibration* c, int32_t* wait, int32_t* bytes);

// The nanoseconds that chunk took.
void record_chunk(calibration* c, double chunk_ns);

// The top rate, in bits a second: wait 0.
double top_bits_per_second(const calibration* c);

// The pitch error beyond which a wait found on a real machine is not to be
// trusted, in per cent, where one wait's step there is finer: the machine's
// pace changed while it was timed.
constexpr double largest_pitch_error_percent = 3;

// Says what a finished calibration of `file` on a real machine found: the
// wait line on `out` and status 0, or on `err` the reason (for a rate too
// fast, with what would play) and status 1. A wait whose pitch error is
// beyond largest_pitch_error_percent and beyond one wait's step is printed
// all the same, followed on `err` by a warning that ends in `pace_advice`,
// and status 2.
int print_calibration(FILE* out, FILE* err, const calibration* c, const char* program,
                      const char* file, const wave_format& format, const char* machine,
                      bool dos_names, const char* pace_advice);
