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
#include "platform/emulated/emulated_pc.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/emulated/bios_time.h"
#include "platform/emulated/host_clock.h"
#include "platform/emulated/machine_clock.h"
#include "platform/emulated/machine_model.h"
#include "platform/emulated/output_clash.h"
#include "platform/emulated/pit8254.h"
#include "platform/emulated/power_switch.h"
#include "platform/emulated/speaker.h"
#include "platform/emulated/speaker_sink_name.h"
#include "platform/emulated/system_port.h"
#include "platform/emulated/trace.h"
#include "platform/linux/memory_lock.h"
#include "platform/pc_ports.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t select_counter2 = 2;  // control word bits 7-6 = 10

// What a read returns where nothing drives the bus (and for the 8254's
// registers, whose count read-back is not built).
constexpr uint8_t open_bus = 0xFF;

// How often the counting machine asks the speaker whether it may go on: at
// least every millisecond of its time, and every so many operations (a fast
// machine's bits could otherwise fill the speaker's ring in less).
constexpr int64_t pace_interval_ps = 1'000'000'000;
constexpr int32_t pace_operations = 4096;

struct emulated_pc {
  machine_model model;
  machine_costs costs;
  machine_clock clock;
  pit_counter counter2;
  system_port port61;
  bios_clock bios;
  trace_log trace;
  const char* trace_path = nullptr;
  bool tracing = false;
  bool output_lost = false;    // power-off found an output not all written
  bool window_opened = false;  // the speaker and the trace's file are on
  // The earliest time at which counter 2's OUT changes or an IRQ 0 is
  // serviced by itself; before it, a port access needs no catching up.
  int64_t next_event_ns = pit_never;
  // When the counting machine next asks the speaker (see pace_interval_ps).
  int64_t pace_at_ps = 0;
  int32_t operations_to_pace = pace_operations;
  // The real-time clock's epoch: the host's time of day at power-on, and
  // the last second it showed, broken down.
  timespec rtc_epoch{};
  time_t rtc_second = -1;
  std::tm rtc_local{};
};

emulated_pc pc;

// The machine's time now, in nanoseconds since power-on. While counting,
// no host clock is read.
[[gnu::always_inline]] inline int64_t now_ns() {
  return (pc.clock.counting ? pc.clock.ps : machine_clock_ps(pc.clock, host_clock_ns())) / 1000;
}

// Writes `parts` as one line on stderr, with one write(2).
void say(std::initializer_list<const char*> parts) {
  char line[1024];
  size_t n = 0;
  for (const char* part : parts)
    for (; *part != '\0' && n < sizeof line - 1; ++part) line[n++] = *part;
  line[n++] = '\n';
  while (write(STDERR_FILENO, line, n) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool machine_outputs_off() {
  speaker_power_off(now_ns());
  if (const char* failure = speaker_failure(); failure != nullptr) {
    say({"onebit: speaker: ", failure});
    pc.output_lost = true;
  }
  if (const int error = trace_close(pc.trace); error != 0) {
    say({"onebit: trace: ", pc.trace_path, ": ", strerrordesc_np(error)});
    pc.output_lost = true;
  }
  return pc.output_lost;
}

namespace {

void update_next_event() {
  const int64_t counter = pit_next_change(pc.counter2);
  const int64_t interrupt = bios_next_interrupt(pc.bios);
  pc.next_event_ns = counter < interrupt ? counter : interrupt;
}

// The speaker keeps only the changes of its line; it is told every level, so
// that the bit played decides no branch here.
[[gnu::always_inline]] inline void update_line(int64_t ns) {
  speaker_line(ns, speaker_line_level(pc.port61, pc.counter2.out));
}

// Changes of counter 2's OUT reach the speaker at their own times.
void pass_out_changes(const pit_out_changes& changes) {
  for (int i = 0; i < changes.count; ++i)
    speaker_line(changes.ns[i], changes.level[i] & system_port_speaker_data(pc.port61));
}

// Counter 2 and IRQ 0 up to `ns`.
[[gnu::noinline]] void catch_up(int64_t ns) {
  pit_out_changes changes;
  pit_advance(pc.counter2, ns, changes);
  pass_out_changes(changes);
  bios_clock_advance(pc.bios, ns);
  update_next_event();
}

// The time of an operation, with the machine brought up to it.
[[gnu::always_inline]] inline int64_t start_operation() {
  const int64_t ns = now_ns();
  if (ns >= pc.next_event_ns) catch_up(ns);
  return ns;
}

// The machine's clock has reached the latest time it counts (53 days, in a
// few busy waits of a slow machine): its time can go no further, so the play
// ends here, the machine switched off as at exit, and the rest of the play
// is lost.
[[noreturn]] void end_of_time() {
  say({"onebit: machine: its clock reached 53 days, the most it counts; the play ends there"});
  pc.output_lost = true;
  std::exit(exit_output_lost);
}

// The counting machine waits, asleep, while it is as far ahead of the sound
// as the speaker allows. A stopping signal noted since the last pace, or
// that comes meanwhile, switches the machine off.
[[gnu::noinline]] void pace() {
  if (power_signalled()) [[unlikely]]
    power_halt();
  if (pc.clock.ps >= machine_latest_ps) [[unlikely]]
    end_of_time();
  while (!speaker_may_run(pc.clock.ps / 1000)) {
    speaker_wait();
    if (power_signalled()) power_halt();
  }
  pc.pace_at_ps = pc.clock.ps + pace_interval_ps;
  pc.operations_to_pace = pace_operations;
}

// The machine spends `ps` on the operation under way.
[[gnu::always_inline]] inline void spend(int64_t ps) {
  machine_clock_spend(pc.clock, ps);
  if (pc.clock.counting && (pc.clock.ps >= pc.pace_at_ps || --pc.operations_to_pace == 0))
      [[unlikely]]
    pace();
}

// The brackets of the operations. Outside the playback window each
// operation is bracketed by itself (power_switch.h). Inside it the machine
// stays in an operation from its CLI to its STI, so that a stopping signal
// is only noted there: the operations of the output loop then test nothing
// of it, and the machine switches off at its next pace (at most
// pace_operations operations or a millisecond of its time later) or at the
// next of its other operations, which test it as they begin and end.
[[gnu::always_inline]] inline void enter() {
  if (!pc.clock.counting) [[unlikely]]
    power_enter();
  else if (power_signalled()) [[unlikely]]
    power_halt();
}
[[gnu::always_inline]] inline void leave() {
  if (!pc.clock.counting) [[unlikely]]
    power_leave();
  else if (power_signalled()) [[unlikely]]
    power_halt();
}
// The output loop's operations: no test at all inside the window.
[[gnu::always_inline]] inline void enter_loop() {
  if (!pc.clock.counting) [[unlikely]]
    power_enter();
}
[[gnu::always_inline]] inline void leave_loop() {
  if (!pc.clock.counting) [[unlikely]]
    power_leave();
}

[[gnu::always_inline]] inline void record(int64_t ns, trace_op op, uint32_t arg) {
  if (pc.tracing) [[unlikely]]
    trace_add(pc.trace, ns, op, arg);
}

[[gnu::always_inline]] inline void write_system_port(int64_t ns, uint8_t value) {
  const bool gate = value & 1;
  if (gate != static_cast<bool>(system_port_gate(pc.port61))) [[unlikely]] {
    pit_out_changes changes;
    pit_set_gate(pc.counter2, ns, gate, changes);
    pass_out_changes(changes);
    system_port_write(pc.port61, value);
    update_next_event();
  } else {
    system_port_write(pc.port61, value);
  }
  update_line(ns);
}

void write_timer(int64_t ns, uint16_t port, uint8_t value) {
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
  pass_out_changes(changes);
  update_next_event();
}

// The real-time clock at machine time `ns`: the host's local time of day at
// power-on, advanced by the machine's time since. The broken-down time is
// made again only when the second changes.
bios_registers read_machine_rtc(int64_t ns) {
  const int64_t nanoseconds = pc.rtc_epoch.tv_nsec + ns;
  const time_t second = pc.rtc_epoch.tv_sec + static_cast<time_t>(nanoseconds / 1'000'000'000);
  if (second != pc.rtc_second) {
    localtime_r(&second, &pc.rtc_local);
    pc.rtc_second = second;
  }
  const std::tm& t = pc.rtc_local;
  return rtc_read_at(t.tm_hour, t.tm_min, t.tm_sec,
                     static_cast<int32_t>(nanoseconds % 1'000'000'000), t.tm_isdst > 0);
}

int32_t seconds_since_midnight(time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  const int32_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return seconds < 86400 ? seconds : 86399;  // a leap second is the day's last
}

// The machine ONEBIT_MACHINE chooses. A value that names none ends the run
// here, before anything is opened, as a PC that cannot be built.
void build_machine() {
  char message[machine_message_size];
  if (!machine_model_parse(secure_getenv("ONEBIT_MACHINE"), pc.model, message, sizeof message)) {
    std::fputs(message, stderr);
    std::exit(1);
  }
  pc.costs = machine_costs_of(pc.model);
}

// The recording and the trace must not overwrite the file the run plays, nor
// be one file: such a run ends here, before anything is read, with one line
// and exit status 1, as a machine that cannot be built does.
void refuse_clashing_outputs() {
  const command_line_input in = read_command_line_input();
  if (!in.has_input) return;
  const speaker_sink_name sink = speaker_sink_from_value(secure_getenv("ONEBIT_SPEAKER"));
  const char* recording = sink.kind == speaker_sink_recording ? sink.name : nullptr;
  const char* trace = secure_getenv("ONEBIT_TRACE");
  switch (find_output_clash(in.from_stdin ? nullptr : in.path, recording, trace)) {
    case output_clash_none:
      return;
    case output_clash_recording_is_input:
      say({"onebit: speaker: ", recording,
           " is the file being played; recording would overwrite it"});
      break;
    case output_clash_trace_is_input:
      say({"onebit: trace: ", trace, " is the file being played; tracing would overwrite it"});
      break;
    case output_clash_trace_is_recording:
      say({"onebit: trace: ", trace,
           " is also the recording (ONEBIT_SPEAKER); give each its own file"});
      break;
  }
  std::exit(1);
}

// Runs the devices' code once on scratch records, so that no page of it is
// first met inside the playback window, and gets the C library's time zone
// loaded now rather than at the first clock read.
void warm_up() {
  pit_counter counter;
  pit_out_changes changes;
  pit_write_control(counter, 0, 0xB0, changes);
  pit_write_count(counter, 1, 0x01, changes);
  pit_write_count(counter, 2, 0x00, changes);
  pit_set_gate(counter, 3, true, changes);
  pit_advance(counter, 100'000, changes);
  (void)pit_next_change(counter);
  bios_clock clock;
  bios_disable_interrupts(clock, 0);
  bios_set_ticks(clock, 1, 0, 0);
  bios_enable_interrupts(clock, 100'000'000);
  (void)bios_read_ticks(clock, 200'000'000);
  (void)bios_next_interrupt(clock);
  (void)read_machine_rtc(0);
  (void)system_port_read(pc.port61, 0, 0);
}

void say_untraced(const char* path) {
  std::fprintf(stderr, "onebit: trace: cannot write %s: %s; running without a trace\n", path,
               std::strerror(errno));
}

// The trace records from power-on; its file is made when the playback window
// opens (create_trace_file), so that a run that fails before leaves an
// existing file as it was.
void start_trace() {
  const char* path = secure_getenv("ONEBIT_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (!trace_start(pc.trace)) {
    say_untraced(path);
    pc.output_lost = true;
    return;
  }
  pc.trace_path = path;
  pc.tracing = true;
}

// A trace asked for and not made is output lost.
void create_trace_file() {
  if (!pc.tracing || trace_create(pc.trace, pc.trace_path)) return;
  say_untraced(pc.trace_path);
  pc.output_lost = true;
  pc.tracing = false;
  (void)trace_close(pc.trace);  // no file: only stops the recording
}

}  // namespace

void lock_memory() {
  if (machine_power.state.load() != 0) return;
  // The stopping signals wait until the machine can be switched off.
  sigset_t previous;
  power_hold_signals(previous);

  build_machine();
  refuse_clashing_outputs();
  host_clock_start();
  clock_gettime(CLOCK_REALTIME, &pc.rtc_epoch);
  lock_process_memory();
  pc.bios = bios_clock_power_on(seconds_since_midnight(pc.rtc_epoch.tv_sec));
  // The BIOS leaves counter 2 as its beep sets it, and port 0x61 with the
  // gate and the speaker data off.
  pc.counter2 = pit_counter2_after_bios();
  update_next_event();
  start_trace();
  warm_up();
  power_switch_on(previous);
}

ports_claim claim_ports() { return {}; }

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

void disable_interrupts() {
  power_enter();
  machine_clock_count(pc.clock, host_clock_ns());
  // The processor reaches its CLI at the start of a refresh cycle (two
  // toggles of port 0x61's bit 4): on every run the window's reads of the
  // port then show the same bits at the same times.
  const int64_t cycle_ps = 2 * refresh_toggle_ns * 1000;
  machine_clock_spend(pc.clock, cycle_ps - pc.clock.ps % cycle_ps);
  pc.pace_at_ps = pc.clock.ps + pace_interval_ps;
  const int64_t ns = start_operation();
  // The speaker comes on as the window opens, its sound starting at the
  // window's first instant, so that it spans the play, the clicks of the
  // gate included; a run that fails before opens nothing, neither the sink
  // nor the trace's file. The machine's clock stands while the host opens
  // them.
  if (!pc.window_opened) {
    pc.window_opened = true;
    if (!speaker_power_on(ns)) pc.output_lost = true;
    create_trace_file();
  }
  bios_disable_interrupts(pc.bios, ns);
  update_next_event();
  record(ns, trace_cli, 0);
  spend(pc.costs.flag_ps);
  leave();
}

void enable_interrupts() {
  power_enter();
  const int64_t ns = start_operation();
  bios_enable_interrupts(pc.bios, ns);
  update_next_event();
  record(ns, trace_sti, 0);
  spend(pc.costs.flag_ps);
  // The window is closed: the machine follows the host's clock again.
  machine_clock_follow(pc.clock, host_clock_ns());
  power_leave();
}

uint8_t port_in(uint16_t port) {
  enter_loop();
  const int64_t ns = start_operation();
  uint8_t value = open_bus;
  if (port == pc_port_system) [[likely]]
    value = system_port_read(pc.port61, pc.counter2.out, ns);
  record(ns, trace_in, uint32_t{port} << 8 | value);
  spend(pc.costs.port_ps);
  leave_loop();
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  enter_loop();
  const int64_t ns = start_operation();
  if (port == pc_port_system) [[likely]]
    write_system_port(ns, value);
  else if (port == pc_port_counter2 || port == pc_port_timer_control)
    write_timer(ns, port, value);
  record(ns, trace_out, uint32_t{port} << 8 | value);
  spend(pc.costs.port_ps);
  leave_loop();
}

// The output loop's own work for the bit just written and the count-down
// loop's iterations after it: time on the emulated processor, not on the
// host's.
void busy_wait(int32_t count) {
  enter_loop();
  spend(pc.costs.bit_ps + (count > 0 ? count * pc.costs.loop_ps : 0));
  leave_loop();
}

bios_registers read_tick_count() {
  enter();
  const int64_t ns = start_operation();
  const bios_registers r = bios_read_ticks(pc.bios, ns);
  record(ns, trace_ticks_read, uint32_t{r.cx} << 16 | r.dx);
  spend(pc.costs.bios_ps);
  leave();
  return r;
}

void set_tick_count(uint16_t cx, uint16_t dx) {
  enter();
  const int64_t ns = start_operation();
  bios_set_ticks(pc.bios, ns, cx, dx);
  record(ns, trace_ticks_set, uint32_t{cx} << 16 | dx);
  spend(pc.costs.bios_ps);
  leave();
}

bios_registers read_rtc_time() {
  enter();
  const int64_t ns = start_operation();
  const bios_registers r = read_machine_rtc(ns);
  record(ns, trace_rtc_read,
         uint32_t{r.cx} << 16 | (r.dx & 0xFF00u) | static_cast<uint32_t>(r.carry));
  spend(pc.costs.bios_ps);
  leave();
  return r;
}

int64_t emulated_pc_time_ns() { return now_ns(); }

const machine_model& emulated_pc_machine() { return pc.model; }
