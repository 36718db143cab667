// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Port 0x61 of the AT, the system control port: bits 0-3 hold what was last
// written (bit 0 counter 2's GATE, bit 1 the speaker data), bit 4 shows the
// memory refresh toggle, bit 5 counter 2's OUT, bits 6-7 read 0 (no parity or
// channel check error). Writes to bits 4-7 are ignored.
#pragma once

#include <cstdint>

// The refresh request comes from counter 1 every 18 clock pulses of the
// 1.193182 MHz timer clock, 15.0857 us, and bit 4 flips at each one (at
// the start of each 15085th nanosecond).
constexpr int64_t refresh_toggle_ns = 15085;
constexpr int64_t refresh_toggle_ps = refresh_toggle_ns * 1000;

struct system_port {
  uint8_t written = 0;  // bits 0-3 as last written
};

inline uint8_t system_port_gate(const system_port& p) { return p.written & 1; }
inline uint8_t system_port_speaker_data(const system_port& p) { return (p.written >> 1) & 1; }

// The byte a read at `ps` (picoseconds, not below 0) returns, with counter
// 2's OUT at `out2`. The toggles counted in picoseconds are those counted in
// whole nanoseconds, and the machine's clock counts in picoseconds: the
// operation that reads takes no division by 1000 first.
inline uint8_t system_port_read(const system_port& p, uint8_t out2, int64_t ps) {
  const auto refresh = static_cast<uint8_t>((static_cast<uint64_t>(ps) / refresh_toggle_ps) & 1);
  return static_cast<uint8_t>(p.written | refresh << 4 | out2 << 5);
}

inline void system_port_write(system_port& p, uint8_t value) { p.written = value & 0x0F; }

// The speaker line: counter 2's OUT AND the speaker data bit.
inline uint8_t speaker_line_level(const system_port& p, uint8_t out2) {
  return out2 & system_port_speaker_data(p);
}
