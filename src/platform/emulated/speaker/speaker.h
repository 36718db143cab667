// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's speaker: turns the 0/1 speaker line, known by its
// changes and their times on the machine's clock, into sound on the host's
// output (or a WAV file). The program's thread only records changes; a
// thread of the speaker renders them and feeds the sink. The sink paces the
// machine: a sound card lets it run ahead of what it has played by its
// latency at most, a recording only as far as the renderer keeps up.
// Errors: as every part of the emulated PC (machine/emulated_pc.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/emulated/sinks/speaker_sink_name.h"

struct speaker_state;

// The speaker as the machine holds it: its state once powered on with a
// sink (never freed, so that a render thread still running at process exit
// never sees it destroyed), and whether it is plugged and powered off. The
// flags are atomics, as a signal handler reads them.
struct speaker {
  speaker_state* state = nullptr;
  std::atomic<bool> plugged{false};
  std::atomic<bool> powered_off{false};
};

// Opens the sink that `named` names (ONEBIT_SPEAKER's value) and starts the
// render thread, the line low at the machine's time `now_ns`. A sink that cannot be opened
// leaves the speaker unplugged (the run plays silently) and writes one line
// beginning with "onebit: speaker:" to stderr. False when that sink was a
// recording: an output asked for is lost.
bool speaker_power_on(speaker& sp, const speaker_sink_name& named, int64_t now_ns);

// The line is at `level` (0 or 1) at `ns`: told at every write that may
// change it, changed or not; only the changes are kept. Times never go
// backwards. Lock-free: no allocation, lock, system call or I/O; never blocks.
void speaker_line(speaker& sp, int64_t ns, int level);

// Whether the machine, at `machine_ns`, may go on: false while it is as far
// ahead of the sink as the sink allows (or the ring is half full), when it
// should speaker_wait() and ask again. Tells the renderer that the line is
// known up to `machine_ns`. Lock-free; true when nothing is plugged, and
// once the sink has failed for good (nothing more is rendered then).
bool speaker_may_run(speaker& sp, int64_t machine_ns);

// Sleeps until the speaker lets the machine run further than when
// speaker_may_run last said no, or 50 ms have passed.
void speaker_wait(speaker& sp);

// Renders everything up to `now_ns`, drains the sink so that nothing played
// is cut, and closes it. Safe to call once; later calls do nothing but wait
// for the first to finish. It only sleeps while it waits (another thread does
// the work), so a signal handler may call it, also while the program's thread
// is in speaker_line or in an earlier call. A sink that has not finished
// after 5 s (a stalled disk, a stuck device) is left as it is, and what it
// had not taken is lost.
void speaker_power_off(speaker& sp, int64_t now_ns);

// After speaker_power_off: why some of the sound was lost, "NAME: WHY" (the
// sink as ONEBIT_SPEAKER names it, the cause), or nullptr when all of it
// reached the sink. A write or the close of the recording failed (the file
// is left a valid WAV of the frames written before), the sound device
// failed for good, changes of
// the line were dropped from a full ring, or power-off gave up on the sink.
const char* speaker_failure(const speaker& sp);
