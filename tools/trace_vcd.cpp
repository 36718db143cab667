// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The hardware trace as a Value Change Dump: one pass over the trace's lines
// drives the machine's visible state (counter 2 through the emulated PC's own
// 8254 model), and every change of a signal is written at its time. A signal
// that changes and changes back at the same nanosecond shows no change.
#include "trace_vcd.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "platform/emulated/devices/pit8254.h"

namespace {

enum signal_index {
  sig_interrupts,
  sig_gate,
  sig_data,
  sig_out2,
  sig_speaker,
  sig_ticks,
  sig_rtc_hours,
  sig_rtc_minutes,
  sig_rtc_seconds,
  sig_rtc_carry,
  signal_count
};

struct signal_spec {
  const char* name;
  int width;
  const char* meaning;
};

constexpr signal_spec specs[signal_count] = {
    {"interrupt_flag", 1, "the interrupt flag: 1 from power-on, 0 from cli, 1 from sti"},
    {"port61_gate", 1, "port 0x61 bit 0 as last written: counter 2's GATE"},
    {"port61_speaker_data", 1, "port 0x61 bit 1 as last written: the speaker data"},
    {"counter2_out", 1, "counter 2's OUT, from the timer writes and GATE (the emulated 8254)"},
    {"speaker_line", 1, "the line the speaker hears: speaker data AND counter 2's OUT"},
    {"bios_ticks", 32, "the BIOS tick count each ticks-read gave and each ticks-set set"},
    {"rtc_hours", 8, "the hours a real-time clock read gave, BCD"},
    {"rtc_minutes", 8, "the minutes a real-time clock read gave, BCD"},
    {"rtc_seconds", 8, "the seconds a real-time clock read gave, BCD"},
    {"rtc_carry", 1, "a real-time clock read's carry: 1 when the clock could not be read"},
};

// The dump ends this long after the last change, so that every last value
// is seen for a while (and a reader that ends at the last time stamp still
// takes the changes at it).
constexpr int64_t tail_ns = 1000;

// The latest time an operation may have: counter 2 may still change OUT up
// to a tail after it, and the dump ends a tail after that change.
constexpr int64_t latest_ns = INT64_MAX - 2 * tail_ns;

struct signal_state {
  uint64_t value = 0;
  bool known = false;
  uint64_t shown = 0;  // as last written
  bool shown_known = false;
  int first_id = 0;  // its identifier, or in single-bit form bit 0's
};

struct converter {
  bool single_bit = false;
  std::string* out = nullptr;
  signal_state signals[signal_count];
  int64_t time = 0;      // of the changes not yet written
  bool pending = false;  // a signal was set since they were last written
  bool dumped = false;   // every value at time 0 is written
  pit_counter counter2 = pit_counter2_after_bios();
};

// A VCD identifier: printable characters, base 92. '#' and '$' are left out,
// since some readers take a word that begins with them for a time stamp or
// a keyword.
void put_id(std::string& out, int n) {
  constexpr int digits = 92;
  do {
    char ch = static_cast<char>('!' + n % digits);
    if (ch >= '#') ch = static_cast<char>(ch + 2);
    out.push_back(ch);
    n /= digits;
  } while (n != 0);
}

void put_decimal(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void put_value(converter& c, const signal_spec& spec, signal_state& s) {
  std::string& out = *c.out;
  if (c.single_bit || spec.width == 1) {
    for (int k = 0; k < spec.width; ++k) {
      const uint64_t bit = (s.value >> k) & 1;
      if (s.known && s.shown_known && bit == ((s.shown >> k) & 1)) continue;
      out.push_back(s.known ? static_cast<char>('0' + bit) : 'x');
      put_id(out, s.first_id + k);
      out.push_back('\n');
    }
  } else {
    out.push_back('b');
    if (!s.known) {
      out.push_back('x');
    } else {
      int k = spec.width - 1;
      while (k > 0 && ((s.value >> k) & 1) == 0) --k;
      for (; k >= 0; --k) out.push_back(static_cast<char>('0' + ((s.value >> k) & 1)));
    }
    out.push_back(' ');
    put_id(out, s.first_id);
    out.push_back('\n');
  }
  s.shown = s.value;
  s.shown_known = s.known;
}

// Writes the changes at the current time, if any signal really changed. The
// first time, at time 0, it writes every signal under $dumpvars: the state
// after the operations at time 0, which need no time stamp of their own.
void flush(converter& c) {
  if (!c.dumped) {
    c.dumped = true;
    c.pending = false;
    *c.out += "#0\n$dumpvars\n";
    for (int i = 0; i < signal_count; ++i) put_value(c, specs[i], c.signals[i]);
    *c.out += "$end\n";
    return;
  }
  if (!c.pending) return;
  c.pending = false;
  bool stamped = false;
  for (int i = 0; i < signal_count; ++i) {
    signal_state& s = c.signals[i];
    if (s.known == s.shown_known && s.value == s.shown) continue;
    if (!stamped) {
      c.out->push_back('#');
      put_decimal(*c.out, static_cast<uint64_t>(c.time));
      c.out->push_back('\n');
      stamped = true;
    }
    put_value(c, specs[i], s);
  }
}

void move_to(converter& c, int64_t ns) {
  if (ns <= c.time) return;
  flush(c);
  c.time = ns;
}

void set(converter& c, int i, uint64_t value) {
  c.signals[i].value = value;
  c.signals[i].known = true;
  c.pending = true;
}

void set_line(converter& c) {
  set(c, sig_speaker, c.signals[sig_data].value & c.signals[sig_out2].value);
}

void take_out_changes(converter& c, const pit_out_changes& changes) {
  for (int i = 0; i < changes.count; ++i) {
    move_to(c, changes.ns[i]);
    set(c, sig_out2, changes.level[i]);
    set_line(c);
  }
}

// Counter 2's changes of OUT up to `ns`, each at its own time.
void run_counter_to(converter& c, int64_t ns) {
  for (;;) {
    const int64_t next = pit_next_change(c.counter2);
    if (next > ns) return;
    pit_out_changes changes;
    pit_advance(c.counter2, next, changes);
    if (changes.count == 0) return;
    take_out_changes(c, changes);
  }
}

// ---- Reading the trace's lines ----

// One line of the trace, without its newline, being read from `p`.
struct line_reader {
  const char* p;
  const char* end;
};

bool at_end(const line_reader& r) { return r.p == r.end; }

bool take_char(line_reader& r, char ch) {
  if (r.p == r.end || *r.p != ch) return false;
  ++r.p;
  return true;
}

// A decimal number of at most `max`, up to the next space or the line's end.
bool take_decimal(line_reader& r, uint64_t max, uint64_t& value) {
  value = 0;
  const char* start = r.p;
  while (r.p != r.end && *r.p >= '0' && *r.p <= '9') {
    const uint64_t digit = static_cast<uint64_t>(*r.p - '0');
    if (digit > max || value > (max - digit) / 10) return false;
    value = value * 10 + digit;
    ++r.p;
  }
  return r.p != start && (r.p == r.end || *r.p == ' ');
}

// One to `digits` hex digits, up to the next space or the line's end.
bool take_hex(line_reader& r, int digits, uint32_t& value) {
  value = 0;
  int n = 0;
  for (; r.p != r.end && *r.p != ' '; ++r.p, ++n) {
    const char ch = *r.p;
    uint32_t digit = 0;
    if (ch >= '0' && ch <= '9')
      digit = static_cast<uint32_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f')
      digit = static_cast<uint32_t>(ch - 'a' + 10);
    else if (ch >= 'A' && ch <= 'F')
      digit = static_cast<uint32_t>(ch - 'A' + 10);
    else
      return false;
    if (n == digits) return false;
    value = value << 4 | digit;
  }
  return n > 0;
}

bool take_word(line_reader& r, std::string_view& word) {
  const char* start = r.p;
  while (r.p != r.end && *r.p != ' ') ++r.p;
  word = std::string_view(start, static_cast<size_t>(r.p - start));
  return !word.empty();
}

// The first line of each format: format 2 is format 1 with an `end` line
// after everything, so that a trace cut at a line's end is told from a whole
// one. Format 1 traces, which have no such line, are read as they are.
constexpr std::string_view first_line_v1 = "onebit-trace 1";
constexpr std::string_view first_line_v2 = "onebit-trace 2";
constexpr std::string_view truncated_line = "truncated";
constexpr std::string_view end_line = "end";

// The format a first line names: 1 or 2, or 0 for neither.
int format_of(std::string_view line) {
  if (line == first_line_v1) return 1;
  if (line == first_line_v2) return 2;
  return 0;
}

// Whether a first line cut short may be the beginning of one of them.
bool begins_a_first_line(std::string_view text) {
  return first_line_v1.starts_with(text) || first_line_v2.starts_with(text);
}

// What one operation line says, and an empty text or why it is wrong.
struct operation {
  int64_t ns = 0;
  std::string_view op;
  uint64_t args[4] = {};
};

const char* read_operation(line_reader& r, operation& o) {
  uint64_t ns = 0;
  if (!take_decimal(r, latest_ns, ns)) return "expected a time in nanoseconds";
  o.ns = static_cast<int64_t>(ns);
  if (!take_char(r, ' ') || !take_word(r, o.op)) return "expected an operation after the time";
  const bool port = o.op == "out" || o.op == "in";
  const bool ticks = o.op == "ticks-read" || o.op == "ticks-set";
  const bool rtc = o.op == "rtc-read";
  if (port) {
    uint32_t number = 0;
    uint32_t value = 0;
    if (!take_char(r, ' ') || !take_hex(r, 4, number) || !take_char(r, ' ') ||
        !take_hex(r, 2, value))
      return "expected a port (up to 4 hex digits) and a byte (up to 2)";
    o.args[0] = number;
    o.args[1] = value;
  } else if (ticks) {
    if (!take_char(r, ' ') || !take_decimal(r, UINT32_MAX, o.args[0]))
      return "expected a tick count (decimal, 32 bits)";
  } else if (rtc) {
    for (int i = 0; i < 3; ++i) {
      uint32_t bcd = 0;
      if (!take_char(r, ' ') || !take_hex(r, 2, bcd))
        return "expected hours, minutes and seconds (BCD bytes in hex) and the carry";
      o.args[i] = bcd;
    }
    if (!take_char(r, ' ') || !take_decimal(r, 1, o.args[3])) return "expected a carry of 0 or 1";
  } else if (o.op != "cli" && o.op != "sti") {
    return "unknown operation";
  }
  if (at_end(r)) return nullptr;
  // Identical reads folded into one line: " *N".
  uint64_t repeat = 0;
  if (!take_char(r, ' ') || !take_char(r, '*') || !take_decimal(r, UINT32_MAX, repeat) ||
      !at_end(r))
    return "unexpected text after the operation";
  if (o.op != "ticks-read" && !rtc) return "only ticks-read and rtc-read lines are folded";
  if (repeat == 0) return "a folded line stands for at least one read";
  return nullptr;
}

// The line as an error message quotes it: at most 40 characters, anything
// unprintable as '?', so that the message stays one line.
std::string quoted(std::string_view text) {
  std::string q = "'";
  for (size_t i = 0; i < text.size() && i < 40; ++i)
    q.push_back(text[i] >= ' ' && text[i] <= '~' ? text[i] : '?');
  return q + (text.size() > 40 ? "...'" : "'");
}

// The operation's effect on the signals, at its time.
void apply(converter& c, const operation& o) {
  run_counter_to(c, o.ns);
  move_to(c, o.ns);
  pit_out_changes changes;
  if (o.op == "out" && o.args[0] == 0x61) {
    const bool gate = o.args[1] & 1;
    if (gate != static_cast<bool>(c.signals[sig_gate].value)) {
      pit_set_gate(c.counter2, o.ns, gate, changes);
      take_out_changes(c, changes);
    }
    set(c, sig_gate, gate);
    set(c, sig_data, (o.args[1] >> 1) & 1);
    set_line(c);
  } else if (o.op == "out" && o.args[0] == 0x42) {
    pit_write_count(c.counter2, o.ns, static_cast<uint8_t>(o.args[1]), changes);
    take_out_changes(c, changes);
  } else if (o.op == "out" && o.args[0] == 0x43) {
    // Control words of counters 0 and 1 leave counter 2 alone, as on the machine.
    if (o.args[1] >> 6 == 2)
      pit_write_control(c.counter2, o.ns, static_cast<uint8_t>(o.args[1]), changes);
    take_out_changes(c, changes);
  } else if (o.op == "cli" || o.op == "sti") {
    set(c, sig_interrupts, o.op == "sti");
  } else if (o.op == "ticks-read" || o.op == "ticks-set") {
    set(c, sig_ticks, o.args[0]);
  } else if (o.op == "rtc-read") {
    set(c, sig_rtc_hours, o.args[0]);
    set(c, sig_rtc_minutes, o.args[1]);
    set(c, sig_rtc_seconds, o.args[2]);
    set(c, sig_rtc_carry, o.args[3]);
  }
}

void put_header(converter& c, std::string& header, int format, int64_t truncated_at) {
  header += "$comment\n  The emulated PC's hardware trace (onebit-trace ";
  put_decimal(header, static_cast<uint64_t>(format));
  header += ") as value changes;\n";
  header += "  time 0 is the machine's power-on, x a value not read yet.\n";
  for (int i = 0; i < signal_count; ++i) {
    header += "  ";
    header += specs[i].name;
    header.append(20 - std::string_view(specs[i].name).size(), ' ');
    header += specs[i].meaning;
    header += '\n';
  }
  if (truncated_at >= 0) {
    header += "  The trace was truncated after its operation at ";
    put_decimal(header, static_cast<uint64_t>(truncated_at));
    header += " ns: later ones are missing.\n";
  }
  header += "$end\n$version onebit-vcd $end\n$timescale 1 ns $end\n$scope module pc $end\n";
  for (int i = 0; i < signal_count; ++i) {
    const signal_spec& spec = specs[i];
    const signal_state& s = c.signals[i];
    const bool split = c.single_bit && spec.width > 1;
    for (int k = split ? spec.width - 1 : 0; k >= 0; --k) {
      header += "$var wire ";
      put_decimal(header, split ? 1 : spec.width);
      header += ' ';
      put_id(header, s.first_id + k);
      header += ' ';
      header += spec.name;
      if (split) {
        header += " [";
        put_decimal(header, k);
        header += ']';
      } else if (spec.width > 1) {
        header += " [";
        put_decimal(header, spec.width - 1);
        header += ":0]";
      }
      header += " $end\n";
    }
  }
  header += "$upscope $end\n$enddefinitions $end\n";
}

}  // namespace

bool trace_to_vcd(std::string_view trace, const vcd_options& options, vcd_dump& dump,
                  trace_fault& fault) {
  converter c;
  c.single_bit = options.single_bit;
  int next_id = 0;
  for (int i = 0; i < signal_count; ++i) {
    c.signals[i].first_id = next_id;
    next_id += options.single_bit ? specs[i].width : 1;
  }
  // Power-on: interrupts enabled, port 0x61 with the gate and the speaker
  // data off, counter 2 as the BIOS left it.
  set(c, sig_interrupts, 1);
  set(c, sig_gate, 0);
  set(c, sig_data, 0);
  set(c, sig_out2, c.counter2.out);
  set_line(c);
  dump.changes.clear();
  dump.changes.reserve(trace.size() + trace.size() / 2);
  c.out = &dump.changes;

  const auto fail = [&fault](size_t line, std::string message) {
    fault.line = line;
    fault.message = std::move(message);
    return false;
  };
  if (trace.empty()) return fail(1, "the trace is empty");

  // The lines are read in order, so that the fault named is the first: a
  // text that is no trace at all is told so, whether or not it ends in a
  // newline.
  size_t number = 0;
  int format = 0;
  bool ended = false;  // the `end` line was read
  int64_t last_ns = 0;
  int64_t truncated_at = -1;
  const char* p = trace.data();
  const char* const end = p + trace.size();
  while (p != end) {
    const char* const eol = std::find(p, end, '\n');
    line_reader r{p, eol};
    const std::string_view text(p, static_cast<size_t>(eol - p));
    ++number;
    const bool cut = eol == end;
    if (number == 1 && format_of(text) == 0 && !(cut && begins_a_first_line(text)))
      return fail(1, "not a trace: the first line must be 'onebit-trace 1' or 'onebit-trace 2'");
    if (cut) return fail(number, "the line has no end: the trace is cut short");
    p = eol + 1;
    if (number == 1) {
      format = format_of(text);
      continue;
    }
    if (ended) return fail(number, "the trace goes on after its 'end' line");
    if (format == 2 && text == end_line) {
      ended = true;
      continue;
    }
    if (truncated_at >= 0) return fail(number, "the trace goes on after its 'truncated' line");
    if (text == truncated_line) {
      truncated_at = last_ns;
      continue;
    }
    operation o;
    if (const char* problem = read_operation(r, o); problem != nullptr)
      return fail(number, std::string(problem) + ": " + quoted(text));
    if (o.ns < last_ns)
      return fail(number, "the time goes back, from " + std::to_string(last_ns) + " to " +
                              std::to_string(o.ns) + " ns");
    last_ns = o.ns;
    apply(c, o);
  }
  if (format == 2 && !ended)
    return fail(number, "the trace has no 'end' line after this one: it is cut short");
  run_counter_to(c, last_ns + tail_ns);
  flush(c);
  const int64_t end_ns = std::max(last_ns, c.time) + tail_ns;
  dump.changes.push_back('#');
  put_decimal(dump.changes, static_cast<uint64_t>(end_ns));
  dump.changes.push_back('\n');
  dump.header.clear();
  put_header(c, dump.header, format, truncated_at);
  return true;
}
