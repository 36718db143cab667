// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's hardware trace (`onebit-trace 1` or `2`) as a Value Change Dump
// (IEEE 1364, timescale 1 ns) for waveform viewers: the interrupt flag, port
// 0x61's gate and speaker data bits, counter 2's OUT rebuilt with the emulated
// PC's own 8254, the speaker line, the BIOS tick count and the real-time
// clock's reads, each a signal of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct vcd_options {
  // Every vector (tick count, clock reads) as single-bit signals NAME [k],
  // for readers that take no vectors (sigrok's VCD input before 0.6).
  bool single_bit = false;
};

// The dump in two parts, to be written one after the other: the header
// (comments, declarations) and the value changes.
struct vcd_dump {
  std::string header;
  std::string changes;
};

// Why a trace was refused: the 1-based number of the line at fault and what
// is wrong with it.
struct trace_fault {
  size_t line = 0;
  std::string message;
};

// Converts the whole text of a trace. False, with `fault` saying where and
// why, when the text is not a complete trace of format 1 or 2 (a format 2
// trace without its `end` line was cut short); `dump` is then unspecified.
bool trace_to_vcd(std::string_view trace, const vcd_options& options, vcd_dump& dump,
                  trace_fault& fault);
