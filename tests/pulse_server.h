// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// A PulseAudio server of the test's own, in a scratch directory: one null
// sink, reached through ALSA's `default` device (the pulse plugin) by the
// environment that alsa_env() gives, recorded from its monitor by parec.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

struct pulse_server {
  std::string dir;
  pid_t pid = -1;
  pid_t recorder = -1;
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
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", log.c_str(),
           "-L", "module-null-sink sink_name=speaker rate=48000 channels=1", "-L", socket.c_str(),
           static_cast<char*>(nullptr));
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

// Records the sink's monitor into `wav` (48 kHz 16-bit mono) until
// pulse_stop_recording.
inline void pulse_record(pulse_server& p, const std::string& wav) {
  p.recorder = fork();
  if (p.recorder == 0) {
    setenv("PULSE_SERVER", ("unix:" + pulse_socket(p)).c_str(), 1);
    setenv("HOME", p.dir.c_str(), 1);
    execlp("parec", "parec", "-d", "speaker.monitor", "--rate=48000", "--channels=1",
           "--format=s16le", "--file-format=wav", "--latency-msec=20", wav.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
}

inline void pulse_stop_recording(pulse_server& p) {
  if (p.recorder <= 0) return;
  kill(p.recorder, SIGINT);
  waitpid(p.recorder, nullptr, 0);
  p.recorder = -1;
}

inline void pulse_stop(pulse_server& p) {
  pulse_stop_recording(p);
  if (p.pid <= 0) return;
  kill(p.pid, SIGTERM);
  waitpid(p.pid, nullptr, 0);
  p.pid = -1;
}
