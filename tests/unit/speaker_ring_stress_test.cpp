// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's ring between two threads at full speed: the program's
// thread tells it the line's level at every step, as the machine does, and
// the render thread takes what has come up to the time the writer has told,
// as the renderer does. Every change must come out once, in order, at its
// time and level, or be counted lost inside a span that a lost entry marks.
// The reader stops now and then until the writer has made more changes than
// the ring holds, so that the full ring and the way back from it are met on
// every run whatever the two threads' speeds; nothing here is timed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/emulated/speaker/speaker_ring.h"

namespace {

// The writer's steps: one level each, at the step's number in nanoseconds.
constexpr int64_t steps = int64_t{1} << 24;

// The writer publishes its entries and tells its time every so many steps.
constexpr int64_t told_every = 64;

// The reader stops after taking this many entries, until the writer has
// made more changes than the ring holds.
constexpr uint64_t read_between_stops = 3 * speaker_ring_size;

// The level at step `i`: a fixed pseudo-random bit, so that the reader can
// make the writer's changes again; about half the steps change the line.
// Steps in every third block of 4096 are told only as changes, through
// speaker_ring_push, the rest as levels through speaker_ring_level.
int level_at(int64_t i) {
  uint64_t x = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9u;
  return static_cast<int>((x >> 29) & 1);
}

bool pushed_at(int64_t i) { return (i >> 12) % 3 == 2; }

// The writer's changes in order, made again from the levels.
struct change_source {
  int64_t next_step = 0;
  int level = 0;  // low at power-on, as the ring
  int64_t ns = -1;
  int new_level = 0;

  // Moves to the next change; false after the last.
  bool advance() {
    for (; next_step < steps; ++next_step) {
      const int l = level_at(next_step);
      if (l != level) {
        ns = next_step++;
        new_level = level = l;
        return true;
      }
    }
    ns = -1;
    return false;
  }
};

// What the reader found.
struct reading {
  uint64_t entries = 0;       // changes read
  uint64_t skipped = 0;       // changes inside marked lost spans
  uint64_t lost_entries = 0;  // lost spans marked
  uint64_t left_over = 0;     // changes after the last entry, never read
  uint64_t stops = 0;
  std::string fault;  // the first entry that broke the rules, or ""
};

TEST(SpeakerRingStress, EveryChangeIsReadInOrderOrCountedLost) {
  auto ring = std::make_unique<speaker_ring>();
  std::atomic<int64_t> told_ns{-1};       // the writer's time, as speaker_may_run tells it
  std::atomic<uint64_t> changes_made{0};  // the writer's changes so far
  std::atomic<bool> writer_done{false};

  std::thread writer([&] {
    int level = 0;
    uint64_t made = 0;
    for (int64_t i = 0; i < steps; ++i) {
      const int l = level_at(i);
      if (pushed_at(i)) {
        if (l != level) speaker_ring_push(*ring, i, l);
      } else {
        speaker_ring_level(*ring, i, l);
      }
      made += l != level;
      level = l;
      changes_made.store(made, std::memory_order_relaxed);
      // Published in batches, as the machine publishes at its pace, and
      // told only after.
      if (i % told_every == told_every - 1 || i + 1 == steps) {
        speaker_ring_publish(*ring);
        told_ns.store(i, std::memory_order_release);
      }
    }
    writer_done.store(true, std::memory_order_release);
  });

  reading r;
  change_source expected;
  bool more = expected.advance();
  bool in_lost_span = false;
  uint64_t read_since_stop = 0;
  uint64_t batch[4096];
  auto fail = [&](const std::string& what, uint64_t entry) {
    if (r.fault.empty())
      r.fault = what + " at entry " + std::to_string(r.entries + r.lost_entries) + " (" +
                std::to_string(speaker_entry_ns(entry)) + " ns, event " +
                std::to_string(speaker_entry_event(entry)) + "), the change expected at " +
                std::to_string(expected.ns) + " ns";
  };
  for (;;) {
    const bool finished = writer_done.load(std::memory_order_acquire);
    const int64_t horizon = told_ns.load(std::memory_order_acquire);
    const uint64_t n = speaker_ring_pop(*ring, batch, std::size(batch), horizon);
    for (uint64_t k = 0; k < n && r.fault.empty(); ++k) {
      const uint64_t entry = batch[k];
      const int64_t ns = speaker_entry_ns(entry);
      if (ns > horizon) fail("an entry past the time told", entry);
      if (speaker_entry_event(entry) == speaker_lost) {
        // The span starts at the first change dropped.
        if (in_lost_span) fail("two lost entries in a row", entry);
        if (!more || ns != expected.ns) fail("a lost span that starts at no dropped change", entry);
        in_lost_span = true;
        ++r.lost_entries;
        continue;
      }
      if (in_lost_span) {
        // The changes from the span's start up to this entry's were dropped.
        uint64_t dropped = 0;
        while (more && expected.ns < ns) {
          ++dropped;
          more = expected.advance();
        }
        if (dropped == 0) fail("a lost span with nothing in it", entry);
        r.skipped += dropped;
        in_lost_span = false;
      }
      if (!more || ns != expected.ns ||
          speaker_entry_event(entry) != (expected.new_level ? speaker_high : speaker_low))
        fail("not the next change", entry);
      ++r.entries;
      more = expected.advance();
    }
    if (!r.fault.empty() || (n == 0 && finished)) break;
    read_since_stop += n;
    if (read_since_stop >= read_between_stops) {
      // Stop until the ring has had to drop changes.
      const uint64_t until =
          changes_made.load(std::memory_order_relaxed) + speaker_ring_size + 4096;
      while (!writer_done.load(std::memory_order_acquire) &&
             changes_made.load(std::memory_order_relaxed) < until)
        std::this_thread::yield();
      read_since_stop = 0;
      if (changes_made.load(std::memory_order_relaxed) >= until) ++r.stops;
    }
  }
  writer.join();
  ASSERT_EQ(r.fault, "");
  EXPECT_FALSE(in_lost_span) << "a lost entry without the change that ended its span";

  // Changes dropped after the last entry that got in are counted, and
  // marked by the next change the writer would have made.
  while (more) {
    ++r.left_over;
    more = expected.advance();
  }
  EXPECT_EQ(r.left_over > 0, ring->losing) << "changes left over without a loss under way";
  EXPECT_EQ(ring->lost.load(), r.skipped + r.left_over) << "the count of changes lost";
  EXPECT_EQ(r.entries + r.skipped + r.left_over, changes_made.load()) << "changes made";
  // Both ways were met: changes read and spans lost after every stop.
  EXPECT_GT(r.entries, 2 * speaker_ring_size);
  EXPECT_GE(r.stops, 1u);
  EXPECT_GE(r.lost_entries, r.stops - (r.left_over > 0));
  std::printf(
      "%llu changes read, %llu lost in %llu spans, %llu left over, %llu stops\n",
      static_cast<unsigned long long>(r.entries), static_cast<unsigned long long>(r.skipped),
      static_cast<unsigned long long>(r.lost_entries), static_cast<unsigned long long>(r.left_over),
      static_cast<unsigned long long>(r.stops));
}

}  // namespace
