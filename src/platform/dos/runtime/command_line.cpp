// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's command line: splitting the command tail, finding the
// program's path in the environment block.
#include "command_line.h"

int split_command_tail(const char* tail, size_t length, char* text, char** args, int max_args) {
  int count = 0;
  size_t i = 0;
  for (;;) {
    while (i < length && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i >= length || tail[i] == '\r' || count == max_args) return count;
    args[count++] = text;
    bool quoted = false;
    while (i < length && tail[i] != '\r' && (quoted || (tail[i] != ' ' && tail[i] != '\t'))) {
      if (tail[i] == '"') {
        quoted = !quoted;
      } else {
        *text++ = tail[i];
      }
      ++i;
    }
    *text++ = '\0';
  }
}

const char* program_path_in_environment(const char* environment, size_t size) {
  size_t i = 0;
  // Strings "NAME=value", each ended by a NUL, up to an empty one.
  while (i < size && environment[i] != '\0') {
    while (i < size && environment[i] != '\0') ++i;
    ++i;
  }
  ++i;  // the empty string's NUL
  if (i + 2 >= size) return nullptr;
  const unsigned count = static_cast<unsigned char>(environment[i]) |
                         static_cast<unsigned char>(environment[i + 1]) << 8;
  if (count == 0) return nullptr;
  const char* path = environment + i + 2;
  for (size_t j = i + 2; j < size; ++j)
    if (environment[j] == '\0') return path;
  return nullptr;
}
