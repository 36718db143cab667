// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The machine under the player: memory lock, interrupt flag, I/O ports and
// the BIOS time services, as a DOS program under a DPMI host has them. Each
// machine (the emulated PC, the real ports of a Linux PC, DOS itself, the
// tests' recorder) provides every function here; the player reaches the
// hardware only this way.
//
// The names are DOS's, and each machine hangs jobs of its own on them. What
// each call does on each machine: the emulated PC (build/onebit,
// emulated/emulated_pc.cpp), the real ports (onebit-hw, linux/ports.cpp and
// linux/bios_time.cpp), DOS (ONEBIT.EXE, dos/machine.cpp). The tests'
// recorder (tests/recording_platform.cpp) logs every call and answers from a
// script. On the emulated PC each call from disable_interrupts to
// read_rtc_time, busy_wait apart, is a line of the hardware trace where
// ONEBIT_TRACE names one.
//
// lock_memory         the run's first call
//   emulated PC       power-on: reads ONEBIT_MACHINE (a value that names no
//                     machine ends the run here with its line, status 1);
//                     starts the machine's clock, and its BIOS tick count and
//                     real-time clock from the host's local time of day; locks
//                     the memory as the real ports do; opens the trace that
//                     ONEBIT_TRACE names; installs the handlers of SIGINT,
//                     SIGTERM, SIGHUP and SIGQUIT and the power-off at exit
//   real ports        mlockall: what is mapped, and later mappings too where
//                     no limit applies (RLIMIT_MEMLOCK unlimited, CAP_IPC_LOCK)
//   DOS               nothing: real-mode memory and locked XMS blocks are never
//                     paged
// claim_ports         after lock_memory, before the file is opened
//   emulated PC       nothing; true
//   real ports        ioperm of 0x42-0x43 and 0x61 (root or CAP_SYS_RAWIO),
//                     then drops privileges: the real user's ids, every
//                     capability but CAP_SYS_NICE, no_new_privs; loads the
//                     time zone. False where either step fails
//   DOS               nothing; true (the program runs at the highest privilege)
// standard_input_is_terminal  before standard input is taken as the sound
//   emulated PC,      isatty on descriptor 0
//   real ports
//   DOS               INT 21h AX=4400h on handle 0: a character device that
//                     is the console's input (runtime.cpp)
// disable_interrupts  the playback window's opening
//   emulated PC       the machine's clock stops following the host's and
//                     counts the machine's own work, every operation's time on
//                     the machine model, sleeping where it runs ahead of the
//                     sound; the first time, opens the sound device or the
//                     recording that ONEBIT_SPEAKER names (none for off); IRQ
//                     0 held off (the 8259 keeps one request); a cli line
//   real ports        takes the CPU and the scheduler: the stopping signals'
//                     handlers (speaker off), a binding to one CPU, real-time
//                     throttling lifted (root only), SCHED_FIFO where permitted
//   DOS               CLI; real-mode calls run with the flag clear from here
// enable_interrupts   the window's close
//   emulated PC       IRQ 0 again (a request held is serviced); the machine's
//                     clock follows the host's again, from where it stood; an
//                     sti line
//   real ports        gives back what disable_interrupts took, in reverse
//                     order, then CAP_SYS_NICE
//   DOS               STI
// port_in, port_out
//   emulated PC       the 8254's counter 2 and port 0x61 emulated, the speaker
//                     told every change of its line; each access takes the
//                     machine's port time (port_ns); an in or out line
//   real ports        IN and OUT
//   DOS               IN and OUT
// busy_wait
//   emulated PC       the machine's time of the output loop's own work for a
//                     bit and of `count` iterations; no host time is spent
//   real ports, DOS   the loop itself, in line (ONEBIT_NATIVE_BUSY_WAIT)
// read_tick_count
//   emulated PC       the emulated BIOS count, advanced by IRQ 0 on the
//                     machine's time
//   real ports        the ticks of the host's local time of day
//   DOS               INT 1Ah AH=00h in real mode; the midnight flag it returns
//                     is kept for DOS until the next set_tick_count
// set_tick_count
//   emulated PC       sets the emulated count
//   real ports        only noted: the kernel keeps the time through the window
//   DOS               INT 1Ah AH=01h, then the midnight flag written back to
//                     0040:0070
// read_rtc_time
//   emulated PC       the host's local time of day at power-on advanced by the
//                     machine's time, carry set in the clock's update cycle
//                     (the last 2 ms before each second)
//   real ports        the host's local time, never a carry
//   DOS               INT 1Ah AH=02h twice; carry also where the two differ (a
//                     read across a change of second)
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
