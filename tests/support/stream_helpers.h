// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Streams over test bytes: a seekable temporary file, and a pipe on which
// every seek fails, as on standard input fed by another program.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

inline FILE* file_stream(const std::string& bytes) {
  FILE* f = tmpfile();
  if (f == nullptr) return nullptr;
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  return f;
}

// The bytes must fit the pipe's buffer (64 KiB): they are written up front.
inline FILE* pipe_stream(const std::string& bytes) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return nullptr;
  close(fds[1]);
  return fdopen(fds[0], "rb");
}

// Bytes left in the stream after its current position.
inline std::string rest_of(FILE* f) {
  std::string out;
  for (int c; (c = getc(f)) != EOF;) out.push_back(static_cast<char>(c));
  return out;
}
