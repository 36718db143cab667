// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Whether the run's outputs are the file it plays or each other.
#include "platform/emulated/sinks/output_clash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// Whether a regular file the process holds open for reading is at `out`.
bool open_for_reading(const file_place& out) {
  if (!out.known || !out.name.empty()) return false;  // a file still to be made is no input
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  bool found = false;
  for (const dirent* entry = readdir(fds); entry != nullptr && !found; entry = readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(fds)) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) == 0) found = same(out, place_of_stat(st));
  }
  closedir(fds);
  return found;
}

}  // namespace

output_clash find_output_clash(const char* recording, const char* trace) {
  const file_place recorded = place_of(recording);
  const file_place traced = place_of(trace);
  if (open_for_reading(recorded)) return output_clash_recording_is_input;
  if (open_for_reading(traced)) return output_clash_trace_is_input;
  if (same(traced, recorded)) return output_clash_trace_is_recording;
  return output_clash_none;
}
