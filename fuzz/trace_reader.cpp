// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-vcd's reader of the hardware trace, the input a whole trace. The
// converter must either give a whole Value Change Dump, or refuse the text
// with the first line at fault and a message that onebit-vcd's report keeps
// on one line; it then writes no output, since it has no dump to write. Both
// forms (vectors and single bits) must agree on the outcome and the times.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "trace_fixtures.h"
#include "trace_vcd.h"

namespace {

// The dump ends this long after the last change and the last operation.
constexpr int64_t tail_ns = 1000;

// The text's lines as a fault counts them: a last line without its newline
// is one, and so is the empty text's only line.
size_t lines_of(std::string_view text) {
  size_t lines = 0;
  for (const char ch : text) lines += ch == '\n';
  return text.empty() || text.back() != '\n' ? lines + 1 : lines;
}

// The first `lines` lines of `text`, each with its newline where it has one.
std::string_view first_lines(std::string_view text, size_t lines) {
  size_t at = 0;
  for (size_t n = 0; n < lines && at < text.size(); ++n) {
    const size_t eol = text.find('\n', at);
    at = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  return text.substr(0, at);
}

// The time of the trace's last operation, 0 with none. The text is one the
// converter accepted.
int64_t last_time(std::string_view text) {
  int64_t last = 0;
  for (size_t at = text.find('\n'); at + 1 < text.size();) {
    const size_t eol = text.find('\n', at + 1);
    const std::string_view line = text.substr(at + 1, eol - at - 1);
    std::from_chars(line.data(), line.data() + line.size(), last);
    at = eol;
  }
  return last;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Takes the next line of `text` from `at` into `line`; false at the end.
bool next_line(std::string_view text, size_t& at, std::string_view& line) {
  if (at >= text.size()) return false;
  const size_t eol = text.find('\n', at);
  if (eol == std::string_view::npos) {
    line = text.substr(at);
    at = text.size();
  } else {
    line = text.substr(at, eol - at);
    at = eol + 1;
  }
  return true;
}

// What a dump says: its signals' widths by identifier, the sum of those
// widths, its time stamps in order and whether it says the trace was cut.
struct dump_shape {
  std::map<std::string, int, std::less<>> widths;
  int bits = 0;
  std::vector<int64_t> stamps;
  bool says_truncated = false;
};

// Reads the header's declarations: "$var wire W ID NAME... $end", one a line.
const char* read_header(std::string_view header, dump_shape& shape) {
  if (!starts_with(header, "$comment\n")) return "the header does not begin with its comment";
  if (!ends_with(header, "$upscope $end\n$enddefinitions $end\n"))
    return "the header does not end with the definitions' end";
  if (header.find("$timescale 1 ns $end\n") == std::string_view::npos)
    return "the header gives no timescale of 1 ns";
  shape.says_truncated = header.find("The trace was truncated") != std::string_view::npos;
  size_t at = 0;
  std::string_view line;
  while (next_line(header, at, line)) {
    if (!starts_with(line, "$var wire ")) continue;
    line.remove_prefix(10);
    int width = 0;
    const auto [p, error] = std::from_chars(line.data(), line.data() + line.size(), width);
    if (error != std::errc() || width < 1 || width > 64 || *p != ' ')
      return "a declaration without its width";
    line.remove_prefix(static_cast<size_t>(p - line.data()) + 1);
    const std::string_view id = line.substr(0, line.find(' '));
    if (id.empty() || id[0] == '#' || id[0] == '$' || !ends_with(line, " $end"))
      return "a declaration without its identifier";
    if (!shape.widths.emplace(std::string(id), width).second)
      return "two declarations of one identifier";
    shape.bits += width;
  }
  if (shape.widths.empty()) return "the header declares no signal";
  return nullptr;
}

// Reads the value changes: the initial value of every signal under "#0"
// and $dumpvars, then time stamps each with at least one real change, in
// rising order, and a last time stamp with none.
const char* read_changes(std::string_view changes, dump_shape& shape) {
  if (!starts_with(changes, "#0\n$dumpvars\n"))
    return "the changes do not begin at #0 with $dumpvars";
  std::map<std::string, std::string, std::less<>> now;  // identifier -> last value written
  std::map<std::string, bool, std::less<>> in_stamp;    // written at the current stamp
  bool in_dumpvars = true;
  size_t changes_at_stamp = 0;
  size_t at = 0;
  std::string_view line;
  while (next_line(changes, at, line)) {
    if (line.empty()) return "an empty line among the changes";
    if (line[0] == '#') {
      int64_t ns = 0;
      const auto [p, error] = std::from_chars(line.data() + 1, line.data() + line.size(), ns);
      if (error != std::errc() || p != line.data() + line.size() || ns < 0)
        return "a time stamp that is not a number";
      if (!shape.stamps.empty() && ns <= shape.stamps.back())
        return "a time stamp that does not rise";
      if (!shape.stamps.empty() && !in_dumpvars && changes_at_stamp == 0)
        return "a time stamp with no change before the next one";
      shape.stamps.push_back(ns);
      in_stamp.clear();
      changes_at_stamp = 0;
      continue;
    }
    if (line == "$dumpvars") continue;
    if (line == "$end" && in_dumpvars) {
      if (now.size() != shape.widths.size()) return "$dumpvars does not give every signal";
      in_dumpvars = false;
      continue;
    }
    std::string_view value;
    std::string_view id;
    if (line[0] == 'b') {
      const size_t space = line.find(' ');
      if (space == std::string_view::npos) return "a vector's change without its identifier";
      value = line.substr(1, space - 1);
      id = line.substr(space + 1);
      const auto width = shape.widths.find(id);
      if (width == shape.widths.end() || width->second == 1)
        return "a vector's change of an identifier that is no vector";
      if (value != "x") {
        if (value.empty() || value.find_first_not_of("01") != std::string_view::npos)
          return "a vector's value that is not its bits";
        // Leading zeros say nothing: the same value is the same bits without them.
        value.remove_prefix(std::min(value.find_first_not_of('0'), value.size() - 1));
        if (value.size() > static_cast<size_t>(width->second))
          return "a vector's value wider than the vector";
      }
    } else {
      value = line.substr(0, 1);
      id = line.substr(1);
      const auto width = shape.widths.find(id);
      if (width == shape.widths.end() || width->second != 1)
        return "a change of an identifier that is no single bit";
      if (value != "0" && value != "1" && value != "x")
        return "a bit's value that is not 0, 1 or x";
    }
    if (in_stamp[std::string(id)]) return "two changes of one signal at one time";
    in_stamp[std::string(id)] = true;
    auto [last, first] = now.emplace(std::string(id), std::string(value));
    if (!first && last->second == value) return "a change to the value the signal had";
    last->second = value;
    ++changes_at_stamp;
  }
  if (in_dumpvars) return "$dumpvars has no end";
  if (shape.stamps.size() < 2 || changes_at_stamp != 0)
    return "the changes do not end with a time stamp of their own";
  if (shape.stamps.back() - shape.stamps[shape.stamps.size() - 2] < tail_ns)
    return "the dump ends less than a microsecond after its last change";
  return nullptr;
}

struct conversion {
  bool accepted = false;
  vcd_dump dump;
  trace_fault fault;
};

conversion convert(std::string_view trace, bool single_bit) {
  conversion c;
  vcd_options options;
  options.single_bit = single_bit;
  c.accepted = trace_to_vcd(trace, options, c.dump, c.fault);
  return c;
}

// onebit-vcd's report of a refused trace, "onebit-vcd: FILE:LINE: MESSAGE",
// must be one line of printable text.
const char* check_fault(std::string_view trace, const trace_fault& fault) {
  if (fault.line < 1 || fault.line > lines_of(trace))
    return "the fault names a line the trace has not";
  if (fault.message.empty()) return "the fault says nothing";
  for (const char ch : fault.message)
    if (ch < ' ' || ch > '~') return "the fault's message is not one line of printable text";
  // The line named is the first at fault: the lines before it are a trace
  // that converts (in format 2 with its closing line put after them), and
  // the text up to it is refused at it for the same reason.
  if (fault.line > 1) {
    std::string before(first_lines(trace, fault.line - 1));
    if (starts_with(trace, "onebit-trace 2\n") && !ends_with(before, "\nend\n")) before += "end\n";
    if (!convert(before, false).accepted) return "the lines before the one at fault are refused";
  }
  const conversion up_to = convert(first_lines(trace, fault.line), false);
  if (up_to.accepted || up_to.fault.line != fault.line || up_to.fault.message != fault.message)
    return "the text up to the line at fault is not refused at that line for the same reason";
  return nullptr;
}

const char* check_dump(std::string_view trace, const vcd_dump& dump, dump_shape& shape) {
  if (const char* broken = read_header(dump.header, shape)) return broken;
  if (const char* broken = read_changes(dump.changes, shape)) return broken;
  if (shape.stamps.back() < last_time(trace) + tail_ns)
    return "the dump ends less than a microsecond after the last operation";
  if (shape.says_truncated !=
      (ends_with(trace, "\ntruncated\n") || ends_with(trace, "\ntruncated\nend\n")))
    return "the dump says the trace was truncated where it was not, or the other way";
  return nullptr;
}

}  // namespace

const char* check_trace_reader(const uint8_t* data, size_t size) {
  const std::string_view trace(reinterpret_cast<const char*>(data), size);
  const conversion vectors = convert(trace, false);
  const conversion bits = convert(trace, true);
  if (vectors.accepted != bits.accepted) return "one form accepts the trace, the other refuses it";
  if (!vectors.accepted) {
    if (bits.fault.line != vectors.fault.line || bits.fault.message != vectors.fault.message)
      return "the two forms refuse the trace at different lines or for different reasons";
    return check_fault(trace, vectors.fault);
  }
  dump_shape vector_shape;
  dump_shape bit_shape;
  if (const char* broken = check_dump(trace, vectors.dump, vector_shape)) return broken;
  if (const char* broken = check_dump(trace, bits.dump, bit_shape)) return broken;
  for (const auto& [id, width] : bit_shape.widths)
    if (width != 1) return "the single-bit form declares a vector";
  if (bit_shape.bits != vector_shape.bits) return "the two forms declare different numbers of bits";
  if (bit_shape.stamps != vector_shape.stamps) return "the two forms change at different times";
  return nullptr;
}

// The tests' small traces, whole and broken.
std::vector<fuzz_seed> trace_reader_seeds() {
  std::vector<fuzz_seed> seeds = {
      {"closing", closing_trace},
      {"closing_v1", closing_trace_v1},
      {"truncated", truncated_trace},
      {"truncated_v1", truncated_trace_v1},
      {"never_played", "onebit-trace 2\nend\n"},
      {"never_played_v1", "onebit-trace 1\n"},
      {"good_lines", good_lines},
  };
  for (const broken_case& c : broken_cases)
    seeds.push_back({std::string("broken_") + c.name, c.text});
  return seeds;
}
