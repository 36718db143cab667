// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's power switch and its stopping signals.
#include "platform/emulated/power_switch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

power_switch machine_power;

namespace {

constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool output_lost = false;

// Switches the machine off, once.
void switch_off() {
  int on = 1;
  if (!machine_power.state.compare_exchange_strong(on, 2)) return;
  const int saved_errno = errno;
  if (machine_outputs_off()) output_lost = true;
  errno = saved_errno;
  machine_power.state.store(3);
}

// Ends the process with the conventional status of `signal`.
[[noreturn]] void end_by_signal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

void on_stopping_signal(int signal) {
  int none = 0;
  machine_power.signal.compare_exchange_strong(none, signal);
  if (machine_power.state.load() == 3)
    end_by_signal(signal);  // already off: only the ending is left
  if (machine_power.in_machine.load(std::memory_order_relaxed)) return;
  switch_off();
  end_by_signal(machine_power.signal.load());
}

void power_off_at_exit() {
  machine_power.in_machine.store(1, std::memory_order_relaxed);
  switch_off();
  // A signal that came while the machine was switching off.
  if (const int signal = machine_power.signal.load(); signal != 0) end_by_signal(signal);
  if (output_lost) {
    std::fflush(nullptr);
    _exit(exit_output_lost);
  }
}

}  // namespace

void power_hold_signals(sigset_t& previous) {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (const int s : stopping_signals) sigaddset(&stopping, s);
  sigprocmask(SIG_BLOCK, &stopping, &previous);
}

void power_switch_on(const sigset_t& previous) {
  machine_power.state.store(1);
  atexit(power_off_at_exit);
  struct sigaction action {};
  action.sa_handler = on_stopping_signal;
  sigemptyset(&action.sa_mask);  // one stopping signal at a time
  for (const int s : stopping_signals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;  // the program's reads go on undisturbed
  for (const int s : stopping_signals) {
    // A signal the caller ignores (SIGHUP under nohup) stays ignored.
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

[[noreturn]] void power_halt() {
  machine_power.in_machine.store(1, std::memory_order_relaxed);
  switch_off();
  end_by_signal(machine_power.signal.load());
}
