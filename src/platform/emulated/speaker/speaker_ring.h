// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The queue of speaker line changes between the program's thread (the only
// writer) and the speaker's render thread (the only reader): a fixed ring of
// timed entries, lock-free, that never allocates and never blocks the writer.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#include <immintrin.h>
#define SPEAKER_RING_STREAMS 1
#else
#define SPEAKER_RING_STREAMS 0
#endif

// Entries the ring holds: 2^19 (4 MB), some seconds of changes at any rate a
// played file has, so the reader may fall far behind before anything is lost.
constexpr uint64_t speaker_ring_size = uint64_t{1} << 19;

// What an entry says happened at its time.
enum speaker_event : uint64_t {
  speaker_low = 0,   // the line went to 0
  speaker_high = 1,  // the line went to 1
  speaker_lost = 2,  // changes were lost from here to the next entry's time
};

// One entry: the time in nanoseconds in the upper bits, the event in the low 2.
inline uint64_t speaker_entry(int64_t ns, speaker_event event) {
  return (static_cast<uint64_t>(ns) << 2) | event;
}
inline int64_t speaker_entry_ns(uint64_t entry) { return static_cast<int64_t>(entry >> 2); }
inline speaker_event speaker_entry_event(uint64_t entry) {
  return static_cast<speaker_event>(entry & 3);
}

struct speaker_ring {
  // Entries published: the writer stores it after the entries (release), in
  // batches (speaker_ring_publish), the reader loads it before reading
  // entries (acquire).
  alignas(64) std::atomic<uint64_t> head{0};
  // Entries read: the reader's counterpart of head, on its own line.
  alignas(64) std::atomic<uint64_t> tail{0};

  // The writer's own line. Entries written, published or not: an atomic only
  // so that a signal handler on the writer's thread (a power-off) may publish
  // them; the writer stores it as a plain word.
  alignas(64) std::atomic<uint64_t> written{0};
  // Its last look at tail, and the time of the first change dropped since
  // the last one that got in (valid while `losing`).
  uint64_t seen_tail = 0;
  int level = 0;  // the line's level as last told, low at power-on
  bool losing = false;
  int64_t loss_ns = 0;
  // Changes dropped because the ring was full, for anyone to read.
  std::atomic<uint64_t> lost{0};

  alignas(64) uint64_t entries[speaker_ring_size];
};

// Writer side: stores an entry for the reader. The ring is larger than the
// writer's own cache, and its lines were last read by the reader: a plain
// store first fetches its line from wherever the reader left it, and the
// writer's later stores wait behind those fetches. A streaming store writes
// the line whole without fetching it. (ThreadSanitizer, which does not see
// streaming stores, gets plain ones.)
inline void speaker_ring_store(uint64_t& slot, uint64_t entry) {
#if SPEAKER_RING_STREAMS
  _mm_stream_si64(reinterpret_cast<long long*>(&slot), static_cast<long long>(entry));
#else
  slot = entry;
#endif
}

// Writer side. Records that the line went to `level` at `ns`. When the ring
// is full the change is dropped and counted; the next change that fits is
// preceded by a speaker_lost entry at the first dropped time, so the reader
// knows exactly which span it does not know. A few loads and stores only.
// The reader sees it once published.
inline void speaker_ring_push(speaker_ring& ring, int64_t ns, int level) {
  ring.level = level;
  uint64_t head = ring.written.load(std::memory_order_relaxed);
  const uint64_t needed = ring.losing ? 2 : 1;
  if (head + needed - ring.seen_tail > speaker_ring_size) {
    ring.seen_tail = ring.tail.load(std::memory_order_acquire);
    if (head + needed - ring.seen_tail > speaker_ring_size) {
      if (!ring.losing) {
        ring.losing = true;
        ring.loss_ns = ns;
      }
      ring.lost.store(ring.lost.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
  }
  if (ring.losing) {
    ring.entries[head++ % speaker_ring_size] = speaker_entry(ring.loss_ns, speaker_lost);
    ring.losing = false;
  }
  ring.entries[head++ % speaker_ring_size] = speaker_entry(ns, level ? speaker_high : speaker_low);
  std::atomic_signal_fence(std::memory_order_release);
  ring.written.store(head, std::memory_order_relaxed);
}

// Writer side, told the line's level at every write that may change it,
// changed or not. The entry goes into the free slot at the written end
// either way and that end moves on only for a change, so on a stream of bits
// that changes the line at random the writer has no branch that depends on
// the bits. Near a full ring it falls back to speaker_ring_push for the
// changes. The reader sees it once published.
inline void speaker_ring_level(speaker_ring& ring, int64_t ns, int level) {
  const uint64_t head = ring.written.load(std::memory_order_relaxed);
  if (ring.losing || head + 1 - ring.seen_tail > speaker_ring_size) [[unlikely]] {
    ring.seen_tail = ring.tail.load(std::memory_order_acquire);
    if (ring.losing || head + 1 - ring.seen_tail > speaker_ring_size) {
      if (level != ring.level) speaker_ring_push(ring, ns, level);
      return;
    }
  }
  const uint64_t changed = level != ring.level;
  ring.level = level;
  speaker_ring_store(ring.entries[head % speaker_ring_size],
                     speaker_entry(ns, static_cast<speaker_event>(level & 1)));
  std::atomic_signal_fence(std::memory_order_release);
  ring.written.store(head + changed, std::memory_order_relaxed);
}

// Writer side: lets the reader see every entry written so far. The writer
// calls it before it tells the reader how far its time has come (the reader
// then takes every change up to there), and no more often: between two
// calls the reader does not read the lines the writer is filling, so the
// two threads meet on the ring's lines once a batch and not at every entry.
// Also from a signal handler on the writer's thread.
inline void speaker_ring_publish(speaker_ring& ring) {
  std::atomic_signal_fence(std::memory_order_acquire);
#if SPEAKER_RING_STREAMS
  _mm_sfence();  // streaming stores are not ordered before the release by themselves
#endif
  ring.head.store(ring.written.load(std::memory_order_relaxed), std::memory_order_release);
}

// Writer side: entries written and not yet read, as far as the reader has
// said.
inline uint64_t speaker_ring_queued(const speaker_ring& ring) {
  return ring.written.load(std::memory_order_relaxed) - ring.tail.load(std::memory_order_acquire);
}

// Reader side. Copies up to `max` of the oldest published entries, as long
// as their time is at most `until_ns`, into `out` and removes them; returns
// how many.
inline uint64_t speaker_ring_pop(speaker_ring& ring, uint64_t* out, uint64_t max,
                                 int64_t until_ns) {
  const uint64_t tail = ring.tail.load(std::memory_order_relaxed);
  const uint64_t head = ring.head.load(std::memory_order_acquire);
  uint64_t n = 0;
  for (; n < max && tail + n != head; ++n) {
    const uint64_t entry = ring.entries[(tail + n) % speaker_ring_size];
    if (speaker_entry_ns(entry) > until_ns) break;
    out[n] = entry;
  }
  ring.tail.store(tail + n, std::memory_order_release);
  return n;
}
