// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The recording machine's implementation of the platform operations.
#include "recording_platform.h"

// The platform operations share this one global: reads take their answers from its scripts or idle
// values, and operations append to its log through record(). A test fills the scripts before the
// player runs and inspects the log and counters afterwards; without reset_machine() between runs,
// old entries and unread answers carry over.
recording_machine machine;

void reset_machine() { machine = recording_machine{}; }

// Packs the bytes as hours:minutes and seconds:0, so 0x12, 0x34, 0x56 give 0x1234 and 0x5600.
bios_registers rtc_time(uint8_t hours, uint8_t minutes, uint8_t seconds, bool carry) {
  return {static_cast<uint16_t>(hours << 8 | minutes), static_cast<uint16_t>(seconds << 8), carry};
}

std::vector<recorded_op> ops_of(op_kind kind) {
  std::vector<recorded_op> out;
  for (const recorded_op& op : machine.log)
    if (op.kind == kind) out.push_back(op);
  return out;
}

// A full log keeps its earliest entries and drops later ones; callers update their counters
// themselves, so those go on.
static void record(const recorded_op& op) {
  if (machine.log.size() < machine.log_limit) machine.log.push_back(op);
}

// Consumes one answer per call: a script of 5, 6 with idle 0 yields 5, 6, 0, 0.
template <typename T>
static T next_of(std::deque<T>& script, const T& idle) {
  if (script.empty()) return idle;
  T value = script.front();
  script.pop_front();
  return value;
}

void lock_memory() { record({op_kind::lock}); }

ports_claim claim_ports() {
  record({op_kind::claim});
  return {};  // the ports of a recording machine are always there
}

// The recording machine's standard input is whatever the test gave it, and
// never a keyboard.
bool standard_input_is_terminal() { return false; }

void disable_interrupts() {
  machine.interrupts_enabled = false;
  record({op_kind::cli});
}

void enable_interrupts() {
  machine.interrupts_enabled = true;
  record({op_kind::sti});
}

uint8_t port_in(uint16_t port) {
  // Reads of other ports leave the port 0x61 script untouched.
  const uint8_t value = port == 0x61 ? next_of(machine.port61_reads, machine.port61_idle) : 0xFF;
  record({op_kind::in, port, value});
  return value;
}

void port_out(uint16_t port, uint8_t value) { record({op_kind::out, port, value}); }

void busy_wait(int32_t count) {
  recorded_op op{op_kind::busy_wait};
  op.count = count;
  record(op);
}

bios_registers read_tick_count() {
  ++machine.tick_read_count;
  const int32_t ticks = next_of(machine.tick_reads, machine.ticks_idle);
  recorded_op op{op_kind::ticks_read};
  op.ticks = ticks;
  record(op);
  const auto t = static_cast<uint32_t>(ticks);
  return {static_cast<uint16_t>(t >> 16), static_cast<uint16_t>(t & 0xFFFF), false};
}

void set_tick_count(uint16_t cx, uint16_t dx) {
  recorded_op op{op_kind::ticks_set};
  // Widened before the shift, as a promoted int would overflow from 0x8000 up; 0x0001 and 0x2345
  // give 74565. Later tick reads still follow their script, not this value.
  op.ticks = static_cast<int32_t>(static_cast<uint32_t>(cx) << 16 | dx);
  ++machine.tick_set_count;
  machine.last_tick_set = op.ticks;
  record(op);
}

bios_registers read_rtc_time() {
  ++machine.rtc_read_count;
  recorded_op op{op_kind::rtc_read};
  op.rtc = next_of(machine.rtc_reads, machine.rtc_idle);
  record(op);
  return op.rtc;
}
