// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Runs the player as a child process with a deadline, for the end-to-end
// tests of hostile input, memory, signals and outputs: the child can be
// given a stdin descriptor, an address-space limit and extra environment,
// can be signalled while it runs, and is killed when it overruns.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct child_request {
  std::vector<std::string> argv;  // argv[0] is also the file executed, unless `file` is given
  std::string file;               // the file executed, when not argv[0]
  // The whole environment of the child (nothing is inherited but PATH).
  std::vector<std::string> env = {"ONEBIT_SPEAKER=off"};
  std::string stdin_path;    // empty and stdin_fd < 0: /dev/null
  int stdin_fd = -1;         // taken as the child's stdin when >= 0
  rlim_t address_space = 0;  // RLIMIT_AS of the child when not 0
  // RLIMIT_FSIZE of the child when not 0, with SIGXFSZ ignored: a write
  // past it fails with EFBIG, as under `ulimit -f`.
  rlim_t file_size = 0;
};

struct running_child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  std::chrono::steady_clock::time_point started;
};

struct child_outcome {
  bool timed_out = false;  // killed at the deadline
  int wait_status = 0;     // as from waitpid
  std::string out;
  std::string err;
  rusage usage{};      // the child's own resource use
  double seconds = 0;  // from start to end
};

running_child start_child(const child_request& request);

// Collects the child's output until it ends or `timeout_seconds` from its
// start have passed; at the deadline it is killed with SIGKILL.
child_outcome finish_child(running_child& child, double timeout_seconds);

inline child_outcome run_child(const child_request& request, double timeout_seconds) {
  running_child child = start_child(request);
  return finish_child(child, timeout_seconds);
}

// "exit 0", "exit 1", "signal 15", or "killed at the deadline": one text to
// compare in a test's message.
std::string describe_end(const child_outcome& outcome);

// The player under test, as built beside the tests.
inline std::string player_path() { return ONEBIT_BINARY; }

// A fresh directory under /tmp that every user may enter and read; removed
// with its contents by remove_tree.
std::string make_scratch_dir();
void remove_tree(const std::string& path);

// Writes `bytes` to `path`; false on any failure.
bool write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);

// Writes `bytes` to `fd` on a thread of its own, then closes it. A reader
// that stops early only ends the writing: SIGPIPE is ignored from then on.
std::thread feed_descriptor(int fd, std::string bytes);

// Runs `request` with `bytes` written into a pipe on its standard input, as
// from another program.
child_outcome run_child_on_pipe(child_request request, const std::string& bytes,
                                double timeout_seconds);

// The same into the FIFO at `path`, opened once a reader has it open; gives
// up without writing when none comes within `timeout_seconds`.
std::thread feed_fifo(std::string path, std::string bytes, double timeout_seconds);

// Asks `ready` every few milliseconds until it says yes (true) or
// `timeout_seconds` have passed (false): how a test waits for what it can
// observe, instead of sleeping for a time that a loaded machine overruns.
bool poll_until(const std::function<bool()>& ready, double timeout_seconds);

// The highest-numbered CPU this process may run on: where a test pins the
// player, and a spinner beside it.
int last_allowed_cpu();

// Starts a process that spins on `cpu` until stop_spinner, to take that CPU
// from anything else pinned there.
pid_t start_spinner(int cpu);
void stop_spinner(pid_t spinner);

// The account to drop to in tests of unprivileged runs.
constexpr uid_t unprivileged_uid = 65534;  // nobody
constexpr gid_t unprivileged_gid = 65534;  // nogroup
