// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// IRQTEST.COM, a DOS test program of the DOS machine's interrupt handling:
// it spins in protected mode for a fixed count of loop iterations, first with
// interrupts enabled, then between disable_interrupts and enable_interrupts,
// and prints the BIOS ticks that passed in each, as two decimal numbers on
// one line. Timer interrupts that come in protected mode must reach the
// BIOS in the first spin and none in the second. IRQTEST /UD and IRQTEST /GP
// instead make the processor fault (an undefined instruction, exception 6;
// a bad segment selector, exception 13, whose vector IRQ 5 shares), which
// must end the program with the machine's message. IRQTEST /WINDOW faults
// in a playback window of its own (interrupts off, counter 2 in mode 0, the
// speaker's gate and data bits on, some 3 s long): the machine must close it
// as the player would have. IRQTEST /CRITICAL holds a 2 MiB XMS block and calls the
// critical error handler as DOS would, allowing Fail, then Ignore, then
// neither, and prints each answer (AL) and the XMS memory free (KiB) after
// it: only the last must give the block back (as a DPMI client: a block of
// the host's, and the host's largest free block). IRQTEST /PMCRITICAL, as a
// DPMI client, does the same with INT 24h in protected mode, which reaches
// the handler the client set there for the hosts that route DOS's critical
// errors to it. IRQTEST /BREAK calls the Ctrl-C handler (INT 23h) as DOS
// does and, as a DPMI client, in protected mode as a routing host does, and
// prints a 1 after each: a handler that ended the program would print none. IRQTEST /XMSUD holds a
// 2 MiB XMS block when it faults: the machine's end must give it back. IRQTEST /BIOS plays two
// pulses on the speaker with interrupts off, each high for 1000 BIOS calls from protected mode (INT
// 1Ah AH=00h, as the playback window's edges make them) and nothing else: a pulse's length in a
// recording is the calls' cost in the machine's time. IRQTEST /XMSFILL
// takes a 6 MiB XMS block, writes each word of it with its own address and
// reads it all back, then has the XMS driver copy a word from every 64 KiB
// of the block into conventional memory (function 0Bh, which goes by the
// block's handle, not by the program's mapping) and counts those that
// differ: under a memory manager the block reaches beyond the first page
// table's 4 MiB, and the machine must map it where it physically is.
// IRQTEST /EXTENDED, in real mode without XMS, prints INT 15h AH=88h's KiB,
// takes 1 MiB from the machine (extended memory), prints AH=88h's KiB again
// and writes and reads the whole block back (0 or 1): the BIOS's answer must
// shrink by what is held, and the memory must be there. IRQTEST /TWOBLOCKS
// takes two blocks of 1 MiB and 1 KiB one after the other (from XMS, whose
// blocks are aligned to 1 KiB only, the second may start in the first's last
// page), writes each word of both with its own address and its block, and
// reads both back: it prints whether each block came and whether both hold
// what was written (three numbers, 1 each where all is well).
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

namespace {

uint32_t ticks() {
  const bios_registers r = read_tick_count();
  return static_cast<uint32_t>(r.cx) << 16 | r.dx;
}

void spin() {
  for (int32_t n = 5000000; n > 0; --n) asm volatile("" : "+r"(n));
}

void put_number(char*& text, uint32_t value) {
  char digits[10];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *text++ = digits[--n];
}

void put_line(const uint32_t* values, int n) {
  char text[80];
  char* end = text;
  for (int i = 0; i < n; ++i) {
    put_number(end, values[i]);
    *end++ = i + 1 < n ? ' ' : '\n';
  }
  *end = '\0';
  fputs(text, stdout);
}

[[noreturn]] void fault_in_window() {
  disable_interrupts();
  port_out(0x43, 0xB0);  // counter 2 as a play opens it: mode 0, binary, count 1
  port_out(0x42, 0x01);
  port_out(0x42, 0x00);
  (void)ticks();
  port_out(0x61, static_cast<uint8_t>(port_in(0x61) | 3));
  spin();
  spin();
  asm volatile("ud2");
  __builtin_unreachable();
}

// XMS function 08h at the driver's entry (kept: the machine forgets it once
// it has given its blocks back).
uint32_t xms_free_kib(uint32_t entry) {
  dos_registers regs = dos_registers_for(0x0800);
  real_mode_call(entry, 0, &regs);
  return regs.edx & 0xFFFF;
}

// The memory free where the program's blocks come from (KiB): the XMS
// driver's (function 08h), or a DPMI host's largest free block (0500h).
uint32_t free_kib(uint32_t entry) {
  if (!dos_mode.dpmi) return xms_free_kib(entry);
  static uint32_t information[12];
  uint32_t eax = 0x0500;
  asm volatile("int $0x31" : "+a"(eax) : "D"(information) : "memory", "cc");
  return information[0] / 1024;
}

uint32_t extended_kib() { return dos_int(0x15, dos_registers_for(0x8800)).eax & 0xFFFF; }

void hold_extended_memory() {
  const uint32_t before = extended_kib();
  const memory_block block = obtain_memory(1u << 20);
  const uint32_t held = extended_kib();
  uint32_t whole = block.start != nullptr;
  auto* words = static_cast<volatile uint32_t*>(block.start);
  for (uint32_t i = 0; whole && i < block.size / 4; ++i) words[i] = i * 2654435761u;
  for (uint32_t i = 0; whole && i < block.size / 4; ++i) whole = words[i] == i * 2654435761u;
  const uint32_t values[] = {before, held, whole};
  put_line(values, 3);
}

void hold_two_blocks() {
  constexpr size_t size = (1u << 20) + 1024;
  const memory_block blocks[] = {obtain_memory(size), obtain_memory(size)};
  uint32_t whole = blocks[0].start != nullptr && blocks[1].start != nullptr;
  for (uint32_t b = 0; whole && b < 2; ++b) {
    auto* words = static_cast<volatile uint32_t*>(blocks[b].start);
    const uint32_t base = linear_of(blocks[b].start);
    for (uint32_t i = 0; i < size / 4; ++i) words[i] = (base + 4 * i) ^ b;
  }
  for (uint32_t b = 0; whole && b < 2; ++b) {
    auto* words = static_cast<volatile uint32_t*>(blocks[b].start);
    const uint32_t base = linear_of(blocks[b].start);
    for (uint32_t i = 0; whole && i < size / 4; ++i) whole = words[i] == ((base + 4 * i) ^ b);
  }
  const uint32_t values[] = {blocks[0].start != nullptr, blocks[1].start != nullptr, whole};
  put_line(values, 3);
}

// INT 24h in protected mode, as a DPMI host that routes DOS's critical
// errors calls its client's handler: AH what DOS allows; AL the answer.
uint32_t protected_mode_int24(uint32_t ax) {
  asm volatile("int $0x24" : "+a"(ax) : : "memory", "cc");
  return ax & 0xFF;
}

void answer_critical_errors(bool in_protected_mode) {
  if (obtain_memory(2u << 20).start == nullptr) {
    fputs("no XMS block\n", stdout);
    return;
  }
  const uint32_t entry = dos_xms.entry;
  uint32_t values[7] = {free_kib(entry)};
  int n = 1;
  const uint32_t allowed_answers[] = {0x08, 0x20, 0x00};  // Fail, Ignore, neither
  for (const uint32_t allowed : allowed_answers) {
    dos_registers regs = dos_registers_for(allowed << 8);  // AH: a read error, what is allowed
    values[n++] =
        in_protected_mode ? protected_mode_int24(regs.eax) : dos_int(0x24, regs).eax & 0xFF;
    values[n++] = free_kib(entry);
  }
  put_line(values, n);
}

// The speaker high for `calls` tick reads, then low for a while.
void bios_call_pulse(int calls) {
  port_out(0x61, static_cast<uint8_t>((port_in(0x61) & ~3) | 3));
  for (int n = 0; n < calls; ++n) (void)read_tick_count();
  port_out(0x61, static_cast<uint8_t>((port_in(0x61) & ~3) | 1));
  for (int32_t n = 500000; n > 0; --n) asm volatile("" : "+r"(n));
}

// Counter 2 and the gate as a play sets them, so that the speaker follows
// the data bit alone.
void time_bios_calls() {
  disable_interrupts();
  port_out(0x43, 0xB0);
  port_out(0x42, 0x01);
  port_out(0x42, 0x00);
  bios_call_pulse(1000);
  bios_call_pulse(1000);
  port_out(0x61, static_cast<uint8_t>(port_in(0x61) & ~3));
  enable_interrupts();
}

void fill_xms() {
  constexpr size_t size = 6u << 20;
  const memory_block block = obtain_memory(size);
  if (block.start == nullptr) {
    fputs("no XMS block\n", stdout);
    return;
  }
  auto* words = static_cast<volatile uint32_t*>(block.start);
  for (size_t i = 0; i < size / 4; ++i) words[i] = linear_of(block.start) + 4 * i;
  size_t wrong = 0;
  for (size_t i = 0; i < size / 4; ++i) wrong += words[i] != linear_of(block.start) + 4 * i;
  // XMS function 0Bh's record: length, source handle and offset, destination
  // handle 0 and a real-mode address.
  struct [[gnu::packed]] xms_move {
    uint32_t length;
    uint16_t source_handle;
    uint32_t source_offset;
    uint16_t destination_handle;
    uint32_t destination;
  };
  static xms_move move;
  static uint32_t copied;
  size_t wrong_copies = 0;
  for (uint32_t offset = 0; offset < size; offset += 64 * 1024) {
    const real_address to = real_address_of(&copied);
    move = {4, dos_xms.handles[dos_xms.count - 1], offset, 0,
            static_cast<uint32_t>(to.segment) << 16 | to.offset};
    copied = 0;
    const real_address record = real_address_of(&move);
    dos_registers regs = dos_registers_for(0x0B00);
    regs.ds = record.segment;
    regs.esi = record.offset;
    real_mode_call(dos_xms.entry, 0, &regs);
    wrong_copies += (regs.eax & 0xFFFF) != 1 || copied != linear_of(block.start) + offset;
  }
  const uint32_t values[] = {static_cast<uint32_t>(size >> 10), static_cast<uint32_t>(wrong),
                             static_cast<uint32_t>(wrong_copies)};
  put_line(values, 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "/UD") == 0) asm volatile("ud2");
  if (argc > 1 && strcmp(argv[1], "/XMSUD") == 0) {
    if (obtain_memory(2u << 20).start == nullptr) fputs("no XMS block\n", stdout);
    asm volatile("ud2");
  }
  if (argc > 1 && strcmp(argv[1], "/XMSFILL") == 0) {
    fill_xms();
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "/EXTENDED") == 0) {
    hold_extended_memory();
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "/TWOBLOCKS") == 0) {
    hold_two_blocks();
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "/BIOS") == 0) {
    time_bios_calls();
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "/GP") == 0)
    asm volatile("movw $0x1234, %%ax\n\tmovw %%ax, %%fs" : : : "eax");
  if (argc > 1 && strcmp(argv[1], "/WINDOW") == 0) fault_in_window();
  if (argc > 1 && strcmp(argv[1], "/CRITICAL") == 0) {
    answer_critical_errors(false);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "/BREAK") == 0) {
    dos_int(0x23, dos_registers_for(0));
    fputs("1", stdout);
    if (dos_mode.dpmi) {
      asm volatile("int $0x23" ::: "memory", "cc");
      fputs(" 1", stdout);
    }
    fputs("\n", stdout);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "/PMCRITICAL") == 0) {
    answer_critical_errors(true);
    return 0;
  }
  const uint32_t start = ticks();
  spin();
  const uint32_t enabled = ticks() - start;
  disable_interrupts();
  const uint32_t before = ticks();
  spin();
  const uint32_t disabled = ticks() - before;
  enable_interrupts();
  const uint32_t values[] = {enabled, disabled};
  put_line(values, 2);
  return 0;
}
