// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The playback window's keeper process: real-time throttling lifted and put
// back, and the speaker switched off after a player that died in its window.
// The player sends one byte a request over a socket pair ('O' the window
// opens, 'L' lift, 'R' the window has closed: restore) and reads the
// keeper's echo of it; the keeper's end of the socket closing (the player
// gone) is a close and a restore too. The keeper says first that it is ready.
#include "platform/linux/rt_throttling.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "platform/linux/capabilities.h"
#include "window_close.h"

namespace {

constexpr char runtime_path[] = "/proc/sys/kernel/sched_rt_runtime_us";
constexpr char unlimited[] = "-1\n";
constexpr char open_request = 'O';
constexpr char lift_request = 'L';
constexpr char restore_request = 'R';
constexpr char ready = 'K';  // the keeper's first byte: it holds none of the player's files

// The setting as the keeper found it, to be put back; `length` 0 while
// nothing is lifted.
struct kept_setting {
  int fd;
  char text[24];
  ssize_t length;
};

void lift(kept_setting* kept) {
  const ssize_t length = pread(kept->fd, kept->text, sizeof kept->text, 0);
  const auto unlimited_length = static_cast<ssize_t>(sizeof unlimited - 1);
  if (length > 0 && strncmp(kept->text, unlimited, 2) != 0 &&
      pwrite(kept->fd, unlimited, unlimited_length, 0) == unlimited_length)
    kept->length = length;
}

void put_back(kept_setting* kept) {
  if (kept->length > 0) (void)!pwrite(kept->fd, kept->text, kept->length, 0);
  kept->length = 0;
}

// The keeper: leaves the player's session, so that a kill of the player's
// whole process group does not reach it; gives up all it does not need
// (every capability: root's id alone lets it write the setting; the
// player's signals from the terminal; the player's files), then serves
// requests until the player's end closes. It shares the player's port grant
// (ioperm is inherited), so where the player ends with its window open
// (SIGKILL, which the player cannot catch) the keeper switches the speaker
// off as the window's close does; then it puts back what it lifted. One lift
// a run: the window opens once.
//
// A lift lasts at most `deadline_ms`, whatever the player does: a player
// stuck in its window (a wait mistyped as billions) leaves the system
// throttled again after it, and plays on with the throttling's gaps.
[[noreturn]] void keep(int setting, int socket, bool ports, int deadline_ms) {
  setsid();
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) signal(s, SIG_IGN);
  // Every other file goes: the standard streams (a reader of the player's
  // output waits for their end), and the speaker's lock, which must be free
  // once the player has ended, for a play started right after it.
  const int setting_or_socket = setting >= 0 ? setting : socket;
  const unsigned low = static_cast<unsigned>(std::min(setting_or_socket, socket));
  const unsigned high = static_cast<unsigned>(std::max(setting_or_socket, socket));
  if (low > 0) close_range(0, low - 1, 0);
  if (high > low + 1) close_range(low + 1, high - 1, 0);
  close_range(high + 1, ~0U, 0);
  // Root's real id too (a setuid copy has a user's), so that the user cannot
  // signal the keeper away with the setting lifted. A keeper without the
  // setting (a player without root) keeps the player's ids.
  if (setting >= 0 && setresuid(0, 0, 0) != 0) _exit(1);
  write_capabilities({0, 0, 0});
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  (void)!send(socket, &ready, 1, MSG_NOSIGNAL);
  kept_setting kept{setting, {}, 0};
  bool window_open = false;
  bool lifted_once = false;
  for (;;) {
    pollfd player{socket, POLLIN, 0};
    const int ready_count = poll(&player, 1, kept.length > 0 ? deadline_ms : -1);
    if (ready_count < 0 && errno == EINTR) continue;
    if (ready_count == 0) {
      put_back(&kept);
      continue;
    }
    char request = 0;
    const ssize_t got = read(socket, &request, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (request == open_request) window_open = true;
    if (request == lift_request && window_open && !lifted_once && setting >= 0) {
      lift(&kept);
      lifted_once = true;
    }
    if (request == restore_request) {
      window_open = false;
      put_back(&kept);
    }
    (void)!send(socket, &request, 1, MSG_NOSIGNAL);
  }
  if (window_open && ports) speaker_off();
  put_back(&kept);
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

// The setting is opened only where this process may write it now (root);
// the keeper is started all the same, for the speaker.
void start_rt_throttling_keeper(rt_throttling* throttling, bool ports) {
  throttling->keeper = -1;
  const int setting = open(runtime_path, O_RDWR | O_CLOEXEC);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    if (setting >= 0) close(setting);
    return;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    keep(setting, ends[1], ports, throttling->lift_deadline_ms);
  }
  if (setting >= 0) close(setting);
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

void tell_window_open(const rt_throttling* throttling) { ask(throttling->keeper, open_request); }

void lift_rt_throttling(const rt_throttling* throttling) { ask(throttling->keeper, lift_request); }

void restore_rt_throttling(const rt_throttling* throttling) {
  ask(throttling->keeper, restore_request);
}
