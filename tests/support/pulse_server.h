// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A PulseAudio server of the test's own, in a scratch directory: one null
// sink, reached through ALSA's `default` device (the pulse plugin) by the
// environment that pulse_alsa_env() gives, recorded from its monitor by
// parec as it plays.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"

struct pulse_server {
  std::string dir;
  pid_t pid = -1;
};

inline std::string pulse_socket(const pulse_server& p) { return p.dir + "/native"; }

// The environment of a program that plays through ALSA's default device.
inline std::vector<std::string> pulse_alsa_env(const pulse_server& p) {
  return {"ALSA_CONFIG_PATH=" + p.dir + "/asound.conf", "PULSE_SERVER=unix:" + pulse_socket(p),
          "HOME=" + p.dir};
}

// Starts the server; false (nothing left running) when it does not answer.
inline bool pulse_start(pulse_server& p, const std::string& dir) {
  p.dir = dir;
  if (!write_bytes(dir + "/asound.conf",
                   "pcm.!default { type pulse }\nctl.!default { type pulse }\n"))
    return false;
  p.pid = fork();
  if (p.pid == 0) {
    setenv("HOME", dir.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", dir.c_str(), 1);
    const std::string socket =
        "module-native-protocol-unix auth-anonymous=1 socket=" + pulse_socket(p);
    const std::string log = "--log-target=file:" + dir + "/pulse.log";
    // The sink without rewinds: a stream that starts while the sink has
    // rendered ahead would have that span rendered again, and the monitor,
    // which has passed the first rendering on already, would miss the
    // stream's first milliseconds, which a sound card plays.
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", log.c_str(),
           "-L", "module-null-sink sink_name=speaker rate=48000 channels=1 norewinds=1", "-L",
           socket.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int n = 0; n < 100; ++n) {
    child_request r;
    r.argv = {"pactl", "info"};
    r.file = "/usr/bin/pactl";
    r.env = {"PULSE_SERVER=unix:" + pulse_socket(p), "HOME=" + dir};
    if (describe_end(run_child(r, 5)) == "exit 0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(p.pid, SIGKILL);
  waitpid(p.pid, nullptr, 0);
  p.pid = -1;
  return false;
}

// The last line of the server's log: why it did not start, when it did not.
inline std::string pulse_log_tail(const pulse_server& p) {
  std::string log = read_bytes(p.dir + "/pulse.log");
  while (!log.empty() && log.back() == '\n') log.pop_back();
  if (log.empty()) return "no log (is pulseaudio installed?)";
  return log.substr(log.rfind('\n') + 1);
}

// What parec has taken of the sink's monitor (48 kHz 16-bit mono) so far,
// and when: read from its output by a thread of the test's own as it comes.
struct pulse_capture {
  pid_t pid = -1;
  int fd = -1;
  std::thread reader;
  std::mutex lock;
  std::vector<int16_t> samples;
  // For each read of parec's output: the host's steady clock when it came,
  // in ns, and how many samples had come by then.
  std::vector<std::pair<int64_t, size_t>> arrivals;
  bool ended = false;  // parec's output closed
};

inline int64_t steady_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Starts parec on the sink's monitor; false when it cannot be started.
inline bool pulse_capture_start(const pulse_server& p, pulse_capture& c) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  c.pid = fork();
  if (c.pid == 0) {
    dup2(out[1], 1);
    setenv("PULSE_SERVER", ("unix:" + pulse_socket(p)).c_str(), 1);
    setenv("HOME", p.dir.c_str(), 1);
    execlp("parec", "parec", "-d", "speaker.monitor", "--rate=48000", "--channels=1",
           "--format=s16le", "--raw", "--latency-msec=20", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  if (c.pid < 0) {
    close(out[0]);
    return false;
  }
  c.fd = out[0];
  c.reader = std::thread([&c] {
    std::string pending;  // an odd byte waiting for its sample's other half
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(c.fd, buffer, sizeof buffer);
      const int64_t now = steady_ns(std::chrono::steady_clock::now());
      std::lock_guard<std::mutex> held(c.lock);
      if (n <= 0) {
        c.ended = true;
        return;
      }
      pending.append(buffer, static_cast<size_t>(n));
      const size_t whole = pending.size() / 2;
      const size_t first = c.samples.size();
      c.samples.resize(first + whole);
      std::memcpy(c.samples.data() + first, pending.data(), whole * 2);
      pending.erase(0, whole * 2);
      c.arrivals.emplace_back(now, c.samples.size());
    }
  });
  return true;
}

// Waits up to `seconds` for parec's first sound data: the null sink may take
// a while to start; false when none came (`why` says whether parec ended).
inline bool pulse_capture_wait(pulse_capture& c, double seconds, std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    {
      std::lock_guard<std::mutex> held(c.lock);
      if (!c.samples.empty()) return true;
      if (c.ended) {
        why = "parec ended without recording anything";
        return false;
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      why = "parec recorded nothing in " + std::to_string(seconds) + " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Stops parec and collects the rest of what it recorded.
inline void pulse_capture_stop(pulse_capture& c) {
  if (c.pid <= 0) return;
  kill(c.pid, SIGINT);
  bool ended = false;
  for (int n = 0; n < 200 && !ended; ++n) {
    ended = waitpid(c.pid, nullptr, WNOHANG) == c.pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {  // still there after 2 s
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
  }
  c.pid = -1;
  if (c.reader.joinable()) c.reader.join();
  close(c.fd);
  c.fd = -1;
}

// The latest host time (steady clock, ns) at which sample `i` can have left
// the server, as the arrivals of it and of the samples after it, up to
// `span` samples later, bound it: the monitor's samples follow the sink's
// clock, each 1/48000 s after the last, and reach the test later by parec's
// buffering and the host's scheduling, some reads less late than others.
// The span is short, since the sink renders further ahead of its clock for
// some streams than for others. -1 when no arrival bounds it.
inline int64_t pulse_capture_time_ns(const pulse_capture& c, size_t i, size_t span = 14400) {
  int64_t earliest = -1;
  for (const auto& [ns, held] : c.arrivals) {
    if (held <= i || held - i > span) continue;
    const int64_t t = ns - static_cast<int64_t>((held - 1 - i) * 1'000'000'000 / 48000);
    if (earliest < 0 || t < earliest) earliest = t;
  }
  return earliest;
}

// pactl on the server with `args`; its outcome.
inline child_outcome pulse_control(const pulse_server& p, std::vector<std::string> args) {
  child_request r;
  r.argv = {"pactl"};
  r.argv.insert(r.argv.end(), args.begin(), args.end());
  r.file = "/usr/bin/pactl";
  r.env = {"PULSE_SERVER=unix:" + pulse_socket(p), "HOME=" + p.dir};
  return run_child(r, 10);
}

// Suspends the sink, or lets it play again; false when the server refuses.
// A suspended sink takes no sound: a player's writes stop once its stream's
// buffer is full, and the player's machine, which the sink paces, stops
// within its lead of them, as long as the sink stays suspended.
inline bool pulse_suspend(const pulse_server& p, bool suspended) {
  return describe_end(pulse_control(p, {"suspend-sink", "speaker", suspended ? "1" : "0"})) ==
         "exit 0";
}

// The most sound, in microseconds, that any stream has handed the server
// and the sink has not yet taken (pactl's "Buffer Latency"); -1 while there
// is no stream.
inline long pulse_buffered_us(const pulse_server& p) {
  const std::string out = pulse_control(p, {"list", "sink-inputs"}).out;
  const std::string key = "Buffer Latency: ";
  long most = -1;
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at)) {
    at += key.size();
    most = std::max(most, std::strtol(out.c_str() + at, nullptr, 10));
  }
  return most;
}

inline void pulse_stop(pulse_server& p) {
  if (p.pid <= 0) return;
  kill(p.pid, SIGTERM);
  waitpid(p.pid, nullptr, 0);
  p.pid = -1;
}
