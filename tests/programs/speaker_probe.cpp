// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated speaker on its own, for the tests of its sinks' failures:
//
//     speaker_probe SECONDS CHANGES
//
// powers the speaker on at time 0 with the sink ONEBIT_SPEAKER names, tells
// it CHANGES changes of its line spread over SECONDS, and powers it off at
// SECONDS. The machine's progress is never told, so the renderer takes
// nothing before power-off: the whole sound reaches the sink at the close,
// and changes beyond the ring's room are dropped. Prints what
// speaker_failure() says, on one line, and then exits with status 2;
// otherwise prints nothing and exits 0.
#include <cstdio>
#include <cstdlib>

#include "platform/emulated/speaker/speaker.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: speaker_probe SECONDS CHANGES\n", stderr);
    return 1;
  }
  const int64_t end_ns = std::atoll(argv[1]) * 1'000'000'000;
  const int64_t changes = std::atoll(argv[2]);
  // The speaker's state lives to the exit, as in the player, whose machine
  // is its for the whole run.
  static speaker sound;
  speaker_power_on(sound, speaker_sink_from_value(std::getenv("ONEBIT_SPEAKER")), 0);
  for (int64_t i = 1; i <= changes; ++i) speaker_line(sound, end_ns * i / (changes + 1), i & 1);
  speaker_power_off(sound, end_ns);
  if (const char* failure = speaker_failure(sound); failure != nullptr) {
    std::printf("%s\n", failure);
    return 2;
  }
  return 0;
}
