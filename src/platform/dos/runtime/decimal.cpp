// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's base-10 conversion of a text to a signed 64-bit number.
#include "decimal.h"

long long decimal_to_long_long(const char* text, const char** end) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The magnitude is gathered as unsigned, up to one past the largest value.
  constexpr unsigned long long limit = 9223372036854775807ULL;
  const unsigned long long bound = negative ? limit + 1 : limit;
  unsigned long long magnitude = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    magnitude = magnitude > (bound - digit) / 10 ? bound : magnitude * 10 + digit;
    ++p;
  }
  if (end != nullptr) *end = p == digits ? text : p;
  if (negative)
    return magnitude == limit + 1 ? -static_cast<long long>(limit) - 1
                                  : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}
