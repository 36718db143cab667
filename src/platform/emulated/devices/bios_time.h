// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's BIOS time: the tick count that IRQ 0 advances (with the
// 8259's one pending request while the interrupt flag is clear), the INT 1Ah
// tick count calls, and the real-time clock's read in BCD with its update
// cycle. Pure functions of the state and the time they are given.
#pragma once

#include <cstdint>

#include "onebit.h"
#include "platform/platform.h"

// IRQ 0 comes from counter 0 of the 8254 counting 65536 pulses of its
// 1.193182 MHz clock: 18.2065 Hz, one request every 54.925 ms.
constexpr int64_t irq0_divisor = 65536;

// The real-time clock's update cycle: it cannot be read in about the last
// 2 ms before each change of second.
constexpr int64_t rtc_update_ns = 2'000'000;

struct bios_clock {
  uint32_t ticks = 0;              // the BIOS tick count (0040:006C), a double word
  bool day_passed = false;         // its midnight flag (0040:0070)
  bool interrupts_enabled = true;  // the processor's interrupt flag
  int64_t irq_seen = 0;            // IRQ 0 requests from power-on up to the last look
  bool irq_pending = false;        // a request the 8259 holds while the flag is clear
};

// The tick count of a time of day `seconds` since midnight: the whole ticks
// elapsed, floor(seconds x TICKS_PER_DAY / 86400) (platform/day_ticks.h).
int32_t bios_ticks_at_time_of_day(int32_t seconds);

// A clock at power-on with the tick count of that time of day.
bios_clock bios_clock_power_on(int32_t seconds_since_midnight);

// IRQ 0 requests from power-on up to and including `ns`, and the time of
// request number `k`.
int64_t bios_irq0_requests_at(int64_t ns);
int64_t bios_irq0_request_time(int64_t k);

// Brings the clock up to `ns`: with the flag set, the handler runs once per
// request; with it clear, the 8259 keeps one request pending.
void bios_clock_advance(bios_clock& b, int64_t ns);

// DPMI 0900h and 0901h at `ns`. Setting the flag services a pending request.
void bios_clock_disable_interrupts(bios_clock& b, int64_t ns);
void bios_clock_enable_interrupts(bios_clock& b, int64_t ns);

// INT 1Ah AH=00h and AH=01h at `ns`. Reading clears the midnight flag (the
// BIOS returns it in AL, which the player does not take); setting clears it.
bios_registers bios_clock_read_ticks(bios_clock& b, int64_t ns);
void bios_clock_set_ticks(bios_clock& b, int64_t ns, uint16_t cx, uint16_t dx);

// The time of the next IRQ 0 that will be serviced, or INT64_MAX while the
// flag is clear.
int64_t bios_clock_next_interrupt(const bios_clock& b);

// INT 1Ah AH=02h for the local time of day `hour`:`minute`:`second` and the
// `nanosecond` into that second: CH, CL, DH in BCD and DL 1 in daylight
// saving time, carry clear; in the update cycle carry set and CX = DX = 0.
bios_registers bios_rtc_read_at(int hour, int minute, int second, int32_t nanosecond, bool dst);
