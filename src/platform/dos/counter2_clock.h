// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Counter 2 of the 8254 as the DOS wait finder's clock. In the set-up with
// which a play opens its window (mode 0, a count of 1, the gate open) the
// counter reaches its terminal count within two cycles of its input and then
// goes on counting down from 0xFFFF, wrapping, one count a cycle of the
// timer's 1.193182 MHz, for as long as the gate stays open: a clock of 838 ns
// steps that wraps every 54.9 ms. A counter latch command copies the count
// without disturbing it, and counter 0, the BIOS's clock, is left alone.
#pragma once

#include <cstdint>

// The timer's input, 14.31818 MHz / 12.
constexpr double counter2_hz = 1193181.8;

// One wrap of the count: the longest span the clock can time.
constexpr double counter2_wrap_ns = 65536 * 1e9 / counter2_hz;

// Latches counter 2 and reads the count, low byte then high byte.
uint16_t read_counter2();

// The nanoseconds from a read of `start` to one of `end`, less than one wrap
// later.
double counter2_elapsed_ns(uint16_t start, uint16_t end);

// Whether the processor's interrupt flag is set.
bool interrupt_flag_set();
