// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The real PC under Linux: the speaker's I/O ports taken with ioperm and
// driven with IN and OUT, the memory lock, and in place of the interrupt flag
// the strongest hold on one CPU that the kernel grants a user process. The
// calls of platform.h here: lock_memory is mlockall (what is mapped, and
// later mappings too where no limit applies: RLIMIT_MEMLOCK unlimited,
// CAP_IPC_LOCK); claim_ports is ioperm of 0x42-0x43 and 0x61 (root or
// CAP_SYS_RAWIO), then the privileges dropped (the real user's ids, every
// capability but CAP_SYS_NICE, no_new_privs) and the time zone loaded,
// refused where either step fails; standard_input_is_terminal is isatty on
// descriptor 0; disable_interrupts takes the CPU and the scheduler (the
// stopping signals' handlers, speaker off; a binding to one CPU; real-time
// throttling lifted, root only; SCHED_FIFO where permitted) and
// enable_interrupts gives them back in reverse order, then CAP_SYS_NICE;
// port_in and port_out are IN and OUT; busy_wait is the loop itself, in
// line (ONEBIT_NATIVE_BUSY_WAIT). The BIOS time: linux/bios_time.cpp.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform/linux/capabilities.h"
#include "platform/linux/memory_lock.h"
#include "platform/linux/playback_cpu.h"
#include "platform/linux/port_access.h"
#include "platform/linux/privileges.h"
#include "platform/linux/rt_throttling.h"
#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "window_close.h"

namespace {

// Every signal whose default action ends the process, in one table: the
// playback window catches each to switch the speaker off and put the
// throttling back before the process ends by it, so that a real speaker is
// never left driven, nor the whole system unthrottled. SIGKILL cannot be
// caught: the keeper does both after it. A signal sent from outside that
// the caller ignores (SIGHUP under nohup) stays ignored: it does not end the
// process, and the speaker goes on until the close. A fault of the process
// (and abort) ends it even where ignored, so it is caught all the same. The
// real-time signals, whose numbers the C library gives at run time, are
// caught after the table, as signals from outside.
struct fatal_signal {
  int number;
  bool fault;  // raised by the process itself: caught even where ignored
};
constexpr fatal_signal fatal_signals[] = {
    {SIGHUP, false},  {SIGINT, false},  {SIGQUIT, false},   {SIGILL, true},   {SIGTRAP, true},
    {SIGABRT, true},  {SIGBUS, true},   {SIGFPE, true},     {SIGUSR1, false}, {SIGSEGV, true},
    {SIGUSR2, false}, {SIGPIPE, false}, {SIGALRM, false},   {SIGTERM, false}, {SIGSTKFLT, false},
    {SIGXCPU, false}, {SIGXFSZ, false}, {SIGVTALRM, false}, {SIGPROF, false}, {SIGIO, false},
    {SIGPWR, false},  {SIGSYS, true},
};

// The stack the handler runs on, so that a fault of an overflowed stack
// still switches the speaker off. The handler needs little of it; static, so
// that the memory lock holds it.
alignas(16) char signal_stack[64 * 1024];

// What the playback window holds of the machine, to be given back when it
// closes: the scheduling and CPU set of the process, the real-time
// throttling, the signal actions and stack, and the capability kept for the
// window.
struct playback_hold {
  bool scheduled;  // SCHED_FIFO was granted; `policy` and `param` are the old ones
  int policy;
  sched_param param;
  bool pinned;  // the process was bound to one CPU; `cpus` is the old set
  cpu_set_t cpus;
  bool lift;                       // the throttling may be lifted: another CPU is left for the rest
  rt_throttling throttling;        // its keeper, started by claim_ports
  struct sigaction actions[NSIG];  // by signal number, of those caught
  stack_t old_stack;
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

// The whole list: the table's, then the real-time signals. Returns the count.
int list_fatal_signals(fatal_signal (&all)[NSIG]) {
  int count = 0;
  for (const fatal_signal& s : fatal_signals) all[count++] = s;
  for (int s = SIGRTMIN; s <= SIGRTMAX && count < NSIG; ++s) all[count++] = {s, false};
  return count;
}

void catch_fatal_signals() {
  const stack_t stack{signal_stack, 0, sizeof signal_stack};
  sigaltstack(&stack, &hold.old_stack);
  fatal_signal all[NSIG];
  const int count = list_fatal_signals(all);
  struct sigaction action {};
  action.sa_handler = abort_playback;
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < count; ++i) sigaddset(&action.sa_mask, all[i].number);
  for (int i = 0; i < count; ++i) {
    const int s = all[i].number;
    sigaction(s, nullptr, &hold.actions[s]);
    if (all[i].fault || hold.actions[s].sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  }
}

void release_fatal_signals() {
  fatal_signal all[NSIG];
  const int count = list_fatal_signals(all);
  for (int i = 0; i < count; ++i) sigaction(all[i].number, &hold.actions[all[i].number], nullptr);
  sigaltstack(&hold.old_stack, nullptr);
}

// Binds the process to one CPU for the window, so that it is not migrated in
// the middle: one that takes few interrupts (see choose_playback_cpu), or,
// where the kernel refuses an isolated one, the best of the others.
void pin_to_playback_cpu() {
  hold.pinned = false;
  hold.lift = false;
  if (sched_getaffinity(0, sizeof hold.cpus, &hold.cpus) != 0) return;
  cpu_set_t isolated{};
  read_isolated_cpus(&isolated);
  const cpu_set_t none{};
  cpu_set_t others{};
  read_system_cpus(&isolated, &hold.cpus, &others);
  const int current = sched_getcpu();
  const cpu_set_t* preferences[] = {&isolated, &none};
  for (const cpu_set_t* preferred : preferences) {
    const int cpu = choose_playback_cpu(&hold.cpus, preferred, current);
    if (cpu < 0) break;
    cpu_set_t one{};
    CPU_SET(cpu, &one);
    hold.pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    if (hold.pinned) {
      hold.lift = leaves_another_cpu(&others, cpu);
      return;
    }
  }
  // Not bound: it takes one CPU of its set at a time.
  hold.lift = CPU_COUNT(&hold.cpus) > 1 && CPU_COUNT(&others) > 1;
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
  if (ioperm(pc_port_counter2, 2, 1) != 0 || ioperm(pc_port_system, 1, 1) != 0) {
    const int error = errno;
    char lockdown[128];
    return {port_refusal_reason(error, rawio_held, read_lockdown(lockdown, sizeof lockdown)),
            nullptr};
  }
  // A player without root cannot open root's lock file: it is refused while
  // a player started as root holds it, and otherwise plays without it (a
  // lock it could take, any user could take first).
  if (take_speaker_lock(speaker_lock_path) == speaker_lock::in_use)
    return {port_in_use_reason, nullptr};
  start_rt_throttling_keeper(&hold.throttling, true);
  if (!give_up_privileges(&hold.nice_kept))
    return {port_refusal_reason(EPERM, false, nullptr), nullptr};
  tzset();
  return {nullptr, speaker_driver_warning()};
}

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

// Linux user space cannot clear the interrupt flag: CLI traps even with
// iopl(3). What this machine gives instead is a binding to one CPU and the
// highest real-time priority (SCHED_FIFO) where permitted, so that no other
// task of this CPU runs between two bits; the memory was locked at start-up.
// Where the process may (root) and another CPU is left for the rest of the
// system, real-time throttling is lifted, so that the hold lasts the whole
// window instead of 0.95 s of every second. The kernel's own interrupts
// still take their share. While the hold lasts, every signal that would end
// the process switches the speaker off and puts the throttling back first;
// the keeper does both where the process is killed.
void disable_interrupts() {
  catch_fatal_signals();
  pin_to_playback_cpu();
  tell_window_open(&hold.throttling);

  // Lifted (where another CPU is left for the rest of the system) before
  // SCHED_FIFO is taken, so that no part of the hold is throttled, and put
  // back at once if SCHED_FIFO is refused: it would serve nothing then. The
  // window stays open for the keeper.
  if (hold.lift) lift_rt_throttling(&hold.throttling);
  hold.policy = sched_getscheduler(0);
  hold.scheduled = false;
  if (hold.policy >= 0 && sched_getparam(0, &hold.param) == 0) {
    sched_param fifo{};
    fifo.sched_priority = sched_get_priority_max(SCHED_FIFO);
    hold.scheduled = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
  }
  if (!hold.scheduled && hold.lift) {
    restore_rt_throttling(&hold.throttling);
    tell_window_open(&hold.throttling);
  }
}

// Gives back what disable_interrupts took, in the reverse order, and then the
// capability kept for it: the process holds none from here on.
void enable_interrupts() {
  restore_rt_throttling(&hold.throttling);
  if (hold.scheduled) sched_setscheduler(0, hold.policy, &hold.param);
  if (hold.pinned) sched_setaffinity(0, sizeof hold.cpus, &hold.cpus);
  release_fatal_signals();
  if (hold.nice_kept) give_up_playback_capability();
  hold.nice_kept = false;
}

uint8_t port_in(uint16_t port) { return inb(port); }

void port_out(uint16_t port, uint8_t value) { outb(value, port); }
