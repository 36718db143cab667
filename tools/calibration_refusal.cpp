// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' diagnosis of a refused file: the header walked again
// from its start, the cause it shows, and the cause in a user's words. It
// calls only what the DOS runtime has too.
#include "calibration_refusal.h"

#include <cstring>

namespace {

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

}  // namespace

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

bool describe_refusal(const refusal_cause& cause, refusal_words* words) {
  words->why[0] = '\0';
  words->takes = "";
  switch (cause.kind) {
    case refusal_kind::none:
      return false;
    case refusal_kind::empty:
      snprintf(words->why, sizeof words->why, "is empty, or is no file at all (a directory)");
      break;
    case refusal_kind::not_wav:
      snprintf(words->why, sizeof words->why,
               "is not a WAV file at all: it does not begin with RIFF and WAVE");
      break;
    case refusal_kind::other_format:
      for (const sound_format& f : sound_formats)
        if (strcmp(f.input_type, cause.input_type) == 0)
          snprintf(words->why, sizeof words->why, "is %s file, compressed, not a WAV file", f.name);
      break;
    case refusal_kind::riff_not_wave:
      snprintf(words->why, sizeof words->why, "is a RIFF file but not a WAVE one (a video, say)");
      break;
    case refusal_kind::damaged:
      snprintf(words->why, sizeof words->why, "has a header cut short or damaged");
      break;
    case refusal_kind::no_format:
      snprintf(words->why, sizeof words->why, "has its sound before any fmt chunk says what it is");
      break;
    case refusal_kind::no_sound:
      snprintf(words->why, sizeof words->why, "holds no sound: no data chunk, or an empty one");
      break;
    case refusal_kind::compressed: {
      const compression* c = compression_of(cause.tag);
      if (c != nullptr) {
        snprintf(words->why, sizeof words->why, "has compressed samples (%s)", c->name);
      } else {
        snprintf(words->why, sizeof words->why, "has samples of format tag %u, not PCM",
                 static_cast<unsigned>(cause.tag));
      }
      words->takes = "; the player takes plain PCM (format tag 1)";
      break;
    }
    case refusal_kind::floating_point:
      snprintf(words->why, sizeof words->why, "has floating-point samples");
      words->takes = "; the player takes whole numbers of 1 to 16 bits";
      break;
    case refusal_kind::not_plain_pcm:
      if (cause.bits > 16 && cause.channels > 2) {
        snprintf(words->why, sizeof words->why, "has %u-bit samples in %u channels",
                 static_cast<unsigned>(cause.bits), static_cast<unsigned>(cause.channels));
      } else if (cause.bits > 16) {
        snprintf(words->why, sizeof words->why, "has %u-bit samples",
                 static_cast<unsigned>(cause.bits));
      } else if (cause.channels > 2) {
        snprintf(words->why, sizeof words->why, "has %u channels",
                 static_cast<unsigned>(cause.channels));
      } else {
        snprintf(words->why, sizeof words->why, "has a WAVE_FORMAT_EXTENSIBLE header");
        words->takes = "; the player takes only plain PCM's (format tag 1)";
        break;
      }
      words->takes = "; the player takes 1 to 16 bits in one or two channels";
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
      words->takes = "; name the file itself, whose chunks are skipped";
      break;
  }
  return true;
}
