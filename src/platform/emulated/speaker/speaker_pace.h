// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's pace: how far the machine may run ahead of the sound, and the
// handshake between the machine (the program's thread) and the render
// thread. The machine tells how far its time has come and asks whether it
// may go on; the render thread lets it run further, and tells it whenever it
// has (a count the machine sleeps on, a futex, woken when it sleeps), also
// when it has taken changes from the ring and so made room there. Each time
// the machine stops to sleep it moves another count on, which a render
// thread waiting for the machine sleeps on: a sound card's round lets the
// machine run, sleeps until it has come as far, and only then renders, with
// no polling on either side.
#pragma once

#include <atomic>
#include <cstdint>

// How far a recording's machine may run ahead of what has been rendered: the
// file takes whatever comes, so enough that the machine and the renderer
// work side by side while either sleeps.
constexpr int64_t speaker_pace_recording_lead_ns = 2'000'000'000;

struct speaker_pace {
  // The machine's time, told by the program's thread: the line is known up
  // to here.
  alignas(64) std::atomic<int64_t> machine_ns{0};
  uint32_t seen_progress = 0;  // the program's thread's last look at `progress`
  // The machine time up to which the machine may run, and the count that the
  // render thread moves on whenever it lets the machine go on: the word the
  // machine sleeps on, woken when `machine_waiting`.
  alignas(64) std::atomic<int64_t> allowed_ns{0};
  std::atomic<uint32_t> progress{0};
  std::atomic<bool> machine_waiting{false};
  // Moved on by the machine each time it stops to sleep: the word the render
  // thread sleeps on while it waits for the machine, woken when
  // `render_waiting`.
  alignas(64) std::atomic<uint32_t> stops{0};
  std::atomic<bool> render_waiting{false};
};

// The machine's side. Tells that the line is known up to `machine_ns`, and
// whether the machine may go on there with `queued` changes in the ring of
// `ring_size`: not past the time it is allowed, nor with half the ring full.
inline bool speaker_pace_may_run(speaker_pace& p, int64_t machine_ns, uint64_t queued,
                                 uint64_t ring_size) {
  p.seen_progress = p.progress.load(std::memory_order_acquire);
  p.machine_ns.store(machine_ns, std::memory_order_release);
  return queued < ring_size / 2 && machine_ns <= p.allowed_ns.load(std::memory_order_acquire);
}

// The machine's side: tells a render thread waiting for it that it stops,
// then sleeps until the render thread has moved on since the last
// speaker_pace_may_run, a signal comes, or 50 ms have passed.
void speaker_pace_wait(speaker_pace& p);

// The render thread's side: the machine may go on (further, or into room in
// the ring); wakes it if it sleeps.
void speaker_pace_tell(speaker_pace& p);

// The render thread's side: lets the machine run up to `allowed_ns`, telling
// it; nothing when it may run as far already.
void speaker_pace_allow(speaker_pace& p, int64_t allowed_ns);

// The render thread's side, waiting for the machine: `watch` gives the stops
// so far and marks the render thread as waiting; while `still` says the
// machine has not come as far as wanted, `wait_for_machine` sleeps until the
// machine stops again (or `most_ns` has passed), and it ends the wait. A stop
// between the two calls is not missed: the sleep then returns at once.
uint32_t speaker_pace_watch(speaker_pace& p);
void speaker_pace_wait_for_machine(speaker_pace& p, uint32_t watched, bool still, int64_t most_ns);
