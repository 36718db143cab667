// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC as one record: the processor and bus of its machine
// model, its clock, counter 2 of the 8254, port 0x61, the interrupt flag
// with IRQ 0 and the BIOS tick count, the real-time clock, the speaker, the
// trace and the power switch, built from one configuration. Each operation
// of platform.h has its function here on a machine given as the first
// argument (emulated_pc.cpp says what each does); the player's own calls
// reach the one running machine that lock_memory() powered on. A test may
// build machines of its own, in-process, without the power switch's
// handlers.
//
// Errors, the one convention of the emulated PC's parts (devices, sinks,
// speaker, machine):
// - A call that can fail says so by its return value: false (a count: less
//   than 0), with the cause in the caller's `why` or `message` buffer, or in
//   errno where the cause is a system call's (the trace's start and
//   creation; its close returns that errno, as a signal handler calls it).
//   A call that cannot fail returns no status.
// - The part that knows the name of what failed writes the line a user
//   reads, one line on stderr beginning "onebit: speaker:", "onebit:
//   trace:" or "onebit: machine:"; a part that leaves that to its caller
//   says so.
// - No part ends the process. What ends the run, and its exit status, is
//   the power switch's alone (power_switch.h): a refusal before any output
//   is opened (1), an output lost (2), a stopping signal (its own).
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/emulated/devices/bios_time.h"
#include "platform/emulated/devices/machine_clock.h"
#include "platform/emulated/devices/machine_model.h"
#include "platform/emulated/devices/pit8254.h"
#include "platform/emulated/devices/system_port.h"
#include "platform/emulated/devices/trace.h"
#include "platform/emulated/machine/emulated_config.h"
#include "platform/emulated/machine/power_switch.h"
#include "platform/emulated/speaker/speaker.h"
#include "platform/platform.h"

// How often the counting machine asks the speaker whether it may go on: at
// least every millisecond of its time, and every so many operations (a fast
// machine's bits could otherwise fill the speaker's ring in less).
constexpr int64_t pace_interval_ps = 1'000'000'000;
constexpr int32_t pace_operations = 4096;

struct emulated_pc {
  emulated_config config;  // the machine model among it
  machine_costs costs;
  machine_clock clock;
  pit_counter counter2;
  system_port port61;
  bios_clock bios;
  trace_log trace;
  bool tracing = false;
  speaker sound;
  power_switch power;
  bool window_opened = false;  // the speaker and the trace's file are on
  // The earliest time at which counter 2's OUT changes or an IRQ 0 is
  // serviced by itself, as the first picosecond of its nanosecond (INT64_MAX
  // for never); before it, a port access needs no catching up.
  int64_t next_event_ps = INT64_MAX;
  // When the counting machine next asks the speaker (emulated_pc.cpp).
  int64_t pace_at_ps = 0;
  int32_t operations_to_pace = 0;
  // The limits of the output loop's plain way (emulated_pc.cpp), each
  // INT64_MIN outside the window: a port access that starts before
  // plain_until_ps (the next event's time, without a trace) has nothing to
  // catch up or record; an operation that ends before spend_limit_ps (the
  // lesser of pace_at_ps and the clock's latest) needs neither the pace by
  // time nor the clock's cap.
  int64_t plain_until_ps = INT64_MIN;
  int64_t spend_limit_ps = INT64_MIN;
  // The real-time clock's epoch: the host's time of day at power-on, and
  // the last second it showed, broken down.
  timespec rtc_epoch{};
  time_t rtc_second = -1;
  std::tm rtc_local{};
};

// Builds the machine that `config` describes, its real-time clock and BIOS
// tick count starting from the host's time of day `rtc_epoch`, and switches
// it on (the power switch's handlers apart, which lock_memory installs for
// the running machine). The host's clock (host_clock.h) must be started.
void emulated_pc_power_on(emulated_pc& pc, const emulated_config& config,
                          const timespec& rtc_epoch);

// The operations of platform.h on `pc`.
void emulated_pc_disable_interrupts(emulated_pc& pc);
void emulated_pc_enable_interrupts(emulated_pc& pc);
uint8_t emulated_pc_port_in(emulated_pc& pc, uint16_t port);
void emulated_pc_port_out(emulated_pc& pc, uint16_t port, uint8_t value);
void emulated_pc_busy_wait(emulated_pc& pc, int32_t count);
bios_registers emulated_pc_read_tick_count(emulated_pc& pc);
void emulated_pc_set_tick_count(emulated_pc& pc, uint16_t cx, uint16_t dx);
bios_registers emulated_pc_read_rtc_time(emulated_pc& pc);

// The machine's time now, in nanoseconds since power-on: inside the playback
// window the sum of what its processor and bus did.
int64_t emulated_pc_now_ns(const emulated_pc& pc);

// What the running machine shows of itself to the programs built on it
// beside the player (onebit-calibrate): its time now, as emulated_pc_now_ns,
// and the machine ONEBIT_MACHINE chose at power-on.
int64_t emulated_pc_time_ns();
const machine_model& emulated_pc_machine();
