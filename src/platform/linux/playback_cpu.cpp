// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The playback CPU: isolated CPUs first, then anything but CPU 0, which
// takes most of the interrupts that are not spread over the CPUs.
#include "platform/linux/playback_cpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace {

int first_cpu(const cpu_set_t* cpus, int from) {
  for (int cpu = from; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, cpus)) return cpu;
  return -1;
}

// One number of a CPU list; false without a digit or beyond the set's size.
bool parse_cpu(const char** text, int* cpu) {
  if (!isdigit(static_cast<unsigned char>(**text))) return false;
  char* end = nullptr;
  const long value = strtol(*text, &end, 10);
  if (value >= CPU_SETSIZE) return false;
  *cpu = static_cast<int>(value);
  *text = end;
  return true;
}

}  // namespace

bool parse_cpu_list(const char* text, cpu_set_t* cpus) {
  CPU_ZERO(cpus);
  if (*text != '\0' && *text != '\n') {
    for (;;) {
      int first = 0;
      if (!parse_cpu(&text, &first)) return false;
      int last = first;
      if (*text == '-' && (++text, !parse_cpu(&text, &last) || last < first)) return false;
      for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, cpus);
      if (*text != ',') break;
      ++text;
    }
  }
  if (*text == '\n') ++text;
  return *text == '\0';
}

int choose_playback_cpu(const cpu_set_t* allowed, const cpu_set_t* isolated, int current) {
  cpu_set_t both{};
  CPU_AND(&both, allowed, isolated);
  if (CPU_COUNT(&both) > 0) return first_cpu(&both, 0);
  if (CPU_COUNT(isolated) > 0) return first_cpu(isolated, 0);
  const int other = first_cpu(allowed, 1);
  if (current > 0 || (current == 0 && other < 0)) return current;
  return other >= 0 ? other : first_cpu(allowed, 0);
}

bool leaves_another_cpu(const cpu_set_t* allowed, int held) {
  return CPU_COUNT(allowed) - (held >= 0 && CPU_ISSET(held, allowed) ? 1 : 0) > 0;
}

void read_isolated_cpus(cpu_set_t* cpus) {
  CPU_ZERO(cpus);
  const int fd = open("/sys/devices/system/cpu/isolated", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[4096];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got < 0) return;
  text[got] = '\0';
  if (!parse_cpu_list(text, cpus)) CPU_ZERO(cpus);
}
