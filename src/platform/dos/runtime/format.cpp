// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's formatted text: conversions written into a bounded buffer.
#include "format.h"

namespace {

// The text as it is made, cut at the buffer's end but counted whole.
struct text_out {
  char* out;
  size_t size;
  size_t length;
};

void put(text_out* t, char c) {
  if (t->length + 1 < t->size) t->out[t->length] = c;
  ++t->length;
}

void put_text(text_out* t, const char* text) {
  while (*text != '\0') put(t, *text++);
}

// The digits of `value`, at least `least` of them (leading zeros).
void put_digits(text_out* t, unsigned long long value, int least) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < least) digits[n++] = '0';
  while (n > 0) put(t, digits[--n]);
}

// %f: `precision` digits after the point, rounded to the nearest, a tie to
// the even digit, from the value scaled in extended precision. The value's
// own sign (a negative zero too) is written, or + where `plus`.
void put_fixed(text_out* t, double value, int precision, bool plus) {
  const bool negative = __builtin_signbit(value);
  if (negative) {
    put(t, '-');
  } else if (plus) {
    put(t, '+');
  }
  if (__builtin_isnan(value)) return put_text(t, "nan");
  if (__builtin_isinf(value)) return put_text(t, "inf");
  const long double magnitude = negative ? -static_cast<long double>(value) : value;
  if (precision > 18) precision = 18;
  unsigned long long scale = 1;
  for (int i = 0; i < precision; ++i) scale *= 10;
  const long double scaled = magnitude * scale;
  if (scaled < 9.2e18L) {
    unsigned long long whole = static_cast<unsigned long long>(scaled);
    const long double rest = scaled - static_cast<long double>(whole);
    if (rest > 0.5L || (rest == 0.5L && whole % 2 == 1)) ++whole;
    put_digits(t, whole / scale, 1);
    if (precision > 0) {
      put(t, '.');
      put_digits(t, whole % scale, precision);
    }
    return;
  }
  // Beyond 2^63: the integer part's digits, from the top, as extended
  // precision gives them; no fraction is left to write.
  int exponent = 0;
  long double top = magnitude;
  while (top >= 10) {
    top /= 10;
    ++exponent;
  }
  for (; exponent >= 0; --exponent) {
    const int digit = static_cast<int>(top);
    put(t, static_cast<char>('0' + (digit > 9 ? 9 : digit)));
    top = (top - digit) * 10;
  }
  if (precision > 0) put(t, '.');
  for (int i = 0; i < precision; ++i) put(t, '0');
}

}  // namespace

int format_text(char* out, size_t size, const char* format, va_list arguments) {
  text_out t{out, size, 0};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      put(&t, *p);
      continue;
    }
    const char* start = p++;
    const bool plus = *p == '+';
    if (plus) ++p;
    int precision = -1;
    if (*p == '.') {
      precision = 0;
      while (*++p >= '0' && *p <= '9') precision = precision * 10 + (*p - '0');
    }
    const bool is_long = *p == 'l';
    if (is_long) ++p;
    switch (*p) {
      case '%':
        put(&t, '%');
        break;
      case 'c':
        put(&t, static_cast<char>(va_arg(arguments, int)));
        break;
      case 's':
        put_text(&t, va_arg(arguments, const char*));
        break;
      case 'd': {
        const long long value = is_long ? va_arg(arguments, long) : va_arg(arguments, int);
        if (value < 0) {
          put(&t, '-');
        } else if (plus) {
          put(&t, '+');
        }
        put_digits(&t, value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value, 1);
        break;
      }
      case 'u':
        put_digits(&t, is_long ? va_arg(arguments, unsigned long) : va_arg(arguments, unsigned), 1);
        break;
      case 'f':
        put_fixed(&t, va_arg(arguments, double), precision < 0 ? 6 : precision, plus);
        break;
      default:  // not a conversion this runtime makes: the text as it stands
        for (const char* q = start; q <= p && *q != '\0'; ++q) put(&t, *q);
        if (*p == '\0') --p;
    }
  }
  if (size > 0) out[t.length < size ? t.length : size - 1] = '\0';
  return static_cast<int>(t.length);
}
