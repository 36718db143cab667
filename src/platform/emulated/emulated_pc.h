// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the emulated PC shows of itself to the programs built on it beside
// the player (onebit-calibrate): its clock and the machine it is.
#pragma once

#include <cstdint>

#include "platform/emulated/machine_model.h"

// The machine's time now, in nanoseconds since power-on: inside the playback
// window the sum of what its processor and bus did.
int64_t emulated_pc_time_ns();

// The machine ONEBIT_MACHINE chose at power-on.
const machine_model& emulated_pc_machine();
