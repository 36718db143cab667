// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// RUNCAP.COM, the DOS tests' launcher: RUNCAP ERRFILE CODEFILE PROGRAM REST
// runs PROGRAM with the command tail REST (exactly as typed, after the one
// blank that ends PROGRAM) and its handle 2 pointed at ERRFILE, through DOS
// EXEC, and writes to CODEFILE the exit code DOS reports for it, then the BIOS
// tick count and the real-time clock (hours, minutes, seconds) read before
// and after it ran, then the BIOS's midnight flag (0040:0070), port 0x61 and
// counter 2's status (the 8254's read-back command) as it left them, each a
// line of decimal numbers. DOSBox's shell has no
// redirection of handle 2; this gives the tests the player's standard error,
// its exit code and what its run did to the BIOS clock and the speaker. With
// /NOFPU first, the program runs with CR0's EM bit set, as on a machine whose
// x87 instructions are to be emulated: the way to show a program a machine
// without a coprocessor.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos_machine.h"
#include "platform/platform.h"

namespace {

char program[128];
char tail[130];            // length byte, text, CR
unsigned char fcb[2][37];  // the two default FCBs, left blank
uint16_t exec_block[7];    // environment, tail, FCB 1, FCB 2

uint8_t psp(uint32_t offset) {
  return *static_cast<const volatile uint8_t*>(pointer_to_linear(psp_linear + offset));
}

// The tick count and the clock's time, read one right after the other.
struct clock_reading {
  uint32_t ticks;
  int hours, minutes, seconds;
};

int from_bcd(uint32_t byte) { return static_cast<int>((byte >> 4 & 0xF) * 10 + (byte & 0xF)); }

clock_reading read_clock() {
  const bios_registers ticks = read_tick_count();
  bios_registers time;
  do time = read_rtc_time();
  while (time.carry);
  return {uint32_t{ticks.cx} << 16 | ticks.dx, from_bcd(time.cx >> 8), from_bcd(time.cx & 0xFF),
          from_bcd(time.dx >> 8)};
}

// Appends `value` in decimal and `end` to `text`.
char* put_number(char* text, uint32_t value, char end) {
  char digits[10];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *text++ = digits[--n];
  *text++ = end;
  return text;
}

char* put_clock(char* text, const clock_reading& c) {
  text = put_number(text, c.ticks, ' ');
  text = put_number(text, c.hours, ' ');
  text = put_number(text, c.minutes, ' ');
  return put_number(text, c.seconds, '\n');
}

[[noreturn]] void fail(const char* message) {
  fputs(message, stdout);
  exit(255);
}

}  // namespace

int main(int argc, char** argv) {
  const bool no_fpu = argc > 1 && strcmp(argv[1], "/NOFPU") == 0;
  if (no_fpu) {
    --argc;
    ++argv;
  }
  if (argc < 4) fail("usage: RUNCAP [/NOFPU] ERRFILE CODEFILE PROGRAM [ARGUMENTS]\n");
  FILE* err = fopen(argv[1], "w");
  if (err == nullptr) fail("RUNCAP: cannot create the error file\n");
  dos_registers regs = dos_registers_for(0x4600);  // force duplicate: handle 2 = err
  regs.ebx = err->handle;
  regs.ecx = 2;
  if (dos_int(0x21, regs).flags & carry_flag) fail("RUNCAP: cannot redirect handle 2\n");

  // The raw tail from the fourth word on.
  const unsigned length = psp(0x80) > 127 ? 127 : psp(0x80);
  unsigned i = 0;
  for (int word = 0; word < (no_fpu ? 4 : 3); ++word) {
    while (i < length && psp(0x81 + i) == ' ') ++i;
    while (i < length && psp(0x81 + i) != ' ' && psp(0x81 + i) != '\r') ++i;
  }
  unsigned n = 0;
  for (; i < length && psp(0x81 + i) != '\r'; ++i) tail[1 + n++] = static_cast<char>(psp(0x81 + i));
  tail[0] = static_cast<char>(n);
  tail[1 + n] = '\r';
  memcpy(program, argv[3], strlen(argv[3]) + 1);

  for (auto& f : fcb) memset(f, ' ', sizeof f), f[0] = 0;
  const real_address t = real_address_of(tail);
  const real_address f1 = real_address_of(fcb[0]);
  const real_address f2 = real_address_of(fcb[1]);
  const uint16_t block[7] = {0, t.offset, t.segment, f1.offset, f1.segment, f2.offset, f2.segment};
  memcpy(exec_block, block, sizeof block);

  const real_address name = real_address_of(program);
  const real_address parameters = real_address_of(exec_block);
  regs = dos_registers_for(0x4B00);  // load and execute
  regs.ds = name.segment;
  regs.edx = name.offset;
  regs.es = parameters.segment;
  regs.ebx = parameters.offset;
  const clock_reading before = read_clock();
  uint32_t cr0;
  asm volatile("movl %%cr0, %0" : "=r"(cr0));
  if (no_fpu) asm volatile("movl %0, %%cr0" : : "r"(cr0 | 4));
  const bool refused = dos_int(0x21, regs).flags & carry_flag;
  asm volatile("movl %0, %%cr0" : : "r"(cr0));
  if (refused) fail("RUNCAP: cannot run the program\n");
  const uint8_t code = static_cast<uint8_t>(dos_int(0x21, dos_registers_for(0x4D00)).eax);
  // The flag before this program's own tick read takes it.
  const uint8_t midnight_flag = *static_cast<const volatile uint8_t*>(pointer_to_linear(0x470));
  const uint8_t system_port = port_in(0x61);
  port_out(0x43, 0xE8);  // read-back: the status of counter 2 only, its count not latched
  const uint8_t counter2_status = port_in(0x42);
  const clock_reading after = read_clock();

  FILE* out = fopen(argv[2], "w");
  if (out == nullptr) fail("RUNCAP: cannot create the code file\n");
  char text[128];
  char* end = put_number(text, code, '\n');
  end = put_clock(end, before);
  end = put_clock(end, after);
  end = put_number(end, midnight_flag, ' ');
  end = put_number(end, system_port, ' ');
  end = put_number(end, counter2_status, '\n');
  *end = '\0';
  fputs(text, out);
  fclose(out);
  return 0;
}
