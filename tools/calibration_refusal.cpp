// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' diagnosis of a refused file: the header walked again
// from its start, the cause it shows, and the cause in a user's words. It
// calls only what the DOS runtime has too.
#include "calibration_refusal.h"

#include <cstring>

#include "riff_reading.h"

namespace {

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
const sound_format* sound_format_of(const char* head, size_t got) {
  for (const sound_format& f : sound_formats)
    if (got >= f.magic_length && memcmp(head, f.magic, f.magic_length) == 0) return &f;
  // An MP3 without its ID3 tag begins with a frame's sync, 11 bits of 1.
  const auto* bytes = reinterpret_cast<const unsigned char*>(head);
  if (got >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0) return &sound_formats[0];
  return nullptr;
}

refusal_cause with_kind(refusal_cause cause, refusal_kind kind) {
  cause.kind = kind;
  return cause;
}

// A file that does not begin with "RIFF": another sound format, told by its
// first `got` bytes, or none.
refusal_cause not_riff(refusal_cause cause, const char* head, size_t got) {
  const sound_format* other = sound_format_of(head, got);
  cause.input_type = other != nullptr ? other->input_type : nullptr;
  return with_kind(cause, other != nullptr ? refusal_kind::other_format : refusal_kind::not_wav);
}

// Reads, from the start of the body of an fmt chunk of `length` bytes, the
// fields that name a cause, in the order the player reads them (the format
// tag, the channels, the sample rate, the two it drops, the bits), and, from
// a chunk long enough to hold one, the sub-format's tag of a
// WAVE_FORMAT_EXTENSIBLE header after its extension's size, valid bits and
// channel mask. Sets `fields` to the bytes read; false for a short read.
bool read_fmt_fields(FILE* in, uint32_t length, refusal_cause* cause, int32_t* fields) {
  uint32_t tag, channels, rate, dropped, bits;
  if (!read_le(in, 2, &tag) || !read_le(in, 2, &channels) || !read_le(in, 4, &rate) ||
      !read_le(in, 4, &dropped) || !read_le(in, 2, &dropped) || !read_le(in, 2, &bits))
    return false;
  cause->tag = static_cast<uint16_t>(tag);
  cause->channels = static_cast<uint16_t>(channels);
  cause->rate = rate;
  cause->bits = static_cast<uint16_t>(bits);
  cause->extensible = tag == 0xFFFE;
  *fields = 16;
  if (length < 26) return true;
  uint32_t sub_format;
  if (!read_le(in, 2, &dropped) || !read_le(in, 2, &dropped) || !read_le(in, 4, &dropped) ||
      !read_le(in, 2, &sub_format))
    return false;
  if (cause->extensible) cause->tag = static_cast<uint16_t>(sub_format);
  *fields = 26;
  return true;
}

// The cause an fmt chunk's format tag gives; none for plain PCM.
refusal_kind kind_of_tag(const refusal_cause& cause) {
  if (cause.tag == 3) return refusal_kind::floating_point;
  if (cause.extensible && cause.tag == 1) return refusal_kind::not_plain_pcm;
  if (cause.tag != 1) return refusal_kind::compressed;
  return refusal_kind::none;
}

// What the player refuses of a data chunk of `length` bytes (1 or more) in
// the fmt chunk's layout, with the stream at its first byte, by the checks
// of read_and_convert_da on the buffer the driver gives it (length over
// channels bytes): samples of more than 16 bits; an output larger than the
// buffer (three channels or more, whose frames it reads as of one channel);
// and, where the buffer holds anything, two channels of other than 8 or 16
// bits once a first sample is there. None for no channels at all, which
// the driver refuses before the conversion, with a message of its own.
refusal_kind kind_of_data(FILE* in, const refusal_cause& cause, uint32_t length) {
  if (cause.channels == 0) return refusal_kind::none;
  if (cause.bits > 16) return refusal_kind::not_plain_pcm;
  const uint32_t sample_bytes = cause.bits >= 1 && cause.bits <= 8 ? 1 : 2;
  const uint32_t frame_bytes = (cause.channels == 2 ? 2 : 1) * sample_bytes;
  const uint32_t buffer = length / cause.channels;
  if (buffer < length / frame_bytes * sample_bytes) return refusal_kind::not_plain_pcm;
  if (buffer == 0 || cause.channels != 2 || cause.bits == 8 || cause.bits == 16)
    return refusal_kind::none;
  char first[2];
  return fread(first, 1, sample_bytes, in) == sample_bytes ? refusal_kind::stereo_bits
                                                           : refusal_kind::none;
}

// A chunk that a pipe cannot skip, its id's unprintable bytes shown as '?'.
refusal_cause pipe_chunk(refusal_cause cause, const char id[4]) {
  for (int i = 0; i < 4; ++i) cause.chunk[i] = id[i] >= 0x20 && id[i] < 0x7F ? id[i] : '?';
  return with_kind(cause, refusal_kind::pipe_chunk);
}

// The words of the causes that say the same of every file.
struct fixed_words {
  refusal_kind kind;
  const char* why;
  const char* takes;
};
const fixed_words fixed_words_of[] = {
    {refusal_kind::empty, "is empty, or is no file at all (a directory)", ""},
    {refusal_kind::not_wav, "is not a WAV file at all: it does not begin with RIFF and WAVE", ""},
    {refusal_kind::riff_not_wave, "is a RIFF file but not a WAVE one (a video, say)", ""},
    {refusal_kind::damaged, "has a header cut short or damaged", ""},
    {refusal_kind::no_format, "has its sound before any fmt chunk says what it is", ""},
    {refusal_kind::no_sound, "holds no sound: no data chunk, or an empty one", ""},
    {refusal_kind::floating_point, "has floating-point samples",
     "; the player takes whole numbers of 1 to 16 bits"},
};

// The words of PCM the player does not play: more than 16 bits, more than
// two channels, or a WAVE_FORMAT_EXTENSIBLE header.
void describe_layout(const refusal_cause& cause, refusal_words* words) {
  const auto bits = static_cast<unsigned>(cause.bits);
  const auto channels = static_cast<unsigned>(cause.channels);
  words->takes = "; the player takes 1 to 16 bits in one or two channels";
  if (bits > 16 && channels > 2) {
    snprintf(words->why, sizeof words->why, "has %u-bit samples in %u channels", bits, channels);
  } else if (bits > 16) {
    snprintf(words->why, sizeof words->why, "has %u-bit samples", bits);
  } else if (channels > 2) {
    snprintf(words->why, sizeof words->why, "has %u channels", channels);
  } else {
    snprintf(words->why, sizeof words->why, "has a WAVE_FORMAT_EXTENSIBLE header");
    words->takes = "; the player takes only plain PCM's (format tag 1)";
  }
}

}  // namespace

refusal_cause find_refusal_cause(FILE* in, bool on_pipe) {
  refusal_cause cause{};
  cause.on_pipe = on_pipe;
  if (fseek(in, 0, SEEK_SET) != 0) return cause;
  char head[12];
  const size_t got = fread(head, 1, sizeof head, in);
  if (got == 0) return with_kind(cause, refusal_kind::empty);
  if (got < 4 || !id_is(head, "RIFF")) return not_riff(cause, head, got);
  if (got < 12) return with_kind(cause, refusal_kind::damaged);
  if (!id_is(head + 8, "WAVE")) return with_kind(cause, refusal_kind::riff_not_wave);
  // The chunks, walked as check_wave_header walks them.
  bool format_seen = false;
  for (;;) {
    const long start = ftell(in);
    char id[4];
    uint32_t length;
    if (!read_id(in, id) || !read_le(in, 4, &length)) {
      // Nothing at all after an fmt chunk: the data chunk never came.
      const bool ended = format_seen && ftell(in) == start;
      return with_kind(cause, ended ? refusal_kind::no_sound : refusal_kind::damaged);
    }
    if (length > 0x7FFFFFFFu) return with_kind(cause, refusal_kind::unknown_length);
    const int64_t rounded = rounded_to_even(static_cast<int32_t>(length));
    if (id_is(id, "fmt ")) {
      int32_t fields = 0;
      if (!read_fmt_fields(in, length, &cause, &fields))
        return with_kind(cause, refusal_kind::damaged);
      if (kind_of_tag(cause) != refusal_kind::none) return with_kind(cause, kind_of_tag(cause));
      format_seen = true;
      cause.format_seen = true;
      if (on_pipe && rounded != 16) return pipe_chunk(cause, id);
      if (fseek(in, static_cast<long>(rounded - fields), SEEK_CUR) != 0)
        return with_kind(cause, refusal_kind::damaged);
    } else if (id_is(id, "data")) {
      if (!format_seen) return with_kind(cause, refusal_kind::no_format);
      if (length == 0) return with_kind(cause, refusal_kind::no_sound);
      return with_kind(cause, kind_of_data(in, cause, length));
    } else if (on_pipe) {
      return pipe_chunk(cause, id);
    } else if (fseek(in, static_cast<long>(rounded), SEEK_CUR) != 0) {
      return with_kind(cause, refusal_kind::damaged);
    }
  }
}

bool sox_converts(const refusal_cause& cause) {
  switch (cause.kind) {
    case refusal_kind::other_format:
    case refusal_kind::floating_point:
    case refusal_kind::not_plain_pcm:
      return true;
    case refusal_kind::unknown_length:
    case refusal_kind::pipe_chunk:
      // sox reads a WAV whose lengths are unknown to its end, and skips any
      // chunk on a pipe.
      return cause.format_seen || cause.kind == refusal_kind::pipe_chunk;
    case refusal_kind::compressed: {
      const compression* c = compression_of(cause.tag);
      return c != nullptr && c->sox_reads;
    }
    default:
      return false;
  }
}

bool describe_refusal(const refusal_cause& cause, refusal_words* words) {
  words->why[0] = '\0';
  words->takes = "";
  if (cause.kind == refusal_kind::none) return false;
  for (const fixed_words& f : fixed_words_of) {
    if (f.kind != cause.kind) continue;
    snprintf(words->why, sizeof words->why, "%s", f.why);
    words->takes = f.takes;
    return true;
  }
  switch (cause.kind) {
    case refusal_kind::other_format:
      for (const sound_format& f : sound_formats)
        if (strcmp(f.input_type, cause.input_type) == 0)
          snprintf(words->why, sizeof words->why, "is %s file, compressed, not a WAV file", f.name);
      break;
    case refusal_kind::compressed:
      if (const compression* c = compression_of(cause.tag)) {
        snprintf(words->why, sizeof words->why, "has compressed samples (%s)", c->name);
      } else {
        snprintf(words->why, sizeof words->why, "has samples of format tag %u, not PCM",
                 static_cast<unsigned>(cause.tag));
      }
      words->takes = "; the player takes plain PCM (format tag 1)";
      break;
    case refusal_kind::not_plain_pcm:
      describe_layout(cause, words);
      break;
    case refusal_kind::stereo_bits:
      snprintf(words->why, sizeof words->why, "has two channels of %u-bit samples",
               static_cast<unsigned>(cause.bits));
      words->takes = "; two channels play only at 8 or 16 bits";
      break;
    case refusal_kind::pipe_chunk:
      if (memcmp(cause.chunk, "fmt ", 4) == 0) {
        snprintf(words->why, sizeof words->why,
                 "comes through a pipe, which cannot skip the end of its fmt chunk of more "
                 "than 16 bytes");
      } else {
        snprintf(words->why, sizeof words->why,
                 "comes through a pipe, which cannot skip its \"%s\" chunk before the sound",
                 cause.chunk);
      }
      words->takes = "; name the file itself, whose chunks are skipped, or let sox write it";
      break;
    case refusal_kind::unknown_length:
      snprintf(words->why, sizeof words->why,
               "gives a chunk's length as unknown (past 0x7FFFFFFF: 0xFFFFFFFF, as a program "
               "writing WAV to a pipe does)");
      words->takes = cause.format_seen ? "; the player needs its true length: let sox write it"
                                       : "; the player needs its true length";
      break;
    default:  // none, and the kinds of fixed_words_of
      break;
  }
  return true;
}
