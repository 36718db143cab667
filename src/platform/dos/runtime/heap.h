// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The C runtime's heap: first-fit allocation from regions the caller adds,
// freed chunks merged with their neighbours. Pure: the regions come from the
// machine (obtain_memory), and the functions touch nothing but them.
#pragma once

#include <cstddef>

// A chunk of a region, free or handed out: its whole size, header included;
// `next` links the free chunks in address order.
struct heap_chunk {
  size_t size;
  heap_chunk* next;
};

struct heap {
  heap_chunk* free_chunks;
};

// Adds the region of `size` bytes at `start` to the free chunks (its start
// aligned up, its end down; too small a region is ignored).
void heap_add(heap& h, void* start, size_t size);

// A block of at least `size` bytes aligned to sizeof(heap_chunk), or null
// when no free chunk holds it. A request of 0 bytes gets a block of its own.
void* heap_allocate(heap& h, size_t size);

// Gives back a block that heap_allocate returned (null: nothing).
void heap_free(heap& h, void* block);

// The region a heap_allocate of `size` bytes needs when no chunk holds it, or
// 0 when the size cannot be allocated at all.
size_t heap_region_for(size_t size);
