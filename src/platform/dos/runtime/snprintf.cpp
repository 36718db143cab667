// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's snprintf and vsnprintf, over format_text. Linked from an
// archive, into the programs that call them only.
#include <cstdio>

#include "format.h"

extern "C" {

int vsnprintf(char* out, size_t size, const char* format, va_list arguments) {
  return format_text(out, size, format, arguments);
}

int snprintf(char* out, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = format_text(out, size, format, arguments);
  va_end(arguments);
  return length;
}

}  // extern "C"
