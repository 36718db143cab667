// The init of the test PC booted under QEMU: runs onebit-hw as root, without
// CAP_SYS_RAWIO, as a plain user, setuid root, and aborted by each signal it
// catches, reports every run on the console, and powers the machine off.
// Each run is bracketed by marker writes to the POST port 0x80, so that the
// host can cut QEMU's trace of port writes into the runs.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/io.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr uint16_t post_port = 0x80;  // POST diagnostics: no device, but QEMU traces it
constexpr uid_t plain_user = 1000;

// How one run is started. `abort_signal` 0 lets the player finish; any other
// signal is sent once the player's playback hold (SCHED_FIFO) is seen.
struct run_case {
  const char* name;
  const char* program;
  const char* wait;
  const char* file;
  uid_t uid;
  bool drop_rawio;
  int abort_signal;
};

constexpr run_case runs[] = {
    {"root", "/onebit-hw", "16", "/short.wav", 0, false, 0},
    {"no-rawio", "/onebit-hw", "16", "/short.wav", 0, true, 0},
    {"user", "/onebit-hw", "16", "/short.wav", plain_user, false, 0},
    {"setuid-secret", "/onebit-hw-suid", "16", "/secret.wav", plain_user, false, 0},
    {"setuid", "/onebit-hw-suid", "16", "/short.wav", plain_user, false, 0},
    {"sigint", "/onebit-hw", "2000", "/long.wav", 0, false, SIGINT},
    {"sigterm", "/onebit-hw", "2000", "/long.wav", 0, false, SIGTERM},
    {"sighup", "/onebit-hw", "2000", "/long.wav", 0, false, SIGHUP},
    {"sigquit", "/onebit-hw", "2000", "/long.wav", 0, false, SIGQUIT},
};

void say(const std::string& line) {
  const std::string text = "onebit-hw-test: " + line + "\n";
  (void)!write(1, text.data(), text.size());
}

void marker(uint8_t first, uint8_t second, int index) {
  outb(first, post_port);
  outb(second, post_port);
  outb(static_cast<uint8_t>(index), post_port);
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

[[noreturn]] void start_player(const run_case& run, int output) {
  dup2(output, 1);
  dup2(output, 2);
  close(output);
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, 0);
  if (run.drop_rawio && prctl(PR_CAPBSET_DROP, CAP_SYS_RAWIO, 0, 0, 0) != 0) _exit(120);
  if (run.uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(run.uid, run.uid, run.uid) != 0 ||
                       setresuid(run.uid, run.uid, run.uid) != 0))
    _exit(121);
  const char* argv[] = {run.program, run.wait, run.file, nullptr};
  execv(run.program, const_cast<char* const*>(argv));
  _exit(122);
}

// Waits for the player to take its playback hold and reports what it holds.
void watch_hold(const run_case& run, pid_t pid) {
  for (int n = 0; n < 10000 && sched_getscheduler(pid) != SCHED_FIFO; ++n) sleep_ms(1);
  sched_param param{};
  sched_getparam(pid, &param);
  cpu_set_t cpus{};
  sched_getaffinity(pid, sizeof cpus, &cpus);
  say(std::string("hold ") + run.name + " policy=" + std::to_string(sched_getscheduler(pid)) +
      " priority=" + std::to_string(param.sched_priority) +
      " cpus=" + std::to_string(CPU_COUNT(&cpus)));
  sleep_ms(100);  // let some bits play
  kill(pid, run.abort_signal);
}

void do_run(const run_case& run, int index) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return say(std::string("error ") + run.name + " pipe");
  marker(0xAB, 0xCD, index);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    start_player(run, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  if (run.abort_signal != 0) watch_hold(run, pid);
  std::string output;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  marker(0xDC, 0xBA, index);
  std::string hex;
  for (unsigned char c : output) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  const std::string end = WIFEXITED(status) ? "exit=" + std::to_string(WEXITSTATUS(status))
                                            : "signal=" + std::to_string(WTERMSIG(status));
  say(std::string("end ") + run.name + " index=" + std::to_string(index) + " " + end +
      " output=" + hex);
}

}  // namespace

int main() {
  mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
  const int console = open("/dev/console", O_RDWR);
  dup2(console, 0);
  dup2(console, 1);
  dup2(console, 2);
  if (ioperm(post_port, 1, 1) != 0) say("error ioperm 0x80");

  // The setuid copy and a file only root may read, to show that the player
  // gives up root before it opens its input.
  chown("/onebit-hw-suid", 0, 0);
  chmod("/onebit-hw-suid", 04755);
  chown("/secret.wav", 0, 0);
  chmod("/secret.wav", 0600);

  say("start");
  int index = 0;
  for (const run_case& run : runs) do_run(run, ++index);
  say("done");
  sync();
  reboot(RB_POWER_OFF);
  return 0;
}
