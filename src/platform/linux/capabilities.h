// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The capability sets of the calling thread of a Linux process, read and set
// with capget and capset, each as a 64-bit mask: bit N for capability N.
#pragma once

#include <cstdint>

struct capability_sets {
  uint64_t effective;
  uint64_t permitted;
  uint64_t inheritable;
};

constexpr uint64_t capability_bit(int capability) { return uint64_t{1} << capability; }

// Fills `sets` with the thread's own sets; false, and all three empty, when
// the kernel refuses the read.
bool read_capabilities(capability_sets* sets);

// Replaces the thread's three sets. Dropping is always allowed; false when
// the kernel refuses (a set that adds to what was permitted).
bool write_capabilities(const capability_sets& sets);

// Whether the thread holds `capability` in its effective set now.
bool has_effective_capability(int capability);
