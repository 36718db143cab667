// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's hardware trace: recording into memory taken at power-on,
// and the text written at power-off. The text is made by hand, without stdio
// or allocation, so that it can be written from a signal handler.
#include "platform/emulated/devices/trace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t repeat_max = (uint32_t{1} << 24) - 1;
constexpr char first_line[] = "onebit-trace 2\n";
constexpr char truncated_line[] = "truncated\n";
constexpr char end_line[] = "end\n";

bool write_all(int fd, const char* text, size_t n) {
  while (n > 0) {
    const ssize_t written = write(fd, text, n);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    text += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

char* put_text(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

char* put_decimal(char* out, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// At least two lower-case hex digits, more for a port above 0xFF.
char* put_hex(char* out, uint32_t value) {
  constexpr char hex[] = "0123456789abcdef";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = hex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (n == 1) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

bool folds(trace_op op) { return op == trace_ticks_read || op == trace_rtc_read; }

}  // namespace

bool trace_start(trace_log& t, size_t capacity) {
  void* memory = mmap(nullptr, capacity * sizeof(trace_record), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  // Every page is written now, so that recording never faults. (MAP_POPULATE
  // would not do: the kernel skips it where memory is locked on fault.)
  std::memset(memory, 0, capacity * sizeof(trace_record));
  t = trace_log{};
  t.records = static_cast<trace_record*>(memory);
  t.capacity = capacity;
  return true;
}

bool trace_create(trace_log& t, const char* path) {
  t.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return t.fd >= 0;
}

void trace_add(trace_log& t, int64_t ns, trace_op op, uint32_t arg) {
  if (t.records == nullptr) return;
  if (t.count > 0 && folds(op)) {
    trace_record& last = t.records[t.count - 1];
    if (last.op == op && last.arg == arg && last.repeat < repeat_max) {
      ++last.repeat;
      return;
    }
  }
  if (t.count == t.capacity) {
    t.truncated = true;
    return;
  }
  trace_record& r = t.records[t.count++];
  r.ns = ns;
  r.arg = arg;
  r.op = op;
  r.repeat = 1;
}

size_t trace_format(const trace_record& r, char* out) {
  char* p = put_decimal(out, static_cast<uint64_t>(r.ns));
  switch (r.op) {
    case trace_cli:
      p = put_text(p, " cli");
      break;
    case trace_sti:
      p = put_text(p, " sti");
      break;
    case trace_out:
    case trace_in:
      p = put_text(p, r.op == trace_out ? " out " : " in ");
      p = put_hex(p, r.arg >> 8);
      *p++ = ' ';
      p = put_hex(p, r.arg & 0xFF);
      break;
    case trace_ticks_read:
    case trace_ticks_set:
      p = put_text(p, r.op == trace_ticks_read ? " ticks-read " : " ticks-set ");
      p = put_decimal(p, r.arg);
      break;
    case trace_rtc_read:
      p = put_text(p, " rtc-read ");
      for (int shift = 24; shift >= 16; shift -= 8) {
        p = put_hex(p, (r.arg >> shift) & 0xFF);
        *p++ = ' ';
      }
      p = put_hex(p, (r.arg >> 8) & 0xFF);
      *p++ = ' ';
      *p++ = static_cast<char>('0' + (r.arg & 1));
      break;
    default:
      p = put_text(p, " ?");
      break;
  }
  if (r.repeat > 1) {
    p = put_text(p, " *");
    p = put_decimal(p, r.repeat);
  }
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

namespace {

// The text is made in a buffer and written out whenever the next line might
// not fit. After a write fails nothing more is written.
struct trace_writer {
  int fd = -1;
  int error = 0;  // errno of the first write that failed
  size_t used = 0;
  char buffer[1 << 16];
};

void flush(trace_writer& w) {
  if (w.error == 0 && !write_all(w.fd, w.buffer, w.used)) w.error = errno;
  w.used = 0;
}

void make_room(trace_writer& w, size_t n) {
  if (sizeof w.buffer - w.used < n) flush(w);
}

void put_line(trace_writer& w, const char* text, size_t n) {
  make_room(w, n);
  std::memcpy(w.buffer + w.used, text, n);
  w.used += n;
}

}  // namespace

int trace_close(trace_log& t) {
  const trace_record* const records = t.records;
  t.records = nullptr;  // nothing more is recorded
  if (t.fd < 0) return 0;
  // Not on the stack: a signal handler may be the caller.
  static trace_writer w;
  w.fd = t.fd;
  w.error = 0;
  w.used = 0;
  put_line(w, first_line, sizeof first_line - 1);
  for (size_t i = 0; i < t.count && w.error == 0; ++i) {
    make_room(w, trace_line_max);
    w.used += trace_format(records[i], w.buffer + w.used);
  }
  if (t.truncated) put_line(w, truncated_line, sizeof truncated_line - 1);
  put_line(w, end_line, sizeof end_line - 1);
  flush(w);
  // A file system may report a failed write only at the close. Linux
  // releases the descriptor whatever close returns, so it is not retried.
  if (close(t.fd) != 0 && w.error == 0 && errno != EINTR) w.error = errno;
  t.fd = -1;
  return w.error;
}
