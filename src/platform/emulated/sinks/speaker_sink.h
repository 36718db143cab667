// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Where the speaker's sound goes, as one record for either kind: a WAV
// recording or an ALSA device, told apart by `kind`, each call passed on to
// that kind's functions. It keeps the sink's first failure, with the sink's
// name, as the line that reports it says it.
// Errors: as every part of the emulated PC (machine/emulated_pc.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/emulated/sinks/speaker_alsa.h"
#include "platform/emulated/sinks/speaker_sink_name.h"
#include "platform/emulated/sinks/speaker_wav.h"

enum speaker_sink_type {
  speaker_sink_none,  // unplugged
  speaker_sink_wav,
  speaker_sink_alsa,
};

struct speaker_sink {
  speaker_sink_type type = speaker_sink_none;
  speaker_wav wav;    // while type is speaker_sink_wav
  speaker_alsa alsa;  // while type is speaker_sink_alsa
  // A write failed, or the sink can take no more: nothing more is written.
  bool failed = false;
  // The sink as the lines name it ("rec.wav", "ALSA device \"default\""),
  // and its first failure, "NAME: WHY", empty while there is none.
  char label[320] = {};
  char failure[512] = {};
};

// Opens the recording or the ALSA device that `named` names. When it cannot,
// writes the line that says so to stderr ("onebit: speaker: cannot open
// ...; playing silently") and returns false.
bool speaker_sink_open(speaker_sink& sink, const speaker_sink_name& named);

// Hands `n` samples to the sink; nothing once it has failed.
void speaker_sink_write(speaker_sink& sink, const int16_t* pcm, size_t n);

// Notes that the sink lost sound, and why; only the first is kept.
void speaker_sink_failed(speaker_sink& sink, const char* why);

// Closes the sink: drained, or cut back and dropped after a failure, which a
// close that fails is too.
void speaker_sink_close(speaker_sink& sink);
