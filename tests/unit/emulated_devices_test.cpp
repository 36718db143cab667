// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's devices against the data sheet behaviour: counter 2 of
// the 8254 in modes 0 and 1 (with BCD counts), port 0x61, IRQ 0 and the BIOS
// tick count with its wrap, the real-time clock's update cycle, and the
// trace's text.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emulated/devices/bios_time.h"
#include "platform/emulated/devices/pit8254.h"
#include "platform/emulated/devices/system_port.h"
#include "platform/emulated/devices/trace.h"

namespace {

// A moment safely between clock pulse `k` and pulse k + 1 (a pulse lasts
// about 838 ns).
int64_t after_pulse(int64_t k) { return pit_clock_time(k) + 100; }

enum class event { control, count, gate, advance };

struct pit_step {
  event what;
  int64_t pulse;  // the step happens just after this clock pulse
  int value;      // control word, count byte, or gate level
};

struct out_change {
  int64_t pulse;  // OUT changed exactly at this pulse; -1: at the step's own time
  int level;
};

struct pit_case {
  const char* name;
  std::vector<pit_step> steps;
  std::vector<out_change> changes;  // every change of OUT, in order
  int final_out;
};

void PrintTo(const pit_case& c, std::ostream* os) { *os << c.name; }

const pit_case pit_cases[] = {
    // The playback set-up: 0xB0 (mode 0, binary), count 1 low then high with
    // the gate closed, then the gate opens: OUT goes low at the control word
    // and high one pulse after the gate opens (the count was loaded already).
    {"Mode0CountOneGateOpenedAfter",
     {{event::control, 10, 0xB0},
      {event::count, 11, 0x01},
      {event::count, 12, 0x00},
      {event::gate, 20, 1},
      {event::advance, 40, 0}},
     {{-1, 0}, {21, 1}},
     1},
    // Gate open when the count comes: loaded on the next pulse, which does
    // not count, so OUT goes high N + 1 = 2 pulses after the count.
    {"Mode0CountOneGateOpenBefore",
     {{event::gate, 5, 1},
      {event::control, 10, 0xB0},
      {event::count, 11, 0x01},
      {event::count, 12, 0x00},
      {event::advance, 40, 0}},
     {{-1, 0}, {14, 1}},
     1},
    // A closed gate stops the count: 5 pulses counted, 15 held, 5 more.
    {"Mode0GateSuspendsCounting",
     {{event::gate, 1, 1},
      {event::control, 10, 0xB0},
      {event::count, 10, 10},
      {event::count, 10, 0},
      {event::gate, 16, 0},
      {event::gate, 31, 1},
      {event::advance, 100, 0}},
     {{-1, 0}, {36, 1}},
     1},
    // OUT stays high after the terminal count, until a new count's first
    // byte sets it low at once.
    {"Mode0FirstByteOfNewCountSetsOutLow",
     {{event::gate, 1, 1},
      {event::control, 10, 0xB0},
      {event::count, 10, 2},
      {event::count, 10, 0},
      {event::advance, 50, 0},
      {event::count, 60, 3}},
     {{-1, 0}, {13, 1}, {-1, 0}},
     0},
    // The closing control word 0xB3 (mode 1, BCD) without a count: OUT goes
    // high and no gate edge starts anything.
    {"Mode1AfterB3WithoutCount",
     {{event::control, 10, 0xB0},
      {event::control, 20, 0xB3},
      {event::gate, 30, 1},
      {event::gate, 40, 0},
      {event::gate, 50, 1},
      {event::advance, 200, 0}},
     {{-1, 0}, {-1, 1}},
     1},
    // Mode 1 with a count: a rising gate triggers; OUT goes low on the next
    // pulse and stays low for the count (binary 5).
    {"Mode1OneShot",
     {{event::control, 10, 0xB2},
      {event::count, 11, 5},
      {event::count, 11, 0},
      {event::gate, 20, 1},
      {event::advance, 100, 0}},
     {{21, 0}, {26, 1}},
     1},
    // The same one-shot with a BCD count of 0x0012: 12 pulses, not 18.
    {"Mode1OneShotBcd",
     {{event::control, 10, 0xB3},
      {event::count, 11, 0x12},
      {event::count, 11, 0x00},
      {event::gate, 20, 1},
      {event::advance, 100, 0}},
     {{21, 0}, {33, 1}},
     1},
    // Retriggered during the pulse: it lasts the count from the new trigger.
    {"Mode1Retriggered",
     {{event::control, 10, 0xB2},
      {event::count, 11, 10},
      {event::count, 11, 0},
      {event::gate, 20, 1},
      {event::gate, 25, 0},
      {event::gate, 27, 1},
      {event::advance, 100, 0}},
     {{21, 0}, {38, 1}},
     1},
    // Low byte only (access 01): one write is the whole count.
    {"Mode0LowByteOnly",
     {{event::gate, 1, 1},
      {event::control, 10, 0x90},
      {event::count, 10, 3},
      {event::advance, 100, 0}},
     {{-1, 0}, {14, 1}},
     1},
    // Other modes set OUT high at their control word and hold it.
    {"Mode3HoldsOutHigh",
     {{event::control, 10, 0xB0},
      {event::control, 20, 0xB6},
      {event::gate, 21, 1},
      {event::count, 22, 2},
      {event::count, 22, 0},
      {event::advance, 1000, 0}},
     {{-1, 0}, {-1, 1}},
     1},
};

class CounterTwo : public ::testing::TestWithParam<pit_case> {};

TEST_P(CounterTwo, OutChangesAsTheDataSheetSays) {
  const pit_case& c = GetParam();
  pit_counter counter;
  counter.mode = 3;  // as the BIOS leaves it: the beep's square wave, OUT high
  counter.out = 1;
  std::vector<std::pair<int64_t, int>> seen;
  std::vector<std::pair<int64_t, int>> expected;
  size_t next_expected = 0;
  for (const pit_step& step : c.steps) {
    const int64_t ns = after_pulse(step.pulse);
    pit_out_changes changes;
    switch (step.what) {
      case event::control:
        pit_write_control(counter, ns, static_cast<uint8_t>(step.value), changes);
        break;
      case event::count:
        pit_write_count(counter, ns, static_cast<uint8_t>(step.value), changes);
        break;
      case event::gate:
        pit_set_gate(counter, ns, step.value != 0, changes);
        break;
      case event::advance:
        pit_advance(counter, ns, changes);
        break;
    }
    for (int i = 0; i < changes.count; ++i) {
      seen.emplace_back(changes.ns[i], changes.level[i]);
      // A change "at the step" is expected at this step's time.
      if (next_expected < c.changes.size()) {
        const out_change& e = c.changes[next_expected++];
        expected.emplace_back(e.pulse < 0 ? ns : pit_clock_time(e.pulse), e.level);
      }
    }
  }
  while (next_expected < c.changes.size()) {
    const out_change& e = c.changes[next_expected++];
    expected.emplace_back(e.pulse < 0 ? -1 : pit_clock_time(e.pulse), e.level);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(counter.out, c.final_out);
}

INSTANTIATE_TEST_SUITE_P(DataSheet, CounterTwo, ::testing::ValuesIn(pit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the machine's fast path relies on: the next change is announced at
// exactly the time at which it then happens, and none before.
TEST(CounterTwoNextChange, IsTheTimeOfTheChange) {
  pit_counter counter;
  pit_out_changes changes;
  pit_set_gate(counter, 0, true, changes);
  pit_write_control(counter, 1000, 0xB0, changes);
  pit_write_count(counter, 2000, 0x34, changes);
  pit_write_count(counter, 2000, 0x12, changes);  // 0x1234 binary
  const int64_t next = pit_next_change(counter);
  EXPECT_EQ(next, pit_clock_time(pit_clocks_at(2000) + 1 + 0x1234));
  pit_out_changes before;
  pit_advance(counter, next - 1, before);
  EXPECT_EQ(before.count, 0);
  pit_out_changes at;
  pit_advance(counter, next, at);
  ASSERT_EQ(at.count, 1);
  EXPECT_EQ(at.ns[0], next);
  EXPECT_EQ(pit_next_change(counter), pit_never);
}

TEST(CounterTwoCount, ZeroIsTheLargestCountAndBcdIsDecimal) {
  EXPECT_EQ(pit_count_value(0x0000, false), 65536);
  EXPECT_EQ(pit_count_value(0x0000, true), 10000);
  EXPECT_EQ(pit_count_value(0x1000, false), 4096);
  EXPECT_EQ(pit_count_value(0x1000, true), 1000);
  EXPECT_EQ(pit_count_value(0x9999, true), 9999);
  EXPECT_EQ(pit_count_value(0x0001, true), 1);
}

TEST(CounterTwoClock, PulsesAndTheirTimesAgree) {
  for (const int64_t k :
       {int64_t{1}, int64_t{2}, int64_t{1193182}, int64_t{1193183}, int64_t{1193182} * 3600 * 30}) {
    const int64_t t = pit_clock_time(k);
    EXPECT_EQ(pit_clocks_at(t), k) << k;
    EXPECT_EQ(pit_clocks_at(t - 1), k - 1) << k;
  }
  EXPECT_EQ(pit_clock_time(1193182), 1'000'000'000);
}

TEST(SystemPort, BitsReadBackOutTwoAndZeroTop) {
  system_port port;
  system_port_write(port, 0xFF);  // bits 4-7 of a write are ignored
  EXPECT_EQ(system_port_read(port, 0, 0), 0x0F);
  EXPECT_EQ(system_port_read(port, 1, 0), 0x2F);  // bit 5 is OUT2
  system_port_write(port, 0xF5);
  EXPECT_EQ(system_port_read(port, 1, 0), 0x25);
  EXPECT_EQ(system_port_gate(port), 1);
  EXPECT_EQ(system_port_speaker_data(port), 0);
}

TEST(SystemPort, SpeakerLineIsOutTwoAndDataBit) {
  const struct {
    uint8_t written, out2, line;
  } rows[] = {{0x00, 0, 0}, {0x00, 1, 0}, {0x02, 0, 0}, {0x02, 1, 1},
              {0x03, 1, 1}, {0x01, 1, 0}, {0xFD, 1, 0}, {0xFE, 1, 1}};
  for (const auto& row : rows) {
    system_port port;
    system_port_write(port, row.written);
    EXPECT_EQ(speaker_line_level(port, row.out2), row.line) << int{row.written};
  }
}

// Read at picosecond times: the bit holds through every nanosecond and
// can change only at its first picosecond.
TEST(SystemPort, RefreshBitTogglesEvery15085Nanoseconds) {
  system_port port;
  int toggles = 0;
  uint8_t last = system_port_read(port, 0, 0) & 0x10;
  for (int64_t ns = 1; ns <= 1'000'000; ++ns) {
    ASSERT_EQ(system_port_read(port, 0, ns * 1000 - 1) & 0x10, last) << ns;
    const uint8_t bit = system_port_read(port, 0, ns * 1000) & 0x10;
    if (bit == last) continue;
    EXPECT_EQ(ns % 15085, 0) << ns;
    last = bit;
    ++toggles;
  }
  EXPECT_EQ(toggles, 1'000'000 / 15085);
}

TEST(BiosTicks, PowerOnCountFromTheTimeOfDay) {
  const struct {
    int32_t seconds, ticks;
  } rows[] = {{0, 0},        {1, 18},         {5, 91},         {60, 1092},
              {3600, 65543}, {14040, 255619}, {43200, 786520}, {86399, 1573021}};
  for (const auto& row : rows) {
    EXPECT_EQ(bios_ticks_at_time_of_day(row.seconds), row.ticks) << row.seconds;
    EXPECT_EQ(bios_clock_power_on(row.seconds).ticks, static_cast<uint32_t>(row.ticks));
  }
}

TEST(BiosTicks, InterruptsComeAt18Point2Hertz) {
  EXPECT_EQ(bios_irq0_request_time(1), 54925402);  // 65536 / 1193182 s, rounded up
  EXPECT_EQ(bios_irq0_requests_at(bios_irq0_request_time(18) - 1), 17);
  EXPECT_EQ(bios_irq0_requests_at(bios_irq0_request_time(18)), 18);
  bios_clock clock = bios_clock_power_on(0);
  bios_clock_advance(clock, 1'000'000'000);
  EXPECT_EQ(clock.ticks, 18u);  // 18.2065 in the first second
  EXPECT_EQ(bios_clock_next_interrupt(clock), bios_irq0_request_time(19));
}

TEST(BiosTicks, HeldWhileTheFlagIsClearAtMostOnePending) {
  bios_clock clock = bios_clock_power_on(100);
  const uint32_t start = clock.ticks;
  bios_clock_disable_interrupts(clock, 1000);
  EXPECT_EQ(bios_clock_next_interrupt(clock), INT64_MAX);
  bios_clock_advance(clock, bios_irq0_request_time(10));
  EXPECT_EQ(bios_clock_read_ticks(clock, bios_irq0_request_time(10) + 5).dx, start);
  bios_clock_enable_interrupts(clock, bios_irq0_request_time(10) + 10);  // ten came, one was held
  EXPECT_EQ(clock.ticks, start + 1);
  bios_clock_advance(clock, bios_irq0_request_time(12));  // flag set: each one counts
  EXPECT_EQ(clock.ticks, start + 3);
}

TEST(BiosTicks, NothingPendingWhenNoInterruptCameWhileClear) {
  bios_clock clock = bios_clock_power_on(100);
  const uint32_t start = clock.ticks;
  bios_clock_disable_interrupts(clock, bios_irq0_request_time(1) + 10);  // tick 1 serviced
  bios_clock_enable_interrupts(clock, bios_irq0_request_time(2) - 10);
  EXPECT_EQ(clock.ticks, start + 1);
}

// The PC/AT's handler: add 1, then wrap only a count equal to a whole day. A
// count set to the day's last tick wraps at the next tick with the midnight
// flag; one set to the whole day, or beyond, runs on past the day's end.
TEST(BiosTicks, OnlyACountThatReachesADayExactlyWraps) {
  const struct {
    uint32_t set, after_one;
    bool day;
  } rows[] = {{1573038, 1573039, false}, {1573039, 0, true},     {1573040, 1573041, false},
              {1573100, 1573101, false}, {0xFFFFFFFF, 0, false}, {0, 1, false}};
  for (const auto& row : rows) {
    bios_clock clock = bios_clock_power_on(0);
    bios_clock_disable_interrupts(clock, 0);
    bios_clock_set_ticks(clock, 10, static_cast<uint16_t>(row.set >> 16),
                         static_cast<uint16_t>(row.set & 0xFFFF));
    bios_clock_enable_interrupts(clock, 20);
    bios_clock_advance(clock, bios_irq0_request_time(1));
    EXPECT_EQ(clock.ticks, row.after_one) << row.set;
    EXPECT_EQ(clock.day_passed, row.day) << row.set;
    const bios_registers r = bios_clock_read_ticks(clock, bios_irq0_request_time(1) + 1);
    EXPECT_EQ(uint32_t{r.cx} << 16 | r.dx, row.after_one);
    EXPECT_FALSE(clock.day_passed) << "a read takes the flag";
  }
}

// Many requests serviced at once end where as many single ticks would: at
// most one wrap, exactly at the day's end, also for a count that is past it
// and gets there only after the double word wraps.
TEST(BiosTicks, ManyInterruptsAtOnceWrapLikeOneByOne) {
  const struct {
    uint32_t set;
    int64_t requests;
    uint32_t after;
    bool day;
  } rows[] = {{1573021, 25, 6, true},
              {1573039, 1, 0, true},
              {1573039, 1573042, 1, true},  // two days' ends, one flag
              {1573040, 25, 1573065, false},
              {0xFFFFFFF0, 16 + 1573039, 1573039, false},
              {0xFFFFFFF0, 16 + 1573040 + 5, 5, true}};
  for (const auto& row : rows) {
    bios_clock clock = bios_clock_power_on(0);
    bios_clock_set_ticks(clock, 0, static_cast<uint16_t>(row.set >> 16),
                         static_cast<uint16_t>(row.set & 0xFFFF));
    bios_clock_advance(clock, bios_irq0_request_time(row.requests));
    EXPECT_EQ(clock.ticks, row.after) << row.set << " + " << row.requests;
    EXPECT_EQ(clock.day_passed, row.day) << row.set << " + " << row.requests;
  }
}

TEST(RealTimeClock, BcdAndCarryInTheLastTwoMilliseconds) {
  const struct {
    int hour, minute, second;
    int32_t ns;
    bool dst;
    uint16_t cx, dx;
    bool carry;
  } rows[] = {
      {12, 34, 56, 0, false, 0x1234, 0x5600, false},
      {23, 59, 59, 997'999'999, false, 0x2359, 0x5900, false},
      {23, 59, 59, 998'000'000, false, 0, 0, true},
      {0, 0, 0, 999'999'999, false, 0, 0, true},
      {0, 0, 0, 0, true, 0x0000, 0x0001, false},
      {9, 8, 7, 500'000'000, false, 0x0908, 0x0700, false},
  };
  for (const auto& row : rows) {
    const bios_registers r = bios_rtc_read_at(row.hour, row.minute, row.second, row.ns, row.dst);
    EXPECT_EQ(r.carry, row.carry) << row.ns;
    EXPECT_EQ(r.cx, row.cx) << std::hex << r.cx;
    EXPECT_EQ(r.dx, row.dx) << std::hex << r.dx;
  }
}

class TraceText : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/onebit-trace-test-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
  }
  void TearDown() override { unlink(path.c_str()); }
  std::string text() const {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

TEST_F(TraceText, LinesFoldedReadsAndTruncation) {
  trace_log t;
  ASSERT_TRUE(trace_start(t, 9));
  ASSERT_TRUE(trace_create(t, path.c_str()));
  trace_add(t, 5, trace_cli, 0);
  trace_add(t, 12, trace_out, 0x43B0);
  trace_add(t, 20, trace_in, 0x6131);
  trace_add(t, 30, trace_ticks_read, 1573039);
  trace_add(t, 40, trace_ticks_read, 1573039);
  trace_add(t, 50, trace_ticks_read, 0);
  trace_add(t, 60, trace_rtc_read, 0x23595900);
  trace_add(t, 70, trace_rtc_read, 0x23595900);
  trace_add(t, 80, trace_rtc_read, 0x00000001);
  trace_add(t, 90, trace_out, 0x4201);  // an out is never folded into a read
  trace_add(t, 95, trace_ticks_set, 91);
  trace_add(t, 99, trace_sti, 0);  // the tenth line: past the capacity of 9
  trace_add(t, 99, trace_sti, 0);
  EXPECT_EQ(trace_close(t), 0);
  EXPECT_EQ(text(),
            "onebit-trace 2\n"
            "5 cli\n"
            "12 out 43 b0\n"
            "20 in 61 31\n"
            "30 ticks-read 1573039 *2\n"
            "50 ticks-read 0\n"
            "60 rtc-read 23 59 59 0 *2\n"
            "80 rtc-read 00 00 00 1\n"
            "90 out 42 01\n"
            "95 ticks-set 91\n"
            "truncated\n"
            "end\n");
}

TEST_F(TraceText, WithoutTruncationNoTruncatedLine) {
  trace_log t;
  ASSERT_TRUE(trace_start(t, 4));
  trace_add(t, 1, trace_sti, 0);
  ASSERT_TRUE(trace_create(t, path.c_str()));
  trace_add(t, 1'000'000'000'000, trace_in, 0x0300FF);  // a port above 0xFF
  EXPECT_EQ(trace_close(t), 0);
  trace_add(t, 2, trace_cli, 0);  // closed: nothing more is recorded
  EXPECT_EQ(text(), "onebit-trace 2\n1 sti\n1000000000000 in 300 ff\nend\n");
}

TEST_F(TraceText, LongTraceIsWrittenWhole) {
  trace_log t;
  constexpr int lines = 100000;  // many times the writer's buffer
  ASSERT_TRUE(trace_start(t, lines));
  ASSERT_TRUE(trace_create(t, path.c_str()));
  for (int i = 0; i < lines; ++i) trace_add(t, i, i % 2 ? trace_out : trace_in, 0x6100 | (i & 3));
  EXPECT_EQ(trace_close(t), 0);
  std::istringstream in(text());
  std::string line;
  std::getline(in, line);
  int n = 0;
  for (; std::getline(in, line) && line != "end"; ++n) {
    std::ostringstream want;
    want << n << (n % 2 ? " out 61 0" : " in 61 0") << (n & 3);
    ASSERT_EQ(line, want.str());
  }
  EXPECT_EQ(n, lines);
  EXPECT_EQ(line, "end");
  EXPECT_FALSE(std::getline(in, line)) << "after the end line: " << line;
}

TEST_F(TraceText, UnwritablePathOpensNothing) {
  trace_log t;
  ASSERT_TRUE(trace_start(t, 4));
  EXPECT_FALSE(trace_create(t, "/nonexistent-dir/trace.txt"));
  EXPECT_EQ(t.fd, -1);
  trace_add(t, 1, trace_cli, 0);  // harmless
  EXPECT_EQ(trace_close(t), 0) << "no file, nothing to fail";
}

// A write that fails is told by its errno, whether it is the first (a full
// device) or comes in the middle of the text (the file-size limit, in a
// child so that the limit is its own); what was written before it stays.
TEST_F(TraceText, FailedWriteIsToldByItsErrno) {
  trace_log t;
  ASSERT_TRUE(trace_start(t, 100000));
  for (int i = 0; i < 100000; ++i) trace_add(t, i, trace_sti, 0);
  ASSERT_TRUE(trace_create(t, "/dev/full"));
  EXPECT_EQ(trace_close(t), ENOSPC);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    trace_log u;
    if (!trace_start(u, 100000)) _exit(100);
    for (int i = 0; i < 100000; ++i) trace_add(u, i, trace_sti, 0);
    if (!trace_create(u, path.c_str())) _exit(101);
    _exit(trace_close(u));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  const std::string cut = text();
  EXPECT_EQ(cut.size(), 100000u);
  EXPECT_EQ(cut.rfind("onebit-trace 2\n0 sti\n1 sti\n", 0), 0u);
  EXPECT_EQ(cut.find("end"), std::string::npos);
}

}  // namespace
