// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's power switch: the one place that ends a run of the
// machine. It switches the machine's outputs off (the speaker, the trace)
// and decides the exit status; the machine and its devices only report to
// it. Its stopping signals are SIGINT, SIGTERM, SIGHUP and SIGQUIT. The
// handler runs on the program's thread (every other thread blocks these
// signals), so it sees the machine either between two operations or in the
// middle of one:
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
//
// Errors: nothing here fails by return value; what ends the run ends it
// here, with its line on stderr.
#pragma once

#include <signal.h>

#include <atomic>
#include <initializer_list>

#include "platform/emulated/devices/machine_clock.h"
#include "platform/emulated/devices/trace.h"
#include "platform/emulated/speaker/speaker.h"

// The exit status of a run whose outputs were not all written.
constexpr int exit_output_lost = 2;

// What the switch switches off, and the clock whose time the speaker's
// sound ends at: the machine's own parts, set when it is built.
struct power_outputs {
  speaker* sound = nullptr;
  trace_log* trace = nullptr;
  const char* trace_path = nullptr;  // as the lines name it
  const machine_clock* clock = nullptr;
};

struct power_switch {
  std::atomic<int> state{0};       // 0 before power-on, 1 on, 2 switching off, 3 off
  std::atomic<int> in_machine{0};  // the program's thread is inside an operation
  std::atomic<int> signal{0};      // the first stopping signal that came
  power_outputs outputs;
  // An output of the run was lost: reported by the machine (a trace or a
  // recording not made) or found at power-off.
  bool output_lost = false;
};

// Writes `parts` as one line on stderr, with one write(2): safe in a signal
// handler.
void power_say(std::initializer_list<const char*> parts);

// Power-on, in steps around the machine's own: the stopping signals held
// back (their mask before into `previous`); the switch on (power_switch_on,
// from then on power_switch_off does its work); then the handlers in place,
// `on_signal` for the stopping signals and `at_exit` at exit, each of which
// hands the running machine's switch to power_on_signal or power_at_exit,
// and the mask as it was.
void power_hold_signals(sigset_t& previous);
void power_switch_on(power_switch& p);
void power_install(const sigset_t& previous, void (*on_signal)(int), void (*at_exit)());

// Switches the machine's outputs off, once: the speaker at the machine's
// time now, the trace written out; says on stderr which were not all
// written, and returns whether any output of the run was lost. Later calls
// only return that. Only write(2) besides the power-offs, as a signal
// handler calls it.
bool power_switch_off(power_switch& p);

// A stopping signal came: switched off and ended by it between operations,
// only noted inside one.
void power_on_signal(power_switch& p, int signal);

// At exit: switched off, and ended by a signal that came meanwhile, or
// with exit_output_lost where an output was lost.
void power_at_exit(power_switch& p);

// The run cannot go on and has opened no output (a machine that cannot be
// built, outputs that would overwrite the input): `parts` said as one line,
// the switch left off, and the process ended with `status`.
[[noreturn]] void power_refuse(power_switch& p, std::initializer_list<const char*> parts,
                               int status);

// The run ends here with its outputs cut short: `parts` said as one line,
// the machine switched off as at exit, status exit_output_lost.
[[noreturn]] void power_end_lost(power_switch& p, std::initializer_list<const char*> parts);

// An operation that finds a stopping signal noted switches the machine off
// and ends the process by that signal.
[[noreturn]] void power_halt(power_switch& p);

// The bracket of every operation of the machine. Only compiler barriers: the
// handler that reads in_machine runs on this same thread.
inline void power_enter(power_switch& p) {
  p.in_machine.store(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (p.signal.load(std::memory_order_relaxed) != 0) [[unlikely]]
    power_halt(p);
}

inline void power_leave(power_switch& p) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  p.in_machine.store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (p.signal.load(std::memory_order_relaxed) != 0) [[unlikely]]
    power_halt(p);
}

// Whether a stopping signal has come.
inline bool power_signalled(const power_switch& p) {
  return p.signal.load(std::memory_order_relaxed) != 0;
}
