// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's formatted text, the part of printf that the programs use:
// %s, %c, %d and %u (with an l for long), %f with a precision (6 when none is
// given) and the + flag, and %%. Pure.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Writes the text `format` makes of the arguments into `out`, at most
// size - 1 characters and a terminating zero (nothing where size is 0).
// Returns the length of the whole text, as vsnprintf does.
int format_text(char* out, size_t size, const char* format, va_list arguments);
