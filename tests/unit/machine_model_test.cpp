// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's machine: the reading of ONEBIT_MACHINE (presets,
// explicit figures, refusals) and the clock that counts inside the playback
// window and follows the host's outside it.
#include "platform/emulated/devices/machine_model.h"

#include <gtest/gtest.h>

#include <string>

#include "machine_fixtures.h"
#include "platform/emulated/devices/machine_clock.h"

namespace {

TEST(MachineModel, PresetsAndExplicitFigures) {
  for (const machine_value_case& c : accepted_machine_values) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    machine_model m;
    char message[machine_message_size] = "";
    ASSERT_TRUE(machine_model_parse(c.value, m, message, sizeof message)) << message;
    EXPECT_STREQ(m.name, c.name);
    EXPECT_DOUBLE_EQ(m.mhz, c.mhz);
    EXPECT_EQ(m.loop_cycles, c.loop);
    EXPECT_EQ(m.bit_cycles, c.bit);
    EXPECT_EQ(m.flag_cycles, c.flag);
    EXPECT_EQ(m.port_ns, c.port_ns);
  }
}

TEST(MachineModel, RefusalsAreOneLineNamingTheChoices) {
  for (const char* value : refused_machine_values) {
    SCOPED_TRACE(value);
    machine_model m;
    m.mhz = 7;
    char message[machine_message_size] = "";
    EXPECT_FALSE(machine_model_parse(value, m, message, sizeof message));
    EXPECT_EQ(m.mhz, 7) << "the model was changed";
    const std::string text = message;
    EXPECT_EQ(text.rfind("onebit: machine: \"", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_NE(text.find("386dx-33, 486dx2-66, pentium-133, modern"), std::string::npos) << text;
    EXPECT_NE(text.find("mhz=N,loop=N,port_ns=N"), std::string::npos) << text;
    for (const char ch : text.substr(0, text.size() - 1))
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "unprintable byte in the line";
  }
}

// Explicit figures without mhz, loop or port_ns: the line names the ones
// missing, and only those; a figure it cannot take, with its limits.
TEST(MachineModel, ARefusalNamesWhatIsWrong) {
  const struct {
    const char* value;
    const char* why;
  } cases[] = {
      {"mhz=100,loop=2", "lacks port_ns"},
      {"loop=2,port_ns=900", "lacks mhz"},
      {"port_ns=900,mhz=100,bit=3", "lacks loop"},
      {"mhz=100", "lacks loop and port_ns"},
      {"loop=2,flag=1", "lacks mhz and port_ns"},
      {"bit=3", "lacks mhz, loop and port_ns"},
      // A figure out of its range or not a number, named as given, with what
      // it must be.
      {"mhz=33.3333,loop=14,port_ns=1000",
       "gives mhz=33.3333, not a number from 1 to 100000 with at most three decimals"},
      {"mhz=0,loop=14,port_ns=1000",
       "gives mhz=0, not a number from 1 to 100000 with at most three decimals"},
      {"mhz=33,loop=1001,port_ns=1000", "gives loop=1001, not a whole number from 1 to 1000"},
      {"mhz=33,loop=14,port_ns=-1", "gives port_ns=-1, not a whole number from 0 to 1000000"},
      {"mhz=33,loop=14,port_ns=1,bit=1e3", "gives bit=1e3, not a whole number from 0 to 100000"},
      {"flag=,mhz=33,loop=14,port_ns=1", "gives flag=, not a whole number from 0 to 100000"},
      {"mhz=33,loop=14,port_ns=100000000000000000000000",
       "gives port_ns=1000000000000000..., not a whole number from 0 to 1000000"},
  };
  for (const auto& c : cases) {
    machine_model m;
    char message[machine_message_size] = "";
    EXPECT_FALSE(machine_model_parse(c.value, m, message, sizeof message));
    EXPECT_EQ(std::string(message), std::string("onebit: machine: \"") + c.value + "\" " + c.why +
                                        "; choose " + machine_choices + "\n");
  }
}

// A bit's time from the figures alone: two port accesses, the loop's own
// work and `wait` iterations, each cycle 10^6 / mhz picoseconds.
TEST(MachineModel, BitTimeFollowsTheFigures) {
  machine_model m;
  char message[machine_message_size];
  ASSERT_TRUE(machine_model_parse("mhz=100,loop=2,port_ns=900,bit=30", m, message, sizeof message));
  const machine_costs c = machine_costs_of(m);
  EXPECT_EQ(c.loop_ps, 20'000);
  EXPECT_EQ(c.bit_ps, 300'000);
  EXPECT_EQ(c.port_ps, 900'000);
  EXPECT_EQ(c.bios_ps, 10'000'000);
  EXPECT_EQ(machine_bit_ps(c, 0), 2'100'000);
  EXPECT_EQ(machine_bit_ps(c, -5), 2'100'000);
  EXPECT_EQ(machine_bit_ps(c, 1), 2'120'000);
  EXPECT_EQ(machine_bit_ps(c, 1000), 22'100'000);
  EXPECT_EQ(machine_bit_ps(c, INT32_MAX), 2'100'000 + int64_t{INT32_MAX} * 20'000);
}

TEST(MachineClock, CountsInsideTheWindowAndFollowsTheHostOutside) {
  machine_clock c;
  EXPECT_EQ(machine_clock_ps(c, 5'000), 5'000'000);  // the host's, before the window
  machine_clock_spend(c, 700);                       // an operation outside the window counts too
  EXPECT_EQ(machine_clock_ps(c, 5'000), 5'000'700);
  machine_clock_count(c, 6'000);  // the window opens where the host stands
  EXPECT_EQ(machine_clock_ps(c, 6'000), 6'000'700);
  EXPECT_EQ(machine_clock_ps(c, 9'999'999), 6'000'700) << "the host's clock moved the machine's";
  machine_clock_spend(c, 1'000'000);
  machine_clock_spend(c, 0);
  machine_clock_spend(c, -5);
  EXPECT_EQ(machine_clock_ps(c, 0), 7'000'700);
  // The window closes while the host is far ahead: the machine goes on from
  // its own time, with the host's pace.
  machine_clock_follow(c, 50'000);
  EXPECT_EQ(machine_clock_ps(c, 50'000), 7'000'700);
  EXPECT_EQ(machine_clock_ps(c, 50'010), 7'010'700);
  // ... and when the host is behind (a machine that ran ahead of it).
  machine_clock_count(c, 60'000);
  machine_clock_spend(c, int64_t{1} << 40);
  machine_clock_follow(c, 60'001);
  EXPECT_EQ(machine_clock_ps(c, 60'001), 17'000'700 + (int64_t{1} << 40));
}

TEST(MachineClock, StaysAtItsLatestTimeRatherThanOverflow) {
  machine_clock c;
  machine_clock_count(c, 0);
  for (int n = 0; n < 10; ++n) machine_clock_spend(c, int64_t{1} << 61);
  EXPECT_EQ(machine_clock_ps(c, 0), int64_t{1} << 62);
}

}  // namespace
