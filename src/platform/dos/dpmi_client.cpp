// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DPMI client's INT 31h calls: the real-mode call structure for 0300h,
// memory, the lock, the virtual interrupt flag, the exception handlers and
// the critical error's real-mode callback.
#include "dpmi_client.h"

#include <cstddef>

extern "C" {
extern const char interrupt_stubs[];       // interrupts.S: one stub of STUB_SIZE bytes a vector
extern const char dpmi_abort_procedure[];  // dpmi_start.S: the callback's code
extern uint32_t dpmi_abort_callback;       // its real-mode address, for dos_hooks.S
extern char dpmi_callback_structure[];
extern const char dpmi_critical_error[];  // dpmi_start.S: INT 24h in protected mode
extern const char dpmi_ignore_break[];    // and INT 23h
extern const char critical_error[];       // dos_hooks.S: both in real mode, at the PSP's segment
extern const char ignore_break[];
}

namespace {

constexpr uint32_t stub_size = 10;

// The real-mode call structure of 0300h (50 bytes). SS:SP 0: the
// host's own real-mode stack.
struct [[gnu::packed]] real_mode_call_structure {
  uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
  uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(sizeof(real_mode_call_structure) == 50);

// The registers both records hold, under the same names, from one to the
// other.
template <typename To, typename From>
void copy_registers(To& to, const From& from) {
  to.edi = from.edi;
  to.esi = from.esi;
  to.ebp = from.ebp;
  to.ebx = from.ebx;
  to.edx = from.edx;
  to.ecx = from.ecx;
  to.eax = from.eax;
  to.flags = from.flags;
  to.es = from.es;
  to.ds = from.ds;
}

// INT 31h with AX=`function`, BX, CX and ES:EDI at `s`.
void int31_with_structure(uint32_t function, uint32_t bx, real_mode_call_structure* s) {
  uint32_t eax = function, ecx = 0;
  asm volatile("pushl %%es\n\tpushl %%ds\n\tpopl %%es\n\tint $0x31\n\tpopl %%es"
               : "+a"(eax), "+b"(bx), "+c"(ecx), "+D"(s)
               :
               : "memory", "cc");
}

}  // namespace

dos_registers dpmi_simulate_interrupt(uint8_t vector, dos_registers regs) {
  real_mode_call_structure s{};
  copy_registers(s, regs);
  int31_with_structure(0x0300, vector, &s);
  copy_registers(regs, s);
  return regs;
}

void dpmi_disable_interrupts() {
  uint32_t eax = 0x0900;
  asm volatile("int $0x31" : "+a"(eax) : : "memory", "cc");
}

void dpmi_enable_interrupts() {
  uint32_t eax = 0x0901;
  asm volatile("int $0x31" : "+a"(eax) : : "memory", "cc");
}

bool dpmi_interrupts_enabled() {
  uint32_t eax = 0x0902;
  asm volatile("int $0x31" : "+a"(eax) : : "memory", "cc");
  return (eax & 0xFF) != 0;
}

dpmi_block dpmi_allocate(uint32_t size) {
  uint32_t eax = 0x0501, ebx = size >> 16, ecx = size & 0xFFFF, esi, edi;
  uint8_t failed;
  asm volatile("int $0x31\n\tsetc %b2"
               : "+a"(eax), "+b"(ebx), "=q"(failed), "+c"(ecx), "=S"(esi), "=D"(edi)
               :
               : "memory", "cc");
  if (failed) return {0, 0};
  return {(ebx & 0xFFFF) << 16 | (ecx & 0xFFFF), (esi & 0xFFFF) << 16 | (edi & 0xFFFF)};
}

void dpmi_free(uint32_t handle) {
  uint32_t eax = 0x0502;
  asm volatile("int $0x31" : "+a"(eax) : "S"(handle >> 16), "D"(handle & 0xFFFF) : "memory", "cc");
}

bool dpmi_lock(uint32_t linear, uint32_t size) {
  uint32_t eax = 0x0600;
  uint8_t failed;
  asm volatile("int $0x31\n\tsetc %b1"
               : "+a"(eax), "=q"(failed)
               : "b"(linear >> 16), "c"(linear & 0xFFFF), "S"(size >> 16), "D"(size & 0xFFFF)
               : "memory", "cc");
  return !failed;
}

void dpmi_unlock(uint32_t linear, uint32_t size) {
  uint32_t eax = 0x0601;
  asm volatile("int $0x31"
               : "+a"(eax)
               : "b"(linear >> 16), "c"(linear & 0xFFFF), "S"(size >> 16), "D"(size & 0xFFFF)
               : "memory", "cc");
}

void dpmi_catch_exceptions() {
  uint16_t code;
  asm volatile("movw %%cs, %0" : "=r"(code));
  constexpr uint32_t nmi = 2;
  for (uint32_t vector = 0; vector < 0x20; ++vector) {
    if (vector == nmi) continue;
    uint32_t eax = 0x0203;
    const auto stub = reinterpret_cast<uintptr_t>(interrupt_stubs + vector * stub_size);
    asm volatile("int $0x31"
                 : "+a"(eax)
                 : "b"(vector), "c"(code), "d"(static_cast<uint32_t>(stub))
                 : "memory", "cc");
  }
}

void dpmi_answer_dos_interrupts() {
  uint16_t code;
  asm volatile("movw %%cs, %0" : "=r"(code));
  const struct {
    uint32_t vector;
    const char* protected_handler;
    const char* real_handler;
  } answers[] = {{0x24, dpmi_critical_error, critical_error},
                 {0x23, dpmi_ignore_break, ignore_break}};
  for (const auto& a : answers) {
    uint32_t eax = 0x0205;
    asm volatile("int $0x31"
                 : "+a"(eax)
                 : "b"(a.vector), "c"(code),
                   "d"(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.protected_handler)))
                 : "memory", "cc");
    // The real-mode vector: the host's own record of it (0201h), and the
    // table itself through DOS (INT 21h AH=25h, DS:DX), since a host that
    // routes these interrupts keeps its router there and 0201h only
    // changes where the router goes on to.
    const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.real_handler));
    eax = 0x0201;
    asm volatile("int $0x31"
                 : "+a"(eax)
                 : "b"(a.vector), "c"(psp_linear >> 4), "d"(offset)
                 : "memory", "cc");
    dos_registers set{};
    set.eax = 0x2500 | a.vector;
    set.ds = static_cast<uint16_t>(psp_linear >> 4);
    set.edx = offset;
    dpmi_simulate_interrupt(0x21, set);
  }
}

void dpmi_prepare_abort() {
  uint32_t eax = 0x0303, segment, offset;
  uint8_t failed;
  asm volatile("pushl %%ds\n\tpushl %%cs\n\tpopl %%ds\n\tint $0x31\n\tpopl %%ds\n\tsetc %b2"
               : "+a"(eax), "=c"(segment), "=q"(failed), "=d"(offset)
               : "S"(dpmi_abort_procedure), "D"(dpmi_callback_structure)
               : "memory", "cc");
  if (!failed) dpmi_abort_callback = (segment & 0xFFFF) << 16 | (offset & 0xFFFF);
}

void dpmi_exit(uint8_t status) {
  asm volatile("int $0x21" : : "a"(0x4C00u | status) : "memory");
  for (;;) {
  }
}
