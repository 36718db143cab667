// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The BIOS time services of the Linux PC: the tick count and the real-time
// clock of a local time of day, and the live reads against the host's clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/linux/bios_time.h"

namespace {

int32_t hms(int h, int m, int s) { return h * 3600 + m * 60 + s; }

int from_bcd(uint8_t byte) { return byte - 6 * (byte >> 4); }

// The whole ticks of a time of day, at the whole second and within it. The
// count is the exact floor of s * 1573040 / 86400, also at the twelve times
// where the restore's sum in extended precision lands one below (03:54:00).
TEST(LinuxBiosTime, TicksAreTheWholeTicksElapsedSinceMidnight) {
  const struct {
    int32_t seconds;
    int32_t nanoseconds;
    int32_t ticks;
  } cases[] = {
      {0, 0, 0},
      {0, 54925494, 0},  // a tick lasts 1080 / 19663 s = 54925494.6 ns
      {0, 54925495, 1},
      {0, 999999999, 18},
      {hms(0, 0, 1), 0, 18},
      {hms(0, 0, 5), 0, 91},
      {hms(0, 1, 0), 0, 1092},
      {hms(1, 0, 0), 0, 65543},
      {hms(3, 54, 0), 0, 255619},
      {hms(12, 0, 0), 0, 786520},
      {hms(23, 42, 0), 0, 1553377},
      {hms(23, 59, 59), 0, 1573021},
      {hms(23, 59, 59), 999999999, 1573039},
      {hms(23, 59, 60), 500000000, 1573039},  // a leap second stays in the day
  };
  for (const auto& c : cases)
    EXPECT_EQ(ticks_of_day_time(c.seconds, c.nanoseconds), c.ticks)
        << c.seconds << " s + " << c.nanoseconds << " ns";
}

// Every second of the day adds 18 or 19 ticks, 19663 every 1080 s: no
// overflow, no lost or doubled tick anywhere in the day.
TEST(LinuxBiosTime, EverySecondOfTheDayAddsEighteenOrNineteenTicks) {
  for (int32_t s = 0; s < 86399; ++s) {
    const int32_t step = ticks_of_day_time(s + 1, 0) - ticks_of_day_time(s, 0);
    ASSERT_TRUE(step == 18 || step == 19) << "at " << s << " s: " << step;
    if (s % 1080 == 0) {
      ASSERT_EQ(ticks_of_day_time(s, 0), s / 1080 * 19663) << s;
    }
  }
}

TEST(LinuxBiosTime, RealTimeClockGivesTheLocalTimeInBcd) {
  const struct {
    int hour, minute, second, isdst;
    uint16_t cx, dx;
  } cases[] = {
      {0, 0, 0, 0, 0x0000, 0x0000},
      {9, 5, 7, 0, 0x0905, 0x0700},
      {10, 10, 10, 0, 0x1010, 0x1000},
      {23, 59, 59, 1, 0x2359, 0x5901},   // DL 1: daylight saving time
      {12, 30, 60, -1, 0x1230, 0x6000},  // a leap second; DST unknown
  };
  for (const auto& c : cases) {
    std::tm local{};
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    local.tm_isdst = c.isdst;
    const bios_registers r = rtc_registers_of_time(local);
    EXPECT_EQ(r.cx, c.cx) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_EQ(r.dx, c.dx) << c.hour << ":" << c.minute << ":" << c.second;
    EXPECT_FALSE(r.carry);
  }
}

// The reads take the host's local time, not UTC: in a zone 5:30 east of UTC
// both follow time() shifted by 19800 s, and setting the tick count (here to
// the day's end, as the restore does after midnight) changes nothing.
class LinuxBiosLiveTime : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "XST-05:30", 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(LinuxBiosLiveTime, ReadsFollowTheHostsLocalTimeOfDay) {
  set_tick_count(0x0018, 0x00B0);
  // Retry until both reads fall within one second of time().
  for (int attempt = 0; attempt < 100; ++attempt) {
    const time_t before = time(nullptr);
    const bios_registers rtc = read_rtc_time();
    const bios_registers tick = read_tick_count();
    if (time(nullptr) != before) continue;

    const auto seconds = static_cast<int32_t>((before + 19800) % 86400);
    EXPECT_FALSE(rtc.carry);
    EXPECT_EQ(from_bcd(rtc.cx >> 8), seconds / 3600);
    EXPECT_EQ(from_bcd(rtc.cx & 0xFF), seconds / 60 % 60);
    EXPECT_EQ(from_bcd(rtc.dx >> 8), seconds % 60);

    const int32_t ticks = tick.cx << 16 | tick.dx;
    EXPECT_GE(ticks, ticks_of_day_time(seconds, 0));
    EXPECT_LE(ticks, ticks_of_day_time(seconds, 999999999));
    return;
  }
  FAIL() << "the reads never fell within one second";
}

}  // namespace
