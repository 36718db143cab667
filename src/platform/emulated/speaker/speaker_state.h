// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The whole emulated speaker, as one record: the ring of line changes, the
// pace, the renderer and its sink, and the power-off handshake. Made once at
// power-on (speaker.cpp) and never freed, so that a render thread still
// running at process exit never sees it destroyed; the render thread
// (speaker_thread.cpp) advances it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/emulated/sinks/speaker_sink.h"
#include "platform/emulated/speaker/speaker_pace.h"
#include "platform/emulated/speaker/speaker_render.h"
#include "platform/emulated/speaker/speaker_ring.h"

struct speaker_state {
  speaker_ring ring;
  speaker_pace pace;
  speaker_sink sink;
  speaker_render render;
  speaker_highpass highpass;
  std::vector<int16_t> pcm;  // the rendered sound as the sink takes it
  int64_t start_ns = 0;      // power-on time: the renderer's time 0
  int64_t rendered_ns = 0;   // machine time the renderer has reached
  // True from power-on until the sink fails for good: from then on the line
  // is no longer told, nothing is rendered, and the machine runs on as
  // without a speaker.
  alignas(64) std::atomic<bool> rendering{false};
  // Power-off: asked for at the machine's time `off_ns`; `done` once the
  // render thread has closed the sink.
  std::atomic<int64_t> off_ns{0};
  std::atomic<bool> off_requested{false};
  std::atomic<bool> done{false};
  // What is lost when power-off gives up on the sink, made at power-on.
  char stuck[512] = {};
};

// The render thread: renders what the machine tells until power-off, then
// drains and closes the sink.
void speaker_render_thread(speaker_state* s);
