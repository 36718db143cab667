// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The DOS runtime's base-10 conversion, the input the text up to its first
// NUL. It must agree with the host's strtoll in base 10, as the runtime's
// tests hold it to: the same value, saturated at the 64-bit limits, and the
// same end (the text itself when there are no digits), whether or not the end
// is asked for. The text is a block of exactly its length and NUL, so that a
// read past the NUL is found.
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks.h"
#include "dos/runtime_fixtures.h"
#include "platform/dos/runtime/decimal.h"

const char* check_dos_decimal(const uint8_t* data, size_t size) {
  const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
  char* text = static_cast<char*>(malloc(length + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, data, length);
  text[length] = '\0';

  char* expected_end = nullptr;
  const long long expected = std::strtoll(text, &expected_end, 10);
  const char* end = nullptr;
  const long long value = decimal_to_long_long(text, &end);
  const long long value_without_end = decimal_to_long_long(text, nullptr);
  free(text);
  if (value != expected) return "the value is not strtoll's";
  if (end != expected_end) return "the end is not strtoll's";
  if (value_without_end != value) return "the value depends on whether the end is asked for";
  return nullptr;
}

// The texts of the runtime's tests, and the largest value behind every
// blank strtoll skips, a sign and leading zeros.
std::vector<fuzz_seed> dos_decimal_seeds() {
  std::vector<fuzz_seed> seeds;
  for (const char* text : decimal_texts)
    seeds.push_back({"test_" + std::to_string(seeds.size()), text});
  seeds.push_back({"every_blank", " \t\n\v\f\r+0000000000000000000009223372036854775807"});
  return seeds;
}
