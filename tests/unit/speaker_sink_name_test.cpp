// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What a value of ONEBIT_SPEAKER names: off, a recording (a path ending in
// ".wav" in any case), or an ALSA device, "default" when unset or empty.
#include "platform/emulated/sinks/speaker_sink_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SpeakerSinkName, TheValueNamesOffARecordingOrADevice) {
  const struct {
    const char* value;
    speaker_sink_kind kind;
    const char* name;  // as given back; null when off
    bool named;        // the user's own: failing to open it is output lost
  } cases[] = {
      {nullptr, speaker_sink_alsa_device, "default", false},
      {"", speaker_sink_alsa_device, "default", false},
      {"off", speaker_sink_off, nullptr, true},
      {"OFF", speaker_sink_off, nullptr, true},  // in any case, as ".wav" is
      {"Off", speaker_sink_off, nullptr, true},
      {"off ", speaker_sink_alsa_device, "off ", true},
      {"off.wav", speaker_sink_recording, "off.wav", true},
      {"speaker.wav", speaker_sink_recording, "speaker.wav", true},
      {"REC.WAV", speaker_sink_recording, "REC.WAV", true},
      {"/tmp/Take 2.Wav", speaker_sink_recording, "/tmp/Take 2.Wav", true},
      {".wav", speaker_sink_recording, ".wav", true},
      {"wav", speaker_sink_alsa_device, "wav", true},
      {"take.wav.bak", speaker_sink_alsa_device, "take.wav.bak", true},
      {"take.wa", speaker_sink_alsa_device, "take.wa", true},
      {"take_wav", speaker_sink_alsa_device, "take_wav", true},
      {"default", speaker_sink_alsa_device, "default", true},
      {"hw:0,0", speaker_sink_alsa_device, "hw:0,0", true},
      {"plughw:1", speaker_sink_alsa_device, "plughw:1", true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.value != nullptr ? std::string("\"") + c.value + "\"" : "unset";
    const speaker_sink_name named = speaker_sink_from_value(c.value);
    EXPECT_EQ(named.kind, c.kind) << shown;
    EXPECT_EQ(named.named, c.named) << shown;
    if (c.name == nullptr) {
      EXPECT_EQ(named.name, nullptr) << shown;
    } else {
      EXPECT_STREQ(named.name, c.name) << shown;
    }
  }
}

TEST(SpeakerSinkName, ARecordingOrADeviceIsTheValueItselfNotACopy) {
  const char value[] = "Take.WAV";
  EXPECT_EQ(speaker_sink_from_value(value).name, value);
  const char device[] = "plughw:1";
  EXPECT_EQ(speaker_sink_from_value(device).name, device);
}

}  // namespace
