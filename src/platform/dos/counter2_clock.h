// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Counter 2 of the 8254 as the DOS wait finder's clock: once the window is
// open (the gate open, the speaker data bit 0), set to mode 2 with a count of
// 0x10000, it counts down one count a cycle of the timer's 1.193182 MHz and
// starts again, for as long as the gate stays open: a clock of 838 ns steps
// that wraps every 54.9 ms. (The 8254 also goes on counting down from 0xFFFF
// in the mode 0 a play's window sets, after its terminal count, but DOSBox-X
// holds such a count at 0, and the finder's chunks then timed as nothing.)
// Its output's pulse of one cycle a wrap does not sound: the speaker data bit
// is 0. A counter latch command copies the count without disturbing it, and
// counter 0, the BIOS's clock, is left alone.
#pragma once

#include <cstdint>

// The timer's input, 14.31818 MHz / 12.
constexpr double counter2_hz = 1193181.8;

// One wrap of the count: the longest span the clock can time.
constexpr double counter2_wrap_ns = 65536 * 1e9 / counter2_hz;

// Sets counter 2 counting as the clock (mode 2, binary, count 0x10000).
void start_counter2_clock();

// Latches counter 2 and reads the count, low byte then high byte.
uint16_t read_counter2();

// The nanoseconds from a read of `start` to one of `end`, less than one wrap
// later.
double counter2_elapsed_ns(uint16_t start, uint16_t end);

// Whether the processor's interrupt flag is set.
bool interrupt_flag_set();
