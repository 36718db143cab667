// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's speaker, its public calls: power-on (the sink that
// machine's configuration names, the state, the render thread), the line's changes
// into the ring, the machine's pace, and power-off. The program's thread
// puts line changes into a lock-free ring and says how far its machine's
// time has come; the render thread (speaker_thread.cpp) takes them up to
// there, renders them and feeds the sink. A sound card paces the machine:
// the render thread sleeps until the card has room for a block, lets the
// machine run that far and fills it; the machine sleeps until it is let
// (speaker_pace.h).
#include "platform/emulated/speaker/speaker.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/emulated/speaker/speaker_state.h"

namespace {

// How long power-off waits at most for the sink to be drained and closed.
constexpr int power_off_wait_ms = 5'000;

// Starts the render thread, which takes no signals: they go to the
// program's thread, whose handlers may power the speaker off.
bool start_render_thread(speaker_state* s) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    std::thread(speaker_render_thread, s).detach();
  } catch (const std::system_error& e) {
    started = false;
    std::fprintf(stderr, "onebit: speaker: cannot start the render thread: %s; playing silently\n",
                 e.what());
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

// A live play's threads, the machine's, the render thread and the sound
// server's client thread that opening the card may start, hand the play to
// each other a few times a period and each runs for microseconds: kept on
// the CPU the play starts on (within the process's own set), each wakes the
// next with no interprocessor interrupt, which on a virtual machine costs
// more than the work woken. The threads started after this call inherit it.
// A recording's two threads work side by side instead, and are left free.
void keep_threads_on_this_cpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);  // the calling thread; nothing lost if refused
}

}  // namespace

bool speaker_power_on(speaker& sp, const speaker_sink_name& named, int64_t now_ns) {
  if (named.kind == speaker_sink_off) return true;
  // A recording or a sound device the user named and not opened is output
  // lost; the default device missing only leaves the play unheard.
  speaker_sink sink;
  if (named.kind == speaker_sink_alsa_device) keep_threads_on_this_cpu();
  if (!speaker_sink_open(sink, named)) return !named.named;
  auto* s = new speaker_state;
  s->sink = sink;
  std::snprintf(s->stuck, sizeof s->stuck,
                "%s: not closed %d s after power-off (a stalled disk or device): what it had not "
                "yet taken is lost",
                s->sink.label, power_off_wait_ms / 1000);
  speaker_render_start(s->render);
  // Touch the whole ring now, so that no page of it is first met while the
  // program's thread is writing into it.
  std::memset(s->ring.entries, 0, sizeof s->ring.entries);
  s->start_ns = now_ns;
  s->rendered_ns = now_ns;
  s->pace.machine_ns.store(now_ns);
  // A sound card lets the machine run once the render thread sees its room.
  s->pace.allowed_ns.store(
      s->sink.type == speaker_sink_alsa ? now_ns : now_ns + speaker_pace_recording_lead_ns);
  s->rendering.store(true, std::memory_order_relaxed);
  sp.state = s;
  if (!start_render_thread(s)) {
    s->rendering.store(false, std::memory_order_relaxed);
    speaker_sink_close(s->sink);
    return named.kind != speaker_sink_recording;  // a recording asked for and not made
  }
  sp.plugged.store(true, std::memory_order_release);
  return true;
}

void speaker_line(speaker& sp, int64_t ns, int level) {
  if (!sp.plugged.load(std::memory_order_relaxed)) return;
  speaker_state& s = *sp.state;
  if (!s.rendering.load(std::memory_order_relaxed)) return;
  speaker_ring_level(s.ring, ns, level);
}

bool speaker_may_run(speaker& sp, int64_t machine_ns) {
  if (!sp.plugged.load(std::memory_order_relaxed)) return true;
  speaker_state& s = *sp.state;
  if (!s.rendering.load(std::memory_order_acquire)) return true;
  // The changes up to here are published before the time is told.
  speaker_ring_publish(s.ring);
  return speaker_pace_may_run(s.pace, machine_ns, speaker_ring_queued(s.ring), speaker_ring_size);
}

void speaker_wait(speaker& sp) {
  if (!sp.plugged.load(std::memory_order_relaxed)) {
    const timespec most{0, 50'000'000};
    nanosleep(&most, nullptr);
    return;
  }
  speaker_pace_wait(sp.state->pace);
}

void speaker_power_off(speaker& sp, int64_t now_ns) {
  if (!sp.plugged.load(std::memory_order_acquire)) return;
  speaker_state& s = *sp.state;
  s.rendering.store(false, std::memory_order_relaxed);
  if (!sp.powered_off.exchange(true)) {
    speaker_ring_publish(s.ring);  // from the program's thread, the writer's
    s.off_ns.store(now_ns);
    s.off_requested.store(true, std::memory_order_release);
  }
  // Wait for the render thread to drain and close the sink. Only a sleep, so
  // this may run in a signal handler. A drain takes the sink's buffer, a
  // tenth of a second; a device that never finishes one must not keep the
  // process from ending, so the wait gives up after a few seconds.
  for (int ms = 0; ms < power_off_wait_ms && !s.done.load(std::memory_order_acquire); ++ms) {
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}

const char* speaker_failure(const speaker& sp) {
  if (!sp.plugged.load(std::memory_order_acquire) ||
      !sp.powered_off.load(std::memory_order_acquire))
    return nullptr;
  const speaker_state& s = *sp.state;
  if (!s.done.load(std::memory_order_acquire)) return s.stuck;
  return s.sink.failure[0] != '\0' ? s.sink.failure : nullptr;
}
