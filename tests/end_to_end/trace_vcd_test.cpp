// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// onebit-vcd: the dump of a real traced run read back by two readers that
// are not ours, sigrok-cli (in single-bit form) and GTKWave's vcd2fst and
// fst2vcd, must give exactly the values and times the trace says; small
// fixtures (trace_fixtures.h) check the folded reads and the truncated line;
// a table of broken traces checks the refusal: one line naming the
// line at fault, exit status 1, and no file left under the output's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "trace_fixtures.h"

// Beside broken_case, where the test's printer looks for it.
void PrintTo(const broken_case& c, std::ostream* os) { *os << c.name; }

namespace {

// ---- A reader of the dumps the other tools write ----

struct level {
  uint64_t value = 0;
  bool known = false;
  bool operator==(const level&) const = default;
};

// The values that changed at one time stamp, by signal name.
struct change_group {
  int64_t ns = 0;
  std::map<std::string, level> changes;
};

struct dump_reading {
  std::string problem;  // "" when the text could be read
  std::vector<change_group> groups;
};

level parse_level(const std::string& digits) {
  level l{0, true};
  for (const char ch : digits) {
    if (ch != '0' && ch != '1') return level{0, false};
    l.value = l.value << 1 | static_cast<uint64_t>(ch - '0');
  }
  return l;
}

// Reads the declarations and value changes of a VCD text, whitespace being
// the only separator; a signal's name is its reference with any bit
// select joined on ("name [3]" gives "name[3]", a range is dropped). Only
// real changes are kept, and time stamps without any are dropped.
dump_reading read_dump(const std::string& text) {
  dump_reading r;
  std::istringstream in(text);
  std::map<std::string, std::string> names;  // identifier -> name
  std::map<std::string, level> now;
  change_group group;
  bool have_group = false;
  const auto close_group = [&] {
    if (have_group && !group.changes.empty()) r.groups.push_back(group);
    group.changes.clear();
  };
  const auto change = [&](const std::string& id, level l) {
    const auto name = names.find(id);
    if (name == names.end()) {
      r.problem = "a change of an undeclared identifier " + id;
      return;
    }
    const auto was = now.find(name->second);
    if (was != now.end() && was->second == l) return;
    now[name->second] = l;
    group.changes[name->second] = l;
  };
  std::string word;
  // sigrok-cli 0.7 puts a line of its own ("META samplerate: ...") ahead of
  // the header, in the file too: what comes before the first keyword is not
  // part of the dump.
  while (in >> word && word[0] != '$') {
  }
  in.seekg(-static_cast<std::streamoff>(word.size()), std::ios::cur);
  while (r.problem.empty() && in >> word) {
    if (word == "$var") {
      std::vector<std::string> fields;
      while (in >> word && word != "$end") fields.push_back(word);
      if (fields.size() < 4) {
        r.problem = "a short $var";
        break;
      }
      std::string name = fields[3];
      if (fields.size() > 4 && fields[4].find(':') == std::string::npos) name += fields[4];
      names[fields[2]] = name;
    } else if (word == "$dumpvars" || word == "$end" || word == "$dumpall") {
    } else if (word[0] == '$') {
      while (in >> word && word != "$end") {
      }
    } else if (word[0] == '#') {
      close_group();
      group.ns = std::stoll(word.substr(1));
      have_group = true;
    } else if (word[0] == 'b' || word[0] == 'B') {
      std::string id;
      in >> id;
      change(id, parse_level(word.substr(1)));
    } else {
      change(word.substr(1), parse_level(word.substr(0, 1)));
    }
  }
  close_group();
  return r;
}

std::string describe(const change_group& g) {
  std::string text = "#" + std::to_string(g.ns);
  for (const auto& [name, l] : g.changes)
    text += " " + name + "=" + (l.known ? std::to_string(l.value) : "x");
  return text;
}

// The first difference of two readings, or "".
std::string difference(const std::vector<change_group>& expected,
                       const std::vector<change_group>& got) {
  for (size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
    const std::string e = i < expected.size() ? describe(expected[i]) : "(nothing)";
    const std::string g = i < got.size() ? describe(got[i]) : "(nothing)";
    if (e != g)
      return "time stamp " + std::to_string(i) + ": expected " + e.substr(0, 300) + "\n got " +
             g.substr(0, 300);
  }
  return "";
}

// ---- What the trace says ----

// The signals of the dump, with their widths.
const std::vector<std::pair<std::string, int>> signals = {
    {"interrupt_flag", 1}, {"port61_gate", 1}, {"port61_speaker_data", 1}, {"counter2_out", 1},
    {"speaker_line", 1},   {"bios_ticks", 32}, {"rtc_hours", 8},           {"rtc_minutes", 8},
    {"rtc_seconds", 8},    {"rtc_carry", 1},
};

struct trace_values {
  // Every value the text gives, in order: (time, signal, value).
  std::vector<std::tuple<int64_t, std::string, level>> sets;
  std::vector<std::pair<int64_t, unsigned>> port61_reads;  // time, value read
  int64_t last_ns = 0;
};

trace_values read_trace(const std::string& text) {
  trace_values t;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // onebit-trace 2
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    long long ns = 0;
    std::string op;
    if (!(words >> ns >> op)) continue;
    t.last_ns = ns;
    const auto set = [&](const char* name, uint64_t value) {
      t.sets.emplace_back(ns, name, level{value, true});
    };
    if (op == "cli" || op == "sti") {
      set("interrupt_flag", op == "sti");
    } else if (op == "out" || op == "in") {
      unsigned port = 0;
      unsigned value = 0;
      words >> std::hex >> port >> value;
      if (op == "in" && port == 0x61) t.port61_reads.emplace_back(ns, value);
      if (op == "out" && port == 0x61) {
        set("port61_gate", value & 1);
        set("port61_speaker_data", (value >> 1) & 1);
      }
    } else if (op == "ticks-read" || op == "ticks-set") {
      uint64_t ticks = 0;
      words >> ticks;
      set("bios_ticks", ticks);
    } else if (op == "rtc-read") {
      unsigned h = 0, m = 0, s = 0, carry = 0;
      words >> std::hex >> h >> m >> s >> carry;
      set("rtc_hours", h);
      set("rtc_minutes", m);
      set("rtc_seconds", s);
      set("rtc_carry", carry);
    }
  }
  return t;
}

// The changes a dump must hold: the power-on state at 0, then the trace's
// values and counter 2's edges `out2` in order, the speaker line following
// the speaker data AND OUT, each time stamp with its net changes only.
std::vector<change_group> expected_groups(const trace_values& t,
                                          const std::vector<std::pair<int64_t, level>>& out2) {
  std::vector<std::tuple<int64_t, std::string, level>> sets = t.sets;
  for (const auto& [ns, l] : out2) sets.emplace_back(ns, "counter2_out", l);
  std::stable_sort(sets.begin(), sets.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  std::map<std::string, level> now;
  for (const auto& [name, width] : signals) now[name] = level{};
  now["interrupt_flag"] = {1, true};
  now["port61_gate"] = {0, true};
  now["port61_speaker_data"] = {0, true};
  now["counter2_out"] = {1, true};
  now["speaker_line"] = {0, true};
  std::vector<change_group> groups = {{0, now}};
  for (size_t i = 0; i < sets.size();) {
    const int64_t ns = std::get<0>(sets[i]);
    std::map<std::string, level> next = now;
    for (; i < sets.size() && std::get<0>(sets[i]) == ns; ++i)
      next[std::get<1>(sets[i])] = std::get<2>(sets[i]);
    next["speaker_line"] = {next["port61_speaker_data"].value & next["counter2_out"].value, true};
    change_group g{ns, {}};
    for (const auto& [name, l] : next)
      if (!(now[name] == l)) g.changes[name] = l;
    now = next;
    if (g.ns == 0) {
      for (const auto& [name, l] : g.changes) groups[0].changes[name] = l;
    } else if (!g.changes.empty()) {
      groups.push_back(g);
    }
  }
  return groups;
}

// The same as a reader of single-bit signals sees it: vectors split into
// NAME[k], an unknown bit taken as 0, and
// every gap between time stamps longer than `compress_ns` shortened to it.
std::vector<change_group> as_single_bits(const std::vector<change_group>& groups,
                                         int64_t compress_ns) {
  std::map<std::string, int> widths(signals.begin(), signals.end());
  std::vector<change_group> out;
  std::map<std::string, level> now;
  int64_t last_ns = 0;
  int64_t at = 0;
  for (const change_group& g : groups) {
    change_group bits{0, {}};
    for (const auto& [name, l] : g.changes) {
      const int width = widths[name];
      for (int k = 0; k < width; ++k) {
        const std::string bit = width == 1 ? name : name + "[" + std::to_string(k) + "]";
        const level b{l.known ? (l.value >> k) & 1 : 0, true};
        if (now.count(bit) && now[bit] == b) continue;
        now[bit] = b;
        bits.changes[bit] = b;
      }
    }
    if (bits.changes.empty()) continue;
    if (!out.empty()) at += std::min(g.ns - last_ns, compress_ns);
    last_ns = g.ns;
    bits.ns = at;
    out.push_back(bits);
  }
  return out;
}

// The changes of one signal in a reading, with their times.
std::vector<std::pair<int64_t, level>> edges_of(const std::vector<change_group>& groups,
                                                const std::string& name) {
  std::vector<std::pair<int64_t, level>> edges;
  for (const change_group& g : groups)
    if (const auto c = g.changes.find(name); c != g.changes.end())
      edges.emplace_back(g.ns, c->second);
  return edges;
}

// ---- Running the tools ----

child_outcome run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  child_request request;
  request.argv = std::move(argv);
  request.env = std::move(env);
  request.env.push_back("ONEBIT_SPEAKER=off");
  return run_child(request, 120);
}

// The tool's whole path on PATH, or "".
std::string on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/" + tool).c_str(), X_OK) == 0) return dir + "/" + tool;
  return "";
}

const char* const vcd_tool = ONEBIT_VCD;

bool gtkwave_at_hand() { return !on_path("xvfb-run").empty() && !on_path("gtkwave").empty(); }

// GTKWave under Xvfb on dir/run.vcd with the project's save file, running
// the Tcl `script`, then quitting.
child_outcome run_gtkwave(const std::string& dir, const std::string& script) {
  write_bytes(dir + "/script.tcl", script + "gtkwave::/File/Quit\n");
  return run({on_path("xvfb-run"), "-a", on_path("gtkwave"), "-S", dir + "/script.tcl",
              dir + "/run.vcd", ONEBIT_SOURCE_DIR "/tools/onebit-vcd.gtkw"},
             {"HOME=" + dir});
}

// A traced run of a real file: examples/hello.wav at wait 0, its trace
// converted in both forms. Made once for the tests that read it.
class TracedRun : public with_scratch_dir<> {
 protected:
  void SetUp() override {
    with_scratch_dir<>::SetUp();
    trace_path = dir + "/trace.txt";
    const child_outcome player = run({player_path(), "0", ONEBIT_SOURCE_DIR "/examples/hello.wav"},
                                     {"ONEBIT_TRACE=" + trace_path});
    ASSERT_EQ(describe_end(player), "exit 0") << player.err;
    trace = read_bytes(trace_path);
    ASSERT_EQ(trace.find("truncated"), std::string::npos);
    values = read_trace(trace);
    ASSERT_GT(values.port61_reads.size(), 10000u);
  }
  std::string trace_path;
  std::string trace;
  trace_values values;
};

// GTKWave with the save file opens on a span from power-on in which the
// real play's window opens (its cli), with room for its first bits.
TEST_F(TracedRun, GtkwaveOpensOnThePlaybackWindow) {
  if (!gtkwave_at_hand()) GTEST_SKIP() << "xvfb-run and gtkwave needed";
  ASSERT_EQ(describe_end(run({vcd_tool, trace_path, dir + "/run.vcd"})), "exit 0");
  const child_outcome shown = run_gtkwave(
      dir, "puts \"window [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime]\"\n");
  ASSERT_EQ(describe_end(shown), "exit 0") << shown.err;
  const size_t at = shown.out.find("window ");
  ASSERT_NE(at, std::string::npos) << shown.out;
  long long start = -1, end = -1;
  std::istringstream(shown.out.substr(at + 7)) >> start >> end;
  // The trace's first operation, after its header line, is the window's cli.
  const size_t first = trace.find('\n') + 1;
  ASSERT_EQ(trace.substr(trace.find(' ', first), 5), " cli\n");
  const long long cli = std::stoll(trace.substr(first));
  EXPECT_LE(start, cli);
  EXPECT_GE(end - cli, 10000000) << "the window opens at " << cli << " ns, the view ends at "
                                 << end;
  EXPECT_LE(end - start, 1000000000) << "a view of more than a second shows no bit";
}

// The run's trace ends with its closing line; cut at any line's end before
// it, it is refused as cut short, at the last line it holds.
TEST_F(TracedRun, CutAtALinesEndIsRefused) {
  ASSERT_EQ(trace.substr(trace.size() - 5), "\nend\n");
  const size_t lines = static_cast<size_t>(std::count(trace.begin(), trace.end(), '\n'));
  for (const size_t kept : {lines - 1, lines / 2}) {
    size_t at = 0;
    for (size_t n = 0; n < kept; ++n) at = trace.find('\n', at) + 1;
    ASSERT_TRUE(write_bytes(dir + "/cut.txt", trace.substr(0, at)));
    const child_outcome r = run({vcd_tool, dir + "/cut.txt"});
    EXPECT_EQ(describe_end(r), "exit 1") << kept;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "onebit-vcd: " + dir + "/cut.txt:" + std::to_string(kept) +
                         ": the trace has no 'end' line after this one: it is cut short\n");
  }
}

// The time of the first line of `trace` that ends in `operation`.
int64_t time_of(const std::string& trace, const std::string& operation) {
  const size_t at = trace.find(operation);
  if (at == std::string::npos) return -1;
  return std::stoll(trace.substr(trace.rfind('\n', at) + 1));
}

// OUT at each read of port 0x61 must be what the read showed in bit 5.
std::string out2_against_reads(const std::vector<std::pair<int64_t, level>>& out2,
                               const std::vector<std::pair<int64_t, unsigned>>& reads) {
  size_t e = 0;
  uint64_t out = 1;
  for (const auto& [ns, value] : reads) {
    for (; e < out2.size() && out2[e].first <= ns; ++e) out = out2[e].second.value;
    if (out != ((value >> 5) & 1))
      return "at " + std::to_string(ns) + " OUT is " + std::to_string(out) +
             " but port 0x61 read " + std::to_string(value);
  }
  return "";
}

TEST_F(TracedRun, GtkwaveReadsEveryValueAtItsTime) {
  const std::string vcd2fst = on_path("vcd2fst");
  const std::string fst2vcd = on_path("fst2vcd");
  if (vcd2fst.empty() || fst2vcd.empty()) GTEST_SKIP() << "GTKWave's vcd2fst and fst2vcd needed";
  const std::string vcd = dir + "/run.vcd";
  const child_outcome made = run({vcd_tool, trace_path, vcd});
  ASSERT_EQ(describe_end(made), "exit 0") << made.err;
  EXPECT_EQ(made.err, "");

  const child_outcome fst = run({vcd2fst, vcd, dir + "/run.fst"});
  ASSERT_EQ(describe_end(fst), "exit 0") << fst.err;
  const child_outcome back = run({fst2vcd, dir + "/run.fst"});
  ASSERT_EQ(describe_end(back), "exit 0") << back.err;
  const dump_reading reading = read_dump(back.out);
  ASSERT_EQ(reading.problem, "");

  // Counter 2's OUT comes from the model; the machine showed it in every
  // read of port 0x61. The player's opening sets it low and it rises once
  // the count of 1 has run out; the closing leaves it high.
  const auto out2 = edges_of(reading.groups, "counter2_out");
  EXPECT_EQ(out2_against_reads(out2, values.port61_reads), "");
  ASSERT_GE(out2.size(), 3u);  // the power-on level, low, high
  const int64_t control_ns = time_of(trace, " out 43 b0\n");
  // The count is loaded at a clock pulse after it is written, and runs out
  // at a pulse once the gate (the first write of port 0x61) has opened.
  const int64_t gate_ns = time_of(trace, " out 61 ");
  EXPECT_EQ(out2[1], (std::pair<int64_t, level>{control_ns, {0, true}}));
  EXPECT_EQ(out2[2].second, (level{1, true}));
  EXPECT_GT(out2[2].first, gate_ns);
  EXPECT_LE(out2[2].first, gate_ns + 3 * 839);  // three clock pulses
  EXPECT_EQ(difference(expected_groups(values, {out2.begin() + 1, out2.end()}), reading.groups),
            "");
  // The dump goes on a little past the trace's last line.
  EXPECT_NE(back.out.find("#" + std::to_string(values.last_ns + 1000) + "\n"), std::string::npos);
}

TEST_F(TracedRun, SigrokReadsEveryEdgeAtItsTime) {
  const std::string sigrok = on_path("sigrok-cli");
  if (sigrok.empty()) GTEST_SKIP() << "sigrok-cli needed";
  const std::string vcd = dir + "/run.vcd";
  const child_outcome made = run({vcd_tool, "--single-bit", trace_path, vcd});
  ASSERT_EQ(describe_end(made), "exit 0") << made.err;

  // sigrok makes a sample of every nanosecond; idle stretches longer than
  // 100 us are shortened to that, or the run's wait for the clock's next
  // second would take minutes.
  constexpr int64_t compress_ns = 100'000;
  const std::string read_back = dir + "/sigrok.vcd";
  const child_outcome back = run({sigrok, "-I", "vcd:compress=" + std::to_string(compress_ns), "-i",
                                  vcd, "-O", "vcd", "-o", read_back});
  ASSERT_EQ(describe_end(back), "exit 0") << back.err;
  const dump_reading reading = read_dump(read_bytes(read_back));
  ASSERT_EQ(reading.problem, "");

  // OUT's edges from GTKWave's reading of the vector form.
  const child_outcome vectors = run({vcd_tool, trace_path});
  ASSERT_EQ(describe_end(vectors), "exit 0");
  const auto out2 = edges_of(read_dump(vectors.out).groups, "counter2_out");
  ASSERT_GE(out2.size(), 3u);
  EXPECT_EQ(out2_against_reads(out2, values.port61_reads), "");
  const auto expected =
      as_single_bits(expected_groups(values, {out2.begin() + 1, out2.end()}), compress_ns);
  EXPECT_EQ(difference(expected, reading.groups), "");
  // Tens of thousands of the bits played are edges of the speaker line.
  EXPECT_GT(edges_of(reading.groups, "speaker_line").size(), 10000u);
}

TEST_F(TracedRun, StandardOutputHoldsTheSameDump) {
  const std::string vcd = dir + "/run.vcd";
  const child_outcome to_file = run({vcd_tool, trace_path, vcd});
  const child_outcome to_stdout = run({vcd_tool, trace_path});
  ASSERT_EQ(describe_end(to_file), "exit 0");
  ASSERT_EQ(describe_end(to_stdout), "exit 0");
  EXPECT_EQ(to_stdout.out, read_bytes(vcd));
  EXPECT_EQ(to_stdout.err, "");
  // Created as any file is, not private.
  EXPECT_EQ(std::filesystem::status(vcd).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
}

// ---- Small traces ----

class SmallTrace : public with_scratch_dir<> {
 protected:
  child_outcome convert(const std::string& text, std::vector<std::string> options = {}) {
    write_bytes(dir + "/trace.txt", text);
    std::vector<std::string> argv = {vcd_tool};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir + "/trace.txt");
    return run(argv);
  }
};

TEST_F(SmallTrace, FoldedReadsChangeOnce) {
  const child_outcome c = convert(closing_trace);
  ASSERT_EQ(describe_end(c), "exit 0") << c.err;
  const dump_reading reading = read_dump(c.out);
  ASSERT_EQ(reading.problem, "");
  // A folded line is one change, at its first read; a repeated value none.
  EXPECT_EQ(edges_of(reading.groups, "bios_ticks"),
            (std::vector<std::pair<int64_t, level>>{
                {0, {}}, {3000, {836715, true}}, {259998964, {836733, true}}}));
  EXPECT_EQ(
      edges_of(reading.groups, "rtc_seconds"),
      (std::vector<std::pair<int64_t, level>>{
          {0, {}}, {32000, {0x57, true}}, {257986801, {0, true}}, {259988415, {0x58, true}}}));
  EXPECT_EQ(edges_of(reading.groups, "rtc_carry"),
            (std::vector<std::pair<int64_t, level>>{
                {0, {}}, {32000, {0, true}}, {257986801, {1, true}}, {259988415, {0, true}}}));
  // Mode 0 with a count of 1: OUT low from the control word, high two
  // clock pulses after the count (838 ns each, the first loads it); the
  // speaker hears the data bit only while OUT is high.
  const auto out2 = edges_of(reading.groups, "counter2_out");
  ASSERT_EQ(out2.size(), 3u);
  EXPECT_EQ(out2[1], (std::pair<int64_t, level>{1500, {0, true}}));
  EXPECT_GT(out2[2].first, 2100 + 838);
  EXPECT_LT(out2[2].first, 2100 + 3 * 838);
  EXPECT_EQ(edges_of(reading.groups, "speaker_line"),
            (std::vector<std::pair<int64_t, level>>{
                {0, {0, true}}, {out2[2].first, {1, true}}, {30000, {0, true}}}));
}

// GTKWave itself, under a virtual X server, opens a dump with the save file
// of the tree and shows every signal, in the window's order.
TEST_F(SmallTrace, GtkwaveShowsTheSavedSignals) {
  if (!gtkwave_at_hand()) GTEST_SKIP() << "xvfb-run and gtkwave needed";
  write_bytes(dir + "/trace.txt", closing_trace);
  ASSERT_EQ(describe_end(run({vcd_tool, dir + "/trace.txt", dir + "/run.vcd"})), "exit 0");
  const child_outcome shown =
      run_gtkwave(dir,
                  "for {set i 0} {$i < [gtkwave::getTotalNumTraces]} {incr i} {\n"
                  "  puts \"shown [gtkwave::getTraceNameFromIndex $i]\"\n"
                  "}\n"
                  "puts \"end [gtkwave::getMaxTime]\"\n");
  ASSERT_EQ(describe_end(shown), "exit 0") << shown.err;
  std::string expected;
  for (const auto& [name, width] : signals)
    expected += "shown " + name + (width > 1 ? "[" + std::to_string(width - 1) + ":0]" : "") + "\n";
  expected += "end 260010023\n";
  std::string got;
  std::istringstream lines(shown.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("shown ", 0) == 0 || line.rfind("end ", 0) == 0) got += line + "\n";
  EXPECT_EQ(got, expected) << shown.out;
}

TEST_F(SmallTrace, SingleBitFormSplitsTheVectors) {
  const child_outcome c = convert(closing_trace, {"--single-bit"});
  ASSERT_EQ(describe_end(c), "exit 0") << c.err;
  const dump_reading reading = read_dump(c.out);
  ASSERT_EQ(reading.problem, "");
  EXPECT_EQ(c.out.find("$var wire 32"), std::string::npos);
  // 836715 = 0xCC46B: bit 0 set, bit 2 clear.
  EXPECT_EQ(edges_of(reading.groups, "bios_ticks[0]"),
            (std::vector<std::pair<int64_t, level>>{{0, {}}, {3000, {1, true}}}));
  EXPECT_EQ(
      edges_of(reading.groups, "bios_ticks[2]"),
      (std::vector<std::pair<int64_t, level>>{{0, {}}, {3000, {0, true}}, {259998964, {1, true}}}));
}

TEST_F(SmallTrace, TruncatedTraceIsConvertedAndSaysSo) {
  const child_outcome c = convert(truncated_trace);
  ASSERT_EQ(describe_end(c), "exit 0") << c.err;
  EXPECT_NE(c.out.find("truncated after its operation at 200 ns"), std::string::npos);
  const dump_reading reading = read_dump(c.out);
  ASSERT_EQ(reading.problem, "");
  EXPECT_EQ(edges_of(reading.groups, "port61_gate"),
            (std::vector<std::pair<int64_t, level>>{{0, {0, true}}, {200, {1, true}}}));
  EXPECT_NE(c.out.find("\n#1200\n"), std::string::npos);  // its end, 1 us on
}

// A trace of the form earlier versions wrote, without the closing line,
// still reads: the same values as the new form, and a truncated one still
// says so.
TEST_F(SmallTrace, OldFormWithoutTheEndLineReadsAsTheNewForm) {
  const child_outcome now = convert(closing_trace);
  const child_outcome old = convert(closing_trace_v1);
  ASSERT_EQ(describe_end(now), "exit 0") << now.err;
  ASSERT_EQ(describe_end(old), "exit 0") << old.err;
  const dump_reading now_reading = read_dump(now.out);
  const dump_reading old_reading = read_dump(old.out);
  ASSERT_EQ(old_reading.problem, "");
  for (const auto& [name, width] : signals)
    EXPECT_EQ(edges_of(old_reading.groups, name), edges_of(now_reading.groups, name)) << name;
  EXPECT_NE(old.out.find("(onebit-trace 1)"), std::string::npos);
  EXPECT_NE(now.out.find("(onebit-trace 2)"), std::string::npos);

  const child_outcome truncated = convert(truncated_trace_v1);
  ASSERT_EQ(describe_end(truncated), "exit 0") << truncated.err;
  EXPECT_NE(truncated.out.find("truncated after its operation at 200 ns"), std::string::npos);
}

TEST_F(SmallTrace, TraceOfARunThatNeverPlayedIsOnlyThePowerOnState) {
  const child_outcome c = convert("onebit-trace 1\n");
  ASSERT_EQ(describe_end(c), "exit 0") << c.err;
  const dump_reading reading = read_dump(c.out);
  ASSERT_EQ(reading.problem, "");
  ASSERT_EQ(reading.groups.size(), 1u);
  EXPECT_EQ(reading.groups[0].changes.at("counter2_out"), (level{1, true}));
  EXPECT_EQ(reading.groups[0].changes.at("bios_ticks"), level{});
}

// Operations at time 0 are part of the values $dumpvars gives at 0: no
// second time stamp 0, no signal set twice there.
TEST_F(SmallTrace, OperationsAtTimeZeroAreInTheFirstValues) {
  const child_outcome c = convert("onebit-trace 1\n0 cli\n0 in 61 10\n0 out 61 13\n100 sti\n");
  ASSERT_EQ(describe_end(c), "exit 0") << c.err;
  const size_t changes = c.out.find("$enddefinitions $end\n");
  ASSERT_NE(changes, std::string::npos);
  EXPECT_EQ(c.out.substr(changes + 21, 13), "#0\n$dumpvars\n");
  EXPECT_EQ(c.out.find("\n#0\n", changes + 21), std::string::npos) << c.out;
  const dump_reading reading = read_dump(c.out);
  ASSERT_EQ(reading.problem, "");
  EXPECT_EQ(edges_of(reading.groups, "interrupt_flag"),
            (std::vector<std::pair<int64_t, level>>{{0, {0, true}}, {100, {1, true}}}));
  EXPECT_EQ(edges_of(reading.groups, "port61_gate"),
            (std::vector<std::pair<int64_t, level>>{{0, {1, true}}}));
}

class BrokenTrace : public with_scratch_dir<::testing::TestWithParam<broken_case>> {};

TEST_P(BrokenTrace, OneLineNamesTheLineAndNoFileIsLeft) {
  const broken_case& c = GetParam();
  const std::string trace = dir + "/trace.txt";
  const std::string out = dir + "/out.vcd";
  ASSERT_TRUE(write_bytes(trace, c.text));
  const child_outcome r = run({vcd_tool, trace, out});
  EXPECT_EQ(describe_end(r), "exit 1");
  EXPECT_EQ(r.out, "");
  const std::string prefix = "onebit-vcd: " + trace + ":" + std::to_string(c.line) + ": ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
  // Nothing but the trace in the directory: no dump, no temporary.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"trace.txt"});

  // An older dump under that name stays as it was.
  ASSERT_TRUE(write_bytes(out, "older\n"));
  EXPECT_EQ(describe_end(run({vcd_tool, trace, out})), "exit 1");
  EXPECT_EQ(read_bytes(out), "older\n");
  // To standard output, nothing at all.
  const child_outcome to_stdout = run({vcd_tool, trace});
  EXPECT_EQ(describe_end(to_stdout), "exit 1");
  EXPECT_EQ(to_stdout.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenTrace, ::testing::ValuesIn(broken_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmallTrace, UnwritableOutputFailsWithoutAFile) {
  write_bytes(dir + "/trace.txt", closing_trace);
  const child_outcome r = run({vcd_tool, dir + "/trace.txt", dir + "/missing/out.vcd"});
  EXPECT_EQ(describe_end(r), "exit 1");
  EXPECT_NE(r.err.find("missing/out.vcd: cannot write"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

// An output that is no regular file is written as it is: renaming the
// dump over a FIFO (or over /dev/null, run as root) would leave a regular
// file in its place. A symbolic link stays a link, the file it names gets
// the dump.
TEST_F(SmallTrace, OutputThatIsNoFileIsWrittenNotReplaced) {
  namespace fs = std::filesystem;
  write_bytes(dir + "/trace.txt", closing_trace);
  const child_outcome reference = run({vcd_tool, dir + "/trace.txt"});
  ASSERT_EQ(describe_end(reference), "exit 0") << reference.err;

  // The test holds the FIFO's reading end open (without blocking), so that
  // the tool's open for writing goes through; the dump fits in the pipe.
  const std::string fifo = dir + "/dump.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reading_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reading_end, 0);
  const child_outcome to_fifo = run({vcd_tool, dir + "/trace.txt", fifo});
  std::string heard;
  char block[4096];
  for (ssize_t n; (n = read(reading_end, block, sizeof block)) > 0;) heard.append(block, n);
  close(reading_end);
  EXPECT_EQ(describe_end(to_fifo), "exit 0") << to_fifo.err;
  EXPECT_EQ(heard, reference.out);
  EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);

  write_bytes(dir + "/target.vcd", "old");
  fs::create_symlink("target.vcd", dir + "/link.vcd");
  const child_outcome to_link = run({vcd_tool, dir + "/trace.txt", dir + "/link.vcd"});
  EXPECT_EQ(describe_end(to_link), "exit 0") << to_link.err;
  EXPECT_EQ(fs::symlink_status(dir + "/link.vcd").type(), fs::file_type::symlink);
  EXPECT_EQ(read_bytes(dir + "/target.vcd"), reference.out);
}

TEST_F(SmallTrace, WrongOperandsGiveTheUsage) {
  for (const std::vector<std::string>& argv : {std::vector<std::string>{vcd_tool},
                                               {vcd_tool, "a", "b", "c"},
                                               {vcd_tool, "--single-bit"}}) {
    const child_outcome r = run(argv);
    EXPECT_EQ(describe_end(r), "exit 1");
    EXPECT_EQ(r.err, "Usage: onebit-vcd [--single-bit] TRACE [OUT.vcd]\n");
  }
  const child_outcome missing = run({vcd_tool, dir + "/none.txt"});
  EXPECT_EQ(describe_end(missing), "exit 1");
  EXPECT_NE(missing.err.find("none.txt: cannot read"), std::string::npos);
}

}  // namespace
