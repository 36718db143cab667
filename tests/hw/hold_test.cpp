// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The playback hold of the Linux PC: what disable_interrupts takes of the
// process (scheduling, CPU set, the abort signals) and enable_interrupts
// gives back, and the keeper of the real-time throttling. Port access is not needed: no abort
// signal is sent here.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/linux/playback_cpu.h"
#include "platform/linux/rt_throttling.h"
#include "platform/platform.h"

namespace {

// Signals that end a process by default, from outside and faults, a
// real-time one at each end of their range among them.
const int abort_signals[] = {
    SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,   SIGSEGV,  SIGBUS,       SIGFPE,  SIGILL,  SIGABRT,
    SIGTRAP, SIGSYS,  SIGUSR1,   SIGUSR2,   SIGPIPE,  SIGALRM,      SIGXCPU, SIGXFSZ, SIGPROF,
    SIGIO,   SIGPWR,  SIGSTKFLT, SIGVTALRM, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
constexpr int signal_count = sizeof abort_signals / sizeof abort_signals[0];

struct process_state {
  int policy;
  int priority;
  cpu_set_t cpus;
  void (*actions[signal_count])(int);
  std::string rt_runtime;  // sched_rt_runtime_us
  stack_t signal_stack;
};

std::string rt_runtime() {
  std::ifstream file("/proc/sys/kernel/sched_rt_runtime_us");
  std::string value;
  file >> value;
  return value;
}

process_state observe() {
  process_state s{};
  s.rt_runtime = rt_runtime();
  s.policy = sched_getscheduler(0);
  sched_param param{};
  sched_getparam(0, &param);
  s.priority = param.sched_priority;
  sched_getaffinity(0, sizeof s.cpus, &s.cpus);
  for (int i = 0; i < signal_count; ++i) {
    struct sigaction action {};
    sigaction(abort_signals[i], nullptr, &action);
    s.actions[i] = action.sa_handler;
  }
  sigaltstack(nullptr, &s.signal_stack);
  return s;
}

// SIGHUP, SIGUSR1 and SIGBUS ignored, the rest as by default.
bool ignored_here(int s) { return s == SIGHUP || s == SIGUSR1 || s == SIGBUS; }
void ignore_some() {
  for (int s : abort_signals) signal(s, ignored_here(s) ? SIG_IGN : SIG_DFL);
}

TEST(LinuxPcHold, HoldsOneCpuAndCatchesTheAbortSignalsUntilEnabled) {
  ignore_some();
  const process_state before = observe();

  disable_interrupts();
  const process_state held = observe();
  EXPECT_EQ(CPU_COUNT(&held.cpus), 1);
  // SCHED_FIFO only where this process may have it (root, or an rtprio limit).
  sched_param fifo{};
  fifo.sched_priority = sched_get_priority_max(SCHED_FIFO);
  if (held.policy == SCHED_FIFO) {
    EXPECT_EQ(held.priority, fifo.sched_priority);
  }
  // Caught, except SIGHUP and SIGUSR1: ignored by the caller (as under
  // nohup), they stay so. A fault ends the process even where ignored:
  // SIGBUS is caught. The handler runs on a stack of its own, so that a
  // stack overflow's fault still reaches it.
  EXPECT_EQ(held.signal_stack.ss_flags & SS_DISABLE, 0);
  EXPECT_GE(held.signal_stack.ss_size, size_t{16384});
  for (int i = 0; i < signal_count; ++i) {
    if (ignored_here(abort_signals[i]) && abort_signals[i] != SIGBUS) {
      EXPECT_EQ(held.actions[i], SIG_IGN);
    } else {
      EXPECT_NE(held.actions[i], SIG_DFL) << "signal " << abort_signals[i];
      EXPECT_NE(held.actions[i], SIG_IGN) << "signal " << abort_signals[i];
    }
  }

  enable_interrupts();
  const process_state after = observe();
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.priority, before.priority);
  EXPECT_TRUE(CPU_EQUAL(&after.cpus, &before.cpus));
  for (int i = 0; i < signal_count; ++i)
    EXPECT_EQ(after.actions[i], before.actions[i]) << "signal " << abort_signals[i];
  EXPECT_EQ(after.signal_stack.ss_flags, before.signal_stack.ss_flags);
  EXPECT_EQ(after.signal_stack.ss_sp, before.signal_stack.ss_sp);
}

// Root (who may write the setting) has the throttling lifted by the keeper
// for as long as asked, and the old value back after it; anyone else has it
// as it was. The keeper puts it back too when its player is killed with it
// lifted, and leaves a setting of -1 found already as it is.
TEST(LinuxPcHold, TheKeeperLiftsRealTimeThrottlingOnlyUntilRestoredOrItsPlayerEnds) {
  const std::string before = rt_runtime();
  ASSERT_FALSE(before.empty()) << "no /proc/sys/kernel/sched_rt_runtime_us";
  if (before == "-1") GTEST_SKIP() << "throttling is lifted on this host already";
  const bool writable = access("/proc/sys/kernel/sched_rt_runtime_us", W_OK) == 0;
  const std::string lifted = writable ? "-1" : before;

  rt_throttling throttling;
  start_rt_throttling_keeper(&throttling, false);
  EXPECT_GE(throttling.keeper, 0);
  // Only in an open window.
  lift_rt_throttling(&throttling);
  EXPECT_EQ(rt_runtime(), before);
  tell_window_open(&throttling);
  lift_rt_throttling(&throttling);
  EXPECT_EQ(rt_runtime(), lifted);
  restore_rt_throttling(&throttling);
  EXPECT_EQ(rt_runtime(), before);
  restore_rt_throttling(&throttling);
  EXPECT_EQ(rt_runtime(), before);
  // Once a run: a window opened again is not lifted again.
  tell_window_open(&throttling);
  lift_rt_throttling(&throttling);
  EXPECT_EQ(rt_runtime(), before);
  restore_rt_throttling(&throttling);

  // A player killed in its window: the keeper, its child, restores on its way out.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t player = fork();
  if (player == 0) {
    close(report[0]);
    rt_throttling own;
    start_rt_throttling_keeper(&own, false);
    tell_window_open(&own);
    lift_rt_throttling(&own);
    // A second keeper finds -1 and must never put that back.
    rt_throttling second;
    start_rt_throttling_keeper(&second, false);
    tell_window_open(&second);
    lift_rt_throttling(&second);
    restore_rt_throttling(&second);
    const std::string seen = rt_runtime() + "\n";
    (void)!write(report[1], seen.data(), seen.size());
    pause();
    _exit(0);
  }
  close(report[1]);
  char seen[32] = {};
  ASSERT_GT(read(report[0], seen, sizeof seen - 1), 0);
  close(report[0]);
  EXPECT_EQ(std::string(seen), lifted + "\n");
  kill(player, SIGKILL);
  waitpid(player, nullptr, 0);
  // The keeper ends after the player: its restore is polled for, 10 s at most.
  for (int n = 0; n < 10000 && rt_runtime() != before; ++n) usleep(1000);
  EXPECT_EQ(rt_runtime(), before);
}

// A lift lasts until its deadline at most: the keeper puts the setting back
// though the player neither restores nor ends.
TEST(LinuxPcHold, TheKeeperPutsTheThrottlingBackAtItsDeadline) {
  const std::string before = rt_runtime();
  if (before == "-1") GTEST_SKIP() << "throttling is lifted on this host already";
  if (access("/proc/sys/kernel/sched_rt_runtime_us", W_OK) != 0)
    GTEST_SKIP() << "needs root, to lift the throttling";
  rt_throttling throttling;
  throttling.lift_deadline_ms = 300;
  start_rt_throttling_keeper(&throttling, false);
  tell_window_open(&throttling);
  lift_rt_throttling(&throttling);
  EXPECT_EQ(rt_runtime(), "-1");
  // Polled for, 10 s at most.
  for (int n = 0; n < 10000 && rt_runtime() != before; ++n) usleep(1000);
  EXPECT_EQ(rt_runtime(), before);
  restore_rt_throttling(&throttling);
  EXPECT_EQ(rt_runtime(), before);
  close(throttling.keeper);
}

// The CPU held is the one choose_playback_cpu gives for this host: here
// without isolated CPUs, not CPU 0 where the process may run on another.
TEST(LinuxPcHold, HoldsACpuOtherThanCpuZeroWhereThereIsOne) {
  const process_state before = observe();
  cpu_set_t isolated{};
  read_isolated_cpus(&isolated);
  if (CPU_COUNT(&isolated) > 0) GTEST_SKIP() << "this host isolates CPUs";
  if (CPU_COUNT(&before.cpus) < 2) GTEST_SKIP() << "this process may use only one CPU";

  disable_interrupts();
  const process_state held = observe();
  enable_interrupts();
  ASSERT_EQ(CPU_COUNT(&held.cpus), 1);
  EXPECT_FALSE(CPU_ISSET(0, &held.cpus));
}

// The policy given back is the one the process had, not the default one.
TEST(LinuxPcHold, GivesBackAPolicyOtherThanTheDefault) {
  sched_param other{};
  ASSERT_EQ(sched_setscheduler(0, SCHED_BATCH, &other), 0);
  const process_state before = observe();
  disable_interrupts();
  enable_interrupts();
  const process_state after = observe();
  EXPECT_EQ(after.policy, SCHED_BATCH);
  EXPECT_TRUE(CPU_EQUAL(&after.cpus, &before.cpus));
}

}  // namespace
