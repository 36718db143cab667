// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's machine: the reading of ONEBIT_MACHINE (presets,
// explicit figures, refusals) and the clock that counts inside the playback
// window and follows the host's outside it.
#include "platform/emulated/machine_model.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/emulated/machine_clock.h"

namespace {

struct model_case {
  const char* value;
  const char* name;
  double mhz;
  int32_t loop, bit, flag, port_ns;
};

TEST(MachineModel, PresetsAndExplicitFigures) {
  const model_case cases[] = {
      {nullptr, "modern", 3000, 1, 10, 5, 1000},
      {"", "modern", 3000, 1, 10, 5, 1000},
      {"386dx-33", "386dx-33", 33.333, 14, 158, 3, 1000},
      {"486dx2-66", "486dx2-66", 66.667, 5, 70, 5, 1000},
      {"pentium-133", "pentium-133", 133.333, 2, 35, 7, 1000},
      {"mhz=100,loop=2,port_ns=900", "mhz=100,loop=2,port_ns=900", 100, 2, 10, 5, 900},
      // Any order, the optional figures, decimals, the ranges' ends.
      {"port_ns=0,bit=0,flag=0,loop=1000,mhz=4.77", "port_ns=0,bit=0,flag=0,loop=1000,mhz=4.77",
       4.77, 1000, 0, 0, 0},
      {"mhz=100000,loop=1,port_ns=1000000,bit=100000,flag=100000",
       "mhz=100000,loop=1,port_ns=1000000,bit=100000,flag=100000", 100000, 1, 100000, 100000,
       1000000},
  };
  for (const model_case& c : cases) {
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
  const char* refused[] = {
      "386",
      "Modern",
      "modern ",
      "pentium",
      "mhz=100",
      "mhz=100,loop=2",
      "mhz=0,loop=2,port_ns=900",
      "mhz=100000.001,loop=2,port_ns=900",
      "mhz=100,loop=0,port_ns=900",
      "mhz=100,loop=1001,port_ns=900",
      "mhz=100,loop=2,port_ns=-1",
      "mhz=100,loop=2,port_ns=1000001",
      "mhz=1e3,loop=2,port_ns=9",
      "mhz=100.,loop=2,port_ns=9",
      "mhz=.5,loop=2,port_ns=9",
      "mhz=1.2345,loop=2,port_ns=9",
      "mhz=100,loop=2,port_ns=9,",
      ",mhz=100,loop=2,port_ns=9",
      "mhz=100,,loop=2,port_ns=9",
      "mhz=100,loop=2,loop=3,port_ns=9",
      "mhz=100,loop=2,port_ns=9,x=1",
      "mhz=100,loop=+2,port_ns=9",
      "mhz=100,loop= 2,port_ns=9",
      "mhz=100,loop=2,port_ns=99999999",
      "mhz=100,loop=2,port_ns=9,bit=100001",
      "MHZ=100,loop=2,port_ns=9",
      "mhz=100;loop=2;port_ns=9",
      "\n\x01\xff",
      "mhz=100,loop=2,port_ns=9,bit=1,flag=1,xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
  };
  for (const char* value : refused) {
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
