// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's time base: nanoseconds since power-on, from the host's
// monotonic clock (the TSC where it is invariant, calibrated at start).
// Cheap enough to read on every port access; safe from any thread.
#pragma once

#include <cstdint>

// Starts the clock at 0. Called once, at power-on, before any other thread
// of the machine starts.
void host_clock_start();

// Nanoseconds since host_clock_start().
int64_t host_clock_ns();
