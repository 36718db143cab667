// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The real PC under Linux: the speaker's I/O ports taken with ioperm and
// driven with IN and OUT, the memory lock, and in place of the interrupt flag
// the strongest hold on one CPU that the kernel grants a user process.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/io.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform/linux/capabilities.h"
#include "platform/linux/memory_lock.h"
#include "platform/linux/playback_cpu.h"
#include "platform/linux/port_access.h"
#include "platform/linux/privileges.h"
#include "platform/linux/rt_throttling.h"
#include "platform/platform.h"
#include "window_close.h"

namespace {

constexpr uint16_t timer_counter2 = 0x42;  // 8254 counter 2 count register
constexpr uint16_t system_port = 0x61;     // bit 0: counter 2 gate, bit 1: speaker data

// The signals that end a playback: first those sent from outside, then the
// faults of the process itself. Each switches the speaker off and puts the
// throttling back before the process ends by it, so that a real speaker is
// never left driven, nor the whole system unthrottled.
constexpr int abort_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                 SIGBUS, SIGFPE,  SIGILL, SIGABRT};
constexpr int abort_signal_count = sizeof abort_signals / sizeof abort_signals[0];
constexpr int stopping_signal_count = 4;

// What the playback window holds of the machine, to be given back when it
// closes: the scheduling and CPU set of the process, the real-time
// throttling, the signal actions, and the capability kept for the window.
struct playback_hold {
  bool scheduled;  // SCHED_FIFO was granted; `policy` and `param` are the old ones
  int policy;
  sched_param param;
  bool pinned;  // the process was bound to one CPU; `cpus` is the old set
  cpu_set_t cpus;
  rt_throttling throttling;  // its keeper, started by claim_ports
  struct sigaction actions[abort_signal_count];
  bool nice_kept;  // claim_ports kept CAP_SYS_NICE for SCHED_FIFO
};

playback_hold hold;

// SA_RESETHAND has put the default action back; the raised signal waits for
// the handler to return and then ends the process as if never caught (a
// fault's instruction, run again, would raise it anyway). The speaker goes
// off as the playback's close switches it (window_close.h): port_in and
// port_out are single IN and OUT instructions here, safe in a signal handler.
void abort_playback(int signal_number) {
  speaker_off();
  restore_rt_throttling(&hold.throttling);
  raise(signal_number);
}

// A stopping signal the caller ignores (SIGHUP under nohup) stays ignored: it
// does not end the process, so the speaker goes on until the close. A fault
// ends the process even where ignored, so it is caught all the same.
void catch_abort_signals() {
  struct sigaction action {};
  action.sa_handler = abort_playback;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : abort_signals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < abort_signal_count; ++i) {
    sigaction(abort_signals[i], nullptr, &hold.actions[i]);
    if (i >= stopping_signal_count || hold.actions[i].sa_handler != SIG_IGN)
      sigaction(abort_signals[i], &action, nullptr);
  }
}

void release_abort_signals() {
  for (int i = 0; i < abort_signal_count; ++i)
    sigaction(abort_signals[i], &hold.actions[i], nullptr);
}

// Binds the process to one CPU for the window, so that it is not migrated in
// the middle: one that takes few interrupts (see choose_playback_cpu), or,
// where the kernel refuses an isolated one, the best of the others.
void pin_to_playback_cpu() {
  hold.pinned = false;
  if (sched_getaffinity(0, sizeof hold.cpus, &hold.cpus) != 0) return;
  cpu_set_t isolated{};
  read_isolated_cpus(&isolated);
  const cpu_set_t none{};
  const int current = sched_getcpu();
  const cpu_set_t* preferences[] = {&isolated, &none};
  for (const cpu_set_t* preferred : preferences) {
    const int cpu = choose_playback_cpu(&hold.cpus, preferred, current);
    if (cpu < 0) return;
    cpu_set_t one{};
    CPU_SET(cpu, &one);
    hold.pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    if (hold.pinned) return;
  }
}

// The text of the kernel's lockdown file, null where securityfs shows none.
const char* read_lockdown(char* text, size_t size) {
  const int fd = open("/sys/kernel/security/lockdown", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const ssize_t got = read(fd, text, size - 1);
  close(fd);
  if (got <= 0) return nullptr;
  text[got] = '\0';
  return text;
}

// The warning where the kernel's own speaker driver is there: it beeps
// through port 0x61 and counter 2 under a lock of its own, which no user
// process can take.
const char* speaker_driver_warning() {
  static char line[192];
  const char* driver = kernel_speaker_driver("/sys");
  if (driver == nullptr) return nullptr;
  snprintf(line, sizeof line,
           "Warning: the kernel's speaker driver %s is loaded and may write the speaker's "
           "ports during the play (modprobe -r %s unloads it).",
           driver, driver);
  return line;
}

}  // namespace

// Locked as on the emulated PC: see lock_process_memory.
void lock_memory() { lock_process_memory(); }

// Ports 0x42-0x43 (counter 2 and the timer's control register) and 0x61
// (the system control port); ioperm needs root or CAP_SYS_RAWIO, and a
// kernel not in lockdown. Then the speaker's lock, held until the process
// ends, so that no other player's window overlaps this one's. The grant
// stays with the process, so it gives up its privileges right after, before
// anything is opened: root for the invoking user or nobody, a setuid program
// its borrowed ids, every process every capability but CAP_SYS_NICE, which
// the playback hold uses and gives up when the window closes; the
// throttling's keeper is started first, while the process may still write
// the setting. A failed drop is a failure too: the run must not go on with
// privileges it was not meant to keep. Then the time zone is loaded, as the
// new user, so that the BIOS time reads in the window read no file.
ports_claim claim_ports() {
  const bool rawio_held = has_effective_capability(CAP_SYS_RAWIO);
  if (ioperm(timer_counter2, 2, 1) != 0 || ioperm(system_port, 1, 1) != 0) {
    char lockdown[128];
    return {port_refusal_reason(rawio_held, read_lockdown(lockdown, sizeof lockdown)), nullptr};
  }
  if (!take_speaker_lock(speaker_lock_name)) return {port_in_use_reason, nullptr};
  start_rt_throttling_keeper(&hold.throttling);
  if (!give_up_privileges(&hold.nice_kept)) return {port_refusal_reason(false, nullptr), nullptr};
  tzset();
  return {nullptr, speaker_driver_warning()};
}

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

// Linux user space cannot clear the interrupt flag: CLI traps even with
// iopl(3). What this machine gives instead is a binding to one CPU and the
// highest real-time priority (SCHED_FIFO) where permitted, so that no other
// task of this CPU runs between two bits; the memory was locked at start-up.
// Where the process may (root), real-time throttling is lifted, so that the
// hold lasts the whole window instead of 0.95 s of every second. The kernel's
// own interrupts still take their share. While the hold lasts, an abort
// signal or a fault switches the speaker off and puts the throttling back.
void disable_interrupts() {
  catch_abort_signals();
  pin_to_playback_cpu();

  // Lifted before SCHED_FIFO is taken, so that no part of the hold is
  // throttled, and put back at once if SCHED_FIFO is refused: it would serve
  // nothing then.
  lift_rt_throttling(&hold.throttling);
  hold.policy = sched_getscheduler(0);
  hold.scheduled = false;
  if (hold.policy >= 0 && sched_getparam(0, &hold.param) == 0) {
    sched_param fifo{};
    fifo.sched_priority = sched_get_priority_max(SCHED_FIFO);
    hold.scheduled = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
  }
  if (!hold.scheduled) restore_rt_throttling(&hold.throttling);
}

// Gives back what disable_interrupts took, in the reverse order, and then the
// capability kept for it: the process holds none from here on.
void enable_interrupts() {
  restore_rt_throttling(&hold.throttling);
  if (hold.scheduled) sched_setscheduler(0, hold.policy, &hold.param);
  if (hold.pinned) sched_setaffinity(0, sizeof hold.cpus, &hold.cpus);
  release_abort_signals();
  if (hold.nice_kept) give_up_playback_capability();
  hold.nice_kept = false;
}

uint8_t port_in(uint16_t port) { return inb(port); }

void port_out(uint16_t port, uint8_t value) { outb(value, port); }
