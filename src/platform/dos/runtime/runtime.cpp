// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS C runtime, only what the programs call: the start-up from the PSP
// (coprocessor probe, argc and argv), streams over DOS file handles, the
// heap, exit, and the memory, string and number functions; formatted text is
// in snprintf.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../platform.h"
#include "../dos_machine.h"
#include "../dpmi_client.h"
#include "command_line.h"
#include "decimal.h"
#include "heap.h"
#include "line_wrap.h"

int main(int argc, char** argv);

namespace {

// DOS reads and writes go through this buffer in conventional memory, so a
// stream can read into any memory the program has (an XMS block included).
constexpr size_t transfer_size = 16 * 1024;
alignas(16) char transfer[transfer_size];

constexpr int max_files = 8;
FILE files[max_files] = {{0, true, 0}, {1, true, 0}, {2, true, 0}};

heap program_heap;

// The command tail's texts and argv (the tail holds at most 127 bytes).
char argument_text[130];
char* arguments[66];

// INT 21h with DS:DX at the transfer buffer.
dos_registers transfer_call(uint32_t eax, uint32_t ebx, uint32_t ecx) {
  dos_registers regs = dos_registers_for(eax);
  const real_address at = real_address_of(transfer);
  regs.ebx = ebx;
  regs.ecx = ecx;
  regs.ds = at.segment;
  regs.edx = at.offset;
  return dos_int(0x21, regs);
}

bool write_handle(uint16_t handle, size_t length) {
  const dos_registers regs = transfer_call(0x4000, handle, static_cast<uint32_t>(length));
  return !(regs.flags & carry_flag) && (regs.eax & 0xFFFF) == length;
}

const volatile uint8_t* psp_byte(uint32_t offset) {
  return static_cast<const volatile uint8_t*>(pointer_to_linear(psp_linear + offset));
}

int build_arguments() {
  // Argument zero: the path behind the environment block (PSP 2Ch held its
  // segment at start; the memory control block in front of it, its size).
  static const char no_path[] = "";
  arguments[0] = const_cast<char*>(no_path);
  if (environment_segment != 0) {
    const auto* control =
        static_cast<const uint8_t*>(pointer_to_linear((environment_segment - 1) * 16));
    const size_t size = (control[3] | control[4] << 8) * 16u;
    const char* path = program_path_in_environment(
        static_cast<const char*>(pointer_to_linear(environment_segment * 16)), size);
    if (path != nullptr) arguments[0] = const_cast<char*>(path);
  }
  // The command tail: its length at PSP 80h, the text from 81h.
  char tail[128];
  const size_t length = psp_byte(0x80)[0] > 127 ? 127 : psp_byte(0x80)[0];
  for (size_t i = 0; i < length; ++i) tail[i] = static_cast<char>(psp_byte(0x81)[i]);
  return 1 + split_command_tail(tail, length, argument_text, arguments + 1, 64);
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
  // A DPMI host's client: its exceptions end the program as the program's
  // own do, DOS's critical errors and Ctrl-C are its own to answer, a
  // critical error's Abort gives its blocks back, and interrupts
  // are on, as DOS had them.
  if (dos_mode.dpmi) {
    dpmi_catch_exceptions();
    dpmi_answer_dos_interrupts();
    dpmi_prepare_abort();
    dpmi_enable_interrupts();
  }
  // Without a coprocessor the x87 arithmetic of the clock restore would stop
  // the machine with interrupts off; say so before anything is read. A DPMI
  // client may not read CR0: FNINIT's words alone tell.
  uint32_t cr0 = 0;
  if (!dos_mode.dpmi) asm volatile("movl %%cr0, %0" : "=r"(cr0));
  const bool emulation_bit = (cr0 & 4) != 0;
  uint16_t status_word = 0x5A5A;
  uint16_t control_word = 0x5A5A;
  if (!emulation_bit) {
    if (!dos_mode.dpmi) asm volatile("clts");
    asm volatile("fninit\n\tfnstsw %0\n\tfnstcw %1" : "+m"(status_word), "+m"(control_word));
  }
  if (!fpu_answered(emulation_bit, status_word, control_word)) {
    fputs("ONEBIT needs a math coprocessor: a 386 with a 387, or a 486DX or later.\n", stderr);
    exit(1);
  }
  const int argc = build_arguments();
  exit(main(argc, arguments));
}

// A processor exception in protected mode: a fault of the program, which
// cannot go on. In the playback window the speaker is switched off and the
// clock put right first, as the window's close would have done.
// INT 21h AX=4400h, the device information of handle 0: bit 7 a character
// device, bit 0 the console's input. Handle 0 redirected from a file, or
// from NUL, is neither; a handle DOS does not know is no terminal.
bool standard_input_is_terminal() {
  dos_registers regs = dos_registers_for(0x4400);
  regs.ebx = 0;
  regs = dos_int(0x21, regs);
  if (regs.flags & carry_flag) return false;
  return (regs.edx & 0x81) == 0x81;
}

extern "C" [[noreturn]] void dos_exception(uint32_t vector) {
  // A fault on the way out of a fault (a DOS call that faults again) would
  // come back here without end: the second one stops the machine.
  static bool in_fault = false;
  if (in_fault) halt_after_fault();
  in_fault = true;
  close_window_after_fault();
  char text[] = "ONEBIT: processor exception 00h; the program ends.\n";
  const char* digits = "0123456789ABCDEF";
  text[28] = digits[vector >> 4 & 0xF];
  text[29] = digits[vector & 0xF];
  fputs(text, stderr);
  exit(255);
}

extern "C" {

FILE* const stdin = &files[0];
FILE* const stdout = &files[1];
FILE* const stderr = &files[2];

FILE* fopen(const char* name, const char* mode) {
  const size_t length = strlen(name);
  if (length >= transfer_size) return nullptr;
  int slot = 3;
  while (slot < max_files && files[slot].open) ++slot;
  if (slot == max_files) return nullptr;
  memcpy(transfer, name, length + 1);
  // "r": open for reading (3D00h); "w": create or truncate (3Ch).
  const dos_registers regs =
      mode[0] == 'w' ? transfer_call(0x3C00, 0, 0) : transfer_call(0x3D00, 0, 0);
  if (regs.flags & carry_flag) return nullptr;
  files[slot] = {static_cast<uint16_t>(regs.eax), true, 0};
  return &files[slot];
}

size_t fread(void* to, size_t size, size_t count, FILE* stream) {
  if (size == 0 || count == 0) return 0;
  const size_t wanted = size * count;
  size_t got = 0;
  while (got < wanted) {
    const size_t chunk = wanted - got < transfer_size ? wanted - got : transfer_size;
    const dos_registers regs = transfer_call(0x3F00, stream->handle, static_cast<uint32_t>(chunk));
    if (regs.flags & carry_flag) break;
    const size_t n = regs.eax & 0xFFFF;
    memcpy(static_cast<char*>(to) + got, transfer, n);
    got += n;
    if (n < chunk) break;
  }
  return got / size;
}

namespace {

// Text goes out with CR LF line ends, as DOS text has them.
int write_text(const char* text, size_t n, FILE* stream) {
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    if (used + 2 > transfer_size) {
      if (!write_handle(stream->handle, used)) return EOF;
      used = 0;
    }
    if (text[i] == '\n') transfer[used++] = '\r';
    transfer[used++] = text[i];
  }
  return used == 0 || write_handle(stream->handle, used) ? 0 : EOF;
}

// The line being gathered on standard output or standard error while their
// lines are wrapped: written, cut to the width, as it ends.
struct gathered_line {
  char text[1024];
  size_t used;
};
gathered_line gathered[2];

gathered_line* gathering(FILE* stream) {
  if (stream->wrap_width == 0 || (stream->handle != 1 && stream->handle != 2)) return nullptr;
  return &gathered[stream->handle - 1];
}

// Writes the gathered line: cut to the width where it `ended`, as it is
// where it did not (longer than the gathering holds, or flushed).
int write_gathered(FILE* stream, gathered_line& line, bool ended) {
  int result;
  if (ended) {
    char out[1536];
    const size_t n = wrap_line(line.text, line.used, stream->wrap_width, out, sizeof out);
    result = write_text(out, n, stream);
  } else {
    result = write_text(line.text, line.used, stream);
  }
  line.used = 0;
  return result;
}

// Gathers `n` bytes of text into the stream's line, writing each line as it
// ends (and a line longer than the gathering holds as it is); false where
// the stream's lines are not wrapped.
bool gather(FILE* stream, const char* text, size_t n, int* result) {
  gathered_line* line = gathering(stream);
  if (line == nullptr) return false;
  *result = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      if (write_gathered(stream, *line, true) == EOF) *result = EOF;
      continue;
    }
    if (line->used == sizeof line->text && write_gathered(stream, *line, false) == EOF)
      *result = EOF;
    line->text[line->used++] = text[i];
  }
  return true;
}

}  // namespace

size_t fwrite(const void* from, size_t size, size_t count, FILE* stream) {
  const size_t wanted = size * count;
  int gathered_result = 0;
  if (gather(stream, static_cast<const char*>(from), wanted, &gathered_result))
    return gathered_result == EOF || size == 0 ? 0 : count;
  size_t done = 0;
  while (done < wanted) {
    const size_t chunk = wanted - done < transfer_size ? wanted - done : transfer_size;
    memcpy(transfer, static_cast<const char*>(from) + done, chunk);
    if (!write_handle(stream->handle, chunk)) break;
    done += chunk;
  }
  return size == 0 ? 0 : done / size;
}

int fseek(FILE* stream, long offset, int origin) {
  dos_registers regs = dos_registers_for(0x4200u | (origin & 0xFF));
  regs.ebx = stream->handle;
  regs.ecx = static_cast<uint32_t>(offset) >> 16;
  regs.edx = static_cast<uint32_t>(offset) & 0xFFFF;
  return dos_int(0x21, regs).flags & carry_flag ? -1 : 0;
}

long ftell(FILE* stream) {
  dos_registers regs = dos_registers_for(0x4201);
  regs.ebx = stream->handle;
  regs = dos_int(0x21, regs);
  if (regs.flags & carry_flag) return -1;
  return static_cast<long>((regs.edx & 0xFFFF) << 16 | (regs.eax & 0xFFFF));
}

// DOS has no pipes: every handle seeks, devices included, so no stream ever
// has to be copied into a temporary file, and none is made.
FILE* tmpfile() { return nullptr; }

int fclose(FILE* stream) {
  dos_registers regs = dos_registers_for(0x3E00);
  regs.ebx = stream->handle;
  stream->open = false;
  return dos_int(0x21, regs).flags & carry_flag ? EOF : 0;
}

int fputs(const char* text, FILE* stream) {
  int result = 0;
  if (gather(stream, text, strlen(text), &result)) return result;
  return write_text(text, strlen(text), stream);
}

void wrap_lines(FILE* stream, unsigned char width) { stream->wrap_width = width; }

// Nothing is buffered, but for a wrapped stream's line not yet ended.
int fflush(FILE* stream) {
  gathered_line* line = gathering(stream);
  return line == nullptr || line->used == 0 ? 0 : write_gathered(stream, *line, false);
}

void* malloc(size_t size) {
  if (void* block = heap_allocate(program_heap, size)) return block;
  const size_t region = heap_region_for(size);
  if (region == 0) return nullptr;
  const memory_block more = obtain_memory(region);
  if (more.start == nullptr) return nullptr;
  heap_add(program_heap, more.start, more.size);
  return heap_allocate(program_heap, size);
}

void free(void* block) { heap_free(program_heap, block); }

[[noreturn]] void exit(int status) {
  fflush(stdout);
  fflush(stderr);
  give_back_midnight_flag();
  release_memory();
  if (dos_mode.dpmi) dpmi_exit(static_cast<uint8_t>(status));
  dos_int(0x21, dos_registers_for(0x4C00u | (status & 0xFF)));  // terminate: no return
  for (;;) {
  }
}

long long strtoll(const char* text, char** end, int) {
  const char* stop;
  const long long value = decimal_to_long_long(text, &stop);
  if (end != nullptr) *end = const_cast<char*>(stop);
  return value;
}

long strtol(const char* text, char** end, int base) {
  const long long value = strtoll(text, end, base);
  return value > __LONG_MAX__        ? __LONG_MAX__
         : value < -__LONG_MAX__ - 1 ? -__LONG_MAX__ - 1
                                     : value;
}

// The memory functions in string instructions, so that the compiler cannot
// turn their loops back into calls of themselves.
void* memcpy(void* to, const void* from, size_t n) {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t n) {
  if (to <= from || static_cast<const char*>(from) + n <= to) return memcpy(to, from, n);
  char* d = static_cast<char*>(to) + n - 1;
  const char* s = static_cast<const char*>(from) + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return to;
}

void* memset(void* to, int value, size_t n) {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

int strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

}  // extern "C"
