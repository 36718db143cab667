// The playback hold of the Linux PC: what disable_interrupts takes of the
// process (scheduling, CPU set, the abort signals) and enable_interrupts
// gives back. Port access is not needed: no abort signal is sent here.
#include <gtest/gtest.h>
#include <sched.h>

#include <csignal>

#include "platform/platform.h"

namespace {

constexpr int abort_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int signal_count = 4;

struct process_state {
  int policy;
  int priority;
  cpu_set_t cpus;
  void (*actions[signal_count])(int);
};

process_state observe() {
  process_state s{};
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
