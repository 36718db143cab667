// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC: the machine of platform.h built in software on Linux. It
// holds the processor and bus of the machine that ONEBIT_MACHINE chooses,
// counter 2 of the 8254, port 0x61, the interrupt flag with IRQ 0 and the
// BIOS tick count, and the real-time clock. Inside the playback window its
// time is what its processor and bus did, counted (machine_clock.h); the
// host's clock only paces it, through the speaker, which hears every change
// of the speaker line. Every operation goes into the hardware trace when
// ONEBIT_TRACE names a file. Power-on is lock_memory(), the program's first
// call; the speaker and the trace's file come on when the playback window
// opens; power-off comes at exit or at SIGINT, SIGTERM, SIGHUP or SIGQUIT. An
// output that was not all written (the speaker's sound, the trace) is the
// machine's failure: one line each at power-off, and exit status 2.
//
// What each call of platform.h does here:
// - lock_memory: power-on. Reads the ONEBIT_ variables (a value of
//   ONEBIT_MACHINE that names no machine ends the run here with its line,
//   status 1); starts the machine's clock, and its BIOS tick count and
//   real-time clock from the host's local time of day; locks the memory as
//   the real ports do; starts the trace that ONEBIT_TRACE names; installs
//   the handlers of the stopping signals and the power-off at exit.
// - claim_ports: nothing; no refusal, no warning.
// - standard_input_is_terminal: isatty on descriptor 0.
// - disable_interrupts: the machine's clock stops following the host's and
//   counts the machine's own work, every operation's time on the machine
//   model, sleeping where it runs ahead of the sound; the first time, refuses
//   outputs that would overwrite the file played (status 1) and then opens
//   the sound device or the recording that ONEBIT_SPEAKER names (none for
//   off) and the trace's file; IRQ 0 held off (the 8259 keeps one request).
// - enable_interrupts: IRQ 0 again (a request held is serviced); the
//   machine's clock follows the host's again, from where it stood.
// - port_in, port_out: the 8254's counter 2 and port 0x61 emulated, the
//   speaker told every change of its line; each access takes the machine's
//   port time.
// - busy_wait: the machine's time of the output loop's own work for a bit
//   and of `count` iterations; no host time is spent.
// - read_tick_count, set_tick_count: the emulated BIOS count, advanced by
//   IRQ 0 on the machine's time.
// - read_rtc_time: the host's local time of day at power-on advanced by the
//   machine's time, carry set in the clock's update cycle (the last 2 ms
//   before each second).
// Each call from disable_interrupts to read_rtc_time, busy_wait apart, is a
// line of the hardware trace where ONEBIT_TRACE names one.
#include "platform/emulated/machine/emulated_pc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/emulated/devices/host_clock.h"
#include "platform/emulated/sinks/output_clash.h"
#include "platform/linux/memory_lock.h"
#include "platform/pc_ports.h"

namespace {

constexpr uint8_t select_counter2 = 2;  // control word bits 7-6 = 10

// What a read returns where nothing drives the bus (and for the 8254's
// registers, whose count read-back is not built).
constexpr uint8_t open_bus = 0xFF;

// The machine's time now, in picoseconds since power-on, `counting` as
// pc.clock says (the loop's operations know it before they start). While
// counting, no host clock is read.
[[gnu::always_inline]] inline int64_t now_ps(const emulated_pc& pc, bool counting) {
  return counting ? pc.clock.ps : machine_clock_ps(pc.clock, host_clock_ns());
}

// The nanosecond of a machine time in picoseconds. The machine's time is
// never below 0, so the division is unsigned, a few instructions fewer.
[[gnu::always_inline]] inline int64_t ns_of(int64_t ps) {
  return static_cast<int64_t>(static_cast<uint64_t>(ps) / 1000);
}

// The machine's time now, in nanoseconds since power-on.
[[gnu::always_inline]] inline int64_t now_ns(const emulated_pc& pc) {
  return ns_of(now_ps(pc, pc.clock.counting));
}

// The first picosecond of nanosecond `ns`: the machine's time in
// picoseconds has reached it exactly when its time in nanoseconds has
// reached `ns`. A time past any the clock reaches (pit_never among them)
// stays past it.
int64_t first_ps_of(int64_t ns) { return ns < INT64_MAX / 1000 ? ns * 1000 : INT64_MAX; }

// The time before which the output loop's port accesses go their plain
// way: the next event's while the clock counts and no trace is kept, and
// otherwise the earliest of all, so that every access goes the general way.
void update_plain_until(emulated_pc& pc) {
  pc.plain_until_ps = pc.clock.counting && !pc.tracing ? pc.next_event_ps : INT64_MIN;
}

void update_next_event(emulated_pc& pc) {
  const int64_t counter = pit_next_change(pc.counter2);
  const int64_t interrupt = bios_clock_next_interrupt(pc.bios);
  pc.next_event_ps = first_ps_of(counter < interrupt ? counter : interrupt);
  update_plain_until(pc);
}

// The speaker keeps only the changes of its line; it is told every level, so
// that the bit played decides no branch here. The time goes in picoseconds,
// so that its nanosecond is only worked out where a speaker takes it.
[[gnu::always_inline]] inline void update_line(emulated_pc& pc, int64_t ps) {
  speaker_line(pc.sound, ns_of(ps), speaker_line_level(pc.port61, pc.counter2.out));
}

// Changes of counter 2's OUT reach the speaker at their own times.
void pass_out_changes(emulated_pc& pc, const pit_out_changes& changes) {
  for (int i = 0; i < changes.count; ++i)
    speaker_line(pc.sound, changes.ns[i], changes.level[i] & system_port_speaker_data(pc.port61));
}

// Counter 2 and IRQ 0 up to machine time `ps`.
[[gnu::noinline]] void catch_up(emulated_pc& pc, int64_t ps) {
  const int64_t ns = ns_of(ps);
  pit_out_changes changes;
  pit_advance(pc.counter2, ns, changes);
  pass_out_changes(pc, changes);
  bios_clock_advance(pc.bios, ns);
  update_next_event(pc);
}

// The time of an operation in picoseconds, with the machine brought up to
// it.
[[gnu::always_inline]] inline int64_t start_operation(emulated_pc& pc, bool counting) {
  const int64_t ps = now_ps(pc, counting);
  if (ps >= pc.next_event_ps) [[unlikely]]
    catch_up(pc, ps);
  return ps;
}

// The next pace by time: a millisecond of the machine's time from now.
void schedule_pace(emulated_pc& pc) {
  pc.pace_at_ps = pc.clock.ps + pace_interval_ps;
  pc.spend_limit_ps = pc.pace_at_ps < machine_latest_ps ? pc.pace_at_ps : machine_latest_ps;
}

// The counting machine waits, asleep, while it is as far ahead of the sound
// as the speaker allows. A stopping signal noted since the last pace, or
// that comes meanwhile, switches the machine off. The machine's clock
// having reached the latest time it counts (53 days, in a few busy waits of
// a slow machine), its time can go no further: the play ends there, the
// machine switched off as at exit, and the rest of the play is lost.
[[gnu::noinline]] void pace(emulated_pc& pc) {
  if (power_signalled(pc.power)) [[unlikely]]
    power_halt(pc.power);
  if (pc.clock.ps >= machine_latest_ps) [[unlikely]]
    power_end_lost(pc.power, {"onebit: machine: its clock reached 53 days, the most it counts; "
                              "the play ends there"});
  while (!speaker_may_run(pc.sound, ns_of(pc.clock.ps))) {
    speaker_wait(pc.sound);
    if (power_signalled(pc.power)) power_halt(pc.power);
  }
  schedule_pace(pc);
  pc.operations_to_pace = pace_operations;
}

// The counting machine paces after a millisecond of its time or
// pace_operations operations. Its operation's time is a plain sum, with one
// test: no operation takes more than 2^61 ps (the longest busy wait: 2^31
// iterations of at most 10^9 ps) and the clock stands at most at
// machine_latest_ps, so the sum cannot overflow, and one past the latest is
// at or past spend_limit_ps, where spend_at_limit holds it there, as
// machine_clock_spend does, before the pace's own tests. Below that limit
// the operation ends with count_to.
[[gnu::noinline]] void spend_at_limit(emulated_pc& pc, int64_t end_ps) {
  pc.clock.ps = end_ps < machine_latest_ps ? end_ps : machine_latest_ps;
  if (pc.clock.ps >= pc.pace_at_ps || --pc.operations_to_pace == 0) pace(pc);
}
[[gnu::always_inline]] inline void count_to(emulated_pc& pc, int64_t end_ps) {
  pc.clock.ps = end_ps;
  if (--pc.operations_to_pace == 0) [[unlikely]]
    pace(pc);
}

// The machine spends `ps` on the operation under way, `counting` as
// pc.clock says, from `start_ps`, the clock's time when the operation began
// if counting.
[[gnu::always_inline]] inline void spend_from(emulated_pc& pc, int64_t start_ps, int64_t ps,
                                              bool counting) {
  if (!counting) {
    machine_clock_spend(pc.clock, ps);
    return;
  }
  const int64_t end_ps = start_ps + ps;
  if (end_ps >= pc.spend_limit_ps) [[unlikely]]
    spend_at_limit(pc, end_ps);
  else
    count_to(pc, end_ps);
}
// The same from where the clock stands. An operation that started with
// start_operation gives its time from there to spend_from instead: while
// counting, nothing in an operation moves the clock before it spends.
[[gnu::always_inline]] inline void spend(emulated_pc& pc, int64_t ps, bool counting) {
  spend_from(pc, pc.clock.ps, ps, counting);
}

// The brackets of the operations. Outside the playback window each
// operation is bracketed by itself (power_switch.h). Inside it the machine
// stays in an operation from its CLI to its STI, so that a stopping signal
// is only noted there: the operations of the output loop then test nothing
// of it, and the machine switches off at its next pace (at most
// pace_operations operations or a millisecond of its time later) or at the
// next of its other operations, which test it as they begin and end.
[[gnu::always_inline]] inline void enter(emulated_pc& pc) {
  if (!pc.clock.counting) [[unlikely]]
    power_enter(pc.power);
  else if (power_signalled(pc.power)) [[unlikely]]
    power_halt(pc.power);
}
[[gnu::always_inline]] inline void leave(emulated_pc& pc) {
  if (!pc.clock.counting) [[unlikely]]
    power_leave(pc.power);
  else if (power_signalled(pc.power)) [[unlikely]]
    power_halt(pc.power);
}
// The output loop's operations test nothing of it inside the window, and
// outside it are bracketed in their general way (port_in_general and its
// like, below).

// The trace's line of an operation at `ps`. Out of line, so that the
// nanosecond is worked out here, not in every operation.
[[gnu::noinline]] void trace_operation(emulated_pc& pc, int64_t ps, trace_op op, uint32_t arg) {
  trace_add(pc.trace, ns_of(ps), op, arg);
}
[[gnu::always_inline]] inline void record(emulated_pc& pc, int64_t ps, trace_op op, uint32_t arg) {
  if (pc.tracing) [[unlikely]]
    trace_operation(pc, ps, op, arg);
}

// A write of port 0x61 that changes counter 2's GATE. Out of line, as are
// the timer's writes, so that the nanosecond of the time is worked out in
// the output loop's writes only where the speaker takes it.
[[gnu::noinline]] void write_gate(emulated_pc& pc, int64_t ps, uint8_t value) {
  pit_out_changes changes;
  pit_set_gate(pc.counter2, ns_of(ps), value & 1, changes);
  pass_out_changes(pc, changes);
  system_port_write(pc.port61, value);
  update_next_event(pc);
}

[[gnu::always_inline]] inline void write_system_port(emulated_pc& pc, int64_t ps, uint8_t value) {
  const bool gate = value & 1;
  if (gate != static_cast<bool>(system_port_gate(pc.port61))) [[unlikely]]
    write_gate(pc, ps, value);
  else
    system_port_write(pc.port61, value);
  update_line(pc, ps);
}

[[gnu::noinline]] void write_timer(emulated_pc& pc, int64_t ps, uint16_t port, uint8_t value) {
  const int64_t ns = ns_of(ps);
  pit_out_changes changes;
  if (port == pc_port_counter2) {
    pit_write_count(pc.counter2, ns, value, changes);
  } else if (value >> 6 == select_counter2) {
    pit_write_control(pc.counter2, ns, value, changes);
  } else {
    // Counters 0 and 1 drive IRQ 0 and the memory refresh at the BIOS's
    // settings, which nothing changes: their control words are ignored.
    return;
  }
  pass_out_changes(pc, changes);
  update_next_event(pc);
}

// The real-time clock at machine time `ns`: the host's local time of day at
// power-on, advanced by the machine's time since. The broken-down time is
// made again only when the second changes.
bios_registers read_machine_rtc(emulated_pc& pc, int64_t ns) {
  const int64_t nanoseconds = pc.rtc_epoch.tv_nsec + ns;
  const time_t second = pc.rtc_epoch.tv_sec + static_cast<time_t>(nanoseconds / 1'000'000'000);
  if (second != pc.rtc_second) {
    localtime_r(&second, &pc.rtc_local);
    pc.rtc_second = second;
  }
  const std::tm& t = pc.rtc_local;
  return bios_rtc_read_at(t.tm_hour, t.tm_min, t.tm_sec,
                          static_cast<int32_t>(nanoseconds % 1'000'000'000), t.tm_isdst > 0);
}

int32_t seconds_since_midnight(time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  const int32_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds < 86400 ? seconds : 86399;  // a leap second is the day's last
}

// The recording and the trace must not overwrite the file the run plays, nor
// be one file: such a run ends as the window opens, before any output is
// opened, with one line and exit status 1, as a machine that cannot be
// built does.
void refuse_clashing_outputs(emulated_pc& pc) {
  const char* recording =
      pc.config.speaker.kind == speaker_sink_recording ? pc.config.speaker.name : nullptr;
  const char* trace = pc.config.trace_path;
  switch (find_output_clash(recording, trace)) {
    case output_clash_none:
      return;
    case output_clash_recording_is_input:
      power_refuse(pc.power,
                   {"onebit: speaker: ", recording,
                    " is the file being played; recording would overwrite it"},
                   1);
    case output_clash_trace_is_input:
      power_refuse(
          pc.power,
          {"onebit: trace: ", trace, " is the file being played; tracing would overwrite it"}, 1);
    case output_clash_trace_is_recording:
      power_refuse(pc.power,
                   {"onebit: trace: ", trace,
                    " is also the recording (ONEBIT_SPEAKER); give each its own file"},
                   1);
  }
}

// Runs the devices' code once on scratch records, so that no page of it is
// first met inside the playback window, and gets the C library's time zone
// loaded now rather than at the first clock read.
void warm_up(emulated_pc& pc) {
  pit_counter counter;
  pit_out_changes changes;
  pit_write_control(counter, 0, 0xB0, changes);
  pit_write_count(counter, 1, 0x01, changes);
  pit_write_count(counter, 2, 0x00, changes);
  pit_set_gate(counter, 3, true, changes);
  pit_advance(counter, 100'000, changes);
  (void)pit_next_change(counter);
  bios_clock clock;
  bios_clock_disable_interrupts(clock, 0);
  bios_clock_set_ticks(clock, 1, 0, 0);
  bios_clock_enable_interrupts(clock, 100'000'000);
  (void)bios_clock_read_ticks(clock, 200'000'000);
  (void)bios_clock_next_interrupt(clock);
  (void)read_machine_rtc(pc, 0);
  (void)system_port_read(pc.port61, 0, 0);
}

void say_untraced(const char* path) {
  std::fprintf(stderr, "onebit: trace: cannot write %s: %s; running without a trace\n", path,
               std::strerror(errno));
}

// The trace records from power-on; its file is made when the playback window
// opens (create_trace_file), so that a run that fails before leaves an
// existing file as it was.
void start_trace(emulated_pc& pc) {
  const char* path = pc.config.trace_path;
  if (path == nullptr) return;
  if (!trace_start(pc.trace)) {
    say_untraced(path);
    pc.power.output_lost = true;
    return;
  }
  pc.tracing = true;
}

// A trace asked for and not made is output lost.
void create_trace_file(emulated_pc& pc) {
  if (!pc.tracing || trace_create(pc.trace, pc.config.trace_path)) return;
  say_untraced(pc.config.trace_path);
  pc.power.output_lost = true;
  pc.tracing = false;
  (void)trace_close(pc.trace);  // no file: only stops the recording
}

}  // namespace

void emulated_pc_power_on(emulated_pc& pc, const emulated_config& config,
                          const timespec& rtc_epoch) {
  pc.config = config;
  pc.costs = machine_costs_of(config.machine);
  pc.rtc_epoch = rtc_epoch;
  pc.bios = bios_clock_power_on(seconds_since_midnight(rtc_epoch.tv_sec));
  // The BIOS leaves counter 2 as its beep sets it, and port 0x61 with the
  // gate and the speaker data off.
  pc.counter2 = pit_counter2_after_bios();
  pc.operations_to_pace = pace_operations;
  update_next_event(pc);
  start_trace(pc);
  pc.power.outputs = {&pc.sound, &pc.trace, config.trace_path, &pc.clock};
  warm_up(pc);
  power_switch_on(pc.power);
}

namespace {

// The operations, in line wherever they are called in this file: the
// running machine's entry points below are each one call of these.

[[gnu::always_inline]] inline void disable_interrupts_on(emulated_pc& pc) {
  power_enter(pc.power);
  machine_clock_count(pc.clock, host_clock_ns());
  // The processor reaches its CLI at the start of a refresh cycle (two
  // toggles of port 0x61's bit 4): on every run the window's reads of the
  // port then show the same bits at the same times.
  const int64_t cycle_ps = 2 * refresh_toggle_ns * 1000;
  machine_clock_spend(pc.clock, cycle_ps - pc.clock.ps % cycle_ps);
  schedule_pace(pc);
  const int64_t ps = start_operation(pc, true);
  const int64_t ns = ns_of(ps);
  // The speaker comes on as the window opens, its sound starting at the
  // window's first instant, so that it spans the play, the clicks of the
  // gate included; a run that fails before opens nothing, neither the sink
  // nor the trace's file. The machine's clock stands while the host opens
  // them. The player has its input open by now, so that outputs that would
  // overwrite it are refused first.
  if (!pc.window_opened) {
    pc.window_opened = true;
    refuse_clashing_outputs(pc);
    if (!speaker_power_on(pc.sound, pc.config.speaker, ns)) pc.power.output_lost = true;
    create_trace_file(pc);
  }
  bios_clock_disable_interrupts(pc.bios, ns);
  update_next_event(pc);
  record(pc, ps, trace_cli, 0);
  spend(pc, pc.costs.flag_ps, true);
  leave(pc);
}

[[gnu::always_inline]] inline void enable_interrupts_on(emulated_pc& pc) {
  power_enter(pc.power);
  const bool counting = pc.clock.counting;
  const int64_t ps = start_operation(pc, counting);
  bios_clock_enable_interrupts(pc.bios, ns_of(ps));
  update_next_event(pc);
  record(pc, ps, trace_sti, 0);
  spend(pc, pc.costs.flag_ps, counting);
  // The window is closed: the machine follows the host's clock again, and
  // the loop's operations go the general way.
  machine_clock_follow(pc.clock, host_clock_ns());
  pc.spend_limit_ps = INT64_MIN;
  update_plain_until(pc);
  power_leave(pc.power);
}

// The output loop's three operations. Each has a plain way, for the
// counting machine with nothing to catch up and no trace, in which it tests
// one time against a limit: plain_until_ps as a port access starts,
// spend_limit_ps as an operation ends. Every other case is past the limit
// and goes the general way, out of line: outside the window, where the
// operation is bracketed by itself; with a trace; at the next event, the
// next pace by time and the clock's cap.
[[gnu::always_inline]] inline uint8_t read_port_at(emulated_pc& pc, uint16_t port, int64_t ps) {
  if (port == pc_port_system) [[likely]]
    return system_port_read(pc.port61, pc.counter2.out, ps);
  return open_bus;
}

[[gnu::always_inline]] inline void write_port_at(emulated_pc& pc, uint16_t port, uint8_t value,
                                                 int64_t ps) {
  if (port == pc_port_system) [[likely]]
    write_system_port(pc, ps, value);
  else if (port == pc_port_counter2 || port == pc_port_timer_control)
    write_timer(pc, ps, port, value);
}

// The output loop's own work for the bit just written and the count-down
// loop's iterations after it: time on the emulated processor, not on the
// host's.
[[gnu::always_inline]] inline int64_t bit_wait_ps(const emulated_pc& pc, int32_t count) {
  return pc.costs.bit_ps + (count > 0 ? count * pc.costs.loop_ps : 0);
}

[[gnu::noinline]] uint8_t port_in_general(emulated_pc& pc, uint16_t port) {
  const bool counting = pc.clock.counting;
  if (!counting) power_enter(pc.power);
  const int64_t ps = start_operation(pc, counting);
  const uint8_t value = read_port_at(pc, port, ps);
  record(pc, ps, trace_in, uint32_t{port} << 8 | value);
  spend_from(pc, ps, pc.costs.port_ps, counting);
  if (!counting) power_leave(pc.power);
  return value;
}

[[gnu::noinline]] void port_out_general(emulated_pc& pc, uint16_t port, uint8_t value) {
  const bool counting = pc.clock.counting;
  if (!counting) power_enter(pc.power);
  const int64_t ps = start_operation(pc, counting);
  write_port_at(pc, port, value, ps);
  record(pc, ps, trace_out, uint32_t{port} << 8 | value);
  spend_from(pc, ps, pc.costs.port_ps, counting);
  if (!counting) power_leave(pc.power);
}

[[gnu::noinline]] void busy_wait_general(emulated_pc& pc, int64_t ps) {
  const bool counting = pc.clock.counting;
  if (!counting) power_enter(pc.power);
  spend(pc, ps, counting);
  if (!counting) power_leave(pc.power);
}

[[gnu::always_inline]] inline uint8_t port_in_on(emulated_pc& pc, uint16_t port) {
  const int64_t ps = pc.clock.ps;
  if (ps >= pc.plain_until_ps) [[unlikely]]
    return port_in_general(pc, port);
  const uint8_t value = read_port_at(pc, port, ps);
  spend_from(pc, ps, pc.costs.port_ps, true);
  return value;
}

[[gnu::always_inline]] inline void port_out_on(emulated_pc& pc, uint16_t port, uint8_t value) {
  const int64_t ps = pc.clock.ps;
  if (ps >= pc.plain_until_ps) [[unlikely]]
    return port_out_general(pc, port, value);
  write_port_at(pc, port, value, ps);
  spend_from(pc, ps, pc.costs.port_ps, true);
}

// Outside the window the sum, from the clock's last counted time, is only
// compared: with spend_limit_ps at INT64_MIN it goes the general way.
[[gnu::always_inline]] inline void busy_wait_on(emulated_pc& pc, int32_t count) {
  const int64_t ps = bit_wait_ps(pc, count);
  const int64_t end_ps = pc.clock.ps + ps;
  if (end_ps >= pc.spend_limit_ps) [[unlikely]]
    return busy_wait_general(pc, ps);
  count_to(pc, end_ps);
}

[[gnu::always_inline]] inline bios_registers read_tick_count_on(emulated_pc& pc) {
  enter(pc);
  const bool counting = pc.clock.counting;
  const int64_t ps = start_operation(pc, counting);
  const bios_registers r = bios_clock_read_ticks(pc.bios, ns_of(ps));
  record(pc, ps, trace_ticks_read, uint32_t{r.cx} << 16 | r.dx);
  spend(pc, pc.costs.bios_ps, counting);
  leave(pc);
  return r;
}

[[gnu::always_inline]] inline void set_tick_count_on(emulated_pc& pc, uint16_t cx, uint16_t dx) {
  enter(pc);
  const bool counting = pc.clock.counting;
  const int64_t ps = start_operation(pc, counting);
  bios_clock_set_ticks(pc.bios, ns_of(ps), cx, dx);
  record(pc, ps, trace_ticks_set, uint32_t{cx} << 16 | dx);
  spend(pc, pc.costs.bios_ps, counting);
  leave(pc);
}

[[gnu::always_inline]] inline bios_registers read_rtc_time_on(emulated_pc& pc) {
  enter(pc);
  const bool counting = pc.clock.counting;
  const int64_t ps = start_operation(pc, counting);
  const bios_registers r = read_machine_rtc(pc, ns_of(ps));
  record(pc, ps, trace_rtc_read,
         uint32_t{r.cx} << 16 | (r.dx & 0xFF00u) | static_cast<uint32_t>(r.carry));
  spend(pc, pc.costs.bios_ps, counting);
  leave(pc);
  return r;
}

}  // namespace

void emulated_pc_disable_interrupts(emulated_pc& pc) { disable_interrupts_on(pc); }
void emulated_pc_enable_interrupts(emulated_pc& pc) { enable_interrupts_on(pc); }
uint8_t emulated_pc_port_in(emulated_pc& pc, uint16_t port) { return port_in_on(pc, port); }
void emulated_pc_port_out(emulated_pc& pc, uint16_t port, uint8_t value) {
  port_out_on(pc, port, value);
}
void emulated_pc_busy_wait(emulated_pc& pc, int32_t count) { busy_wait_on(pc, count); }
bios_registers emulated_pc_read_tick_count(emulated_pc& pc) { return read_tick_count_on(pc); }
void emulated_pc_set_tick_count(emulated_pc& pc, uint16_t cx, uint16_t dx) {
  set_tick_count_on(pc, cx, dx);
}
bios_registers emulated_pc_read_rtc_time(emulated_pc& pc) { return read_rtc_time_on(pc); }
int64_t emulated_pc_now_ns(const emulated_pc& pc) { return now_ns(pc); }

// The running machine: the one that lock_memory() powers on, for the
// entry points of platform.h, which take no machine as the player's own
// files call them, and for the power switch's handlers, which the system
// calls with none. This pointer, set once at power-on, is the only way to
// it; it is never freed, so that a render thread still running at process
// exit never sees it destroyed.
namespace {

emulated_pc* running = nullptr;

void on_stopping_signal(int signal) { power_on_signal(running->power, signal); }
void power_off_at_exit() { power_at_exit(running->power); }

}  // namespace

void lock_memory() {
  if (running != nullptr) return;
  // The stopping signals wait until the machine can be switched off.
  sigset_t previous;
  power_hold_signals(previous);

  auto* pc = new emulated_pc;
  emulated_config config;
  char message[machine_message_size];
  if (!emulated_config_from_environment(config, message, sizeof message))
    power_refuse(pc->power, {message}, 1);
  host_clock_start();
  timespec epoch{};
  clock_gettime(CLOCK_REALTIME, &epoch);
  lock_process_memory();
  emulated_pc_power_on(*pc, config, epoch);
  running = pc;
  power_install(previous, on_stopping_signal, power_off_at_exit);
}

ports_claim claim_ports() { return {}; }

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

void disable_interrupts() { disable_interrupts_on(*running); }
void enable_interrupts() { enable_interrupts_on(*running); }
uint8_t port_in(uint16_t port) { return port_in_on(*running, port); }
void port_out(uint16_t port, uint8_t value) { port_out_on(*running, port, value); }
void busy_wait(int32_t count) { busy_wait_on(*running, count); }
bios_registers read_tick_count() { return read_tick_count_on(*running); }
void set_tick_count(uint16_t cx, uint16_t dx) { set_tick_count_on(*running, cx, dx); }
bios_registers read_rtc_time() { return read_rtc_time_on(*running); }

int64_t emulated_pc_time_ns() { return now_ns(*running); }
const machine_model& emulated_pc_machine() { return running->config.machine; }
