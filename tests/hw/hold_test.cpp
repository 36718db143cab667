// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The playback hold of the Linux PC: what disable_interrupts takes of the
// process (scheduling, CPU set, real-time throttling, the abort signals) and
// enable_interrupts gives back. Port access is not needed: no abort signal is
// sent here.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/linux/playback_cpu.h"
#include "platform/platform.h"

namespace {

constexpr int abort_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int signal_count = 4;

struct process_state {
  int policy;
  int priority;
  cpu_set_t cpus;
  void (*actions[signal_count])(int);
  std::string rt_runtime;  // sched_rt_runtime_us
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
  return s;
}

void ignore_sighup_only() {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_IGN);
  signal(SIGQUIT, SIG_DFL);
}

TEST(LinuxPcHold, HoldsOneCpuAndCatchesTheAbortSignalsUntilEnabled) {
  ignore_sighup_only();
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
  // Caught, except SIGHUP: ignored by the caller (as under nohup), it stays so.
  for (int i = 0; i < signal_count; ++i) {
    if (abort_signals[i] == SIGHUP) {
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
}

// Root (who may write the setting) has the throttling lifted for the hold and
// the old value back after it; anyone else has it as it was.
TEST(LinuxPcHold, LiftsRealTimeThrottlingOnlyForTheHoldWhereAllowed) {
  const process_state before = observe();
  ASSERT_FALSE(before.rt_runtime.empty()) << "no /proc/sys/kernel/sched_rt_runtime_us";
  if (before.rt_runtime == "-1") GTEST_SKIP() << "throttling is lifted on this host already";
  const bool writable = access("/proc/sys/kernel/sched_rt_runtime_us", W_OK) == 0;

  disable_interrupts();
  const process_state held = observe();
  enable_interrupts();
  const process_state after = observe();

  if (writable && held.policy == SCHED_FIFO) {
    EXPECT_EQ(held.rt_runtime, "-1");
  } else {
    EXPECT_EQ(held.rt_runtime, before.rt_runtime);
  }
  EXPECT_EQ(after.rt_runtime, before.rt_runtime);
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
