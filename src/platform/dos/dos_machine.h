// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS machine: a 386 PC running DOS, the program in 32-bit protected mode
// with flat segments based at its PSP, going back to real mode (or, under a
// VCPI memory manager, to virtual 8086 mode) for every DOS, BIOS and XMS
// call. One register record and one call function reach all of them; the C
// runtime and the platform functions are built on these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine_layout.h"

// The registers of a real-mode call, in and out. `flags` in: what the
// routine runs with (its interrupt flag the player's interrupt state); out:
// what it returned (bit 0 the carry).
struct dos_registers {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
  uint16_t ds, es;
  uint16_t flags;
  uint16_t unused;
};
static_assert(offsetof(dos_registers, eax) == REG_EAX && offsetof(dos_registers, ebx) == REG_EBX &&
                  offsetof(dos_registers, ecx) == REG_ECX &&
                  offsetof(dos_registers, edx) == REG_EDX &&
                  offsetof(dos_registers, esi) == REG_ESI &&
                  offsetof(dos_registers, edi) == REG_EDI &&
                  offsetof(dos_registers, ebp) == REG_EBP &&
                  offsetof(dos_registers, ds) == REG_DS && offsetof(dos_registers, es) == REG_ES &&
                  offsetof(dos_registers, flags) == REG_FLAGS &&
                  sizeof(dos_registers) == REGISTER_WORDS * 4,
              "real_mode_call.S copies the record word by word at machine_layout.h's offsets");

constexpr uint16_t carry_flag = 0x0001;
constexpr uint16_t interrupt_flag = 0x0200;

extern "C" {
// Calls the real-mode routine at `target` (segment:offset in one word) with
// *regs and leaves what it returns in *regs; `interrupt` 1 for an interrupt
// handler (ends in IRET), 0 for a far routine (ends in RETF). In real_mode_call.S.
void real_mode_call(uint32_t target, uint32_t interrupt, dos_registers* regs);

// The linear address of the PSP, the base of every segment of the program.
extern uint32_t psp_linear;

// The environment's segment, as the PSP held it at start (a DPMI host
// replaces it there with a selector).
extern uint16_t environment_segment;
}

// Issues INT `vector` in real mode with `regs`, with the interrupt flag as
// the player last set it. Returns the registers that came back.
dos_registers dos_int(uint8_t vector, dos_registers regs);

// A fresh record: all registers 0, the interrupt flag as the player set it.
dos_registers dos_registers_for(uint32_t eax);

// The segment and offset of a conventional-memory address (below 1 MiB), for
// DS:DX and the like.
struct real_address {
  uint16_t segment;
  uint16_t offset;
};
real_address real_address_of(const void* pointer);

// The program's pointer to linear address `linear`, and back.
inline void* pointer_to_linear(uint32_t linear) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(linear - psp_linear));
}
inline uint32_t linear_of(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)) + psp_linear;
}

// The XMS blocks the program holds and the driver's entry point, kept in the
// image's first 64 KiB (in dos_hooks.S), where the critical error handler gives
// them back from real mode when DOS is about to abort the program.
constexpr int max_xms_blocks = XMS_MAX_BLOCKS;
struct xms_holdings {
  uint32_t entry;  // segment:offset; 0 until looked for, 1 when there is none
  uint16_t count;
  uint16_t handles[max_xms_blocks];
};
static_assert(offsetof(xms_holdings, entry) == XMS_ENTRY &&
                  offsetof(xms_holdings, count) == XMS_COUNT &&
                  offsetof(xms_holdings, handles) == XMS_HANDLES,
              "dos_hooks.S reads the record at machine_layout.h's offsets");

// How the start-up reached protected mode, set by start.S and vcpi.S: from
// real mode, from virtual 8086 mode through a VCPI server, with paging on, or
// as a DPMI host's client (dpmi_start.S), whatever the mode it came from.
// Under VCPI the page directory and the first page table (the server's entries of
// the first megabyte) are the program's, at these linear addresses; the
// controllers' IRQs come in protected mode at the vectors the server gave
// (08h and 70h from real mode).
struct machine_mode {
  uint8_t vcpi;
  uint8_t master_vector;
  uint8_t slave_vector;
  uint8_t dpmi;
  uint32_t page_directory;
  uint32_t first_page_table;
};
static_assert(offsetof(machine_mode, vcpi) == MODE_VCPI &&
                  offsetof(machine_mode, master_vector) == MODE_MASTER_VECTOR &&
                  offsetof(machine_mode, slave_vector) == MODE_SLAVE_VECTOR &&
                  offsetof(machine_mode, dpmi) == MODE_DPMI &&
                  offsetof(machine_mode, page_directory) == MODE_PAGE_DIRECTORY &&
                  offsetof(machine_mode, first_page_table) == MODE_FIRST_PAGE_TABLE &&
                  sizeof(machine_mode) == MODE_SIZE,
              "start.S and vcpi.S write the record at machine_layout.h's offsets");

// Extended memory taken without XMS (bare real mode, the program's own
// switch), as raw-mode DOS extenders take it: the top of what INT 15h
// reports, held while the program runs, with INT 15h hooked (in dos_hooks.S) so
// that AH=88h and AX=E801h answer less, and the A20 line on.
struct extended_claim_record {
  uint32_t old_vector;   // segment:offset; the INT 15h vector found
  uint16_t limit_88;     // AH=88h answers at most this many KiB above 1 MiB
  uint16_t low_kib;      // E801h: at most this many KiB between 1 and 16 MiB
  uint16_t high_blocks;  // E801h: at most this many 64 KiB blocks above 16 MiB
  uint8_t a20_set;       // the program turned the A20 line on (port 92h)
  uint8_t hooked;        // INT 15h is the hook's
};
static_assert(offsetof(extended_claim_record, old_vector) == EXT_OLD_VECTOR &&
                  offsetof(extended_claim_record, limit_88) == EXT_LIMIT_88 &&
                  offsetof(extended_claim_record, low_kib) == EXT_LOW_KIB &&
                  offsetof(extended_claim_record, high_blocks) == EXT_HIGH_BLOCKS &&
                  offsetof(extended_claim_record, a20_set) == EXT_A20_SET &&
                  offsetof(extended_claim_record, hooked) == EXT_HOOKED &&
                  sizeof(extended_claim_record) == EXT_SIZE,
              "dos_hooks.S reads the record at machine_layout.h's offsets");

extern "C" {
extern xms_holdings dos_xms;
extern machine_mode dos_mode;
extern extended_claim_record extended_claim;
extern const char extended_hook[];  // the INT 15h hook, in dos_hooks.S

// Unlocks and frees every block of dos_xms and releases the A20 line's
// local enable: a far routine in real mode, in dos_hooks.S.
void release_xms_real();
}

// The memory the heap grows by: a block of at least `size` bytes, from
// conventional memory (DOS) where it fits there, else from XMS (locked, with
// the A20 line on), else, in real mode without XMS, from extended memory.
// Null when none has it. As a DPMI client: from the host.
struct memory_block {
  void* start;
  size_t size;
};
memory_block obtain_memory(size_t size);

// Gives back every XMS block obtained (as a DPMI client: every host's block,
// and the image's lock undone); DOS frees conventional memory itself when
// the program ends. Called on the way out.
void release_memory();

// After a processor exception: when the player's interrupts are off (the
// playback window open), closes the window as the player would have: the
// speaker off, the tick count set from the real-time clock (with the
// midnight flag for DOS when the day changed in the window), interrupts on.
// It has a close of its own rather than the player's: the fault may have come
// from inside the player's close, which is not to run again, or from the
// coprocessor, which it initialises before it computes the count as the
// player's close does (fault_close.h).
void close_window_after_fault();

// The last resort after a fault in the fault path itself: the speaker off,
// the interrupt controllers' masks back where a time service had masked
// them, and the processor halted with interrupts off. Never returns.
[[noreturn]] void halt_after_fault();

// The processor's interrupt flag (a DPMI host's virtual one), set without
// changing the player's interrupt state.
void set_interrupt_flag(bool on);

// Gives DOS back the midnight flag that a tick count read took and no
// setting of the count has written back yet (ONECAL sets no count; a fault
// close without a readable clock sets none): at exit, added to the BIOS's.
void give_back_midnight_flag();

// Whether a math coprocessor answered the start-up probe: with CR0's EM bit
// clear, FNINIT leaves a status word of 0 and the control word 0x037F.
inline bool fpu_answered(bool emulation_bit, uint16_t status_word, uint16_t control_word) {
  return !emulation_bit && (status_word & 0xFF) == 0 && (control_word & 0x103F) == 0x003F;
}
