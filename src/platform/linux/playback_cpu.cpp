// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The playback CPU: isolated CPUs first, then anything but CPU 0, which
// takes most of the interrupts that are not spread over the CPUs.
#include "platform/linux/playback_cpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

bool leaves_another_cpu(const cpu_set_t* others, int held) {
  return CPU_COUNT(others) - (held >= 0 && CPU_ISSET(held, others) ? 1 : 0) > 0;
}

void system_cpus(const char* cgroup_text, const char* online_text, const cpu_set_t* isolated,
                 const cpu_set_t* own, cpu_set_t* cpus) {
  for (const char* text : {cgroup_text, online_text}) {
    if (text == nullptr || !parse_cpu_list(text, cpus) || CPU_COUNT(cpus) == 0) continue;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, isolated)) CPU_CLR(cpu, cpus);
    return;
  }
  *cpus = *own;
}

namespace {

// The text of a small file, null where it cannot be read.
const char* read_small_file(const char* path, char* text, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const ssize_t got = read(fd, text, size - 1);
  close(fd);
  if (got < 0) return nullptr;
  text[got] = '\0';
  return text;
}

// The path of the process's cgroup under the version 2 hierarchy: the
// "0::" line of /proc/self/cgroup, without its line end; false without one.
bool own_cgroup(char* path, size_t size) {
  char text[4096];
  if (read_small_file("/proc/self/cgroup", text, sizeof text) == nullptr) return false;
  for (const char* line = text; *line != '\0';) {
    const char* end = strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    if (length > 3 && strncmp(line, "0::", 3) == 0 && length - 3 < size) {
      memcpy(path, line + 3, length - 3);
      path[length - 3] = '\0';
      return true;
    }
    line += length + (end != nullptr ? 1 : 0);
  }
  return false;
}

}  // namespace

void read_system_cpus(const cpu_set_t* isolated, const cpu_set_t* own, cpu_set_t* cpus) {
  char cgroup[4096], cgroup_text[4096], online_text[4096];
  const char* from_cgroup = nullptr;
  char path[4096 + 64];
  if (own_cgroup(cgroup, sizeof cgroup) &&
      snprintf(path, sizeof path, "/sys/fs/cgroup%s/cpuset.cpus.effective", cgroup) <
          static_cast<int>(sizeof path))
    from_cgroup = read_small_file(path, cgroup_text, sizeof cgroup_text);
  const char* online =
      read_small_file("/sys/devices/system/cpu/online", online_text, sizeof online_text);
  system_cpus(from_cgroup, online, isolated, own, cpus);
}

void read_isolated_cpus(cpu_set_t* cpus) {
  CPU_ZERO(cpus);
  char text[4096];
  if (read_small_file("/sys/devices/system/cpu/isolated", text, sizeof text) == nullptr) return;
  if (!parse_cpu_list(text, cpus)) CPU_ZERO(cpus);
}
