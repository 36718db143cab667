// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the value of ONEBIT_SPEAKER names: no speaker at all, a WAV recording,
// or an ALSA device. Pure: it only reads the value, up to its NUL.
#pragma once

enum speaker_sink_kind {
  speaker_sink_off,          // "off", in any case: the speaker is not rendered
  speaker_sink_recording,    // a path ending in ".wav", in any case
  speaker_sink_alsa_device,  // anything else; unset or empty, "default"
};

struct speaker_sink_name {
  speaker_sink_kind kind;
  // The recording's path or the device's name: `value` itself, or the
  // static "default"; null when off.
  const char* name;
  // The user named it (a value that is not empty): a sink that cannot be
  // opened is an output lost, where the default device missing is not.
  bool named;
};

// The sink that `value` names; null stands for an unset variable.
speaker_sink_name speaker_sink_from_value(const char* value);
