// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' shared part: the player's reading of the file, the wait
// solved from a straight line, the plan of chunked timings, and the lines.
// It calls only what the DOS runtime has too, by its C names.
#include "calibration.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "window_close.h"

namespace {

// Room for any double printed whole (10^308 has 309 digits).
struct number {
  char text[320];
};

double magnitude(double x) { return x < 0 ? -x : x; }

// The middle of `n` (odd) values.
double median_of(const double* values, int n) {
  double sorted[timed_chunks];
  for (int i = 0; i < n; ++i) {
    int j = i;
    for (; j > 0 && sorted[j - 1] > values[i]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = values[i];
  }
  return sorted[n / 2];
}

// Bytes for a chunk of about chunk_target_ns at `bit_ns` a bit: at least one,
// at most the buffer, and short of the clock's longest span where more than
// one byte fits in it.
int32_t chunk_bytes_for(const calibration* c, double bit_ns) {
  const double byte_ns = 8 * bit_ns;
  if (!(byte_ns > 0)) return c->most_bytes;
  double bytes = chunk_target_ns / byte_ns;
  const double longest = c->longest_chunk_ns / byte_ns;
  if (bytes > longest) bytes = longest;
  if (bytes > c->most_bytes) return c->most_bytes;
  return bytes < 1 ? 1 : static_cast<int32_t>(bytes);
}

// The line's time an iteration of the wait adds to a bit.
double line_slope(const calibration* c) { return (c->line_wait_ns - c->at_zero_ns) / c->line_wait; }

// The line's time of a bit at `wait`.
double line_ns(const calibration* c, int32_t wait) { return c->at_zero_ns + line_slope(c) * wait; }

void finish(calibration* c, calibration_outcome outcome) {
  c->stage = calibration_stage::done;
  c->outcome = outcome;
}

void finish_wait(calibration* c, double bit_ns, bool timed);

// Times `wait` from a probe of one byte on.
void begin_probed(calibration* c, calibration_stage stage, int32_t wait) {
  c->stage = stage;
  c->wait = wait;
  c->bytes = 0;
  c->chunks = 0;
}

// Times `wait` in chunks sized from the line's time of a bit there; a wait at
// which one byte would outlast the clock's longest span takes the line's time.
void begin_from_line(calibration* c, calibration_stage stage, int32_t wait) {
  begin_probed(c, stage, wait);
  const double predicted = line_ns(c, wait);
  if (8 * predicted > c->longest_chunk_ns) return finish_wait(c, predicted, false);
  c->bytes = chunk_bytes_for(c, predicted);
}

// Times the pair of whole waits around `exact`; one already timed, or none
// in range after the first, ends the calibration with the best pair's wait.
void time_pair(calibration* c, double exact) {
  const bool again = c->rounds > 0 && static_cast<int32_t>(exact) == c->wait - 1;
  if (!(exact >= 0 && exact < INT32_MAX) || again) return finish(c, calibration_outcome::found);
  begin_from_line(c, calibration_stage::below, static_cast<int32_t>(exact));
}

// Solves the line through wait 0 and the slope's wait for the target: too
// fast, too slow, a line that does not rise, or the first pair to time.
void solve_line(calibration* c) {
  if (!(c->line_wait_ns > c->at_zero_ns)) return finish(c, calibration_outcome::unsteady);
  const double exact = exact_wait(c->at_zero_ns, c->line_wait, c->line_wait_ns, c->target_ns);
  if (exact < 0) return finish(c, calibration_outcome::too_fast);
  if (exact >= INT32_MAX) return finish(c, calibration_outcome::too_slow);
  if (!(exact >= 0)) return finish(c, calibration_outcome::unsteady);
  time_pair(c, exact);
}

// The pair's upper wait is timed: keeps the nearer of the two if it beats the
// pairs before, and ends where the pair holds the target between its bits.
// Otherwise the wait is solved again from the pair's lower wait along the
// line's slope (a loop's first iteration may cost other than the rest, so
// the line through wait 0 can miss by a wait or so), and that pair is timed.
void judge_pair(calibration* c, double above_ns, bool above_timed) {
  const int32_t below = c->wait - 1;
  const bool up = above_is_nearer(c->below_ns, above_ns, c->target_ns);
  const double nearer_ns = up ? above_ns : c->below_ns;
  if (c->rounds == 0 ||
      magnitude(nearer_ns - c->target_ns) < magnitude(c->best_ns - c->target_ns)) {
    c->best_wait = up ? c->wait : below;
    c->best_ns = nearer_ns;
    c->best_timed = up ? above_timed : c->below_timed;
  }
  ++c->rounds;
  const bool held = c->below_ns <= c->target_ns && c->target_ns <= above_ns;
  if (held || !above_timed || !c->below_timed || c->rounds == most_pair_rounds)
    return finish(c, calibration_outcome::found);
  const double exact = below + (c->target_ns - c->below_ns) / line_slope(c);
  time_pair(c, exact < 0 ? 0 : exact);
}

void finish_wait(calibration* c, double bit_ns, bool timed) {
  switch (c->stage) {
    case calibration_stage::at_zero:
      c->at_zero_ns = bit_ns;
      return begin_probed(c, calibration_stage::at_slope, slope_wait);
    case calibration_stage::at_slope:
      c->line_wait = slope_wait;
      c->line_wait_ns = bit_ns;
      return solve_line(c);
    case calibration_stage::below:
      c->below_ns = bit_ns;
      c->below_timed = timed;
      return begin_from_line(c, calibration_stage::above, c->wait + 1);
    case calibration_stage::above:
      return judge_pair(c, bit_ns, timed);
    case calibration_stage::done:
      return;
  }
}

// The player's message for a header it cannot use.
const char* header_message() {
  return "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).";
}

// The steps of read_calibration_file after the open: null, or the message of
// the step that failed, with the cause where the file's form is why.
const char* read_and_convert(FILE* in, bool on_pipe, calibration_file* file) {
  file->format = wave_format{};
  const int32_t length = check_wave_header(in, &file->format);
  if (length <= 0) {
    file->cause = find_refusal_cause(in, on_pipe);
    return header_message();
  }
  if (file->format.channels == 0)
    return "Something wrong happened while Input (no channels in the file?).";
  const uint32_t buffer_size = static_cast<uint32_t>(length) / file->format.channels;
  file->bits = static_cast<uint8_t*>(malloc(buffer_size > 0 ? buffer_size : 1));
  if (file->bits == nullptr) return "No enough memory.";
  file->played =
      read_and_convert_da(in, &file->format, file->bits, static_cast<int32_t>(buffer_size));
  if (file->played < 0) {
    file->cause = find_refusal_cause(in, on_pipe);
    return "Something wrong happened while Input (too large file to play?).";
  }
  if (file->format.sample_rate == 0) return "the file says its sample rate is 0";
  return nullptr;
}

// A stream that cannot seek, copied whole into a temporary file, which is
// returned at its start; null where no temporary file can be had.
FILE* copied_whole(FILE* in) {
  FILE* copy = tmpfile();
  if (copy == nullptr) return nullptr;
  static char block[4096];
  for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;) {
    if (fwrite(block, 1, n, copy) != n) {
      fclose(copy);
      return nullptr;
    }
  }
  if (fseek(copy, 0, SEEK_SET) != 0) {
    fclose(copy);
    return nullptr;
  }
  return copy;
}

uint32_t le_value(const uint8_t* bytes, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[i];
  return v;
}

// What a format tag's samples are, and whether sox reads them.
struct compression {
  uint16_t tag;
  const char* name;
  bool sox_reads;
};
const compression compressions[] = {
    {2, "MS ADPCM", true},     {6, "A-law", true},       {7, "mu-law", true},
    {0x11, "IMA ADPCM", true}, {0x31, "GSM 6.10", true}, {0x55, "MP3", false},
};

const compression* compression_of(uint16_t tag) {
  for (const compression& c : compressions)
    if (c.tag == tag) return &c;
  return nullptr;
}

// Sound formats of other kinds, told by their first bytes, which sox reads
// by its -t name.
struct sound_format {
  const char* magic;
  size_t magic_length;
  const char* input_type;
  const char* name;
};
const sound_format sound_formats[] = {
    {"ID3", 3, "mp3", "an MP3"},
    {"fLaC", 4, "flac", "a FLAC"},
    {"OggS", 4, "ogg", "an Ogg Vorbis"},
};

// The format of a file that begins with `got` bytes of `head`, or null.
const sound_format* sound_format_of(const uint8_t* head, size_t got) {
  for (const sound_format& f : sound_formats)
    if (got >= f.magic_length && memcmp(head, f.magic, f.magic_length) == 0) return &f;
  // An MP3 without its ID3 tag begins with a frame's sync, 11 bits of 1.
  if (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return &sound_formats[0];
  return nullptr;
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

}  // namespace

uint8_t silent_bits[silent_bytes];

void close_silent_window() { speaker_off(); }

const char* const too_slow_reason = "its rate is too slow for any wait";
const char* const unsteady_reason = "the loop's timings were not steady; try again";

const char* read_calibration_file(const char* path, calibration_file* file) {
  file->bits = nullptr;
  file->cause = refusal_cause{};
  FILE* in = fopen(path, "rb");
  if (in == nullptr) return "Can't open file.";
  // On a pipe the player cannot skip a chunk; the copy can, so the pipe's
  // rule is applied to it first.
  bool on_pipe = false;
  if (fseek(in, 0, SEEK_CUR) != 0) {
    if (FILE* copy = copied_whole(in)) {
      fclose(in);
      in = copy;
      on_pipe = true;
    }
  }
  const char* why = nullptr;
  if (on_pipe) {
    const refusal_cause cause = find_refusal_cause(in, true);
    if (cause.kind == refusal_kind::pipe_chunk) {
      file->cause = cause;
      why = header_message();
    } else if (fseek(in, 0, SEEK_SET) != 0) {
      why = header_message();
    }
  }
  if (why == nullptr) why = read_and_convert(in, on_pipe, file);
  fclose(in);
  if (why != nullptr) {
    free(file->bits);
    file->bits = nullptr;
  }
  return why;
}

double file_bits_per_second(const wave_format& format) {
  const int bits_per_frame = format.bits_per_sample >= 1 && format.bits_per_sample <= 8 ? 8 : 16;
  return static_cast<double>(format.sample_rate) * bits_per_frame;
}

double exact_wait(double at_zero_ns, int32_t wait, double at_wait_ns, double target_ns) {
  const double slope = (at_wait_ns - at_zero_ns) / wait;
  return (target_ns - at_zero_ns) / slope;
}

bool above_is_nearer(double below_ns, double above_ns, double target_ns) {
  return magnitude(above_ns - target_ns) < magnitude(below_ns - target_ns);
}

double pitch_error_percent(double target_ns, double bit_ns) {
  return (target_ns / bit_ns - 1) * 100;
}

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

namespace {

// The converted file beside the original: its name with the rate before its
// extension ("song.wav" gives "song-61700.wav"); with `dos_names`, of eight
// characters at most before an extension of three ("TONE.WAV" gives
// "TON20349.WAV").
void print_converted_name(FILE* to, const char* file, const char* rate, bool dos_names) {
  const size_t stem = stem_length(file);
  const char* extension = file[stem] == '\0' ? (dos_names ? ".WAV" : ".wav") : file + stem;
  if (!dos_names) {
    print_shell_word(to, file, stem);
    fputs("-", to);
    fputs(rate, to);
    print_shell_word(to, extension, strlen(extension));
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
  print_shell_word(to, extension, strlen(extension) > 4 ? 4 : strlen(extension));
}

// The sox conversion of `file` (a sound of sox's type `input_type` where
// that is not null) to `bits`-bit mono at `rate`, into a file named after
// `named_after`.
void print_conversion(FILE* to, const char* program, const char* file, const char* input_type,
                      int bits, uint32_t rate, bool dos_names, const char* named_after) {
  number rate_text;
  snprintf(rate_text.text, sizeof rate_text.text, "%u", static_cast<unsigned>(rate));
  const char* bits_text = bits == 16 ? "16" : "8";
  const char* opening[] = {program,         ": ",           bits_text,
                           "-bit mono at ", rate_text.text, " frames/s plays here: sox "};
  for (const char* piece : opening) fputs(piece, to);
  if (input_type != nullptr) {
    const char* type[] = {"-t ", input_type, " "};
    for (const char* piece : type) fputs(piece, to);
  }
  print_shell_word(to, file, strlen(file));
  const char* options[] = {" -b ", bits_text, " -c 1 -r ", rate_text.text, " "};
  for (const char* piece : options) fputs(piece, to);
  print_converted_name(to, named_after, rate_text.text, dos_names);
  fputs("\n", to);
}

}  // namespace

void print_too_fast(FILE* to, const char* program, const char* file, double bits_per_second,
                    const char* machine, double top_bits_per_second, double margin,
                    bool dos_names) {
  number bits_text, top_text;
  snprintf(bits_text.text, sizeof bits_text.text, "%.0f", bits_per_second);
  snprintf(top_text.text, sizeof top_text.text, "%.0f", top_bits_per_second);
  const char* pieces[] = {program,        ": ",
                          file,           " needs ",
                          bits_text.text, " bits/s; this machine (",
                          machine,        ") plays at most ",
                          top_text.text,  " (wait 0)\n"};
  for (const char* piece : pieces) fputs(piece, to);
  const uint32_t rate = playable_rate(top_bits_per_second, margin);
  if (rate > 0) print_conversion(to, program, file, nullptr, 8, rate, dos_names, file);
}

refusal_cause find_refusal_cause(FILE* in, bool on_pipe) {
  refusal_cause cause{};
  cause.on_pipe = on_pipe;
  if (fseek(in, 0, SEEK_SET) != 0) return cause;
  uint8_t head[12];
  const size_t got = fread(head, 1, sizeof head, in);
  if (got == 0) {
    cause.kind = refusal_kind::empty;
    return cause;
  }
  if (got < 4 || memcmp(head, "RIFF", 4) != 0) {
    const sound_format* other = sound_format_of(head, got);
    cause.kind = other != nullptr ? refusal_kind::other_format : refusal_kind::not_wav;
    cause.input_type = other != nullptr ? other->input_type : nullptr;
    return cause;
  }
  if (got < 12) {
    cause.kind = refusal_kind::damaged;
    return cause;
  }
  if (memcmp(head + 8, "WAVE", 4) != 0) {
    cause.kind = refusal_kind::riff_not_wave;
    return cause;
  }
  bool format_seen = false;
  for (;;) {
    uint8_t chunk[8];
    const size_t n = fread(chunk, 1, sizeof chunk, in);
    if (n == 0 && format_seen) {
      cause.kind = refusal_kind::no_sound;
      return cause;
    }
    const uint32_t length = n == sizeof chunk ? le_value(chunk + 4, 4) : 0xFFFFFFFFu;
    if (length > 0x7FFFFFFFu) {
      cause.kind = refusal_kind::damaged;
      return cause;
    }
    const long body = ftell(in);
    const long rounded = static_cast<long>(length) + (length & 1);
    if (memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fields[26];
      const size_t wanted = length >= 26 ? 26 : 16;
      if (fread(fields, 1, wanted, in) != wanted) {
        cause.kind = refusal_kind::damaged;
        return cause;
      }
      cause.tag = static_cast<uint16_t>(le_value(fields, 2));
      cause.channels = static_cast<uint16_t>(le_value(fields + 2, 2));
      cause.rate = le_value(fields + 4, 4);
      cause.bits = static_cast<uint16_t>(le_value(fields + 14, 2));
      cause.extensible = cause.tag == 0xFFFE;
      if (cause.extensible && wanted == 26)
        cause.tag = static_cast<uint16_t>(le_value(fields + 24, 2));
      if (cause.tag == 3) {
        cause.kind = refusal_kind::floating_point;
        return cause;
      }
      if (cause.extensible && cause.tag == 1) {
        cause.kind = refusal_kind::not_plain_pcm;
        return cause;
      }
      if (cause.tag != 1) {
        cause.kind = refusal_kind::compressed;
        return cause;
      }
      format_seen = true;
      if (on_pipe && rounded != 16) {
        cause.kind = refusal_kind::pipe_chunk;
        memcpy(cause.chunk, "fmt ", 5);
        return cause;
      }
    } else if (memcmp(chunk, "data", 4) == 0) {
      if (!format_seen) {
        cause.kind = refusal_kind::no_format;
      } else if (length == 0) {
        cause.kind = refusal_kind::no_sound;
      } else if (cause.bits > 16 || cause.channels > 2) {
        cause.kind = refusal_kind::not_plain_pcm;
      } else if (cause.channels == 2 && cause.bits != 8 && cause.bits != 16) {
        cause.kind = refusal_kind::stereo_bits;
      }
      return cause;
    } else if (on_pipe) {
      cause.kind = refusal_kind::pipe_chunk;
      for (int i = 0; i < 4; ++i)
        cause.chunk[i] = chunk[i] >= 0x20 && chunk[i] < 0x7F ? static_cast<char>(chunk[i]) : '?';
      return cause;
    }
    if (fseek(in, body + rounded, SEEK_SET) != 0) {
      cause.kind = refusal_kind::damaged;
      return cause;
    }
  }
}

bool sox_converts(const refusal_cause& cause) {
  switch (cause.kind) {
    case refusal_kind::other_format:
    case refusal_kind::floating_point:
    case refusal_kind::not_plain_pcm:
      return true;
    case refusal_kind::compressed: {
      const compression* c = compression_of(cause.tag);
      return c != nullptr && c->sox_reads;
    }
    default:
      return false;
  }
}

void print_refusal(FILE* to, const char* program, const char* file, const refusal_cause& cause,
                   double top_bits_per_second, double margin, bool dos_names) {
  char why[256] = "";
  const char* takes = "";  // what the player takes instead
  switch (cause.kind) {
    case refusal_kind::none:
      return;
    case refusal_kind::empty:
      snprintf(why, sizeof why, "is empty, or is no file at all (a directory)");
      break;
    case refusal_kind::not_wav:
      snprintf(why, sizeof why, "is not a WAV file at all: it does not begin with RIFF and WAVE");
      break;
    case refusal_kind::other_format:
      for (const sound_format& f : sound_formats)
        if (strcmp(f.input_type, cause.input_type) == 0)
          snprintf(why, sizeof why, "is %s file, compressed, not a WAV file", f.name);
      break;
    case refusal_kind::riff_not_wave:
      snprintf(why, sizeof why, "is a RIFF file but not a WAVE one (a video, say)");
      break;
    case refusal_kind::damaged:
      snprintf(why, sizeof why, "has a header cut short or damaged");
      break;
    case refusal_kind::no_format:
      snprintf(why, sizeof why, "has its sound before any fmt chunk says what it is");
      break;
    case refusal_kind::no_sound:
      snprintf(why, sizeof why, "holds no sound: no data chunk, or an empty one");
      break;
    case refusal_kind::compressed: {
      const compression* c = compression_of(cause.tag);
      if (c != nullptr) {
        snprintf(why, sizeof why, "has compressed samples (%s)", c->name);
      } else {
        snprintf(why, sizeof why, "has samples of format tag %u, not PCM",
                 static_cast<unsigned>(cause.tag));
      }
      takes = "; the player takes plain PCM (format tag 1)";
      break;
    }
    case refusal_kind::floating_point:
      snprintf(why, sizeof why, "has floating-point samples");
      takes = "; the player takes whole numbers of 1 to 16 bits";
      break;
    case refusal_kind::not_plain_pcm:
      if (cause.bits > 16 && cause.channels > 2) {
        snprintf(why, sizeof why, "has %u-bit samples in %u channels",
                 static_cast<unsigned>(cause.bits), static_cast<unsigned>(cause.channels));
      } else if (cause.bits > 16) {
        snprintf(why, sizeof why, "has %u-bit samples", static_cast<unsigned>(cause.bits));
      } else if (cause.channels > 2) {
        snprintf(why, sizeof why, "has %u channels", static_cast<unsigned>(cause.channels));
      } else {
        snprintf(why, sizeof why, "has a WAVE_FORMAT_EXTENSIBLE header");
        takes = "; the player takes only plain PCM's (format tag 1)";
        break;
      }
      takes = "; the player takes 1 to 16 bits in one or two channels";
      break;
    case refusal_kind::stereo_bits:
      snprintf(why, sizeof why, "has two channels of %u-bit samples",
               static_cast<unsigned>(cause.bits));
      takes = "; two channels play only at 8 or 16 bits";
      break;
    case refusal_kind::pipe_chunk:
      if (memcmp(cause.chunk, "fmt ", 4) == 0) {
        snprintf(why, sizeof why,
                 "comes through a pipe, which cannot skip the end of its fmt chunk of more "
                 "than 16 bytes");
      } else {
        snprintf(why, sizeof why,
                 "comes through a pipe, which cannot skip its \"%s\" chunk before the sound",
                 cause.chunk);
      }
      takes = "; name the file itself, whose chunks are skipped";
      break;
  }
  const char* pieces[] = {program, ": ", file, " ", why, takes, "\n"};
  for (const char* piece : pieces) fputs(piece, to);
  if (!sox_converts(cause)) return;
  // Mono at the file's own rate, in as many bits as the machine plays.
  uint32_t rate = cause.rate > 0 ? cause.rate : 22050;
  const double usable = (1 - margin) * top_bits_per_second;
  const int bits = 16.0 * rate <= usable ? 16 : 8;
  if (8.0 * rate > usable) rate = playable_rate(top_bits_per_second, margin);
  if (rate == 0) return;
  if (!cause.on_pipe)
    return print_conversion(to, program, file, cause.input_type, bits, rate, dos_names, file);
  // From the pipe again, as sox's standard input.
  const char* type = cause.input_type != nullptr ? cause.input_type : "wav";
  const char* name = dos_names ? "SOUND.WAV" : "sound.wav";
  print_conversion(to, program, "-", type, bits, rate, dos_names, name);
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

void start_calibration(calibration* c, double target_ns, int32_t most_bytes,
                       double longest_chunk_ns) {
  *c = calibration{};
  c->target_ns = target_ns;
  c->most_bytes = most_bytes;
  c->longest_chunk_ns = longest_chunk_ns;
  begin_probed(c, calibration_stage::at_zero, 0);
}

bool next_chunk(const calibration* c, int32_t* wait, int32_t* bytes) {
  if (c->stage == calibration_stage::done) return false;
  *wait = c->wait;
  *bytes = c->bytes > 0 ? c->bytes : 1;
  return true;
}

void record_chunk(calibration* c, double chunk_ns) {
  if (c->stage == calibration_stage::done) return;
  if (c->bytes == 0) {
    c->bytes = chunk_bytes_for(c, chunk_ns / 8);
    return;
  }
  c->chunk_ns[c->chunks++] = chunk_ns;
  if (c->chunks == timed_chunks)
    finish_wait(c, median_of(c->chunk_ns, timed_chunks) / (8.0 * c->bytes), true);
}

double top_bits_per_second(const calibration* c) { return 1e9 / c->at_zero_ns; }

int print_calibration(FILE* out, FILE* err, const calibration* c, const char* program,
                      const char* file, const wave_format& format, const char* machine,
                      bool dos_names, const char* pace_advice) {
  const double bits_per_second = file_bits_per_second(format);
  switch (c->outcome) {
    case calibration_outcome::found: {
      const double error = pitch_error_percent(c->target_ns, c->best_ns);
      print_wait_line(out, c->best_wait, file, format.sample_rate, bits_per_second, error, machine);
      // The nearest wait is within half a step of the rate; a miss of more
      // than a whole one, and of more than a few per cent, is the pace's.
      const double step_percent = 100 * line_slope(c) / c->best_ns;
      if (magnitude(error) <= largest_pitch_error_percent || magnitude(error) <= step_percent)
        return 0;
      // The wait's line first, where both streams go to one place.
      fflush(out);
      number limit_text;
      snprintf(limit_text.text, sizeof limit_text.text, "%.0f", largest_pitch_error_percent);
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
