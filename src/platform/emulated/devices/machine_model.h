// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's processor and bus: the figures that give every operation
// of the program its time on the machine (the processor's clock, the cycles
// of one iteration of the busy wait's count-down loop, of the output loop's
// own work for a bit and of CLI or STI, and the time of one access to an I/O
// port on the bus). Presets for a few PCs, or explicit figures, chosen by
// the text of ONEBIT_MACHINE. Pure functions; no clock is read here.
#pragma once

#include <cstddef>
#include <cstdint>

struct machine_model {
  char name[64] = "";       // the preset's name, or the explicit figures as given
  double mhz = 0;           // the processor's clock
  int32_t loop_cycles = 0;  // one iteration of the busy wait's count-down loop
  int32_t bit_cycles = 0;   // the output loop's own work for a bit, ports and wait apart
  int32_t flag_cycles = 0;  // CLI or STI
  int32_t port_ns = 0;      // one IN or OUT on the bus
};

// The machine an unset or empty ONEBIT_MACHINE gives: a present-day PC.
constexpr const char* machine_default_name = "modern";

// The text of a refusal names these and the explicit form.
constexpr const char* machine_choices =
    "386dx-33, 486dx2-66, pentium-133, modern, or mhz=N,loop=N,port_ns=N[,bit=N][,flag=N]";

// Reads a value of ONEBIT_MACHINE (nullptr or "" for the default): a
// preset's name, or explicit figures `mhz=N,loop=N,port_ns=N` with the
// optional `bit=N` and `flag=N` (cycles; 10 and 5 when left out), in any
// order, each at most once, each in plain decimal digits (leading zeros
// allowed). mhz is a number from 1 to 100000 (up to three decimals), loop 1
// to 1000, port_ns 0 to 1000000, bit 0 to 100000, flag 0 to 100000; the
// whole value at most 63 characters, which the machine's name keeps. True
// with `model` filled; false with the one line to say, "onebit: machine:
// ...\n", in `message` (at least machine_message_size bytes), `model`
// unchanged. The line quotes the value, its first 48 characters and "..."
// when it is longer, each byte that no terminal shows as '?'.
constexpr size_t machine_message_size = 384;
bool machine_model_parse(const char* value, machine_model& model, char* message, size_t size);

// The machine's time of each kind of operation, in picoseconds: a whole
// number of cycles, rounded once to the picosecond, so that every bit at the
// same wait lasts exactly as long as every other.
struct machine_costs {
  int64_t loop_ps = 0;  // one busy-wait iteration
  int64_t bit_ps = 0;   // the output loop's own work for a bit
  int64_t flag_ps = 0;  // CLI or STI
  int64_t port_ps = 0;  // one port access
  int64_t bios_ps = 0;  // one INT 1Ah call with its switches to real mode and back
};

// An INT 1Ah call from protected mode switches to real mode and back: about
// 10 us on the machines the player was made for, whatever their clock.
constexpr int64_t machine_bios_call_ps = 10'000'000;

machine_costs machine_costs_of(const machine_model& model);

// The time of one bit of the output loop at `wait`: a read and a write of
// port 0x61, the loop's own work, and `wait` iterations (none for 0 or less).
int64_t machine_bit_ps(const machine_costs& costs, int32_t wait);
