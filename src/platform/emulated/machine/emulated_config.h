// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the emulated PC is built from: the machine, the speaker's sink and
// the trace's file, as the ONEBIT_ variables give them. Read from the
// environment once, at power-on, and handed down to the parts that use
// them; nothing else of the machine reads the environment.
#pragma once

#include <cstddef>

#include "platform/emulated/devices/machine_model.h"
#include "platform/emulated/sinks/speaker_sink_name.h"

struct emulated_config {
  machine_model machine;                                        // ONEBIT_MACHINE
  speaker_sink_name speaker{speaker_sink_off, nullptr, false};  // ONEBIT_SPEAKER
  const char* trace_path = nullptr;  // ONEBIT_TRACE; null for no trace (unset or empty)
};

// The configuration the environment gives, by secure_getenv (a privileged
// run takes none of it, as it writes no file a user names). False, with
// the one line to say (without its line end) in `message` (at least
// machine_message_size bytes), where ONEBIT_MACHINE names no machine.
bool emulated_config_from_environment(emulated_config& c, char* message, size_t size);
