// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Whether the run's outputs are the file it plays or each other.
#include "platform/emulated/output_clash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Where a path leads: a regular file by device and inode, or a file still to
// be made by its directory's device and inode and its name.
struct file_place {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // empty for a file that is there
};

file_place place_of_stat(const struct stat& st) {
  file_place p;
  p.known = S_ISREG(st.st_mode);
  p.dev = st.st_dev;
  p.ino = st.st_ino;
  return p;
}

file_place place_of(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  struct stat st {};
  if (stat(path, &st) == 0) return place_of_stat(st);
  if (errno != ENOENT) return {};
  const std::string whole = path;
  const size_t slash = whole.rfind('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : whole.substr(0, slash);
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  file_place p;
  p.known = true;
  p.dev = st.st_dev;
  p.ino = st.st_ino;
  p.name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  return p;
}

bool same(const file_place& a, const file_place& b) {
  return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

}  // namespace

output_clash find_output_clash(const char* input, const char* recording, const char* trace) {
  file_place played;
  if (input != nullptr) {
    played = place_of(input);
    if (!played.name.empty()) played = {};  // not there: nothing to overwrite
  } else if (struct stat st{}; fstat(STDIN_FILENO, &st) == 0) {
    played = place_of_stat(st);
  }
  const file_place recorded = place_of(recording);
  const file_place traced = place_of(trace);
  if (same(recorded, played)) return output_clash_recording_is_input;
  if (same(traced, played)) return output_clash_trace_is_input;
  if (same(traced, recorded)) return output_clash_trace_is_recording;
  return output_clash_none;
}

command_line_input read_command_line_input() {
  command_line_input in;
  const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return in;
  // The arguments, each ended by a NUL; the player's have at most a wait
  // and a path.
  char text[3 * 4096 + 64];
  size_t n = 0;
  for (ssize_t got = 1; got > 0 && n < sizeof text;) {
    got = read(fd, text + n, sizeof text - n);
    if (got > 0) n += static_cast<size_t>(got);
  }
  close(fd);
  if (n == sizeof text) return in;  // longer than any command line it plays
  int count = 0;
  const char* args[4] = {};
  for (size_t i = 0; i < n && count < 4; i += std::strlen(text + i) + 1) args[count++] = text + i;
  if (count == 2) {
    in.has_input = true;
    in.from_stdin = true;
  } else if (count == 3 && std::strlen(args[2]) < sizeof in.path) {
    in.has_input = true;
    std::strcpy(in.path, args[2]);
  }
  return in;
}
