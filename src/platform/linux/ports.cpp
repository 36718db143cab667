// The real PC under Linux: the speaker's I/O ports taken with ioperm and
// driven with IN and OUT, the memory lock, and in place of the interrupt flag
// the strongest hold on one CPU that the kernel grants a user process.
#include <sched.h>
#include <sys/io.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include "platform/linux/memory_lock.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t timer_counter2 = 0x42;  // 8254 counter 2 count register
constexpr uint16_t timer_control = 0x43;   // 8254 control register
constexpr uint16_t system_port = 0x61;     // bit 0: counter 2 gate, bit 1: speaker data

// The signals that end a playback from outside. Each switches the speaker off
// before the process ends by it, so that a real speaker is never left driven.
constexpr int abort_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int abort_signal_count = sizeof abort_signals / sizeof abort_signals[0];

// What the playback window holds of the machine, to be given back when it
// closes: the scheduling and CPU set of the process and the signal actions.
struct playback_hold {
  bool scheduled;  // SCHED_FIFO was granted; `policy` and `param` are the old ones
  int policy;
  sched_param param;
  bool pinned;  // the process was bound to one CPU; `cpus` is the old set
  cpu_set_t cpus;
  struct sigaction actions[abort_signal_count];
};

playback_hold hold;

// Speaker off and counter 2 to mode 1, exactly as the playback's close does:
// port 0x61 with bits 0 (gate) and 1 (data) cleared, bits 2-7 as read, then
// 0xB3 (counter 2, low then high byte, mode 1, BCD) to the control register.
// IN and OUT are single instructions, safe in a signal handler.
void speaker_off() {
  outb(static_cast<uint8_t>(inb(system_port) & ~3), system_port);
  outb(0xB3, timer_control);
}

// SA_RESETHAND has put the default action back; the raised signal waits for
// the handler to return and then ends the process as if never caught.
void abort_playback(int signal_number) {
  speaker_off();
  raise(signal_number);
}

// A signal the caller ignores (SIGHUP under nohup) stays ignored: it does
// not end the process, so the speaker goes on until the close.
void catch_abort_signals() {
  struct sigaction action {};
  action.sa_handler = abort_playback;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : abort_signals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < abort_signal_count; ++i) {
    sigaction(abort_signals[i], nullptr, &hold.actions[i]);
    if (hold.actions[i].sa_handler != SIG_IGN) sigaction(abort_signals[i], &action, nullptr);
  }
}

void release_abort_signals() {
  for (int i = 0; i < abort_signal_count; ++i)
    sigaction(abort_signals[i], &hold.actions[i], nullptr);
}

}  // namespace

// Locked as on the emulated PC: see lock_process_memory.
void lock_memory() { lock_process_memory(); }

// Ports 0x42-0x43 (counter 2 and the timer's control register) and 0x61
// (the system control port); ioperm needs root or CAP_SYS_RAWIO. The grant
// stays with the process, so a setuid program gives up its borrowed ids
// right after, before anything is opened. A failed drop is a failure too:
// the run must not go on with privileges it was not meant to keep. Then the
// time zone is loaded, as the real user, so that the BIOS time reads in the
// playback window read no file.
bool claim_ports() {
  if (ioperm(timer_counter2, 2, 1) != 0 || ioperm(system_port, 1, 1) != 0) return false;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return false;
  tzset();
  return true;
}

// Linux user space cannot clear the interrupt flag: CLI traps even with
// iopl(3). What this machine gives instead is the highest real-time priority
// (SCHED_FIFO) where permitted, so that no other task of this CPU runs
// between two bits, and a binding to the CPU the process runs on, so that it
// is not migrated in the middle; the memory was locked at start-up. The
// kernel's own interrupts and its real-time throttling still take their
// share. While the hold lasts, an abort signal switches the speaker off.
void disable_interrupts() {
  catch_abort_signals();

  const int cpu = sched_getcpu();
  hold.pinned = false;
  if (cpu >= 0 && sched_getaffinity(0, sizeof hold.cpus, &hold.cpus) == 0) {
    cpu_set_t one{};
    CPU_SET(cpu, &one);
    hold.pinned = sched_setaffinity(0, sizeof one, &one) == 0;
  }

  hold.policy = sched_getscheduler(0);
  hold.scheduled = false;
  if (hold.policy >= 0 && sched_getparam(0, &hold.param) == 0) {
    sched_param fifo{};
    fifo.sched_priority = sched_get_priority_max(SCHED_FIFO);
    hold.scheduled = sched_setscheduler(0, SCHED_FIFO, &fifo) == 0;
  }
}

// Gives back what disable_interrupts took, in the reverse order.
void enable_interrupts() {
  if (hold.scheduled) sched_setscheduler(0, hold.policy, &hold.param);
  if (hold.pinned) sched_setaffinity(0, sizeof hold.cpus, &hold.cpus);
  release_abort_signals();
}

uint8_t port_in(uint16_t port) { return inb(port); }

void port_out(uint16_t port, uint8_t value) { outb(value, port); }
