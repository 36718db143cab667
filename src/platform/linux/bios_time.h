// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The BIOS time services of the Linux PC, computed from the host's local time
// of day: the conversions the tick count and real-time clock reads are made
// of, open to the tests.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/day_ticks.h"
#include "platform/platform.h"

// The BIOS tick count of a local time of day is ticks_of_day_time
// (platform/day_ticks.h).

// INT 1Ah AH=02h registers for a broken-down local time: CH hours, CL
// minutes, DH seconds in BCD, DL 1 during daylight saving time, carry clear.
bios_registers rtc_registers_of_time(const std::tm& local);
