// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The reader of ONEBIT_MACHINE, the input the value up to its first NUL (as
// the environment can hold it). The value names a preset, the empty one
// "modern", or gives the figures mhz=, loop= and port_ns=, with bit= and
// flag= or without, each once, comma-separated in any order, in plain
// decimal digits (leading zeros allowed): mhz a number of up to three
// decimals from 1 to 100000, loop 1 to 1000, port_ns 0 to 1000000, bit and
// flag 0 to 100000, and the whole short enough to be kept as the machine's
// name. The reader must accept exactly those values,
// with their very figures, and figures that give every operation a time; it
// must refuse every other one with the one line the player prints, which
// quotes the value (its first 48 characters and "..." when longer) and, for
// figures lacking mhz, loop or port_ns, names exactly those lacked, leaving
// the machine as it was. The value and the message have blocks of exactly
// their size, so that a read past the NUL or a write past the message is
// found.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "machine_fixtures.h"
#include "platform/emulated/devices/machine_model.h"

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

bool is_printable(char ch) { return ch >= 0x20 && ch < 0x7F; }

// The value of the digits of `text`, or -1 when it is not a run of one or
// more digits; past 10^9 it stays there, above every range.
int64_t digits_value(const std::string& text) {
  if (text.empty()) return -1;
  int64_t v = 0;
  for (const char ch : text) {
    if (!is_digit(ch)) return -1;
    v = std::min<int64_t>(v * 10 + (ch - '0'), 1'000'000'000);
  }
  return v;
}

// The machine the value gives by the form above, or false where it gives
// none. A value whose figures are all well formed but which lacks mhz, loop
// or port_ns leaves in `missing` the reason the refusal must give, naming
// those it lacks ("lacks mhz", "lacks loop and port_ns", "lacks mhz, loop
// and port_ns"); every other value leaves it empty.
bool machine_of(const std::string& value, machine_value_case& out, std::string* missing = nullptr) {
  const std::string name = value.empty() ? "modern" : value;
  for (const machine_value_case& c : accepted_machine_values) {
    if (c.name != name || std::strchr(c.name, '=') != nullptr) continue;
    out = c;
    return true;
  }
  const char* const keys[] = {"mhz", "loop", "port_ns", "bit", "flag"};
  const int64_t lows[] = {0, 1, 0, 0, 0};
  const int64_t highs[] = {0, 1000, 1000000, 100000, 100000};
  int64_t figures[5] = {0, 0, 0, 10, 5};
  double mhz = 0;
  bool seen[5] = {};
  size_t at = 0;
  for (;;) {
    const size_t comma = std::min(value.find(',', at), value.size());
    const std::string field = value.substr(at, comma - at);
    const size_t equals = field.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = field.substr(0, equals);
    const std::string number = field.substr(equals + 1);
    int which = -1;
    for (int k = 0; k < 5; ++k)
      if (key == keys[k]) which = k;
    if (which < 0 || seen[which]) return false;
    seen[which] = true;
    if (which == 0) {
      const size_t point = number.find('.');
      const std::string whole = number.substr(0, point);
      const std::string fraction = point == std::string::npos ? "0" : number.substr(point + 1);
      if (digits_value(whole) < 0 || digits_value(fraction) < 0 || fraction.size() > 3)
        return false;
      mhz = std::strtod(number.c_str(), nullptr);
      if (mhz < 1 || mhz > 100000) return false;
    } else {
      figures[which] = digits_value(number);
      if (figures[which] < lows[which] || figures[which] > highs[which]) return false;
    }
    if (comma == value.size()) break;
    at = comma + 1;
  }
  std::vector<std::string> lacked;
  for (int k = 0; k < 3; ++k)
    if (!seen[k]) lacked.push_back(keys[k]);
  if (!lacked.empty()) {
    if (missing != nullptr) {
      *missing = "lacks " + lacked[0];
      for (size_t k = 1; k < lacked.size(); ++k)
        *missing += (k + 1 == lacked.size() ? " and " : ", ") + lacked[k];
    }
    return false;
  }
  if (value.size() >= sizeof machine_model{}.name) return false;
  out = {nullptr,
         nullptr,
         mhz,
         static_cast<int32_t>(figures[1]),
         static_cast<int32_t>(figures[3]),
         static_cast<int32_t>(figures[4]),
         static_cast<int32_t>(figures[2])};
  return true;
}

const char* check_accepted(const std::string& value, const machine_model& m) {
  machine_value_case expected{};
  if (!machine_of(value, expected)) return "a value outside the form is accepted";
  if (std::memchr(m.name, '\0', sizeof m.name) == nullptr) return "the name has no NUL";
  const std::string name = expected.name != nullptr ? expected.name : value;
  if (m.name != name) return "the machine's name is neither the preset's nor the value";
  if (!std::isfinite(m.mhz) || m.mhz < 1 || m.mhz > 100000 || m.loop_cycles < 1 ||
      m.loop_cycles > 1000 || m.port_ns < 0 || m.port_ns > 1000000 || m.bit_cycles < 0 ||
      m.bit_cycles > 100000 || m.flag_cycles < 0 || m.flag_cycles > 100000)
    return "an accepted figure is outside its range";
  if (std::abs(m.mhz - expected.mhz) > 1e-9 * expected.mhz || m.loop_cycles != expected.loop ||
      m.port_ns != expected.port_ns || m.bit_cycles != expected.bit ||
      m.flag_cycles != expected.flag)
    return "the figures are not the value's";
  // Every operation takes a time, a wait's iteration more than none, and a
  // bit at the longest wait has one that a 64-bit count holds.
  const machine_costs costs = machine_costs_of(m);
  if (costs.loop_ps < 1 || costs.bit_ps < 0 || costs.flag_ps < 0 || costs.port_ps < 0)
    return "an operation of the machine has no time or a negative one";
  if (machine_bit_ps(costs, INT32_MAX) <= machine_bit_ps(costs, 0))
    return "a bit at the longest wait is no longer than at wait 0";
  return nullptr;
}

// A byte of the value as a line can hold it: '?' for one no terminal shows.
char shown_as(char ch) { return is_printable(ch) ? ch : '?'; }

const char* check_refused(const std::string& value, const machine_model& m,
                          const machine_model& before, const char* message) {
  machine_value_case expected{};
  std::string missing;
  if (machine_of(value, expected, &missing)) return "a value of the form is refused";
  if (std::memcmp(m.name, before.name, sizeof m.name) != 0 || m.mhz != before.mhz ||
      m.loop_cycles != before.loop_cycles || m.bit_cycles != before.bit_cycles ||
      m.flag_cycles != before.flag_cycles || m.port_ns != before.port_ns)
    return "a refusal changed the machine";
  if (std::memchr(message, '\0', machine_message_size) == nullptr)
    return "the refusal's text has no NUL";
  const std::string text = message;
  const std::string prefix = "onebit: machine: \"";
  const std::string tail = "; choose " + std::string(machine_choices) + "\n";
  if (text.rfind(prefix, 0) != 0) return "the refusal does not begin with onebit: machine:";
  if (text.size() < prefix.size() + tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return "the refusal does not end naming the choices, with its newline";
  for (size_t n = 0; n + 1 < text.size(); ++n)
    if (!is_printable(text[n])) return "the refusal is not one printable line";
  // The value quoted, whole up to 48 characters or its first 48 and "...",
  // then why it is refused.
  std::string shown;
  for (size_t n = 0; n < value.size() && n < 48; ++n) shown += shown_as(value[n]);
  if (value.size() > 48) shown += "...";
  shown += "\" ";
  if (text.compare(prefix.size(), shown.size(), shown) != 0 ||
      text.size() <= prefix.size() + shown.size() + tail.size())
    return "the refusal does not quote the value and say why";
  const std::string why = text.substr(prefix.size() + shown.size(),
                                      text.size() - prefix.size() - shown.size() - tail.size());
  if (!missing.empty() && why != missing)
    return "a refusal for missing figures does not name exactly those missing";
  return nullptr;
}

}  // namespace

const char* check_machine_value(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data),
                          strnlen(reinterpret_cast<const char*>(data), size));
  char* block = static_cast<char*>(std::malloc(value.size() + 1));
  char* message = static_cast<char*>(std::malloc(machine_message_size));
  const char* broken = nullptr;
  if (block != nullptr && message != nullptr) {
    std::memcpy(block, value.c_str(), value.size() + 1);
    std::memset(message, 'x', machine_message_size);
    machine_model before;
    std::memset(before.name, 'n', sizeof before.name);
    before.mhz = -7;
    before.loop_cycles = before.bit_cycles = before.flag_cycles = before.port_ns = -7;
    machine_model m = before;
    broken = machine_model_parse(block, m, message, machine_message_size)
                 ? check_accepted(value, m)
                 : check_refused(value, m, before, message);
  }
  std::free(message);
  std::free(block);
  return broken;
}

// The tests' accepted and refused values, and values at the edges of the
// form: the longest name kept and one past it, leading zeros, a figure's
// digits past any range, a NUL ending the value early.
std::vector<fuzz_seed> machine_value_seeds() {
  std::vector<fuzz_seed> seeds;
  int n = 0;
  for (const machine_value_case& c : accepted_machine_values)
    if (c.value != nullptr) seeds.push_back({"accepted_" + std::to_string(n++), c.value});
  n = 0;
  for (const char* value : refused_machine_values)
    seeds.push_back({"refused_" + std::to_string(n++), value});
  const std::string figures = "mhz=0000100.5,loop=0000002,port_ns=0000900,bit=0000001,flag=";
  seeds.push_back({"longest_name", figures + std::string(62 - figures.size(), '0') + "1"});
  seeds.push_back({"name_too_long", figures + std::string(63 - figures.size(), '0') + "1"});
  seeds.push_back({"leading_zeros", "mhz=0000100.500,loop=0000002,port_ns=0000900"});
  seeds.push_back({"many_digits", "mhz=99999999999999999999,loop=2,port_ns=9"});
  seeds.push_back({"nul_inside", std::string("modern\0mhz=1", 12)});
  return seeds;
}
