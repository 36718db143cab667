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
// must end the program with the machine's message.
#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "/UD") == 0) asm volatile("ud2");
  if (argc > 1 && strcmp(argv[1], "/GP") == 0)
    asm volatile("movw $0x1234, %%ax\n\tmovw %%ax, %%fs" : : : "eax");
  const uint32_t start = ticks();
  spin();
  const uint32_t enabled = ticks() - start;
  disable_interrupts();
  const uint32_t before = ticks();
  spin();
  const uint32_t disabled = ticks() - before;
  enable_interrupts();
  char text[32];
  char* end = text;
  put_number(end, enabled);
  *end++ = ' ';
  put_number(end, disabled);
  *end++ = '\n';
  *end = '\0';
  fputs(text, stdout);
  return 0;
}
