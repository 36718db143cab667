// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' lines, piece by piece so that a name of any length
// comes out whole, and the sox commands in them with their names quoted for
// a POSIX shell. It calls only what the DOS runtime has too.
#include "calibration_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calibration_file.h"

namespace {

// Room for any double printed whole (10^308 has 309 digits).
struct number {
  char text[320];
};

// `x` printed whole, rounded to the nearest.
number whole(double x) {
  number n;
  snprintf(n.text, sizeof n.text, "%.0f", x);
  return n;
}

// Whether `ch` is one of the bytes of `set`.
bool is_one_of(const char* set, char ch) {
  for (; *set != '\0'; ++set)
    if (*set == ch) return true;
  return false;
}

// Writes `length` bytes of `text` as one word a POSIX shell reads back as
// they are: bare where every byte is one a shell takes as it is, otherwise
// in single quotes, each quote in it written '\''.
void print_shell_word(FILE* to, const char* text, size_t length) {
  bool bare = length > 0;
  for (size_t i = 0; i < length; ++i) {
    const char ch = text[i];
    const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                       (ch >= '0' && ch <= '9') || is_one_of("._-/+,:@%=", ch);
    bare = bare && plain;
  }
  if (bare) {
    fwrite(text, 1, length, to);
    return;
  }
  fputs("'", to);
  size_t from = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\'') continue;
    fwrite(text + from, 1, i - from, to);
    if (i < length) fputs("'\\''", to);
    from = i + 1;
  }
  fputs("'", to);
}

// The length of `file` without its extension: up to its last '.' that is
// not the first byte of the last component of the path (after the last
// '/', '\\' or ':'); the whole where it has none.
size_t stem_length(const char* file) {
  size_t base = 0;
  size_t dot = 0;
  size_t n = 0;
  for (; file[n] != '\0'; ++n) {
    if (file[n] == '/' || file[n] == '\\' || file[n] == ':') {
      base = n + 1;
      dot = 0;
    } else if (file[n] == '.' && n > base) {
      dot = n;
    }
  }
  return dot > 0 ? dot : n;
}

// The converted file beside the original: its name with the rate in place of
// its extension and a WAV file's ("song.wav" gives "song-61700.wav",
// "song.mp3" "song-22050.wav"); with `dos_names`, of eight characters at
// most before ".WAV" ("TONE.WAV" gives "TON20349.WAV").
void print_converted_name(FILE* to, const char* file, const char* rate, bool dos_names) {
  const size_t stem = stem_length(file);
  const char* extension = dos_names ? ".WAV" : ".wav";
  if (!dos_names) {
    print_shell_word(to, file, stem);
    fputs("-", to);
    fputs(rate, to);
    fputs(extension, to);
    return;
  }
  size_t base = stem;
  while (base > 0 && !is_one_of("/\\:", file[base - 1])) --base;
  const size_t rate_length = strlen(rate);
  const bool dash = stem - base + 1 + rate_length <= 8;
  const size_t kept = dash ? stem - base : (rate_length < 8 ? 8 - rate_length : 0);
  print_shell_word(to, file, base + (kept < stem - base ? kept : stem - base));
  if (dash) fputs("-", to);
  fputs(rate, to);
  fputs(extension, to);
}

// The operands of the sox command of `c`, up to the converted file's name,
// which is written as a plain PCM WAV file (-t wavpcm), whatever the name's
// extension tells sox.
void print_sox_operands(FILE* to, const conversion& c, const char* rate_text) {
  if (c.input_type != nullptr) {
    const char* type[] = {"-t ", c.input_type, " "};
    for (const char* piece : type) fputs(piece, to);
  }
  print_shell_word(to, c.file, strlen(c.file));
  const char* options[] = {" -b ", c.bits == 16 ? "16" : "8", " -c 1 -r ", rate_text,
                           " -t wavpcm "};
  for (const char* piece : options) fputs(piece, to);
  print_converted_name(to, c.named_after, rate_text, c.dos_names);
}

// The line that says what would play: `c` and its command.
void print_conversion(FILE* to, const char* program, const conversion& c) {
  const number rate_text = whole(c.rate);
  const char* opening[] = {program,         ": ",           c.bits == 16 ? "16" : "8",
                           "-bit mono at ", rate_text.text, " frames/s plays here: sox "};
  for (const char* piece : opening) fputs(piece, to);
  print_sox_operands(to, c, rate_text.text);
  fputs("\n", to);
}

}  // namespace

const char* const too_slow_reason = "its rate is too slow for any wait";
const char* const unsteady_reason = "the loop's timings were not steady; try again";

void print_usage(FILE* to, const char* program) {
  const char* pieces[] = {program, ": one WAV file is needed\nUsage: ", program, " FILE\n"};
  for (const char* piece : pieces) fputs(piece, to);
}

void print_failure(FILE* to, const char* program, const char* file, const char* why) {
  const char* pieces[] = {program, ": ", file, ": ", why, "\n"};
  for (const char* piece : pieces) fputs(piece, to);
}

void print_wait_line(FILE* to, double wait, const char* file, uint32_t sample_rate,
                     double bits_per_second, double error_percent, const char* machine) {
  number wait_text, rate_text, bits_text, error_text;
  snprintf(wait_text.text, sizeof wait_text.text, "%.0f", wait);
  snprintf(rate_text.text, sizeof rate_text.text, "%u", static_cast<unsigned>(sample_rate));
  snprintf(bits_text.text, sizeof bits_text.text, "%.0f", bits_per_second);
  snprintf(error_text.text, sizeof error_text.text, "%+.4f", error_percent);
  const char* pieces[] = {"wait ",
                          wait_text.text,
                          " plays ",
                          file,
                          " at ",
                          rate_text.text,
                          " frames/s (",
                          bits_text.text,
                          " bits/s), pitch error ",
                          error_text.text,
                          "% on ",
                          machine,
                          "\n"};
  for (const char* piece : pieces) fputs(piece, to);
}

uint32_t playable_rate(double top_bits_per_second, double margin) {
  const double frames = (1 - margin) * top_bits_per_second / 8;
  if (!(frames >= 1)) return 0;
  return frames >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(frames);
}

void print_too_fast(FILE* to, const char* program, const char* file, double bits_per_second,
                    const char* machine, double top_bits_per_second, double margin,
                    bool dos_names) {
  const number bits_text = whole(bits_per_second);
  const number top_text = whole(top_bits_per_second);
  const char* pieces[] = {program,        ": ",
                          file,           " needs ",
                          bits_text.text, " bits/s; this machine (",
                          machine,        ") plays at most ",
                          top_text.text,  " (wait 0)\n"};
  for (const char* piece : pieces) fputs(piece, to);
  const conversion c = too_fast_conversion(file, top_bits_per_second, margin, dos_names);
  if (c.rate > 0) print_conversion(to, program, c);
}

conversion too_fast_conversion(const char* file, double top_bits_per_second, double margin,
                               bool dos_names) {
  return {file, nullptr, 8, playable_rate(top_bits_per_second, margin), file, dos_names};
}

conversion refusal_conversion(const char* file, const refusal_cause& cause,
                              double top_bits_per_second, double margin, bool dos_names) {
  conversion c{file, cause.input_type, 8, 0, file, dos_names};
  if (!sox_converts(cause)) return c;
  // Mono at the file's own rate, in as many bits as the machine plays.
  c.rate = cause.rate > 0 ? cause.rate : 22050;
  const double usable = (1 - margin) * top_bits_per_second;
  if (16.0 * c.rate <= usable) c.bits = 16;
  if (8.0 * c.rate > usable) c.rate = playable_rate(top_bits_per_second, margin);
  if (cause.on_pipe) {
    // From the pipe again, as sox's standard input.
    c.file = "-";
    if (c.input_type == nullptr) c.input_type = "wav";
    c.named_after = dos_names ? "SOUND.WAV" : "sound.wav";
  }
  return c;
}

void print_refusal(FILE* to, const char* program, const char* file, const refusal_cause& cause,
                   double top_bits_per_second, double margin, bool dos_names) {
  refusal_words words;
  if (!describe_refusal(cause, &words)) return;
  const char* pieces[] = {program, ": ", file, " ", words.why, words.takes, "\n"};
  for (const char* piece : pieces) fputs(piece, to);
  const conversion c = refusal_conversion(file, cause, top_bits_per_second, margin, dos_names);
  if (c.rate > 0) print_conversion(to, program, c);
}

void print_make_play_wait(FILE* to, double wait) {
  const number wait_text = whole(wait);
  const char* pieces[] = {"wait ", wait_text.text, "\n"};
  for (const char* piece : pieces) fputs(piece, to);
}

void print_make_play_conversion(FILE* to, const conversion& c) {
  if (c.rate == 0) return;
  const number rate_text = whole(c.rate);
  fputs("convert sox ", to);
  print_sox_operands(to, c, rate_text.text);
  fputs("\noutput ", to);
  print_converted_name(to, c.named_after, rate_text.text, c.dos_names);
  fputs("\n", to);
}

int print_refused(FILE* to, const char* program, const char* file, const char* why,
                  const refusal_cause& cause, double top_bits_per_second, double margin,
                  bool dos_names) {
  print_failure(to, program, file, why);
  print_refusal(to, program, file, cause, top_bits_per_second, margin, dos_names);
  return 1;
}

void exit_with_usage(const char* program) {
  print_usage(stderr, program);
  exit(1);
}

bool asks_for_help(const char* operand) {
  return strcmp(operand, "-h") == 0 || strcmp(operand, "--help") == 0;
}

bool asks_for_version(const char* operand) { return strcmp(operand, "--version") == 0; }

void exit_with_version(const char* program) {
  const char* pieces[] = {program, " (onebit) ", ONEBIT_VERSION, "\n"};
  for (const char* piece : pieces) fputs(piece, stdout);
  exit(0);
}

void exit_with_help(const char* program) {
  const char* pieces[] = {"Usage: ", program,
                          " FILE\nPrints the wait at which the player plays FILE, a WAV file, "
                          "at its own sample rate here.\n"};
  for (const char* piece : pieces) fputs(piece, stdout);
  exit(0);
}

void exit_with_failure(const char* program, const char* file, const char* why) {
  print_failure(stderr, program, file, why);
  exit(1);
}

int print_calibration(FILE* out, FILE* err, const calibration* c, const char* program,
                      const char* file, const wave_format& format, const char* machine,
                      bool dos_names, const char* pace_advice) {
  const double bits_per_second = file_bits_per_second(format);
  switch (c->outcome) {
    case calibration_outcome::found: {
      const double error = pitch_error_percent(c->target_ns, c->best_ns);
      print_wait_line(out, c->best_wait, file, format.sample_rate, bits_per_second, error, machine);
      if (!pace_changed(c)) return 0;
      // The wait's line first, where both streams go to one place.
      fflush(out);
      const number limit_text = whole(largest_pitch_error_percent);
      const char* pieces[] = {program,
                              ": ",
                              file,
                              ": the wait found misses the file's rate by more than ",
                              limit_text.text,
                              "%, as the machine's pace changed while it was timed; ",
                              pace_advice,
                              "\n"};
      for (const char* piece : pieces) fputs(piece, err);
      return 2;
    }
    case calibration_outcome::too_fast:
      print_too_fast(err, program, file, bits_per_second, machine, top_bits_per_second(c),
                     real_machine_margin, dos_names);
      return 1;
    case calibration_outcome::too_slow:
      print_failure(err, program, file, too_slow_reason);
      return 1;
    case calibration_outcome::unsteady:
      break;
  }
  print_failure(err, program, file, unsteady_reason);
  return 1;
}
