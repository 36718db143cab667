// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Linked into the player only in the sanitizer build. The player keeps its
// sample buffer and input stream until the process exits and never frees
// them, as designed; LeakSanitizer would report both at every exit. Tests
// that run the player under faketime preload its library ahead of the
// sanitizer's runtime, which is harmless for what faketime intercepts.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0:verify_asan_link_order=0";
}
