// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC as a record, built in the test's own process: each row of
// port operations on a machine of its own and the bytes its reads return,
// the output loop's operations' times and paces, the trace a window leaves,
// and a window that closes past midnight.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emulated/devices/host_clock.h"
#include "platform/emulated/machine/emulated_pc.h"
#include "platform/pc_ports.h"
#include "scratch_dir.h"

namespace {

// A local midnight (UTC, as the tests set TZ): 2027-01-16 00:00:00.
constexpr time_t midnight = 1800057600;

class EmulatedMachine : public with_scratch_dir<> {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "UTC0", 1);
    tzset();
    host_clock_start();
  }

  // A machine of `preset`, without a speaker, tracing into `trace` (none
  // for null), its real-time clock starting at `epoch`.
  static emulated_config config_of(const char* preset, const char* trace) {
    emulated_config c;
    char message[machine_message_size];
    EXPECT_TRUE(machine_model_parse(preset, c.machine, message, sizeof message)) << message;
    c.trace_path = trace;
    return c;
  }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The trace's lines without their times, which depend on the host's clock
// before the window.
std::vector<std::string> trace_ops(const std::string& text) {
  std::vector<std::string> ops;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  ops.push_back(line);
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    ops.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return ops;
}

enum class op { out, wait };

struct port_step {
  op what;
  uint16_t port;  // out: the port
  int value;      // out: the byte; wait: iterations of the busy wait
};

// Inside the window, on the modern machine (a port access 1 us, a wait's
// iteration a third of a ns).
struct device_row {
  const char* name;
  std::vector<port_step> steps;
  uint16_t read_port;
  uint8_t mask;      // the bits of the read that are checked
  uint8_t expected;  // their value
};

TEST_F(EmulatedMachine, EachMachineAnswersItsOwnPortOperations) {
  const device_row rows[] = {
      {"port 0x61 keeps bits 0-3 as written, 6-7 read 0",
       {{op::out, pc_port_system, 0xFF}},
       pc_port_system,
       0xCF,
       0x0F},
      {"the BIOS leaves the gate and the speaker data off", {}, pc_port_system, 0x03, 0x00},
      {"counter 2's count is not read back: open bus", {}, pc_port_counter2, 0xFF, 0xFF},
      {"a port nothing drives: open bus", {}, 0x80, 0xFF, 0xFF},
      {"a mode 0 control word takes OUT low",
       {{op::out, pc_port_timer_control, 0xB0}},
       pc_port_system,
       0x20,
       0x00},
      {"mode 0 with the gate on: OUT high once the count has run out",
       {{op::out, pc_port_timer_control, 0xB0},
        {op::out, pc_port_counter2, 0x02},
        {op::out, pc_port_counter2, 0x00},
        {op::out, pc_port_system, 0x01},
        {op::wait, 0, 30'000}},
       pc_port_system,
       0x20,
       0x20},
      {"mode 0 with the gate off: the count holds, OUT stays low",
       {{op::out, pc_port_timer_control, 0xB0},
        {op::out, pc_port_counter2, 0x02},
        {op::out, pc_port_counter2, 0x00},
        {op::wait, 0, 30'000}},
       pc_port_system,
       0x20,
       0x00},
      {"counter 0's control word leaves counter 2 as the BIOS set it",
       {{op::out, pc_port_timer_control, 0x30}},
       pc_port_system,
       0x20,
       0x20},
  };
  for (const device_row& row : rows) {
    SCOPED_TRACE(row.name);
    emulated_pc pc;
    timespec epoch{midnight - 3600, 0};
    emulated_pc_power_on(pc, config_of("modern", nullptr), epoch);
    emulated_pc_disable_interrupts(pc);
    for (const port_step& s : row.steps) {
      if (s.what == op::out)
        emulated_pc_port_out(pc, s.port, static_cast<uint8_t>(s.value));
      else
        emulated_pc_busy_wait(pc, s.value);
    }
    const uint8_t read = emulated_pc_port_in(pc, row.read_port);
    emulated_pc_enable_interrupts(pc);
    EXPECT_EQ(read & row.mask, row.expected) << "read " << int{read};
    EXPECT_FALSE(power_switch_off(pc.power));
  }
}

// The trace records from power-on; its file is made as the window opens and
// written whole at power-off.
TEST_F(EmulatedMachine, AWindowsTraceIsMadeAsItOpensAndWrittenAtPowerOff) {
  const std::string path = dir + "/window.trace";
  emulated_pc pc;
  emulated_pc_power_on(pc, config_of("486dx2-66", path.c_str()), timespec{midnight - 3600, 0});
  const bios_registers ticks = emulated_pc_read_tick_count(pc);
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0) << "the trace's file was made before the window";
  emulated_pc_disable_interrupts(pc);
  emulated_pc_port_out(pc, pc_port_system, 0x03);
  emulated_pc_busy_wait(pc, 100);
  const uint8_t read = emulated_pc_port_in(pc, pc_port_system);
  emulated_pc_enable_interrupts(pc);
  EXPECT_FALSE(power_switch_off(pc.power));
  const std::vector<std::string> ops = trace_ops(read_text(path));
  char in_line[32];
  std::snprintf(in_line, sizeof in_line, "in 61 %02x", read);
  const std::string ticks_line =
      "ticks-read " + std::to_string(uint32_t{ticks.cx} << 16 | ticks.dx);
  const std::vector<std::string> expected = {"onebit-trace 2", ticks_line, "cli", "out 61 03",
                                             in_line,          "sti",      "end"};
  EXPECT_EQ(ops, expected);
  EXPECT_EQ(read & 0x0F, 0x03);
}

// A window that opens a second before midnight and closes 1.5 s after it:
// the real-time clock shows the new day, while the tick count has moved by
// the one IRQ 0 the 8259 held through the window, its midnight flag unset,
// for the player to set the count from the clock.
TEST_F(EmulatedMachine, AWindowClosedPastMidnightLeavesTheCountToBeSet) {
  emulated_pc pc;
  emulated_pc_power_on(pc, config_of("386dx-33", nullptr), timespec{midnight - 1, 0});
  const bios_registers before = emulated_pc_read_tick_count(pc);
  emulated_pc_disable_interrupts(pc);
  for (int64_t ps = 0; ps < 2'500'000'000'000;) {
    const int64_t left = (2'500'000'000'000 - ps) / pc.costs.loop_ps;
    const auto count = static_cast<int32_t>(left < 1'000'000 ? left : 1'000'000);
    emulated_pc_busy_wait(pc, count);
    ps += count * pc.costs.loop_ps + pc.costs.bit_ps;
  }
  emulated_pc_enable_interrupts(pc);
  const bios_registers rtc = emulated_pc_read_rtc_time(pc);
  EXPECT_FALSE(rtc.carry);
  EXPECT_EQ(rtc.cx, 0x0000) << "the clock's hours and minutes";
  EXPECT_EQ(rtc.dx >> 8, 0x01) << "the clock's seconds";
  EXPECT_FALSE(pc.bios.day_passed);
  const bios_registers after = emulated_pc_read_tick_count(pc);
  const uint32_t ticks_before = uint32_t{before.cx} << 16 | before.dx;
  const uint32_t ticks_after = uint32_t{after.cx} << 16 | after.dx;
  EXPECT_EQ(ticks_before, static_cast<uint32_t>(bios_ticks_at_time_of_day(86399)));
  EXPECT_GE(ticks_after - ticks_before, 1u);
  EXPECT_LE(ticks_after - ticks_before, 2u) << "IRQ 0 ran through the window";
  emulated_pc_set_tick_count(pc, 0, 27);
  const bios_registers set = emulated_pc_read_tick_count(pc);
  EXPECT_EQ(set.cx, 0);
  EXPECT_EQ(set.dx, 27);
  EXPECT_FALSE(power_switch_off(pc.power));
}

// What one operation of the counting machine must have done (it paces
// every pace_interval_ps of its time or after pace_operations operations,
// whichever comes first): taken the clock from `before` to `before + ps`,
// and paced exactly when the pace was due (the clock at or past the pace's
// time, or the operation the last of its count), `pace_at` and `left` (the
// pace's time and count before the operation) taken on to their values
// after it.
testing::AssertionResult took(const emulated_pc& pc, int64_t before, int64_t ps, int64_t& pace_at,
                              int32_t& left) {
  if (pc.clock.ps != before + ps)
    return testing::AssertionFailure() << "the clock at " << pc.clock.ps << ", not " << before + ps;
  const bool due = pc.clock.ps >= pace_at || left == 1;
  const int64_t next_at = due ? pc.clock.ps + pace_interval_ps : pace_at;
  const int32_t next_left = due ? pace_operations : left - 1;
  if (pc.pace_at_ps != next_at || pc.operations_to_pace != next_left)
    return testing::AssertionFailure()
           << "at " << pc.clock.ps << (due ? ", a pace due" : ", no pace due") << ": next at "
           << pc.pace_at_ps << " or " << pc.operations_to_pace << " operations on, not " << next_at
           << " or " << next_left;
  pace_at = next_at;
  left = next_left;
  return testing::AssertionSuccess();
}

// A suite of its own, after EmulatedMachine's: a machine's time outside the
// window is the host's since the suite started, which the midnight case
// above takes to be short.
class OutputLoopOperations : public EmulatedMachine {};

// The output loop's operations on the counting machine, each at its time
// on the machine and each read the bits written and the refresh toggle at
// its time, with and without a trace (with one, every operation goes the
// general way), on machines whose paces come by time and by count.
TEST_F(OutputLoopOperations, TakeTheirTimesAndPaceWhenDue) {
  const struct {
    const char* machine;
    bool traced;
  } cases[] = {{"modern", false},
               {"modern", true},
               {"386dx-33", false},
               {"mhz=100000,loop=1,port_ns=0,bit=0,flag=0", false},  // paced by count alone
               {"mhz=100000,loop=1,port_ns=0,bit=0,flag=0", true}};
  const int32_t waits[] = {0, 0, 0, 1, 5, 300, 100'000};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.machine) + (c.traced ? ", traced" : ""));
    const std::string path = dir + "/loop.trace";
    emulated_pc pc;
    emulated_pc_power_on(pc, config_of(c.machine, c.traced ? path.c_str() : nullptr),
                         timespec{midnight - 3600, 0});
    emulated_pc_disable_interrupts(pc);
    emulated_pc_port_out(pc, pc_port_timer_control, 0xB0);  // as init_resources sets it
    emulated_pc_port_out(pc, pc_port_counter2, 0x01);
    emulated_pc_port_out(pc, pc_port_counter2, 0x00);
    emulated_pc_port_out(pc, pc_port_system, 0x01);
    int64_t pace_at = pc.pace_at_ps;
    int32_t left = pc.operations_to_pace;
    uint8_t written = 0x01;
    std::mt19937 rng(7);
    for (int bit = 0; bit < 6'000; ++bit) {
      int64_t before = pc.clock.ps;
      const uint8_t read = emulated_pc_port_in(pc, pc_port_system);
      ASSERT_TRUE(took(pc, before, pc.costs.port_ps, pace_at, left)) << "read of bit " << bit;
      ASSERT_EQ(read & 0x0F, written) << bit;
      ASSERT_EQ(read >> 4 & 1, before / 1000 / 15085 & 1) << "the refresh bit of bit " << bit;
      const auto value = static_cast<uint8_t>((read & ~3) | (rng() & 1) << 1 | 1);
      before = pc.clock.ps;
      emulated_pc_port_out(pc, pc_port_system, value);
      ASSERT_TRUE(took(pc, before, pc.costs.port_ps, pace_at, left)) << "write of bit " << bit;
      written = value & 0x0F;
      const int32_t wait = waits[rng() % std::size(waits)];
      before = pc.clock.ps;
      emulated_pc_busy_wait(pc, wait);
      ASSERT_TRUE(took(pc, before, pc.costs.bit_ps + wait * pc.costs.loop_ps, pace_at, left))
          << "wait of bit " << bit;
    }
    emulated_pc_enable_interrupts(pc);
    EXPECT_FALSE(power_switch_off(pc.power));
  }
}

}  // namespace
