// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The machine under the player: memory lock, interrupt flag, I/O ports and
// the BIOS time services, as a DOS program under a DPMI host has them. Each
// machine (the emulated PC, the real ports of a Linux PC, DOS itself, the
// tests' recorder) provides every function here; the player reaches the
// hardware only this way. What follows is what every caller may rely on,
// whatever the machine.
//
// The names are DOS's, and each machine hangs jobs of its own on them: what
// each call does on a machine is said once, in that machine's own file
// (emulated/machine/emulated_pc.cpp, linux/ports.cpp with
// linux/bios_time.cpp, dos/machine.cpp). The tests' recorder
// (tests/support/recording_platform.cpp) logs every call and answers from a script.
//
// The order of the calls: lock_memory first; claim_ports after it, before
// the file is opened; standard_input_is_terminal before standard input is
// taken as the sound; disable_interrupts opens the playback window, with
// the input open, and enable_interrupts closes it. A machine may end the
// run in lock_memory (one line on stderr, exit status 1) where it cannot be
// built, and in the window's first opening where its outputs would
// overwrite the input.
#pragma once

#include <cstdint>

// Locks the process's memory against paging, now and as the heap grows
// (DPMI 0600h). A refused lock is silent and changes nothing.
void lock_memory();

// What claim_ports found: each a line of text without its line end, or null.
struct ports_claim {
  const char* refusal;  // why the ports cannot be had; null when they are the process's
  const char* warning;  // what the user should know before the play, even so
};

// Takes the speaker's ports for the process. A refusal (the real ports
// without the right, or held by another player) means the run must not go
// on; a warning does not stop it.
ports_claim claim_ports();

// Whether standard input is a terminal (the console on DOS): someone's
// keyboard, never a sound. False where it cannot be told.
bool standard_input_is_terminal();

// DPMI 0900h and 0901h: clear and set the interrupt flag. The previous state
// they return on DOS is of no use to the player and is not given.
void disable_interrupts();
void enable_interrupts();

// IN and OUT of one byte.
uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// The busy wait after a bit: a copy of `count` counted down by one until it
// reaches 0, one decrement and one test an iteration; nothing for 0 or less.
// Where the program runs on the processor it times (the real ports, DOS),
// the machine defines ONEBIT_NATIVE_BUSY_WAIT and the loop is compiled in
// line where it is called; the emulated PC's processor spends the
// iterations in its own time instead.
#if defined(ONEBIT_NATIVE_BUSY_WAIT)
inline void busy_wait(int32_t count) {
  // The barrier keeps every iteration: the loop is the only pacing.
  for (int32_t n = count; n > 0; --n) asm volatile("" : "+r"(n));
}
#else
void busy_wait(int32_t count);
#endif

// The registers that come back from an INT 1Ah call.
struct bios_registers {
  uint16_t cx;
  uint16_t dx;
  bool carry;
};

// INT 1Ah AH=00h through DPMI 0300h: CX:DX the ticks since midnight.
bios_registers read_tick_count();

// INT 1Ah AH=01h through DPMI 0300h: CX:DX the new tick count.
void set_tick_count(uint16_t cx, uint16_t dx);

// INT 1Ah AH=02h: CH hours, CL minutes, DH seconds, all BCD; carry set when
// the clock could not be read (its update cycle).
bios_registers read_rtc_time();
