// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the value of ONEBIT_SPEAKER names.
#include "platform/emulated/speaker_sink_name.h"

#include <cstring>

namespace {

// Whether `text` ends in `suffix` (lower case), letters compared in any case.
bool ends_with_in_any_case(const char* text, const char* suffix) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(suffix);
  if (n < m) return false;
  for (size_t i = 0; i < m; ++i) {
    char ch = text[n - m + i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != suffix[i]) return false;
  }
  return true;
}

}  // namespace

speaker_sink_name speaker_sink_from_value(const char* value) {
  if (value == nullptr || *value == '\0') return {speaker_sink_alsa_device, "default"};
  if (std::strcmp(value, "off") == 0) return {speaker_sink_off, nullptr};
  if (ends_with_in_any_case(value, ".wav")) return {speaker_sink_recording, value};
  return {speaker_sink_alsa_device, value};
}
