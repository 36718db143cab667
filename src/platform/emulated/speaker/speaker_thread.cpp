// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's render thread: rounds that take the line's changes from the
// ring up to where the machine has told its time, render them a second of
// sound at most at a time, and hand the sound to the sink. A sound card
// paces the machine by its room; a recording lets it run a lead ahead of
// what is rendered.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "platform/emulated/speaker/speaker_state.h"

namespace {

// The render thread's sleep when the machine has given it nothing new.
constexpr int64_t render_idle_ns = 1'000'000;

// A recording's render thread, having caught up with the machine: a short
// sleep, as the machine runs at full speed and has more in a moment; over a
// longer one it would reach its lead and wait for the renderer.
constexpr int64_t record_idle_ns = 50'000;

// The longest the render thread waits for the machine to run into the room
// it has just been given (that takes some tens of microseconds), before it
// looks again for itself.
constexpr int64_t machine_catch_up_ns = 10'000'000;

// The most sound the renderer makes before it hands it to the sink: a second.
// However far the machine has run on (one busy wait can be weeks of its
// time), the render thread's memory is this much.
constexpr int64_t render_chunk_ns = 1'000'000'000;
constexpr size_t render_chunk_samples = speaker_rate;

// Entries taken from the ring at a time.
constexpr size_t ring_batch = 4096;

void idle(int64_t ns) {
  const timespec pause{0, static_cast<long>(ns)};
  nanosleep(&pause, nullptr);
}

// Changes the machine has put into the ring and the renderer not yet taken.
uint64_t ring_queued(const speaker_ring& ring) {
  return ring.head.load(std::memory_order_acquire) - ring.tail.load(std::memory_order_relaxed);
}

// Whether the ring's oldest change is due by `until_ns`: a round up to there
// would take it.
bool ring_due(const speaker_ring& ring, int64_t until_ns) {
  const uint64_t tail = ring.tail.load(std::memory_order_relaxed);
  if (ring.head.load(std::memory_order_acquire) == tail) return false;
  return speaker_entry_ns(ring.entries[tail % speaker_ring_size]) <= until_ns;
}

// Passes what the renderer has made through the high-pass into the sink.
void play_rendered(speaker_state& s) {
  std::vector<float>& out = s.render.out;
  speaker_highpass_apply(s.highpass, out.data(), out.size());
  s.pcm.resize(out.size());
  speaker_sound_to_pcm(out.data(), out.size(), s.pcm.data());
  speaker_sink_write(s.sink, s.pcm.data(), s.pcm.size());
  out.clear();
}

// Renders the line, holding its level, up to a second before `ns`, a second
// at a time, each handed to the sink: however far ahead the next change is,
// no more than a second of sound is held.
void render_towards(speaker_state& s, int64_t ns) {
  while (ns - s.rendered_ns > render_chunk_ns && !s.sink.failed) {
    s.rendered_ns += render_chunk_ns;
    speaker_render_until(s.render, s.rendered_ns - s.start_ns);
    play_rendered(s);
  }
}

// Applies one ring entry to the renderer, no earlier than where it stands.
void apply_entry(speaker_state& s, uint64_t entry) {
  if (s.sink.failed) return;  // nothing more is rendered
  const int64_t ns = std::max(speaker_entry_ns(entry), s.rendered_ns);
  render_towards(s, ns);
  double level = speaker_level_lost;
  if (speaker_entry_event(entry) == speaker_low) level = 0;
  if (speaker_entry_event(entry) == speaker_high) level = 1;
  speaker_render_line(s.render, ns - s.start_ns, level);
  s.rendered_ns = ns;
  if (s.render.out.size() >= render_chunk_samples) play_rendered(s);
}

// Whether the machine has told a time past the one it may run to, where it
// stops whatever room the ring has. Both times only grow, so an older look
// at the machine's time can only say no.
bool machine_past_its_limit(const speaker_pace& p) {
  return p.machine_ns.load(std::memory_order_acquire) >
         p.allowed_ns.load(std::memory_order_acquire);
}

// Renders every change up to `horizon` and the line up to it. The ring's
// room is told to the machine as soon as a batch is taken: a machine whose
// time stands still while its line changes can only go on once the ring has
// room. A machine stopped past the time it may run to is not woken for room
// that it cannot use.
void render_round(speaker_state& s, int64_t horizon) {
  uint64_t batch[ring_batch];
  uint64_t n = 0;
  do {
    n = speaker_ring_pop(s.ring, batch, std::size(batch), horizon);
    if (n > 0 && !machine_past_its_limit(s.pace)) speaker_pace_tell(s.pace);
    for (uint64_t i = 0; i < n; ++i) apply_entry(s, batch[i]);
  } while (n == std::size(batch));
  if (horizon > s.rendered_ns && !s.sink.failed) render_towards(s, horizon);
  if (horizon > s.rendered_ns && !s.sink.failed) {
    speaker_render_until(s.render, horizon - s.start_ns);
    s.rendered_ns = horizon;
  }
  play_rendered(s);
}

// A recording: renders what the machine has told, and lets it run a lead
// ahead of that.
void record_round(speaker_state& s) {
  const int64_t horizon = s.pace.machine_ns.load(std::memory_order_acquire);
  if (horizon <= s.rendered_ns && !ring_due(s.ring, horizon)) return idle(record_idle_ns);
  render_round(s, horizon);
  speaker_pace_allow(s.pace, s.rendered_ns + speaker_pace_recording_lead_ns);
}

// A sound card, once a period: sleeps until its buffer has room for a
// block, lets the machine run as far as the room reaches, sleeps until the
// machine has come so far (it takes a moment, the machine running far
// faster than the card) or has stopped short of it with half the ring full,
// and fills the room with the line as far as the machine has told it, in
// one write. A machine that has not come a block's way by then (at the
// start, or on a host that stalls it) is waited for again.
void play_round(speaker_state& s) {
  char why[256] = {};
  const int64_t room = speaker_alsa_room(s.sink.alsa, why, sizeof why);
  if (room < 0) return speaker_sink_failed(s.sink, why);
  const int64_t block = s.sink.alsa.block;
  if (room < block) return speaker_alsa_wait(s.sink.alsa);
  const int64_t full_ns = s.start_ns + speaker_render_known_ns(s.render.samples + room);
  const int64_t block_end_ns = s.start_ns + speaker_render_known_ns(s.render.samples + block);
  speaker_pace_allow(s.pace, full_ns);
  const auto short_of = [&s](int64_t ns) {
    return s.pace.machine_ns.load(std::memory_order_acquire) < ns &&
           ring_queued(s.ring) < speaker_ring_size / 2 &&
           !s.off_requested.load(std::memory_order_acquire);
  };
  const uint32_t watched = speaker_pace_watch(s.pace);
  speaker_pace_wait_for_machine(s.pace, watched, short_of(full_ns), machine_catch_up_ns);
  const int64_t horizon = std::min(full_ns, s.pace.machine_ns.load(std::memory_order_acquire));
  // A machine that has not yet come a block's way (at the start, or behind
  // the card) is waited for again in the next round; one stopped by half the
  // ring full has what the ring holds rendered at once.
  if (horizon < block_end_ns && short_of(block_end_ns)) return;
  render_round(s, horizon);
}

// The sink has failed for good: the speaker renders no more, and the machine,
// no longer told to wait, runs on as without one. What it put into the ring
// before it saw is dropped, until power-off.
void dead_round(speaker_state& s) {
  if (s.rendering.load(std::memory_order_relaxed)) {
    s.rendering.store(false, std::memory_order_release);
    speaker_pace_tell(s.pace);
  }
  uint64_t batch[ring_batch];
  if (speaker_ring_pop(s.ring, batch, std::size(batch), INT64_MAX) == 0) idle(render_idle_ns);
}

// Power-off: renders the rest up to the machine's time at power-off, closes
// the sink, and notes the changes dropped from a full ring, sound that was
// never rendered.
void power_off_round(speaker_state& s) {
  const int64_t end = std::max(s.off_ns.load(), s.rendered_ns);
  if (!s.sink.failed) render_round(s, end);
  if (!s.sink.failed) {
    speaker_render_finish(s.render, end - s.start_ns);
    play_rendered(s);
  }
  speaker_sink_close(s.sink);
  if (const uint64_t lost = s.ring.lost.load(std::memory_order_relaxed); lost > 0) {
    char why[128];
    std::snprintf(why, sizeof why, "%llu changes of the line lost: the renderer fell behind",
                  static_cast<unsigned long long>(lost));
    speaker_sink_failed(s.sink, why);
  }
}

}  // namespace

void speaker_render_thread(speaker_state* s) {
  for (;;) {
    if (s->off_requested.load(std::memory_order_acquire)) {
      power_off_round(*s);
      s->done.store(true, std::memory_order_release);
      return;
    }
    if (s->sink.failed)
      dead_round(*s);
    else if (s->sink.type == speaker_sink_alsa)
      play_round(*s);
    else
      record_round(*s);
  }
}
