// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Child processes with a deadline for the end-to-end tests; see child_process.h.
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Forks a child with its output on two pipes, drains both until they end or a deadline passes, and
// hands back the exit status, resource use and text. A start is paired with one finish, which
// reaps the process and closes the read ends; a failed start leaves the pid at -1, which the
// finish reports as a timeout. Standard input can come from a file, a descriptor, or a pipe or
// FIFO fed by a thread, so that feeding and draining go on together. The rest gives tests scratch
// files, polling, and a process that keeps one CPU busy.
running_child start_child(const child_request& request) {
  int out_pipe[2], err_pipe[2];
  running_child child;
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return child;
  std::vector<char*> argv, envp;
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  const std::string path =
      std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  envp.push_back(const_cast<char*>(path.c_str()));
  envp.push_back(nullptr);

  child.started = std::chrono::steady_clock::now();
  const pid_t test = getpid();
  child.pid = fork();
  if (child.pid == 0) {
    // A test that is killed (a timeout) takes its child with it: a player
    // left running could record without end.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is sent only for a parent that dies after prctl. If the parent went between
    // fork and prctl, the child already has another parent, and this comparison catches it.
    if (getppid() != test) _exit(127);
    int in = request.stdin_fd;
    if (in < 0)
      in = open(request.stdin_path.empty() ? "/dev/null" : request.stdin_path.c_str(), O_RDONLY);
    // dup2 clears close-on-exec on the copies, so descriptors 0, 1 and 2 survive the exec while
    // the pipe ends opened with O_CLOEXEC vanish.
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (request.address_space != 0) {
      const rlimit limit = {request.address_space, request.address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    // The test runner may have blocked or ignored signals the player relies on.
    sigset_t none;
    // The signal mask and ignored signals both pass through exec, so they are reset here, between
    // fork and exec, where the runner's own settings stay untouched.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
    if (request.file_size != 0) {
      const rlimit limit = {request.file_size, request.file_size};
      setrlimit(RLIMIT_FSIZE, &limit);
      // Must follow the loop above, which puts SIGXFSZ back to its default. An ignored signal
      // stays ignored across exec, so the program sees a failed write instead of being killed.
      signal(SIGXFSZ, SIG_IGN);
    }
    execvpe(request.file.empty() ? argv[0] : request.file.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent has to drop its write ends: while it held one, the read end would never report end
  // of file and finish_child would wait until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out_fd = out_pipe[0];
  child.err_fd = err_pipe[0];
  return child;
}

child_outcome finish_child(running_child& child, double timeout_seconds) {
  child_outcome outcome;
  if (child.pid <= 0) {
    outcome.timed_out = true;
    return outcome;
  }
  // Counted from the child's start, not from this call, so time a test spends between start_child
  // and finish_child uses up the same allowance.
  const auto deadline =
      child.started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(timeout_seconds));
  auto remaining_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  };

  // Read both streams until both end (the child's exit closes them).
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  // Both pipes are drained in one loop because a child blocked on a full stderr pipe would never
  // finish its stdout, and the other way round.
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_streams = 2;
  while (open_streams > 0) {
    const int ready = poll(fds, 2, remaining_ms());
    if (ready == 0) break;  // deadline
    // A poll cut short by a signal is tried again, with the remaining time worked out afresh.
    if (ready < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, n);
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so an ended stream no longer wakes the loop, and the
        // closing pass at the end leaves it alone.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  // Then wait for the exit itself, still within the deadline.
  for (;;) {
    // A child can close both streams and keep running, so the wait does not block; after the
    // deadline it is killed and then reaped with a blocking wait.
    const pid_t done = wait4(child.pid, &outcome.wait_status, WNOHANG, &outcome.usage);
    if (done == child.pid) break;
    if (remaining_ms() == 0) {
      outcome.timed_out = true;
      kill(child.pid, SIGKILL);
      wait4(child.pid, &outcome.wait_status, 0, &outcome.usage);
      break;
    }
    usleep(2000);
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  outcome.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - child.started).count();
  // Marks the child as reaped: a second call returns at once and cannot signal a process that has
  // since been given the same pid.
  child.pid = -1;
  return outcome;
}

// The deadline is tested first, since the kill would otherwise read as "signal 9", like a child
// that died of that signal by itself.
std::string describe_end(const child_outcome& outcome) {
  if (outcome.timed_out) return "killed at the deadline";
  if (WIFEXITED(outcome.wait_status))
    return "exit " + std::to_string(WEXITSTATUS(outcome.wait_status));
  if (WIFSIGNALED(outcome.wait_status))
    return "signal " + std::to_string(WTERMSIG(outcome.wait_status));
  return "status " + std::to_string(outcome.wait_status);
}

std::string make_scratch_dir() {
  char path[] = "/tmp/onebit-test-XXXXXX";
  if (mkdtemp(path) == nullptr) return "";
  // mkdtemp creates the directory for its owner alone; the wider mode lets a child running under
  // another account enter it.
  chmod(path, 0755);
  return path;
}

void remove_tree(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

bool write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings out errors still hidden in the stream's buffer, and a file that failed to
  // open gives false here too.
  return static_cast<bool>(out.flush());
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes over the descriptor and closes it on every path, which is how the reader sees end of file.
// A write may accept only part of the bytes, so the loop goes on from what was taken.
static void write_and_close(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;  // the reader went away
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::thread feed_descriptor(int fd, std::string bytes) {
  signal(SIGPIPE, SIG_IGN);
  return std::thread([fd, bytes = std::move(bytes)] { write_and_close(fd, bytes); });
}

child_outcome run_child_on_pipe(child_request request, const std::string& bytes,
                                double timeout_seconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return child_outcome{};
  request.stdin_fd = fds[0];
  running_child child = start_child(request);
  // With the parent's copy closed, the child holds the read end. Once it exits, a feeder blocked
  // on a full pipe gets an error and ends, so the join below returns.
  close(fds[0]);
  std::thread feeder = feed_descriptor(fds[1], bytes);
  const child_outcome outcome = finish_child(child, timeout_seconds);
  feeder.join();
  return outcome;
}

std::thread feed_fifo(std::string path, std::string bytes, double timeout_seconds) {
  signal(SIGPIPE, SIG_IGN);
  return std::thread([path = std::move(path), bytes = std::move(bytes), timeout_seconds] {
    // A non-blocking open for writing fails with ENXIO until a reader has
    // the FIFO open; a blocking one would wait for ever if none comes.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    int fd;
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
      if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return;
      usleep(1000);
    }
    // Back to blocking writes: on a non-blocking descriptor a full FIFO would fail the write, and
    // write_and_close would take that for a departed reader and stop early.
    fcntl(fd, F_SETFL, 0);
    write_and_close(fd, bytes);
  });
}

bool poll_until(const std::function<bool()>& ready, double timeout_seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    // Asked before the clock is looked at, so the condition is tested at least once even with a
    // timeout of zero.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(2000);
  }
}

int last_allowed_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) last = cpu;
  return last;
}

pid_t start_spinner(int cpu) {
  const pid_t test = getpid();
  const pid_t spinner = fork();
  if (spinner == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test) _exit(0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    for (;;) {
    }
  }
  return spinner;
}

void stop_spinner(pid_t spinner) {
  // A failed fork gives -1, and kill with -1 would signal every process the caller may reach.
  if (spinner <= 0) return;
  kill(spinner, SIGKILL);
  waitpid(spinner, nullptr, 0);
}
