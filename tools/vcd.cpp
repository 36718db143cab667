// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-vcd: writes the emulated PC's hardware trace as a Value Change Dump
// for GTKWave or PulseView, to OUT.vcd or to standard output. A file OUT.vcd
// is written under a temporary name in its own directory and renamed when
// whole, so that a refused trace or a failed write leaves no partial file
// there; an OUT.vcd that is no file (a device such as /dev/null, a FIFO) is
// written as it is, never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "trace_vcd.h"

namespace {

constexpr char usage[] = "Usage: onebit-vcd [--single-bit] TRACE [OUT.vcd]\n";
constexpr char help[] =
    "Writes the hardware trace TRACE (ONEBIT_TRACE) as a Value Change Dump, to OUT.vcd\n"
    "or to standard output; --single-bit writes every vector as its single bits.\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "onebit-vcd: %s\n", message.c_str());
  return 1;
}

bool read_whole(const char* path, std::string& text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char block[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return n == 0;
    }
    text.append(block, static_cast<size_t>(n));
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Writes the dump straight into `path`, which is no regular file.
bool write_in_place(const std::string& path, const vcd_dump& dump) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_all(fd, dump.header) && write_all(fd, dump.changes);
  const int error = errno;
  ok = close(fd) == 0 && ok;
  if (!ok && errno == 0) errno = error;
  return ok;
}

// Writes the dump to `path` through a temporary file beside it, or beside
// the file a symbolic link names, so that the link stays a link. A path
// that names a device or a FIFO is written in place: renaming over it would
// put a regular file where the device was.
bool write_file(std::string path, const vcd_dump& dump) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return write_in_place(path, dump);
    if (char* target = realpath(path.c_str(), nullptr)) {
      path = target;
      std::free(target);
    }
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // The permissions a plain create would give, not mkstemp's 0600.
  const mode_t mask = umask(0);
  umask(mask);
  bool ok =
      fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, dump.header) && write_all(fd, dump.changes);
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs("onebit-vcd (onebit) " ONEBIT_VERSION "\n", stdout);
    return 0;
  }
  vcd_options options;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--single-bit") {
    options.single_bit = true;
    ++first;
  }
  const int operands = argc - first;
  if (operands < 1 || operands > 2) {
    std::fputs(usage, stderr);
    return 1;
  }
  const char* trace_path = argv[first];
  std::string trace;
  if (!read_whole(trace_path, trace))
    return fail(std::string(trace_path) + ": cannot read: " + std::strerror(errno));
  vcd_dump dump;
  trace_fault fault;
  if (!trace_to_vcd(trace, options, dump, fault))
    return fail(std::string(trace_path) + ":" + std::to_string(fault.line) + ": " + fault.message);
  if (operands == 1) {
    if (!write_all(STDOUT_FILENO, dump.header) || !write_all(STDOUT_FILENO, dump.changes))
      return fail(std::string("standard output: ") + std::strerror(errno));
    return 0;
  }
  const std::string out_path = argv[first + 1];
  if (!write_file(out_path, dump))
    return fail(out_path + ": cannot write: " + std::strerror(errno));
  return 0;
}
