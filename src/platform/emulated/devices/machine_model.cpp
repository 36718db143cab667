// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's machine models: the presets, the reading of explicit
// figures, and the operations' times that follow from them.
//
// The presets' loop is the busy wait as the compilers emit it: for DOS
// (clang, i386) `cmp $1,%eax; lea -1(%eax),%eax; jg`, for Linux (GCC,
// x86-64) `sub $1,%eax; test %eax,%eax; jg`, three instructions an
// iteration. Their cycles come from the processors' published timings (the
// README cites them): the 386 takes 2 + 2 + 7+m (m = 3 components of the
// next instruction) = 14, the 486 1 + 1 + 3 = 5, the Pentium 2 (its two
// pipes pair two of the three), a present-day core 1 (the loop-carried
// decrement). The output loop's own work for a bit (the index arithmetic, the
// shift and mask, the calls to the port functions, their returns) is counted
// from the DOS build's instructions in the same tables. A port access is an
// ISA-speed bus cycle on every one of them, about 1 us.
#include "platform/emulated/devices/machine_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Name, clock, loop, the loop's own work, CLI or STI, port access.
const machine_model presets[] = {
    {"386dx-33", 33.333, 14, 158, 3, 1000},
    {"486dx2-66", 66.667, 5, 70, 5, 1000},
    {"pentium-133", 133.333, 2, 35, 7, 1000},
    {"modern", 3000, 1, 10, 5, 1000},
};

// What an explicit machine leaves out: a few cycles of loop work, and CLI
// and STI as a present-day core takes them.
constexpr int32_t default_bit_cycles = 10;
constexpr int32_t default_flag_cycles = 5;

// The value as it may stand in the one line of a refusal: printable ASCII,
// at most 48 characters of it.
void quoted(const char* value, char* out, size_t size) {
  size_t n = 0;
  for (; value[n] != '\0' && n < 48 && n + 4 < size; ++n) {
    const auto c = static_cast<unsigned char>(value[n]);
    out[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (value[n] != '\0' && n + 4 < size) {
    out[n++] = '.';
    out[n++] = '.';
    out[n++] = '.';
  }
  out[n] = '\0';
}

bool refuse(const char* value, const char* why, char* message, size_t size) {
  char shown[64];
  quoted(value, shown, sizeof shown);
  std::snprintf(message, size,
                "onebit: machine: "
                "\"%s\" %s; choose %s\n",
                shown, why, machine_choices);
  return false;
}

// A whole number of one or more digits from `text` up to `end`, within
// [low, high]. Leading zeros count for nothing, however many; past `high`
// the value stays just above it, so that no count of digits overflows.
bool read_whole(const char* text, const char* end, int64_t low, int64_t high, int64_t& out) {
  if (text == end) return false;
  int64_t v = 0;
  for (const char* p = text; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = std::min(v * 10 + (*p - '0'), high + 1);
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// A decimal number with up to three decimals, within [low, high].
bool read_decimal(const char* text, const char* end, double low, double high, double& out) {
  const char* point = static_cast<const char*>(std::memchr(text, '.', end - text));
  int64_t whole = 0;
  int64_t fraction = 0;
  double scale = 1;
  if (point == nullptr) {
    if (!read_whole(text, end, 0, 9999999, whole)) return false;
  } else {
    if (!read_whole(text, point, 0, 9999999, whole)) return false;
    if (end - point - 1 < 1 || end - point - 1 > 3) return false;
    if (!read_whole(point + 1, end, 0, 999, fraction)) return false;
    for (const char* p = point + 1; p < end; ++p) scale *= 10;
  }
  const double v = static_cast<double>(whole) + static_cast<double>(fraction) / scale;
  if (v < low || v > high) return false;
  out = v;
  return true;
}

bool read_explicit(const char* value, machine_model& model, char* message, size_t size) {
  machine_model m;
  bool seen[5] = {};
  m.bit_cycles = default_bit_cycles;
  m.flag_cycles = default_flag_cycles;
  // The whole-number figures, after mhz (figure 0), with their ranges.
  const struct {
    const char* key;
    int64_t low, high;
    int32_t* field;
  } wholes[] = {{"loop", 1, 1000, &m.loop_cycles},
                {"port_ns", 0, 1000000, &m.port_ns},
                {"bit", 0, 100000, &m.bit_cycles},
                {"flag", 0, 100000, &m.flag_cycles}};
  // What each figure must be, for the line that refuses it.
  const char* const wanted[] = {"a number from 1 to 100000 with at most three decimals",
                                "a whole number from 1 to 1000", "a whole number from 0 to 1000000",
                                "a whole number from 0 to 100000",
                                "a whole number from 0 to 100000"};
  const char* p = value;
  for (;;) {
    const char* end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    const char* equals = static_cast<const char*>(std::memchr(p, '=', end - p));
    if (equals == nullptr) return refuse(value, "has a figure without '='", message, size);
    const auto key_length = static_cast<size_t>(equals - p);
    const auto is = [&](const char* key) {
      return key_length == std::strlen(key) && std::memcmp(p, key, key_length) == 0;
    };
    int which = -1;
    bool good = false;
    if (is("mhz")) {
      which = 0;
      good = read_decimal(equals + 1, end, 1, 100000, m.mhz);
    }
    for (int n = 0; n < 4 && which < 0; ++n) {
      if (!is(wholes[n].key)) continue;
      which = n + 1;
      int64_t whole = 0;
      good = read_whole(equals + 1, end, wholes[n].low, wholes[n].high, whole);
      *wholes[n].field = static_cast<int32_t>(whole);
    }
    if (which < 0) return refuse(value, "has an unknown figure", message, size);
    if (seen[which]) return refuse(value, "gives a figure twice", message, size);
    seen[which] = true;
    if (!good) {
      // "gives mhz=33.3333, not a number from 1 to 100000 with ...": the
      // figure as given (its first 24 characters) and what it must be.
      char figure[64];
      std::snprintf(figure, sizeof figure, "%.*s", static_cast<int>(end - p), p);
      if (std::strlen(figure) > 24) std::strcpy(figure + 24, "...");
      char shown[64];
      quoted(figure, shown, sizeof shown);
      char why[160];
      std::snprintf(why, sizeof why, "gives %s, not %s", shown, wanted[which]);
      return refuse(value, why, message, size);
    }
    if (*end == '\0') break;
    p = end + 1;
  }
  // The three figures every explicit machine needs, those missing named:
  // "lacks port_ns", "lacks loop and port_ns", "lacks mhz, loop and port_ns".
  const char* const needed[] = {"mhz", "loop", "port_ns"};
  const char* missing[3];
  int missing_count = 0;
  for (int n = 0; n < 3; ++n)
    if (!seen[n]) missing[missing_count++] = needed[n];
  if (missing_count > 0) {
    char why[40] = "lacks ";
    for (int n = 0; n < missing_count; ++n) {
      const char* joint = n == 0 ? "" : n + 1 == missing_count ? " and " : ", ";
      std::strcat(why, joint);
      std::strcat(why, missing[n]);
    }
    return refuse(value, why, message, size);
  }
  std::snprintf(m.name, sizeof m.name, "%s", value);
  if (std::strlen(value) >= sizeof m.name) return refuse(value, "is too long", message, size);
  model = m;
  return true;
}

}  // namespace

bool machine_model_parse(const char* value, machine_model& model, char* message, size_t size) {
  if (value == nullptr || *value == '\0') value = machine_default_name;
  for (const machine_model& p : presets) {
    if (std::strcmp(value, p.name) != 0) continue;
    model = p;
    return true;
  }
  if (std::strchr(value, '=') == nullptr) return refuse(value, "is not a machine", message, size);
  return read_explicit(value, model, message, size);
}

machine_costs machine_costs_of(const machine_model& model) {
  const double ps_per_cycle = 1e6 / model.mhz;
  const auto cycles = [&](int32_t n) { return std::llround(n * ps_per_cycle); };
  machine_costs c;
  c.loop_ps = cycles(model.loop_cycles);
  c.bit_ps = cycles(model.bit_cycles);
  c.flag_ps = cycles(model.flag_cycles);
  c.port_ps = int64_t{model.port_ns} * 1000;
  c.bios_ps = machine_bios_call_ps;
  return c;
}

int64_t machine_bit_ps(const machine_costs& costs, int32_t wait) {
  return 2 * costs.port_ps + costs.bit_ps + (wait > 0 ? wait * costs.loop_ps : 0);
}
