// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The playback CPU of the Linux PC: the kernel's CPU lists and the choice of
// the CPU the hold binds the process to.
#include "platform/linux/playback_cpu.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

cpu_set_t cpus_of(std::initializer_list<int> list) {
  cpu_set_t set{};
  for (int cpu : list) CPU_SET(cpu, &set);
  return set;
}

std::string describe(const cpu_set_t& set) {
  std::string text;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) text += (text.empty() ? "" : " ") + std::to_string(cpu);
  return "{" + text + "}";
}

TEST(LinuxPlaybackCpu, ReadsTheKernelsCpuLists) {
  const struct {
    const char* text;
    cpu_set_t cpus;
  } cases[] = {
      {"", cpus_of({})},
      {"\n", cpus_of({})},  // /sys/devices/system/cpu/isolated without isolcpus=
      {"3\n", cpus_of({3})},
      {"0-3", cpus_of({0, 1, 2, 3})},
      {"1,3-5,8\n", cpus_of({1, 3, 4, 5, 8})},
      {"2-2", cpus_of({2})},
      {"1023", cpus_of({CPU_SETSIZE - 1})},
  };
  for (const auto& c : cases) {
    cpu_set_t parsed = cpus_of({7});  // cleared first
    ASSERT_TRUE(parse_cpu_list(c.text, &parsed)) << "'" << c.text << "'";
    EXPECT_TRUE(CPU_EQUAL(&parsed, &c.cpus)) << "'" << c.text << "': " << describe(parsed);
  }
}

TEST(LinuxPlaybackCpu, RefusesWhatIsNotACpuList) {
  for (const char* text : {"x", "1,", ",1", "3-1", "1-", "-1", "1 2", "1\n2", "1\n\n", "1024",
                           "99999999999999999999", "0-1024"}) {
    cpu_set_t parsed{};
    EXPECT_FALSE(parse_cpu_list(text, &parsed)) << "'" << text << "'";
  }
}

// Isolated CPUs first, even outside the allowed set; else the current CPU,
// unless it is CPU 0 and there is another.
TEST(LinuxPlaybackCpu, PrefersIsolatedCpusThenAnyButCpuZero) {
  const struct {
    const char* what;
    cpu_set_t allowed;
    cpu_set_t isolated;
    int current;
    int chosen;
  } cases[] = {
      {"isolated and allowed", cpus_of({0, 1, 2, 3}), cpus_of({2, 3}), 0, 2},
      {"the allowed one of the isolated", cpus_of({0, 3}), cpus_of({2, 3}), 0, 3},
      {"isolated, none allowed", cpus_of({0}), cpus_of({1}), 0, 1},
      {"current, not CPU 0", cpus_of({0, 1, 2, 3}), cpus_of({}), 2, 2},
      {"CPU 0 current: the next", cpus_of({0, 2, 3}), cpus_of({}), 0, 2},
      {"CPU 0 alone", cpus_of({0}), cpus_of({}), 0, 0},
      {"current unknown", cpus_of({0, 5}), cpus_of({}), -1, 5},
      {"current unknown, CPU 0 alone", cpus_of({0}), cpus_of({}), -1, 0},
      {"nothing allowed", cpus_of({}), cpus_of({}), -1, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_playback_cpu(&c.allowed, &c.isolated, c.current), c.chosen) << c.what;
}

// The throttling is lifted only where the rest of the system keeps a CPU.
TEST(LinuxPlaybackCpu, AnotherCpuIsLeftOnlyBesideTheOneHeld) {
  const struct {
    const char* what;
    cpu_set_t allowed;
    int held;
    bool left;
  } cases[] = {
      {"one CPU, held", cpus_of({0}), 0, false},
      {"a set of one, held", cpus_of({3}), 3, false},
      {"a set of one, an isolated CPU held outside it", cpus_of({0}), 1, true},
      {"two, one held", cpus_of({0, 1}), 1, true},
      {"none allowed", cpus_of({}), 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(leaves_another_cpu(&c.allowed, c.held), c.left) << c.what;
}

// Where the rest of the system may run: the cgroup's CPUs, else the online
// ones, never the isolated ones; the player's own mask only where neither
// can be read. A player bound to one CPU of two leaves the other.
TEST(LinuxPlaybackCpu, TheRestOfTheSystemRunsOnTheCgroupsOrTheOnlineCpus) {
  const struct {
    const char* what;
    const char* cgroup;
    const char* online;
    cpu_set_t isolated, own, expected;
  } cases[] = {
      {"bound to one CPU of two", nullptr, "0-1\n", cpus_of({}), cpus_of({1}), cpus_of({0, 1})},
      {"a cgroup of one CPU", "2\n", "0-3\n", cpus_of({}), cpus_of({2}), cpus_of({2})},
      {"the cgroup first", "0-1\n", "0-3\n", cpus_of({}), cpus_of({1}), cpus_of({0, 1})},
      {"one CPU online", nullptr, "0\n", cpus_of({}), cpus_of({0}), cpus_of({0})},
      {"the isolated left out", nullptr, "0-1\n", cpus_of({1}), cpus_of({1}), cpus_of({0})},
      {"an empty cgroup list", "\n", "0-1\n", cpus_of({}), cpus_of({1}), cpus_of({0, 1})},
      {"an unreadable cgroup list", "x", "0-2\n", cpus_of({}), cpus_of({1}), cpus_of({0, 1, 2})},
      {"nothing readable", nullptr, nullptr, cpus_of({1}), cpus_of({1, 3}), cpus_of({1, 3})},
  };
  for (const auto& c : cases) {
    cpu_set_t cpus = cpus_of({7});
    system_cpus(c.cgroup, c.online, &c.isolated, &c.own, &cpus);
    EXPECT_TRUE(CPU_EQUAL(&cpus, &c.expected)) << c.what << ": " << describe(cpus);
  }
}

}  // namespace
