// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The PC's I/O ports that the player and its machines use, for every machine
// (the emulated PC, the real ports under Linux, DOS): the 8254 timer's
// counter 2 and control word, the system control port, and the CMOS
// real-time clock's index and data.
#pragma once

#include <cstdint>

constexpr uint16_t pc_port_counter2 = 0x42;       // 8254 counter 2's count register
constexpr uint16_t pc_port_timer_control = 0x43;  // 8254 control word register
// System control port B: bit 0 the gate of counter 2, bit 1 the speaker
// data, bit 4 the refresh toggle, bit 5 counter 2's OUT.
constexpr uint16_t pc_port_system = 0x61;
// CMOS index (bit 7 masks the NMI) and data: the real-time clock's registers.
constexpr uint16_t pc_port_cmos_index = 0x70;
constexpr uint16_t pc_port_cmos_data = 0x71;
