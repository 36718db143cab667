// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player as its user meets it: for a 256 MB 16-bit stereo WAV in the
// page cache, the time from exec to the playback window opening, beside
// `cat FILE > /dev/null`, and the run's peak resident memory beside its
// buffer. The window has opened when the player has read the file to its end
// (its last block is converted within microseconds and nothing else comes
// before the window): the bench watches the file's offset in
// /proc/PID/fdinfo, then stops the player with SIGTERM, which the emulated PC
// takes as a power-off. A full run of a smaller file gives the peak resident
// memory of a run played to its end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_files.h"

extern char** environ;

namespace {

constexpr uint32_t big_data_bytes = 256u << 20;
constexpr uint32_t small_data_bytes = 16u << 20;

int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 16-bit stereo PCM WAV of `data_bytes` bytes of noise; returns its path.
std::string make_wav(const char* name, uint32_t data_bytes) {
  std::vector<uint8_t> file;
  file.reserve(44 + size_t{data_bytes});
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  put_le(file, 36 + data_bytes, 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(file, 16, 4);
  put_le(file, 1, 2);          // PCM
  put_le(file, 2, 2);          // channels
  put_le(file, 44100, 4);      // sample rate
  put_le(file, 44100 * 4, 4);  // bytes a second
  put_le(file, 4, 2);          // block alignment
  put_le(file, 16, 2);         // bits per sample
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  put_le(file, data_bytes, 4);
  uint64_t x = 0x9E3779B97F4A7C15u;
  for (uint32_t i = 0; i < data_bytes; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    for (int b = 0; b < 8; ++b) file.push_back(static_cast<uint8_t>(x >> (8 * b)));
  }
  const std::string path = bench_temp_path(name);
  write_file(path, file.data(), file.size());
  return path;
}

const std::string& big_wav() {
  static const std::string path = make_wav("onebit-bench-256MB.wav", big_data_bytes);
  return path;
}

const std::string& small_wav() {
  static const std::string path = make_wav("onebit-bench-16MB.wav", small_data_bytes);
  return path;
}

off_t file_size(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  fseeko(f, 0, SEEK_END);
  const off_t size = ftello(f);
  fclose(f);
  return size;
}

// The environment of the bench with `extra` set on top (NAME=value each).
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) replaced |= strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const char* stdout_path) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_path != nullptr)
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY, 0);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// The offset of `pid`'s descriptor open on `path`, or -1 while it has none.
long long offset_of(pid_t pid, const std::string& path, int& fd) {
  char name[64];
  if (fd < 0) {
    snprintf(name, sizeof name, "/proc/%d/fd", pid);
    DIR* dir = opendir(name);
    if (dir == nullptr) return -1;
    while (dirent* entry = readdir(dir)) {
      char link[300], target[4096];
      snprintf(link, sizeof link, "/proc/%d/fd/%s", pid, entry->d_name);
      const ssize_t n = readlink(link, target, sizeof target - 1);
      if (n > 0 && std::string(target, n) == path) fd = atoi(entry->d_name);
    }
    closedir(dir);
    if (fd < 0) return -1;
  }
  snprintf(name, sizeof name, "/proc/%d/fdinfo/%d", pid, fd);
  const int info = open(name, O_RDONLY);
  if (info < 0) return -1;
  char text[256];
  const ssize_t n = read(info, text, sizeof text - 1);
  close(info);
  if (n <= 0) return -1;
  text[n] = '\0';
  return strncmp(text, "pos:", 4) == 0 ? atoll(text + 4) : -1;
}

// The player's own peak resident memory so far (VmHWM), in KiB. Its rusage
// would not do: on Linux, exec folds the spawning process's peak into the
// child's ru_maxrss, and this bench is bigger than the player.
long peak_rss_kb(pid_t pid) {
  char name[64];
  snprintf(name, sizeof name, "/proc/%d/status", pid);
  FILE* f = fopen(name, "r");
  if (f == nullptr) return 0;
  long kb = 0;
  char line[256];
  while (fgets(line, sizeof line, f) != nullptr)
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atol(line + 6);
  fclose(f);
  return kb;
}

struct player_run {
  bool ok = false;
  int64_t window_ns = 0;  // exec to the window opening
  int64_t total_ns = 0;   // exec to the end of the process
  long peak_rss_kb = 0;
};

// Plays `path` at wait 0 with the speaker off; with `stop_at_window`, stops
// the player as soon as it has read the whole file.
player_run run_player(const std::string& path, bool stop_at_window,
                      const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {"ONEBIT_SPEAKER=off"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  const off_t size = file_size(path);
  player_run r;
  const int64_t start = monotonic_ns();
  const pid_t pid = spawn({ONEBIT_BINARY, "0", path}, environment_with(env), nullptr);
  if (pid < 0) return r;
  int fd = -1;
  bool stopped = false;
  for (;;) {
    int status = 0;
    if (r.window_ns != 0 && !stopped) {
      const long kb = peak_rss_kb(pid);
      if (kb > r.peak_rss_kb) r.peak_rss_kb = kb;
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      r.total_ns = monotonic_ns() - start;
      r.ok = stopped || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
      return r;
    }
    if (r.window_ns == 0 && offset_of(pid, path, fd) == size) {
      r.window_ns = monotonic_ns() - start;
      r.peak_rss_kb = peak_rss_kb(pid);
      if (stop_at_window) {
        kill(pid, SIGTERM);
        stopped = true;
      }
    }
    if (r.window_ns != 0) usleep(1000);
  }
}

void start_latency(benchmark::State& state, bool huge_pages) {
  const std::string& path = big_wav();
  const std::vector<std::string> env =
      huge_pages ? std::vector<std::string>{"GLIBC_TUNABLES=glibc.malloc.hugetlb=1"}
                 : std::vector<std::string>{};
  long peak_kb = 0;
  for (auto _ : state) {
    const player_run r = run_player(path, true, env);
    if (!r.ok || r.window_ns == 0) {
      state.SkipWithError("the player did not run");
      return;
    }
    state.SetIterationTime(r.window_ns * 1e-9);
    peak_kb = r.peak_rss_kb;
  }
  state.counters["peak_rss"] = benchmark::Counter(peak_kb * 1024.0, benchmark::Counter::kDefaults,
                                                  benchmark::Counter::OneK::kIs1024);
  state.counters["buffer"] = benchmark::Counter(big_data_bytes / 2, benchmark::Counter::kDefaults,
                                                benchmark::Counter::OneK::kIs1024);
}

void cat_to_dev_null(benchmark::State& state) {
  const std::string& path = big_wav();
  for (auto _ : state) {
    const int64_t start = monotonic_ns();
    const pid_t pid = spawn({"cat", path}, environment_with({}), "/dev/null");
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("cat failed");
      return;
    }
    state.SetIterationTime((monotonic_ns() - start) * 1e-9);
  }
}

// A whole run, played to its end, of a 16 MB file: 8 MiB of bits.
void full_run_memory(benchmark::State& state) {
  const std::string& path = small_wav();
  long peak_kb = 0;
  for (auto _ : state) {
    const player_run r = run_player(path, false, {});
    if (!r.ok) {
      state.SkipWithError("the player failed");
      return;
    }
    state.SetIterationTime(r.total_ns * 1e-9);
    peak_kb = r.peak_rss_kb;
  }
  state.counters["peak_rss"] = benchmark::Counter(peak_kb * 1024.0, benchmark::Counter::kDefaults,
                                                  benchmark::Counter::OneK::kIs1024);
  state.counters["buffer"] = benchmark::Counter(small_data_bytes / 2, benchmark::Counter::kDefaults,
                                                benchmark::Counter::OneK::kIs1024);
}

BENCHMARK(cat_to_dev_null)
    ->Name("start/256MB_16bit_stereo/cat_to_dev_null")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(start_latency, exec_to_window, false)
    ->Name("start/256MB_16bit_stereo/exec_to_window")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(start_latency, exec_to_window_huge_pages, true)
    ->Name("start/256MB_16bit_stereo/exec_to_window_malloc_hugetlb")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(full_run_memory)
    ->Name("memory/16MB_16bit_stereo/full_run")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
