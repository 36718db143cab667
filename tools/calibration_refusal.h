// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' diagnosis of a file the player refuses: what in its
// header makes the player refuse it, in a user's words, and whether sox
// converts it into one the player plays.
#pragma once

#include <cstdint>
#include <cstdio>

// Why the player refuses a file, as its header shows it.
enum class refusal_kind {
  none,            // nothing in the header: the refusal is not the file's form
  empty,           // no bytes at all (an empty file, or a directory)
  not_wav,         // neither RIFF nor a format sox is told by its first bytes
  other_format,    // a sound of another format (input_type names it for sox)
  riff_not_wave,   // a RIFF file of another form (AVI, say)
  damaged,         // the header cut short
  unknown_length,  // a chunk's length past 0x7FFFFFFF: 0xFFFFFFFF, "unknown", from a pipe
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
  bool format_seen;        // a PCM fmt chunk came before the cause
};

// Walks the header of the stream `in` from its start, as the player does,
// and says what makes the player refuse it; with `on_pipe`, also a chunk
// that a pipe, which cannot skip, would stop at.
refusal_cause find_refusal_cause(FILE* in, bool on_pipe);

// Whether sox converts a file of that cause into one the player plays (sox
// 14.4 reads no WAV of two channels of other than 8, 16, 24 or 32 bits).
bool sox_converts(const refusal_cause& cause);

// A cause in a user's words, as they follow the file's name: what the file
// is or has, and what the player takes instead ("" where that goes without
// saying).
struct refusal_words {
  char why[256];
  const char* takes;
};

// The words of `cause`; false for refusal_kind::none, which has none.
bool describe_refusal(const refusal_cause& cause, refusal_words* words);
