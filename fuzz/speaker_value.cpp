// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What a value of ONEBIT_SPEAKER names, the input the value up to its first
// NUL (as the environment can hold it): "off" in any case alone turns the
// speaker off;
// a value whose last four characters are ".wav" in any case is a recording
// at that very path; any other value is the ALSA device of that name, the
// empty one "default". The value is handed over in a block of exactly its
// length and NUL, so that a read past the NUL is found.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks.h"
#include "platform/emulated/sinks/speaker_sink_name.h"

namespace {

std::string lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

bool ends_in_wav(const std::string& value) {
  return value.size() >= 4 && lower(value.substr(value.size() - 4)) == ".wav";
}

}  // namespace

const char* check_speaker_value(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data),
                          strnlen(reinterpret_cast<const char*>(data), size));
  char* block = static_cast<char*>(malloc(value.size() + 1));
  if (block == nullptr) return nullptr;
  memcpy(block, value.c_str(), value.size() + 1);
  const speaker_sink_name named = speaker_sink_from_value(block);

  const char* broken = nullptr;
  if (named.named == value.empty()) {
    broken = "a value is taken as the user's own though empty, or the other way";
  } else if (lower(value) == "off") {
    if (named.kind != speaker_sink_off || named.name != nullptr)
      broken = "\"off\" does not turn the speaker off";
  } else if (named.kind == speaker_sink_off) {
    broken = "a value other than \"off\" turns the speaker off";
  } else if (ends_in_wav(value) != (named.kind == speaker_sink_recording)) {
    broken = "a value is taken for a recording without ending in .wav, or the other way";
  } else if (value.empty()) {
    if (named.name == nullptr || strcmp(named.name, "default") != 0)
      broken = "the empty value does not name ALSA's default device";
  } else if (named.name != block) {
    broken = "the recording or device named is not the value itself";
  }
  free(block);
  return broken;
}

// The values the README gives, the word off in other cases, and suffixes that
// are nearly ".wav".
std::vector<fuzz_seed> speaker_value_seeds() {
  return {
      {"off", "off"},
      {"Off", "Off"},
      {"empty", ""},
      {"recording", "speaker.wav"},
      {"recording_upper", "REC.WAV"},
      {"suffix_only", ".wav"},
      {"suffix_inside", "take.wav.bak"},
      {"device", "hw:0,0"},
      {"plug_device", "plughw:1"},
      {"default", "default"},
  };
}
