// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's configuration, read from the environment.
#include "platform/emulated/machine/emulated_config.h"

#include <cstdlib>
#include <cstring>

bool emulated_config_from_environment(emulated_config& c, char* message, size_t size) {
  if (!machine_model_parse(secure_getenv("ONEBIT_MACHINE"), c.machine, message, size)) {
    // The line without its line end, as the power switch says it.
    if (const size_t n = std::strlen(message); n > 0 && message[n - 1] == '\n')
      message[n - 1] = '\0';
    return false;
  }
  c.speaker = speaker_sink_from_value(secure_getenv("ONEBIT_SPEAKER"));
  const char* trace = secure_getenv("ONEBIT_TRACE");
  c.trace_path = trace != nullptr && *trace != '\0' ? trace : nullptr;
  return true;
}
