// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the value of ONEBIT_SPEAKER names.
#include "platform/emulated/sinks/speaker_sink_name.h"

#include <strings.h>

#include <cstring>

namespace {

// Whether `text` ends in `suffix`, letters compared in any case.
bool ends_with_in_any_case(const char* text, const char* suffix) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

}  // namespace

speaker_sink_name speaker_sink_from_value(const char* value) {
  if (value == nullptr || *value == '\0') return {speaker_sink_alsa_device, "default", false};
  if (strcasecmp(value, "off") == 0) return {speaker_sink_off, nullptr, true};
  if (ends_with_in_any_case(value, ".wav")) return {speaker_sink_recording, value, true};
  return {speaker_sink_alsa_device, value, true};
}
