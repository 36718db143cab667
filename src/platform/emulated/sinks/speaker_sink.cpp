// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Where the speaker's sound goes: each call passed on to the sink's kind.
#include "platform/emulated/sinks/speaker_sink.h"

#include <cstdio>

// Routes each call to a WAV file or an ALSA device by `type`, which the open sets and a failed
// open or the close puts back to none. The open comes first, with the off kind already dealt with
// by the caller, as whatever is not a recording is taken for an ALSA device. Once a write fails,
// `failed` turns later writes away and is handed to the close, while the first reason stays in
// `failure`.
bool speaker_sink_open(speaker_sink& sink, const speaker_sink_name& named) {
  char why[256] = {};
  bool opened = false;
  // Stays empty for a recording, and for the default device where a card is present.
  const char* hint = "";
  if (named.kind == speaker_sink_recording) {
    // A path over 319 bytes is cut in the label only; the open gets it whole.
    std::snprintf(sink.label, sizeof sink.label, "%s", named.name);
    opened = speaker_wav_open(sink.wav, named.name, why, sizeof why);
    sink.type = speaker_sink_wav;
  } else {
    std::snprintf(sink.label, sizeof sink.label, "ALSA device \"%s\"", named.name);
    opened = speaker_alsa_open(sink.alsa, named.name, why, sizeof why);
    sink.type = speaker_sink_alsa;
    // For a device the user named, where its names are listed; where the
    // machine has no sound card at all, how to hear the play without one.
    const bool no_card = !opened && !speaker_alsa_card_present();
    if (named.named && no_card)
      hint =
          " (aplay -L lists the devices' names; to hear it without a sound card: "
          "ONEBIT_SPEAKER=out.wav)";
    else if (named.named)
      hint = " (aplay -L lists the devices' names)";
    else if (no_card)
      hint = " (to hear it without a sound card: ONEBIT_SPEAKER=out.wav)";
  }
  if (!opened) {
    std::fprintf(stderr, "onebit: speaker: cannot open %s: %s; playing silently%s\n", sink.label,
                 why, hint);
    // Later writes and the close then do nothing.
    sink.type = speaker_sink_none;
  }
  return opened;
}

void speaker_sink_failed(speaker_sink& sink, const char* why) {
  sink.failed = true;
  // A write's "rec.wav: No space left on device" is thus not replaced when the close fails too.
  if (sink.failure[0] != '\0') return;
  std::snprintf(sink.failure, sizeof sink.failure, "%s: %s", sink.label, why);
}

void speaker_sink_write(speaker_sink& sink, const int16_t* pcm, size_t n) {
  if (sink.failed) return;
  char why[256] = {};
  bool written = true;
  switch (sink.type) {
    case speaker_sink_none:
      // `written` stays true, so unplugged sound is dropped without counting as a failure.
      break;
    case speaker_sink_wav:
      written = speaker_wav_write(sink.wav, pcm, n, why, sizeof why);
      break;
    case speaker_sink_alsa:
      written = speaker_alsa_write(sink.alsa, pcm, n, why, sizeof why);
      break;
  }
  if (!written) speaker_sink_failed(sink, why);
}

void speaker_sink_close(speaker_sink& sink) {
  char why[256] = {};
  switch (sink.type) {
    case speaker_sink_none:
      break;
    case speaker_sink_wav:
      if (!speaker_wav_close(sink.wav, sink.failed, why, sizeof why))
        speaker_sink_failed(sink, why);
      break;
    case speaker_sink_alsa:
      speaker_alsa_close(sink.alsa, sink.failed);
      break;
  }
  // A second close finds nothing to do; `failed`, `label` and `failure` are kept, so the reason
  // can still be read.
  sink.type = speaker_sink_none;
}
