// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// PITTONE.COM, the DOS tests' reference tone: counter 2 of the 8254 in its
// square wave mode with a count of 1193, so that the speaker sounds at
// 1193181.8 / 1193 = 1000.15 Hz exactly in the emulated machine's time, for
// 36 BIOS ticks (about 2 s), then the speaker off. A recording that holds it
// and a play gives the play's pitch against the machine's own clock, whatever
// the sound driver's pace did to the recording. PITTONE /REST instead leaves
// the speaker as it is for 9 ticks (half a second), silent after a play: a
// batch that ends with it lets DOSBox's mixer write out the sound it still
// holds, some 20 to 80 ms of it, before DOSBox exits and drops it.
#include <cstring>

#include "platform/platform.h"

namespace {

uint32_t ticks() {
  const bios_registers r = read_tick_count();
  return static_cast<uint32_t>(r.cx) << 16 | r.dx;
}

void wait_ticks(uint32_t count) {
  const uint32_t start = ticks();
  while (ticks() - start < count) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "/REST") == 0) {
    wait_ticks(9);
    return 0;
  }
  port_out(0x43, 0xB6);  // counter 2, low then high byte, mode 3, binary
  port_out(0x42, 1193 & 0xFF);
  port_out(0x42, 1193 >> 8);
  port_out(0x61, static_cast<uint8_t>(port_in(0x61) | 3));  // gate and speaker data on
  wait_ticks(36);
  port_out(0x61, static_cast<uint8_t>(port_in(0x61) & ~3));
  return 0;
}
