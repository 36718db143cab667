// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The init of the test PC booted under QEMU: runs onebit-hw as root, under
// sudo, without CAP_SYS_RAWIO, as a plain user, setuid root, installed with
// file capabilities, given ambient ones, under a small memory-lock limit,
// aborted by each signal it catches (with cores allowed, to see each end by
// its own default action), a test build of it faulting in its window by each
// fault caught, a second player while the first plays, and onebit-hw-calibrate
// on a tone and on its input; booted with onebit.timing (and no trace), it
// calibrates the tone and plays it at the wait it gives instead, timed from
// here by the speaker gate, a few times; booted with lockdown=, it runs both
// programs as root, to be refused. The plain boot ends with a play beside the
// kernel's beeper driver, loaded for it. It reports every run on the console,
// and powers the machine off. Each run is bracketed by marker writes to the
// POST port 0x80, so that the host can cut QEMU's trace of port writes into
// the runs. Runs that read a FIFO report the program's capabilities while it
// waits on it; runs with a spinner report how much of the playback window a
// task of normal priority on the player's CPU was given.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/linux/capabilities.h"

namespace {

constexpr uint16_t post_port = 0x80;    // POST diagnostics: no device, but QEMU traces it
constexpr uint16_t system_port = 0x61;  // bit 0: counter 2's gate, open for a play's window
constexpr uid_t plain_user = 1000;
constexpr int spin_cpu = 1;  // isolated on the kernel's command line
constexpr char rt_runtime_path[] = "/proc/sys/kernel/sched_rt_runtime_us";
// Set before the runs, so that a player that puts back anything but the
// value it found (the default, say) is seen.
constexpr char rt_runtime_set[] = "900000";
constexpr char fifo_path[] = "/input.fifo";
constexpr char speaker_lock_file[] = "/run/onebit-hw.lock";
// Where the kernel writes a core, by the dumping process's id.
constexpr char core_pattern_path[] = "/proc/sys/kernel/core_pattern";
constexpr char core_pattern[] = "/core.%p";
// Cores of processes that changed their ids too (the players give root up),
// written as root: without it the kernel makes no core of them.
constexpr char suid_dumpable_path[] = "/proc/sys/fs/suid_dumpable";
// What a calibration reading the FIFO is fed: a file both programs refuse.
constexpr char not_a_sound_path[] = "/not-a-sound.txt";

// How the player is started, beyond its user.
enum class start_as {
  plain,
  inheritable,  // root with every capability in its inheritable set too
  ambient,      // a plain user given CAP_SYS_RAWIO and CAP_SYS_NICE as ambient capabilities
};

// How one run is started. `abort_signal` 0 lets the player finish; any other
// signal is sent `abort_after_ms` after the player's playback hold (SCHED_FIFO)
// is seen. A `file` of fifo_path is fed from `feed` once the program has
// opened it. A `wait` of null runs the calibrator, with the file alone. A
// `fault` runs the test player that faults in its window, named by the fault
// (segv, bus, fpe, ill, abrt): once its hold is seen, a byte on its standard
// input lets it play some bits and fault.
struct run_case {
  const char* name;
  const char* program;
  const char* wait;
  const char* file;
  const char* feed = "/short.wav";
  uid_t uid = 0;
  bool sudo = false;  // SUDO_UID and SUDO_GID name the plain user
  start_as start = start_as::plain;
  const char* fault = nullptr;
  // Once the hold is seen, a second player is run as root to its end, while
  // this one holds the speaker and the throttling is lifted; in a network
  // namespace of its own where `rival_netns`.
  bool rival = false;
  bool rival_netns = false;
  bool rival_file_caps = false;  // the rival a plain user's copy with file capabilities
  // The player leads a process group of its own, and the abort signal is
  // sent to the whole group.
  bool group = false;
  bool netns = false;  // started in a network namespace of its own
  int bound_cpu = -1;  // started bound to this CPU alone (as `taskset -c N`), or -1
  // ioperm answers ENOSYS (a seccomp filter), as on a kernel built without it.
  bool no_ioperm = false;
  int bounding_drop = -1;      // a capability taken out of the bounding set, or -1
  rlim_t memlock = 0;          // RLIMIT_MEMLOCK (bytes), 0: as inherited
  uint32_t declared_data = 0;  // the length the fed sound's data chunk declares, 0: its own
  int abort_signal = 0;
  int abort_after_ms = 100;
  bool spinner = false;  // a task of normal priority spins on spin_cpu throughout
  bool cores = false;    // RLIMIT_CORE lifted (it is 0 for init): a default action may dump
  bool watch = false;    // the hold is reported, the run left to finish
  // The span of the open gate is reported, polled from here, but for the
  // first `quiet_ms` after it opens: each poll wakes CPU 0 and takes a port
  // access that QEMU serializes with the player's, so there are few.
  bool time_gate = false;
  int quiet_ms = 0;
};

constexpr rlim_t small_memlock = 64 * 1024;
// The player allocates its buffer by the declared length and plays the
// frames there are.
constexpr uint32_t large_data = 4 * 1024 * 1024;

const run_case runs[] = {
    {.name = "root", .program = "/onebit-hw", .wait = "16", .file = "/short.wav"},
    {.name = "no-rawio",
     .program = "/onebit-hw",
     .wait = "16",
     .file = "/short.wav",
     .bounding_drop = CAP_SYS_RAWIO},
    {.name = "user",
     .program = "/onebit-hw",
     .wait = "16",
     .file = "/short.wav",
     .uid = plain_user},
    // A kernel without ioperm: neither the privilege nor a lockdown is
    // named, for root, a plain user or the calibrator.
    {.name = "no-ioperm",
     .program = "/onebit-hw",
     .wait = "16",
     .file = "/short.wav",
     .no_ioperm = true},
    {.name = "no-ioperm-user",
     .program = "/onebit-hw",
     .wait = "16",
     .file = "/short.wav",
     .uid = plain_user,
     .no_ioperm = true},
    {.name = "no-ioperm-cal",
     .program = "/onebit-hw-calibrate",
     .wait = nullptr,
     .file = "/tone.wav",
     .no_ioperm = true},
    {.name = "setuid-secret",
     .program = "/onebit-hw-suid",
     .wait = "16",
     .file = "/secret.wav",
     .uid = plain_user},
    {.name = "setuid",
     .program = "/onebit-hw-suid",
     .wait = "16",
     .file = "/short.wav",
     .uid = plain_user},
    {.name = "caps-root",
     .program = "/onebit-hw",
     .wait = "16",
     .file = fifo_path,
     .start = start_as::inheritable},
    {.name = "caps-root-no-nice",
     .program = "/onebit-hw",
     .wait = "16",
     .file = fifo_path,
     .bounding_drop = CAP_SYS_NICE},
    {.name = "caps-file",
     .program = "/onebit-hw-caps",
     .wait = "16",
     .file = fifo_path,
     .uid = plain_user},
    {.name = "caps-file-rawio",
     .program = "/onebit-hw-rawio",
     .wait = "16",
     .file = fifo_path,
     .uid = plain_user},
    {.name = "caps-setuid",
     .program = "/onebit-hw-suid",
     .wait = "16",
     .file = fifo_path,
     .uid = plain_user},
    {.name = "caps-sudo", .program = "/onebit-hw", .wait = "16", .file = fifo_path, .sudo = true},
    {.name = "caps-ambient",
     .program = "/onebit-hw",
     .wait = "16",
     .file = fifo_path,
     .uid = plain_user,
     .start = start_as::ambient},
    // A buffer far over the lock limit, which locked as it is mapped would fail.
    {.name = "memlock-root",
     .program = "/onebit-hw",
     .wait = "16",
     .file = fifo_path,
     .memlock = small_memlock,
     .declared_data = large_data},
    {.name = "memlock-file",
     .program = "/onebit-hw-lock",
     .wait = "16",
     .file = fifo_path,
     .uid = plain_user,
     .memlock = small_memlock,
     .declared_data = large_data},
    // Each fault the window catches, raised in the window after some bits.
    {.name = "fault-segv",
     .program = "/onebit-hw-fault",
     .wait = "16",
     .file = "/long.wav",
     .fault = "segv",
     .cores = true},
    {.name = "fault-bus",
     .program = "/onebit-hw-fault",
     .wait = "16",
     .file = "/long.wav",
     .fault = "bus",
     .cores = true},
    {.name = "fault-fpe",
     .program = "/onebit-hw-fault",
     .wait = "16",
     .file = "/long.wav",
     .fault = "fpe",
     .cores = true},
    {.name = "fault-ill",
     .program = "/onebit-hw-fault",
     .wait = "16",
     .file = "/long.wav",
     .fault = "ill",
     .cores = true},
    {.name = "fault-abrt",
     .program = "/onebit-hw-fault",
     .wait = "16",
     .file = "/long.wav",
     .fault = "abrt",
     .cores = true},
    // A stack overflow: its SIGSEGV reaches the handler on its own stack.
    {.name = "fault-stack",
     .program = "/onebit-hw-fault",
     .wait = "16",
     .file = "/long.wav",
     .fault = "stack",
     .cores = true},
    // A second player while the first is in its window, in the same network
    // namespace and in another.
    {.name = "two",
     .program = "/onebit-hw",
     .wait = "2000",
     .file = "/long.wav",
     .rival = true,
     .abort_signal = SIGTERM},
    {.name = "netns",
     .program = "/onebit-hw",
     .wait = "2000",
     .file = "/long.wav",
     .rival = true,
     .rival_netns = true,
     .abort_signal = SIGTERM},
    // A player with file capabilities alone cannot open the lock file, but
    // sees it held.
    {.name = "caps-two",
     .program = "/onebit-hw",
     .wait = "2000",
     .file = "/long.wav",
     .rival = true,
     .rival_file_caps = true,
     .abort_signal = SIGTERM},
    // SIGKILL, which nothing catches: the keeper switches the speaker off and
    // puts the throttling back, also where the whole process group is killed.
    {.name = "sigkill",
     .program = "/onebit-hw",
     .wait = "2000",
     .file = "/long.wav",
     .abort_signal = SIGKILL},
    {.name = "sigkill-group",
     .program = "/onebit-hw",
     .wait = "2000",
     .file = "/long.wav",
     .group = true,
     .abort_signal = SIGKILL},
    // Bound by its caller to one CPU of the two: the other is left for the
    // rest of the system, so the throttling is lifted all the same.
    {.name = "bound-one",
     .program = "/onebit-hw",
     .wait = "2000",
     .file = "/long.wav",
     .bound_cpu = 1,
     .abort_signal = SIGTERM},
    // Over three seconds in the window: two whole periods of the throttling.
    {.name = "rt-root",
     .program = "/onebit-hw",
     .wait = "20000",
     .file = "/long.wav",
     .abort_signal = SIGTERM,
     .abort_after_ms = 3200,
     .spinner = true},
    {.name = "rt-file",
     .program = "/onebit-hw-caps",
     .wait = "20000",
     .file = "/long.wav",
     .uid = plain_user,
     .abort_signal = SIGTERM,
     .abort_after_ms = 3200,
     .spinner = true},
    // The wait for the tone: the calibration's port accesses and hold.
    {.name = "cal-tone",
     .program = "/onebit-hw-calibrate",
     .wait = nullptr,
     .file = "/tone.wav",
     .watch = true},
    {.name = "cal-user",
     .program = "/onebit-hw-calibrate",
     .wait = nullptr,
     .file = "/tone.wav",
     .uid = plain_user},
    // What the calibrator holds while it reads its input, as the player.
    {.name = "cal-caps-root",
     .program = "/onebit-hw-calibrate",
     .wait = nullptr,
     .file = fifo_path,
     .feed = not_a_sound_path,
     .start = start_as::inheritable},
    {.name = "cal-caps-file",
     .program = "/onebit-hw-calibrate-caps",
     .wait = nullptr,
     .file = fifo_path,
     .feed = not_a_sound_path,
     .uid = plain_user},
    {.name = "cal-caps-setuid",
     .program = "/onebit-hw-calibrate-suid",
     .wait = nullptr,
     .file = fifo_path,
     .feed = not_a_sound_path,
     .uid = plain_user},
};

// Every signal whose default action ends the process, sent from here 100 ms
// into a play's window, with cores allowed: the player must end by the
// signal's own action, the speaker off and the throttling back.
const struct {
  const char* name;
  int number;  // 0: the real-time signals, numbered at run time
} fatal_signals[] = {
    {"sigint", SIGINT},   {"sigterm", SIGTERM},     {"sighup", SIGHUP},       {"sigquit", SIGQUIT},
    {"sigill", SIGILL},   {"sigtrap", SIGTRAP},     {"sigabrt", SIGABRT},     {"sigbus", SIGBUS},
    {"sigfpe", SIGFPE},   {"sigusr1", SIGUSR1},     {"sigsegv", SIGSEGV},     {"sigusr2", SIGUSR2},
    {"sigpipe", SIGPIPE}, {"sigalrm", SIGALRM},     {"sigstkflt", SIGSTKFLT}, {"sigxcpu", SIGXCPU},
    {"sigxfsz", SIGXFSZ}, {"sigvtalrm", SIGVTALRM}, {"sigprof", SIGPROF},     {"sigio", SIGIO},
    {"sigpwr", SIGPWR},   {"sigsys", SIGSYS},       {"sigrtmin", 0},          {"sigrtmax", 0},
};

run_case signal_run(const char* name, int number) {
  return {.name = name,
          .program = "/onebit-hw",
          .wait = "2000",
          .file = "/long.wav",
          .abort_signal = number,
          .cores = true};
}

// Booted with one CPU: a play ended by SIGINT from here, which must come
// through within a second, the throttling never lifted.
const run_case one_cpu_run{.name = "one-cpu",
                           .program = "/onebit-hw",
                           .wait = "2000",
                           .file = "/long.wav",
                           .abort_signal = SIGINT};

// A play with the kernel's beeper driver loaded.
const run_case beeper_run{
    .name = "pcspkr", .program = "/onebit-hw", .wait = "16", .file = "/short.wav"};

// Booted with lockdown=: the player and the calibrator as root, and the
// player as a plain user, refused.
const run_case locked_down_runs[] = {
    {.name = "lockdown-root", .program = "/onebit-hw", .wait = "16", .file = "/short.wav"},
    {.name = "lockdown-cal",
     .program = "/onebit-hw-calibrate",
     .wait = nullptr,
     .file = "/tone.wav"},
    // Without the right to the ports: told of the lockdown too, which root
    // would meet.
    {.name = "lockdown-user",
     .program = "/onebit-hw",
     .wait = "16",
     .file = "/short.wav",
     .uid = plain_user},
};

// The copies installed with file capabilities: path, permitted and effective.
const struct {
  const char* path;
  uint64_t capabilities;
} file_capabilities[] = {
    {"/onebit-hw-caps", capability_bit(CAP_SYS_RAWIO) | capability_bit(CAP_SYS_NICE)},
    {"/onebit-hw-rawio", capability_bit(CAP_SYS_RAWIO)},
    {"/onebit-hw-lock", capability_bit(CAP_SYS_RAWIO) | capability_bit(CAP_IPC_LOCK)},
    {"/onebit-hw-calibrate-caps", capability_bit(CAP_SYS_RAWIO) | capability_bit(CAP_SYS_NICE)},
};

// The timing boot: calibrations of the tone each followed by a play at the
// wait found, until a play lasts what its calibration said, within
// play_tolerance, or the attempts are spent.
constexpr int timing_attempts = 5;
constexpr double play_tolerance = 0.02;

void say(const std::string& line) {
  const std::string text = "onebit-hw-test: " + line + "\n";
  (void)!write(1, text.data(), text.size());
}

// Whether the init has port 0x80: a kernel in lockdown gives it no ports,
// and that boot is not traced.
bool have_post_port = false;

void marker(uint8_t first, uint8_t second, int index) {
  if (!have_post_port) return;
  outb(first, post_port);
  outb(second, post_port);
  outb(static_cast<uint8_t>(index), post_port);
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

int64_t now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

std::string read_text(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

bool write_text(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

// A one-line file without its line end, "none" if empty or unreadable.
std::string read_line(const char* path) {
  std::string text = read_text(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "none" : text;
}

std::string rt_runtime() { return read_line(rt_runtime_path); }

// A version 2 security.capability record: permitted and effective, none inheritable.
bool set_file_capabilities(const char* path, uint64_t capabilities) {
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  data.data[0].permitted = static_cast<uint32_t>(capabilities);
  data.data[1].permitted = static_cast<uint32_t>(capabilities >> 32);
  return setxattr(path, "security.capability", &data, XATTR_CAPS_SZ_2, 0) == 0;
}

// Ambient capabilities survive the change to a plain user only in the
// permitted set kept across it; then they are made inheritable and raised.
bool become_user_with_ambient(uid_t uid) {
  const uint64_t given = capability_bit(CAP_SYS_RAWIO) | capability_bit(CAP_SYS_NICE);
  return prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0 && setgroups(0, nullptr) == 0 &&
         setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0 &&
         write_capabilities({given, given, given}) &&
         prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) == 0 &&
         prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_NICE, 0, 0) == 0;
}

// A seccomp filter that answers ioperm with ENOSYS and lets everything else
// through, for this process and what it runs, as a kernel built without
// ioperm (CONFIG_X86_IOPL_IOPERM off) answers it. Root may set it without
// no_new_privs.
bool refuse_ioperm() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioperm, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Standard input is `input` where it is not -1, else /dev/null.
[[noreturn]] void start_player(const run_case& run, int output, int input) {
  dup2(output, 1);
  dup2(output, 2);
  close(output);
  dup2(input >= 0 ? input : open("/dev/null", O_RDONLY), 0);
  if (run.group && setpgid(0, 0) != 0) _exit(119);
  if (run.no_ioperm && !refuse_ioperm()) _exit(117);
  if (run.netns && unshare(CLONE_NEWNET) != 0) _exit(118);
  if (run.bound_cpu >= 0) {
    cpu_set_t one{};
    CPU_SET(run.bound_cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(116);
  }
  if (run.bounding_drop >= 0 && prctl(PR_CAPBSET_DROP, run.bounding_drop, 0, 0, 0) != 0) _exit(120);
  if (run.memlock != 0) {
    const rlimit limit{run.memlock, run.memlock};
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) _exit(123);
  }
  if (run.cores) {
    const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &limit) != 0) _exit(127);
  }
  if (run.start == start_as::inheritable) {
    capability_sets sets{};
    if (!read_capabilities(&sets)) _exit(124);
    sets.inheritable = sets.permitted;
    if (!write_capabilities(sets)) _exit(124);
  }
  if (run.start == start_as::ambient) {
    if (!become_user_with_ambient(run.uid)) _exit(125);
  } else if (run.uid != 0 &&
             (setgroups(0, nullptr) != 0 || setresgid(run.uid, run.uid, run.uid) != 0 ||
              setresuid(run.uid, run.uid, run.uid) != 0)) {
    _exit(121);
  }
  const char* player_argv[] = {run.program, run.wait, run.file, nullptr};
  const char* calibrator_argv[] = {run.program, run.file, nullptr};
  const char* fault_argv[] = {run.program, run.fault, run.wait, run.file, nullptr};
  const char* const* argv = run.fault != nullptr  ? fault_argv
                            : run.wait == nullptr ? calibrator_argv
                                                  : player_argv;
  const char* sudo_environment[] = {"SUDO_UID=1000", "SUDO_GID=1000", nullptr};
  const char* no_environment[] = {nullptr};
  execve(run.program, const_cast<char* const*>(argv),
         const_cast<char* const*>(run.sudo ? sudo_environment : no_environment));
  _exit(122);
}

// The lines of /proc/PID/status that say what the process holds.
void report_status(const run_case& run, pid_t pid) {
  const std::string status = read_text(("/proc/" + std::to_string(pid) + "/status").c_str());
  std::string line = std::string("status ") + run.name;
  for (const char* field : {"Uid", "CapInh", "CapPrm", "CapEff", "CapAmb", "NoNewPrivs"}) {
    const std::string key = std::string("\n") + field + ":";
    const size_t at = status.find(key);
    std::string value = "missing";
    if (at != std::string::npos) {
      const size_t start = status.find_first_not_of(" \t", at + key.size());
      value = status.substr(start, status.find('\n', start) - start);
      for (char& c : value)
        if (c == '\t' || c == ' ') c = ',';
    }
    line += std::string(" ") + field + "=" + value;
  }
  say(line);
}

// Whether the process has ended, leaving it to be waited for.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

// Waits until the program has opened the FIFO (an open for writing succeeds
// only then), reports what it holds while it waits for the data, and feeds it
// the run's file. False when the program ends first or never opens it.
bool feed_fifo(const run_case& run, pid_t pid) {
  int fd = -1;
  for (int n = 0; n < 10000 && fd < 0; ++n) {
    fd = open(fifo_path, O_WRONLY | O_NONBLOCK);
    if (fd < 0 && (errno != ENXIO || has_ended(pid))) break;
    if (fd < 0) sleep_ms(1);
  }
  if (fd < 0) return false;
  report_status(run, pid);
  fcntl(fd, F_SETFL, 0);
  std::string sound = read_text(run.feed);
  const size_t data = sound.find("data");
  if (run.declared_data != 0 && data != std::string::npos && data + 8 <= sound.size())
    for (int b = 0; b < 4; ++b)
      sound[data + 4 + b] = static_cast<char>(run.declared_data >> (8 * b));
  (void)!write(fd, sound.data(), sound.size());
  close(fd);
  return true;
}

// What the spinner has seen of its CPU: the stretches in which it ran without
// a gap of more than gap_us, the last one still open.
struct spin_record {
  static constexpr int capacity = 8192;
  static constexpr int64_t gap_us = 500;
  volatile int64_t start_us;
  volatile int64_t last_us;
  volatile int count;
  int64_t stretches[capacity][2];
};

[[noreturn]] void spin(spin_record* record) {
  cpu_set_t one{};
  CPU_SET(spin_cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
  int64_t previous = now_us();
  record->start_us = previous;
  for (;;) {
    const int64_t t = now_us();
    if (t - previous > spin_record::gap_us) {
      if (record->count < spin_record::capacity) {
        record->stretches[record->count][0] = record->start_us;
        record->stretches[record->count][1] = previous;
        record->count = record->count + 1;
      }
      record->start_us = t;
    }
    record->last_us = t;
    previous = t;
  }
}

// The microseconds and the stretches of the spinner's own time within (from, to).
void report_spin(const run_case& run, const spin_record* record, int64_t from, int64_t to) {
  int64_t inside = 0;
  int stretches = 0;
  for (int n = 0; n <= record->count; ++n) {
    const int64_t a = n < record->count ? record->stretches[n][0] : record->start_us;
    const int64_t b = n < record->count ? record->stretches[n][1] : record->last_us;
    const int64_t overlap = (b < to ? b : to) - (a > from ? a : from);
    if (overlap > 0 || (a > from && a < to)) {
      inside += overlap > 0 ? overlap : 0;
      ++stretches;
    }
  }
  say(std::string("spin ") + run.name + " window_us=" + std::to_string(to - from) +
      " inside_us=" + std::to_string(inside) + " stretches=" + std::to_string(stretches) +
      (record->count >= spin_record::capacity ? " full" : ""));
}

void run_rival(const run_case& run, int index);

// Waits for the player to take its playback hold, reports what it holds and
// the throttling setting then, runs the rival, if the run has one, and sends
// the abort signal, if the run has one. The window is taken as the span from
// the hold seen to the signal sent.
void watch_hold(const run_case& run, pid_t pid, int index, int64_t* from, int64_t* to) {
  for (int n = 0; n < 10000 && sched_getscheduler(pid) != SCHED_FIFO; ++n) sleep_ms(1);
  *from = now_us();
  sched_param param{};
  sched_getparam(pid, &param);
  cpu_set_t cpus{};
  sched_getaffinity(pid, sizeof cpus, &cpus);
  int cpu = -1;
  for (int c = CPU_SETSIZE - 1; c >= 0; --c)
    if (CPU_ISSET(c, &cpus)) cpu = c;
  say(std::string("hold ") + run.name + " policy=" + std::to_string(sched_getscheduler(pid)) +
      " priority=" + std::to_string(param.sched_priority) + " cpus=" +
      std::to_string(CPU_COUNT(&cpus)) + " cpu=" + std::to_string(cpu) + " rt=" + rt_runtime());
  if (run.rival) run_rival(run, index);
  if (run.abort_signal == 0) return;
  sleep_ms(run.abort_after_ms);
  *to = now_us();
  kill(run.group ? -pid : pid, run.abort_signal);
}

// "dumped" where the player's end dumped a core and the file holds it, "none"
// where neither; anything else says which half is missing. The core is
// removed: the test PC's root lives in its memory.
std::string core_left(pid_t pid, int status) {
  const std::string path = "/core." + std::to_string(pid);
  struct stat file {};
  const bool written = stat(path.c_str(), &file) == 0 && file.st_size > 0;
  unlink(path.c_str());
  const bool flagged = WIFSIGNALED(status) && WCOREDUMP(status);
  if (flagged && written) return "dumped";
  if (flagged) return "flagged-without-file";
  return written ? "file-without-flag" : "none";
}

// Polls the speaker gate from CPU 0 (bit 0 of port 0x61, which counter 2's
// set-up opens and the close of the window shuts) every millisecond until it
// is open, then, after the run's quiet span, until it is shut again, or the
// player has ended; reports and returns the span it was open, to within the
// polls' interval, and reports that interval at its longest (-1: not seen
// open and shut; the quiet span and an interval as long: shut within it).
int64_t time_gate(const run_case& run, pid_t pid) {
  cpu_set_t zero{};
  CPU_SET(0, &zero);
  sched_setaffinity(0, sizeof zero, &zero);
  int64_t opened = -1;
  int64_t shut = -1;
  int64_t previous = 0;
  int64_t longest_poll = 0;
  while (shut < 0) {
    const bool open = inb(system_port) & 1;
    const int64_t t = now_us();
    if (opened >= 0) longest_poll = std::max(longest_poll, t - previous);
    previous = t;
    if (!open && opened >= 0) shut = t;
    if (!open && has_ended(pid)) break;
    if (open && opened < 0) {
      opened = t;
      sleep_ms(run.quiet_ms);
      previous = now_us();
      // Shut already: somewhere in the quiet span, which is then the bound.
      if (!(inb(system_port) & 1)) {
        shut = previous;
        longest_poll = previous - opened;
      }
      continue;
    }
    usleep(1000);
  }
  const int64_t open_us = opened < 0 || shut < 0 ? -1 : shut - opened;
  say(std::string("gate ") + run.name + " open_us=" + std::to_string(open_us) +
      " poll_us=" + std::to_string(longest_poll));
  return open_us;
}

// What a run gave: its output, and the span of the open gate where it was
// timed (-1: not timed, or never seen open).
struct run_outcome {
  std::string output;
  int64_t open_us = -1;
};

// Everything the program writes on `output` until it is closed.
std::string read_all(int output) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(output, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// The speaker's two bits of port 0x61 (gate and data) as a run left them,
// "none" where the init has no access to the port (a kernel in lockdown).
bool have_system_port = false;
std::string speaker_bits() {
  return have_system_port ? std::to_string(inb(system_port) & 3) : "none";
}

// The end of a run: how it ended, whether it left a core, what it wrote (in
// hexadecimal), the throttling setting then and the speaker's bits. A rival
// ends while the first player still plays: a read of port 0x61 then would
// fall between that player's read of the port and its write, in the trace
// that checks each write against the read just before it, so its bits are
// reported as "first's", unread.
void report_end(const char* name, int index, pid_t pid, int status, const std::string& output,
                bool read_speaker = true) {
  std::string hex;
  for (unsigned char c : output) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  const std::string end = WIFEXITED(status) ? "exit=" + std::to_string(WEXITSTATUS(status))
                                            : "signal=" + std::to_string(WTERMSIG(status));
  say(std::string("end ") + name + " index=" + std::to_string(index) + " " + end +
      " core=" + core_left(pid, status) + " output=" + hex + " rt=" + rt_runtime() +
      " speaker=" + (read_speaker ? speaker_bits() : "first's"));
}

// The second player of a rival run, as root (or a plain user's copy with file
// capabilities), to its end: refused while the first holds the speaker,
// reported as NAME-rival.
void run_rival(const run_case& run, int index) {
  static char name[64];
  snprintf(name, sizeof name, "%s-rival", run.name);
  const run_case rival{.name = name,
                       .program = run.rival_file_caps ? "/onebit-hw-caps" : "/onebit-hw",
                       .wait = "16",
                       .file = "/short.wav",
                       .uid = run.rival_file_caps ? plain_user : 0,
                       .netns = run.rival_netns};
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return say(std::string("error ") + name + " pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    start_player(rival, pipe_fds[1], -1);
  }
  close(pipe_fds[1]);
  const std::string output = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  report_end(name, index, pid, status, output, false);
}

run_outcome do_run(const run_case& run, int index, spin_record* record) {
  pid_t spinner = -1;
  if (run.spinner) {
    memset(record, 0, sizeof *record);
    spinner = fork();
    if (spinner == 0) spin(record);
    // The player starts once the spinner runs on its CPU.
    for (int n = 0; n < 10000 && record->last_us == 0; ++n) sleep_ms(1);
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    say(std::string("error ") + run.name + " pipe");
    return {};
  }
  // The fault player's go-ahead, written once its hold is seen.
  int trigger[2] = {-1, -1};
  if (run.fault != nullptr && pipe(trigger) != 0) say(std::string("error ") + run.name + " pipe");
  marker(0xAB, 0xCD, index);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    if (trigger[1] >= 0) close(trigger[1]);
    start_player(run, pipe_fds[1], trigger[0]);
  }
  close(pipe_fds[1]);
  if (trigger[0] >= 0) close(trigger[0]);
  if (strcmp(run.file, fifo_path) == 0 && !feed_fifo(run, pid))
    say(std::string("error ") + run.name + " the player never opened the FIFO");
  int64_t from = 0;
  int64_t to = 0;
  if (run.abort_signal != 0 || run.watch || run.fault != nullptr)
    watch_hold(run, pid, index, &from, &to);
  if (trigger[1] >= 0) {
    (void)!write(trigger[1], "g", 1);
    close(trigger[1]);
  }
  run_outcome outcome;
  if (run.time_gate) outcome.open_us = time_gate(run, pid);
  const std::string output = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (run.abort_signal != 0)
    say(std::string("stop ") + run.name + " ms=" + std::to_string((now_us() - to) / 1000));
  // Killed, the player can neither switch the speaker off nor put the
  // throttling back: its keeper does both, in that order, once it has seen
  // the player's end, which may be after the wait returns.
  for (int n = 0; run.abort_signal == SIGKILL && n < 2000 && rt_runtime() == "-1"; ++n) sleep_ms(1);
  marker(0xDC, 0xBA, index);
  if (spinner > 0) {
    kill(spinner, SIGKILL);
    waitpid(spinner, nullptr, 0);
    report_spin(run, record, from, to);
  }
  report_end(run.name, index, pid, status, output);
  outcome.output = output;
  return outcome;
}

// The microseconds a calibration's line ("wait N plays ... (B bits/s), pitch
// error E% on ...") says a play of `bits` takes at its wait; 0 for a line
// that is not one.
double predicted_play_us(const std::string& line, double bits) {
  const size_t rate = line.find(" (");
  const size_t error = line.find("pitch error ");
  if (line.rfind("wait ", 0) != 0 || rate == std::string::npos || error == std::string::npos)
    return 0;
  const double bits_per_second = strtod(line.c_str() + rate + 2, nullptr);
  const double percent = strtod(line.c_str() + error + 12, nullptr);
  return bits_per_second > 0 ? bits * 1e6 / bits_per_second / (1 + percent / 100) : 0;
}

// The attempts of the timing boot: each calibrates the tone and plays it at
// the wait found, its gate timed from here, quiet for the first half of
// what the calibration said.
void time_tone_plays(int* index, spin_record* record) {
  const double bits = 8.0 * static_cast<double>(read_text("/tone.wav").size() - 44);
  static char names[timing_attempts][2][16];
  for (int n = 0; n < timing_attempts; ++n) {
    snprintf(names[n][0], sizeof names[n][0], "cal-%d", n + 1);
    snprintf(names[n][1], sizeof names[n][1], "play-%d", n + 1);
    const run_case calibration{.name = names[n][0],
                               .program = "/onebit-hw-calibrate",
                               .wait = nullptr,
                               .file = "/tone.wav"};
    const std::string line = do_run(calibration, ++*index, record).output;
    const double predicted_us = predicted_play_us(line, bits);
    if (predicted_us <= 0) return say(std::string("error ") + names[n][0] + " no wait line");
    const std::string wait = line.substr(5, line.find(' ', 5) - 5);
    const run_case play{.name = names[n][1],
                        .program = "/onebit-hw",
                        .wait = wait.c_str(),
                        .file = "/tone.wav",
                        .time_gate = true,
                        .quiet_ms = static_cast<int>(0.5 * predicted_us / 1000)};
    const int64_t open_us = do_run(play, ++*index, record).open_us;
    if (std::abs(static_cast<double>(open_us) / predicted_us - 1) <= play_tolerance) return;
  }
}

// What a plain user gets of the speaker's lock file: an open to create it,
// and opens for reading and for writing (any of which would let them lock
// it), each "opened" or the error's name.
std::string lock_file_as_user() {
  int report[2];
  if (pipe(report) != 0) return "error pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(plain_user, plain_user, plain_user) != 0 ||
        setresuid(plain_user, plain_user, plain_user) != 0)
      _exit(1);
    std::string line;
    const struct {
      const char* what;
      int flags;
    } opens[] = {{"create", O_RDWR | O_CREAT}, {"read", O_RDONLY}, {"write", O_WRONLY}};
    for (const auto& o : opens) {
      const int fd = open(speaker_lock_file, o.flags | O_CLOEXEC, 0666);
      line += std::string(line.empty() ? "" : " ") + o.what + "=" +
              (fd >= 0 ? "opened" : strerrorname_np(errno));
    }
    (void)!write(report[1], line.data(), line.size());
    _exit(0);
  }
  close(report[1]);
  const std::string line = read_all(report[0]);
  close(report[0]);
  waitpid(pid, nullptr, 0);
  return line;
}

// A plain user's process holding the abstract socket name that was once the
// speaker's lock, for the whole boot: no player may mind it. -1 where it
// could not be started.
pid_t squat_old_lock_name() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (setresgid(plain_user, plain_user, plain_user) != 0 ||
        setresuid(plain_user, plain_user, plain_user) != 0)
      _exit(1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    constexpr char name[] = "onebit-hw-speaker";
    memcpy(address.sun_path + 1, name, sizeof name - 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name);
    const char bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &bound, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char bound = 'n';
  (void)!read(ready[0], &bound, 1);
  close(ready[0]);
  say(std::string("squat bound=") + (bound == 'y' ? "yes" : "no"));
  return pid;
}

}  // namespace

int main() {
  mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  mount("proc", "/proc", "proc", 0, nullptr);
  mount("sysfs", "/sys", "sysfs", 0, nullptr);
  // /run as on an installed system: root's alone to write, where the
  // speaker's lock lives.
  mkdir("/run", 0755);
  mount("tmpfs", "/run", "tmpfs", 0, "mode=0755");
  // Where the kernel shows its lockdown mode.
  mount("securityfs", "/sys/kernel/security", "securityfs", 0, nullptr);
  const int console = open("/dev/console", O_RDWR);
  dup2(console, 0);
  dup2(console, 1);
  dup2(console, 2);
  const bool locked_down = read_text("/proc/cmdline").find("lockdown=") != std::string::npos;
  have_post_port = ioperm(post_port, 1, 1) == 0;
  if (!have_post_port && !locked_down) say("error ioperm 0x80");
  have_system_port = ioperm(system_port, 1, 1) == 0;
  if (!have_system_port && !locked_down) say("error ioperm 0x61");

  // The setuid copy and a file only root may read, to show that the player
  // gives up root before it opens its input.
  for (const char* copy : {"/onebit-hw-suid", "/onebit-hw-calibrate-suid"}) {
    chown(copy, 0, 0);
    chmod(copy, 04755);
  }
  chown("/secret.wav", 0, 0);
  chmod("/secret.wav", 0600);
  for (const auto& copy : file_capabilities)
    if (!set_file_capabilities(copy.path, copy.capabilities))
      say(std::string("error setxattr ") + copy.path + ": " + strerror(errno));
  if (mkfifo(fifo_path, 0666) != 0 || chmod(fifo_path, 0666) != 0) say("error mkfifo");
  const int text = open(not_a_sound_path, O_WRONLY | O_CREAT, 0644);
  if (text < 0 || write(text, "not a sound\n", 12) != 12 || close(text) != 0)
    say("error writing a file that is not a sound");
  if (!write_text(rt_runtime_path, rt_runtime_set)) say("error setting sched_rt_runtime_us");
  if (!write_text(core_pattern_path, core_pattern)) say("error setting core_pattern");
  if (!write_text(suid_dumpable_path, "2")) say("error setting suid_dumpable");

  // Shared with the spinner, which is a child of this process.
  void* shared =
      mmap(nullptr, sizeof(spin_record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* record = static_cast<spin_record*>(shared == MAP_FAILED ? nullptr : shared);
  if (record == nullptr) say("error mmap");

  say(std::string("start rt=") + rt_runtime() +
      " isolated=" + read_line("/sys/devices/system/cpu/isolated"));
  int index = 0;
  const std::string command_line = read_text("/proc/cmdline");
  if (command_line.find("onebit.timing") != std::string::npos) {
    time_tone_plays(&index, record);
  } else if (locked_down) {
    say("lockdown " + read_line("/sys/kernel/security/lockdown"));
    for (const run_case& run : locked_down_runs) do_run(run, ++index, record);
  } else if (command_line.find("onebit.one_cpu") != std::string::npos) {
    do_run(one_cpu_run, ++index, record);
  } else {
    say("lock-user before " + lock_file_as_user());
    const pid_t squatter = squat_old_lock_name();
    for (const run_case& run : runs)
      if (record != nullptr || !run.spinner) do_run(run, ++index, record);
    for (const auto& fatal : fatal_signals) {
      const int number = fatal.number != 0                     ? fatal.number
                         : strcmp(fatal.name, "sigrtmin") == 0 ? SIGRTMIN
                                                               : SIGRTMAX;
      do_run(signal_run(fatal.name, number), ++index, record);
    }
    say("lock-user after " + lock_file_as_user());
    if (squatter > 0) kill(squatter, SIGKILL);
    // Last, with the kernel's beeper loaded: a warning, and the play.
    const int module = open("/pcspkr.ko", O_RDONLY | O_CLOEXEC);
    if (module < 0 || syscall(SYS_finit_module, module, "", 0) != 0)
      say(std::string("error loading pcspkr.ko: ") + strerror(errno));
    if (module >= 0) close(module);
    do_run(beeper_run, ++index, record);
  }
  say("done");
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
