// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A test build of onebit-hw for the QEMU test PC alone, never installed: it
// takes the ports, reads and converts the file and opens the playback window
// as the player does, then waits for a byte on its standard input, plays
// some bits and faults, by a real fault of the kind named, so that the
// window's own catching of the signal is what switches the speaker off.
// Usage: fault_player segv|bus|fpe|ill|abrt|stack WAIT FILE
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "onebit.h"
#include "platform/platform.h"

namespace {

// At most this many bytes (8 bits each) are played before the fault.
constexpr int32_t bytes_before_fault = 100;

// Recursion without end, a page of the stack a level, to the stack's limit.
[[gnu::noinline]] int overflow(volatile int* depth) {
  volatile char page[4096];
  *depth = *depth + 1;
  page[0] = static_cast<char>(*depth);
  if (*depth == 0) return 0;  // only after 2^32 levels: never
  return overflow(depth) + page[0];
}

// The fault itself; returns only for a name it does not know.
void fault(const char* kind) {
  // The faulting instructions are written out: a division by zero or a store
  // through a null pointer in C++ is undefined, and the compiler may leave it out.
  if (strcmp(kind, "segv") == 0) {
    asm volatile("movl $1, (%0)" : : "r"(0L) : "memory");  // a store to address 0
  } else if (strcmp(kind, "bus") == 0) {
    // A page of a file of no bytes: touching it is a bus error.
    const int fd = memfd_create("empty", 0);
    auto* page =
        static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (page != MAP_FAILED) page[0] = 1;
  } else if (strcmp(kind, "fpe") == 0) {
    asm volatile("xorl %%ecx, %%ecx; movl $1, %%eax; cltd; idivl %%ecx"
                 :
                 :
                 : "eax", "ecx", "edx");  // 1 / 0: the divide error
  } else if (strcmp(kind, "ill") == 0) {
    __builtin_trap();  // UD2
  } else if (strcmp(kind, "abrt") == 0) {
    abort();
  } else if (strcmp(kind, "stack") == 0) {
    volatile int depth = 0;
    overflow(&depth);
  }
}

}  // namespace

int main(int argc, char** argv) {
  lock_memory();
  if (argc != 4) return 2;
  if (claim_ports().refusal != nullptr) return 3;
  FILE* in = fopen(argv[3], "rb");
  if (in == nullptr) return 4;
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  if (length <= 0 || format.channels == 0) return 5;
  auto* bits = static_cast<uint8_t*>(malloc(static_cast<uint32_t>(length) / format.channels));
  const int32_t played = read_and_convert_da(in, &format, bits, length / format.channels);
  if (bits == nullptr || played < 0) return 6;

  const int32_t start_ticks = init_resources();
  char go = 0;
  (void)!read(0, &go, 1);
  output_pulsor(bits, std::min(played, bytes_before_fault), atoi(argv[2]));
  fault(argv[1]);
  clean_resources(start_ticks);
  return 7;
}
