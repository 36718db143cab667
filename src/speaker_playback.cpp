// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Speaker playback: opens the playback window (interrupts off, counter 2 of
// the timer held high, the speaker gate open), sets the speaker data bit once
// per bit, then closes the window and sets the BIOS tick count again from the
// real-time clock.
#include "onebit.h"
#include "platform/pc_ports.h"
#include "platform/platform.h"
#include "window_close.h"

namespace {

// The clock waits have no end of their own on the hardware; a broken clock or
// tick handler must not hold the machine for ever. A clock read takes at
// least about 50 ns on any machine this runs on, so this bound leaves the
// one-second wait for a new second ample room.
constexpr int32_t max_wait_reads = 20000000;

// The day case's count, and how far a handler that does not wrap it may take
// it before the wait for the wrap gives up.
constexpr int32_t last_tick_of_day = TICKS_PER_DAY - 1;
constexpr int32_t ticks_without_wrap = 4;

int32_t tick_count() {
  const bios_registers r = read_tick_count();
  return static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
}

void set_ticks(int32_t ticks) {
  const auto t = static_cast<uint32_t>(ticks);
  set_tick_count(static_cast<uint16_t>(t >> 16), static_cast<uint16_t>(t & 0xFFFF));
}

}  // namespace

int32_t init_resources() {
  disable_interrupts();
  port_out(pc_port_timer_control, 0xB0);  // counter 2, low then high byte, mode 0, binary
  port_out(pc_port_counter2, 0x01);       // count 1: OUT goes high at once and stays
  port_out(pc_port_counter2, 0x00);
  const uint8_t value = port_in(pc_port_system);
  port_out(pc_port_system, static_cast<uint8_t>((value & ~3) | 1));  // gate on, data 0
  return tick_count();
}

// On the emulated PC the machine's port operations and busy wait, in other
// files, go in line in the output loop where the whole program is linked at
// once, so that a bit costs no calls; the real machines' loop is left as it
// is.
#if defined(ONEBIT_NATIVE_BUSY_WAIT)
#define OUTPUT_LOOP
#else
#define OUTPUT_LOOP [[gnu::flatten]]
#endif

OUTPUT_LOOP void output_pulsor(const uint8_t* bitstream, int32_t count, int32_t wait) {
  int32_t byte = 0;
  int32_t bit = 0;
  while (byte < count) {
    const uint8_t value = port_in(pc_port_system);
    const int level = (bitstream[byte] >> bit) & 1;
    port_out(pc_port_system, static_cast<uint8_t>((value & ~3) | (level << 1) | 1));
    if (++bit == 8) {
      ++byte;
      bit = 0;
    }
    busy_wait(wait);
  }
}

void clean_resources(int32_t start_ticks) {
  speaker_off();  // gate and speaker data off, counter 2 to mode 1 (0xB3)

  // Wait for a readable clock, then for the next change of its second, so
  // that the time is taken at the start of a second. At the bound of either
  // wait the last good read stands (none at all: the start tick count).
  bios_registers clock{};
  bool readable = false;
  for (int32_t n = 0; n < max_wait_reads && !readable; ++n) {
    clock = read_rtc_time();
    readable = !clock.carry;
  }
  int32_t clock_ticks = start_ticks;
  if (readable) {
    const uint8_t reference_seconds = clock.dx >> 8;
    for (int32_t n = 0; n < max_wait_reads; ++n) {
      const bios_registers next = read_rtc_time();
      if (next.carry) continue;
      clock = next;
      if ((next.dx >> 8) != reference_seconds) break;
    }
    clock_ticks = clock_tick_count(clock.cx >> 8, clock.cx & 0xFF, clock.dx >> 8);
  }

  // The day case only when the window passed midnight (window_close.h says
  // when, and why a start count a little ahead is no new day). In the day
  // case the count is set to the day's last tick: the PC/AT's handler adds 1 and
  // wraps only a count equal to a whole day, so a count set to the whole day
  // itself would run on past it and never wrap.
  // From the other side, a count that had wrapped before the window opened
  // while the clock still shows the day before stays in the new day.
  const bool day_passed = window_passed_midnight(start_ticks, clock_ticks);
  clock_ticks = count_after_window(start_ticks, clock_ticks);
  set_ticks(day_passed ? last_tick_of_day : clock_ticks);
  enable_interrupts();
  if (day_passed) {
    // Let the tick handler wrap the count at the end of the day first. A
    // handler that never wraps (DOSBox's) has taken it a few ticks on
    // instead: the wait ends there, about 220 ms later.
    for (int32_t n = 0; n < max_wait_reads; ++n) {
      const int32_t ticks = tick_count();
      if (ticks < last_tick_of_day || ticks >= last_tick_of_day + ticks_without_wrap) break;
    }
    set_ticks(clock_ticks);
  }
}
