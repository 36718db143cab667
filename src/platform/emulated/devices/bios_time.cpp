// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's BIOS time: the tick count, the IRQ 0 handler that
// advances it, the interrupt flag with the 8259's pending request, and the
// real-time clock read.
#include "platform/emulated/devices/bios_time.h"

#include "platform/day_ticks.h"
#include "platform/emulated/devices/pit8254.h"

namespace {

// The BIOS's IRQ 0 handler, as the PC/AT's: add 1 to the double word, and a
// count that then equals a whole day wraps to 0 and sets the midnight flag.
// Only equality wraps: a count set beyond the day's last tick runs on past
// the day's end, as it does on the AT and the BIOSes that copy its handler.
void irq0_handler(bios_clock& b) {
  ++b.ticks;
  if (b.ticks == uint32_t{TICKS_PER_DAY}) {
    b.ticks = 0;
    b.day_passed = true;
  }
}

// `n` requests serviced one after the other. Up to the one that reaches a
// whole day only the count changes, so those steps are taken at once; a count
// past the day's end gets there only after the double word itself has
// wrapped (the distance is taken modulo 2^32).
void irq0_handler_times(bios_clock& b, int64_t n) {
  while (n > 0) {
    const uint32_t before_day_end = uint32_t{TICKS_PER_DAY} - 1 - b.ticks;
    const int64_t step = n < int64_t{before_day_end} ? n : int64_t{before_day_end};
    b.ticks += static_cast<uint32_t>(step);
    n -= step;
    if (n > 0) {
      irq0_handler(b);
      --n;
    }
  }
}

uint8_t to_bcd(int value) { return static_cast<uint8_t>(value / 10 * 16 + value % 10); }

}  // namespace

int32_t bios_ticks_at_time_of_day(int32_t seconds) { return ticks_of_day_time(seconds, 0); }

bios_clock bios_clock_power_on(int32_t seconds_since_midnight) {
  bios_clock b;
  b.ticks = static_cast<uint32_t>(bios_ticks_at_time_of_day(seconds_since_midnight));
  return b;
}

int64_t bios_irq0_requests_at(int64_t ns) { return pit_clocks_at(ns) / irq0_divisor; }

int64_t bios_irq0_request_time(int64_t k) { return pit_clock_time(k * irq0_divisor); }

void bios_clock_advance(bios_clock& b, int64_t ns) {
  const int64_t requests = bios_irq0_requests_at(ns);
  if (requests <= b.irq_seen) return;
  const int64_t n = requests - b.irq_seen;
  b.irq_seen = requests;
  if (b.interrupts_enabled)
    irq0_handler_times(b, n);
  else
    b.irq_pending = true;  // the 8259 holds one request, however many came
}

void bios_clock_disable_interrupts(bios_clock& b, int64_t ns) {
  bios_clock_advance(b, ns);
  b.interrupts_enabled = false;
}

void bios_clock_enable_interrupts(bios_clock& b, int64_t ns) {
  bios_clock_advance(b, ns);
  b.interrupts_enabled = true;
  if (b.irq_pending) {
    b.irq_pending = false;
    irq0_handler(b);
  }
}

bios_registers bios_clock_read_ticks(bios_clock& b, int64_t ns) {
  bios_clock_advance(b, ns);
  b.day_passed = false;
  return bios_registers{static_cast<uint16_t>(b.ticks >> 16),
                        static_cast<uint16_t>(b.ticks & 0xFFFF), false};
}

void bios_clock_set_ticks(bios_clock& b, int64_t ns, uint16_t cx, uint16_t dx) {
  bios_clock_advance(b, ns);
  b.ticks = static_cast<uint32_t>(cx) << 16 | dx;
  b.day_passed = false;
}

int64_t bios_clock_next_interrupt(const bios_clock& b) {
  return b.interrupts_enabled ? bios_irq0_request_time(b.irq_seen + 1) : INT64_MAX;
}

bios_registers bios_rtc_read_at(int hour, int minute, int second, int32_t nanosecond, bool dst) {
  if (nanosecond >= 1'000'000'000 - rtc_update_ns) return bios_registers{0, 0, true};
  // A leap second shows as second 60, as the clock chip itself would not;
  // it is rare enough to pass through unchanged.
  return bios_registers{static_cast<uint16_t>(to_bcd(hour) << 8 | to_bcd(minute)),
                        static_cast<uint16_t>(to_bcd(second) << 8 | (dst ? 1 : 0)), false};
}
