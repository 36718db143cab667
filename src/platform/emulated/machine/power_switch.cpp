// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's power switch and its stopping signals.
#include "platform/emulated/machine/power_switch.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/emulated/devices/host_clock.h"

namespace {

constexpr int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The machine's time now, in nanoseconds since power-on.
int64_t machine_now_ns(const machine_clock& c) {
  return (c.counting ? c.ps : machine_clock_ps(c, host_clock_ns())) / 1000;
}

// Switches the outputs off, saying which were not all written.
void outputs_off(power_switch& p) {
  const power_outputs& o = p.outputs;
  if (o.sound != nullptr) {
    speaker_power_off(*o.sound, machine_now_ns(*o.clock));
    if (const char* failure = speaker_failure(*o.sound); failure != nullptr) {
      power_say({"onebit: speaker: ", failure});
      p.output_lost = true;
    }
  }
  if (o.trace != nullptr) {
    if (const int error = trace_close(*o.trace); error != 0) {
      power_say({"onebit: trace: ", o.trace_path, ": ", strerrordesc_np(error)});
      p.output_lost = true;
    }
  }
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

}  // namespace

void power_say(std::initializer_list<const char*> parts) {
  char line[1024];
  size_t n = 0;
  for (const char* part : parts)
    for (; *part != '\0' && n < sizeof line - 1; ++part) line[n++] = *part;
  line[n++] = '\n';
  while (write(STDERR_FILENO, line, n) < 0 && errno == EINTR) {
  }
}

void power_hold_signals(sigset_t& previous) {
  sigset_t stopping;
  sigemptyset(&stopping);
  for (const int s : stopping_signals) sigaddset(&stopping, s);
  sigprocmask(SIG_BLOCK, &stopping, &previous);
}

void power_switch_on(power_switch& p) { p.state.store(1); }

void power_install(const sigset_t& previous, void (*on_signal)(int), void (*at_exit)()) {
  atexit(at_exit);
  struct sigaction action {};
  action.sa_handler = on_signal;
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

bool power_switch_off(power_switch& p) {
  int on = 1;
  if (p.state.compare_exchange_strong(on, 2)) {
    const int saved_errno = errno;
    outputs_off(p);
    errno = saved_errno;
    p.state.store(3);
  }
  return p.output_lost;
}

void power_on_signal(power_switch& p, int signal) {
  int none = 0;
  p.signal.compare_exchange_strong(none, signal);
  if (p.state.load() == 3) end_by_signal(signal);  // already off: only the ending is left
  if (p.in_machine.load(std::memory_order_relaxed)) return;
  power_switch_off(p);
  end_by_signal(p.signal.load());
}

void power_at_exit(power_switch& p) {
  p.in_machine.store(1, std::memory_order_relaxed);
  const bool lost = power_switch_off(p);
  // A signal that came while the machine was switching off.
  if (const int signal = p.signal.load(); signal != 0) end_by_signal(signal);
  if (lost) {
    std::fflush(nullptr);
    _exit(exit_output_lost);
  }
}

[[noreturn]] void power_refuse(power_switch& p, std::initializer_list<const char*> parts,
                               int status) {
  power_say(parts);
  p.state.store(3);  // nothing was opened: nothing to switch off
  std::exit(status);
}

[[noreturn]] void power_end_lost(power_switch& p, std::initializer_list<const char*> parts) {
  power_say(parts);
  p.output_lost = true;
  std::exit(exit_output_lost);
}

[[noreturn]] void power_halt(power_switch& p) {
  p.in_machine.store(1, std::memory_order_relaxed);
  power_switch_off(p);
  end_by_signal(p.signal.load());
}
