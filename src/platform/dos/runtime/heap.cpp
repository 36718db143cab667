// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's heap: an address-ordered list of free chunks, first fit,
// split on allocation and merged with both neighbours on free.
#include "heap.h"

#include <cstdint>

namespace {

constexpr size_t unit = sizeof(heap_chunk);

// Bytes of a chunk holding `size` bytes, or 0 when that overflows.
size_t chunk_size_for(size_t size) {
  if (size > SIZE_MAX - 2 * unit) return 0;
  return (size + unit - 1) / unit * unit + unit;
}

char* bytes(heap_chunk* c) { return reinterpret_cast<char*>(c); }

// Puts `chunk` into the free list in address order, merged with the chunks
// it touches.
void insert_free(heap& h, heap_chunk* chunk) {
  heap_chunk* before = nullptr;
  heap_chunk* after = h.free_chunks;
  while (after != nullptr && after < chunk) {
    before = after;
    after = after->next;
  }
  chunk->next = after;
  if (after != nullptr && bytes(chunk) + chunk->size == bytes(after)) {
    chunk->size += after->size;
    chunk->next = after->next;
  }
  if (before == nullptr) {
    h.free_chunks = chunk;
  } else if (bytes(before) + before->size == bytes(chunk)) {
    before->size += chunk->size;
    before->next = chunk->next;
  } else {
    before->next = chunk;
  }
}

}  // namespace

void heap_add(heap& h, void* start, size_t size) {
  const auto first = reinterpret_cast<uintptr_t>(start);
  const uintptr_t aligned = (first + unit - 1) / unit * unit;
  if (aligned - first >= size) return;
  const size_t usable = (size - (aligned - first)) / unit * unit;
  if (usable < 2 * unit) return;
  auto* chunk = reinterpret_cast<heap_chunk*>(aligned);
  chunk->size = usable;
  insert_free(h, chunk);
}

void* heap_allocate(heap& h, size_t size) {
  const size_t needed = chunk_size_for(size);
  if (needed == 0) return nullptr;
  heap_chunk** link = &h.free_chunks;
  for (heap_chunk* c = h.free_chunks; c != nullptr; link = &c->next, c = c->next) {
    if (c->size < needed) continue;
    if (c->size - needed >= 2 * unit) {
      auto* rest = reinterpret_cast<heap_chunk*>(bytes(c) + needed);
      rest->size = c->size - needed;
      rest->next = c->next;
      *link = rest;
      c->size = needed;
    } else {
      *link = c->next;
    }
    return bytes(c) + unit;
  }
  return nullptr;
}

void heap_free(heap& h, void* block) {
  if (block == nullptr) return;
  insert_free(h, reinterpret_cast<heap_chunk*>(static_cast<char*>(block) - unit));
}

size_t heap_region_for(size_t size) {
  const size_t needed = chunk_size_for(size);
  return needed == 0 || needed > SIZE_MAX - unit ? 0 : needed + unit;
}
