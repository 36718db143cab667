// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's power switch and its stopping signals (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT). The handler runs on the program's thread (every other
// thread blocks these signals), so it sees the machine either between two
// operations or in the middle of one:
// - between operations, nothing of the machine is half done, and the handler
//   switches it off itself: the speaker's power-off only waits on atomics
//   and sleeps, and the trace is written with write(2) alone;
// - inside an operation it only notes the signal, and the operation switches
//   the machine off as it ends (power_leave). Inside the playback window the
//   machine counts as in an operation throughout, from its CLI to its STI:
//   the output loop's operations then test nothing, and the machine switches
//   off at its next pace or other operation (emulated_pc.cpp).
// Either way the process then ends by the signal's default action. At exit
// the machine is switched off too, and a run whose outputs were not all
// written ends with exit status 2.
#pragma once

#include <signal.h>

#include <atomic>

// The exit status of a run whose outputs were not all written.
constexpr int exit_output_lost = 2;

struct power_switch {
  std::atomic<int> state{0};       // 0 before power-on, 1 on, 2 switching off, 3 off
  std::atomic<int> in_machine{0};  // the program's thread is inside an operation
  std::atomic<int> signal{0};      // the first stopping signal that came
};

extern power_switch machine_power;

// Switches the machine's outputs off (the speaker, the trace), says on
// stderr which were not all written, and returns whether any output of the
// run was lost. The machine's own (emulated_pc.cpp); only write(2) besides
// the power-offs, as a signal handler calls it.
bool machine_outputs_off();

// Power-on, in two steps around the machine's own: the stopping signals
// held back (their mask before into `previous`), then the switch on, the
// handlers in place and the mask as it was.
void power_hold_signals(sigset_t& previous);
void power_switch_on(const sigset_t& previous);

// An operation that finds a stopping signal noted switches the machine off
// and ends the process by that signal.
[[noreturn]] void power_halt();

// The bracket of every operation of the machine. Only compiler barriers: the
// handler that reads in_machine runs on this same thread.
inline void power_enter() {
  machine_power.in_machine.store(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (machine_power.signal.load(std::memory_order_relaxed) != 0) [[unlikely]]
    power_halt();
}

inline void power_leave() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  machine_power.in_machine.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (machine_power.signal.load(std::memory_order_relaxed) != 0) [[unlikely]]
    power_halt();
}

// Whether a stopping signal has come.
inline bool power_signalled() { return machine_power.signal.load(std::memory_order_relaxed) != 0; }
