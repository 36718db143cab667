// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS machine as a DPMI host's client: what the machine asks of the host
// once dpmi_start.S has entered protected mode through it. Each call is one
// INT 31h function (or DOS's exit, which the host turns into its own).
#pragma once

#include <cstdint>

#include "dos_machine.h"

// INT `vector` in real mode through 0300h (simulate real-mode interrupt),
// with `regs` and the host's real-mode stack.
dos_registers dpmi_simulate_interrupt(uint8_t vector, dos_registers regs);

// 0900h and 0901h: the virtual interrupt flag off and on; 0902h: its state.
void dpmi_disable_interrupts();
void dpmi_enable_interrupts();
bool dpmi_interrupts_enabled();

// A block of linear memory (0501h) of `size` bytes and its handle; linear 0
// when the host has none.
struct dpmi_block {
  uint32_t linear;
  uint32_t handle;
};
dpmi_block dpmi_allocate(uint32_t size);
void dpmi_free(uint32_t handle);  // 0502h

// 0600h, lock linear region; false on a refusal, which changes nothing.
// 0601h undoes it.
bool dpmi_lock(uint32_t linear, uint32_t size);
void dpmi_unlock(uint32_t linear, uint32_t size);

// 0203h: the processor exceptions 00h-1Fh (the NMI apart) to the program's
// stubs, which end the program (dos_exception). A refused vector stays the
// host's.
void dpmi_catch_exceptions();

// DOS's critical errors (INT 24h) and Ctrl-C (INT 23h) answered by the
// program under every host: their protected-mode vectors (0205h) to
// dpmi_critical_error and dpmi_ignore_break (dpmi_start.S), for a host that
// routes them to its client, and their real-mode vectors (0201h) back to
// dos_hooks.S's critical_error and ignore_break, which answer the same in real
// mode, where a host put a router of its own in their place. DOS puts both
// real-mode vectors back from the PSP at exit; the host drops the
// protected-mode ones with its client.
void dpmi_answer_dos_interrupts();

// 0303h: a real-mode callback to dpmi_abort_procedure (dpmi_start.S), which
// gives the host's blocks back (0502h) when dos_hooks.S's critical error
// handler answers Abort in real mode. Without one (a refusal) the host frees
// them as it ends its client. The host frees the callback itself then.
void dpmi_prepare_abort();

// DOS's exit from protected mode, INT 21h AH=4Ch, which the host takes as
// its client's end. Never returns.
[[noreturn]] void dpmi_exit(uint8_t status);
