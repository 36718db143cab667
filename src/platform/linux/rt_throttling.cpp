// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Real-time throttling lifted and put back by a keeper process. The player
// sends one byte a request over a socket pair ('L' lift, 'R' restore) and
// reads the keeper's echo of it; the keeper's end of the socket closing (the
// player gone) is a restore too. The keeper says first that it is ready.
#include "platform/linux/rt_throttling.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/linux/capabilities.h"

namespace {

constexpr char runtime_path[] = "/proc/sys/kernel/sched_rt_runtime_us";
constexpr char unlimited[] = "-1\n";
constexpr char lift_request = 'L';
constexpr char restore_request = 'R';
constexpr char ready = 'K';  // the keeper's first byte: it holds none of the player's files

// The keeper: gives up all it does not need (every capability: root's id
// alone lets it write the setting; the player's signals from the terminal,
// which must not end it before it has restored; the player's files), then
// serves requests until the player's end closes, and restores what it
// lifted.
[[noreturn]] void keep(int setting, int socket) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_IGN);
  // Every other file goes: the standard streams (a reader of the player's
  // output waits for their end), and the speaker's lock, which must be free
  // once the player has ended, for a play started right after it.
  const unsigned low = static_cast<unsigned>(setting < socket ? setting : socket);
  const unsigned high = static_cast<unsigned>(setting < socket ? socket : setting);
  if (low > 0) close_range(0, low - 1, 0);
  if (high > low + 1) close_range(low + 1, high - 1, 0);
  close_range(high + 1, ~0U, 0);
  // Root's real id too (a setuid copy has a user's), so that the user cannot
  // signal the keeper away with the setting lifted.
  if (setresuid(0, 0, 0) != 0) _exit(1);
  write_capabilities({0, 0, 0});
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  (void)!send(socket, &ready, 1, MSG_NOSIGNAL);
  char kept[24];
  ssize_t kept_length = 0;  // 0: nothing lifted
  for (;;) {
    char request = 0;
    const ssize_t got = read(socket, &request, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (request == lift_request && kept_length == 0) {
      const ssize_t length = pread(setting, kept, sizeof kept, 0);
      const auto unlimited_length = static_cast<ssize_t>(sizeof unlimited - 1);
      if (length > 0 && strncmp(kept, unlimited, 2) != 0 &&
          pwrite(setting, unlimited, unlimited_length, 0) == unlimited_length)
        kept_length = length;
    } else if (request == restore_request && kept_length > 0) {
      (void)!pwrite(setting, kept, kept_length, 0);
      kept_length = 0;
    }
    (void)!send(socket, &request, 1, MSG_NOSIGNAL);
  }
  if (kept_length > 0) (void)!pwrite(setting, kept, kept_length, 0);
  _exit(0);
}

// Sends a request and waits for its echo; earlier echoes (a lift answered
// while a signal handler restores) are passed over. A keeper gone is an
// answer too: it has restored on its way out.
void ask(int keeper, char request) {
  if (keeper < 0) return;
  if (send(keeper, &request, 1, MSG_NOSIGNAL) != 1) return;
  for (char echo = 0; echo != request;) {
    const ssize_t got = read(keeper, &echo, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

}  // namespace

void start_rt_throttling_keeper(rt_throttling* throttling) {
  throttling->keeper = -1;
  const int setting = open(runtime_path, O_RDWR | O_CLOEXEC);
  if (setting < 0) return;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    close(setting);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    keep(setting, ends[1]);
  }
  close(setting);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return;
  }
  // Started once it has let go of the player's files.
  char first = 0;
  while (read(ends[0], &first, 1) < 0 && errno == EINTR) {
  }
  if (first != ready) {
    close(ends[0]);
    return;
  }
  throttling->keeper = ends[0];
}

void lift_rt_throttling(const rt_throttling* throttling) { ask(throttling->keeper, lift_request); }

void restore_rt_throttling(const rt_throttling* throttling) {
  ask(throttling->keeper, restore_request);
}
