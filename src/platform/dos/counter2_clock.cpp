// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Counter 2 of the 8254 read as a clock, and the interrupt flag read.
#include "counter2_clock.h"

#include "../pc_ports.h"
#include "../platform.h"
#include "dos_machine.h"
#include "dpmi_client.h"

void start_counter2_clock() {
  port_out(pc_port_timer_control, 0xB4);  // counter 2, low then high byte, mode 2, binary
  port_out(pc_port_counter2, 0x00);
  port_out(pc_port_counter2, 0x00);
}

uint16_t read_counter2() {
  port_out(pc_port_timer_control, 0x80);  // counter 2, counter latch command
  const uint8_t low = port_in(pc_port_counter2);
  const uint8_t high = port_in(pc_port_counter2);
  return static_cast<uint16_t>(high << 8 | low);
}

double counter2_elapsed_ns(uint16_t start, uint16_t end) {
  const auto counts = static_cast<uint16_t>(start - end);  // counting down, modulo one wrap
  return counts * (1e9 / counter2_hz);
}

bool interrupt_flag_set() {
  if (dos_mode.dpmi) return dpmi_interrupts_enabled();
  uint32_t flags;
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return (flags & 0x200) != 0;
}
