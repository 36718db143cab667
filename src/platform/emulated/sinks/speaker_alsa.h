// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's sound card: an ALSA device taking 48 kHz 16-bit mono, in a
// buffer of three periods (the blocks the render thread fills). Its position
// is the machine's pace: the render thread asks it for room, waits for a
// block of it, and fills it. Failures are told in ALSA's words, into the
// caller's `why`.
#pragma once

#include <cstddef>
#include <cstdint>

// libasound's handle, snd_pcm_t, as its header declares it.
struct _snd_pcm;

struct speaker_alsa {
  _snd_pcm* pcm = nullptr;
  int64_t block = 0;  // a period, in samples
};

// Opens and sets up the device of that name. False, with `why`, if it
// cannot.
bool speaker_alsa_open(speaker_alsa& a, const char* device, char* why, size_t why_size);

// Writes `n` samples, waiting for room as it goes; an underrun or a suspend
// is recovered from. False, with `why`, when the device has failed for good.
bool speaker_alsa_write(speaker_alsa& a, const int16_t* pcm, size_t n, char* why, size_t why_size);

// The room in the device's buffer, in samples: 0 after an underrun it has
// recovered from, -1 (with `why`) when the device has failed for good.
int64_t speaker_alsa_room(speaker_alsa& a, char* why, size_t why_size);

// Sleeps until the device has room for a block, or 50 ms (a stopped device
// gives none).
void speaker_alsa_wait(speaker_alsa& a);

// Plays what the buffer holds to its end (or drops it, after a failure) and
// closes the device.
void speaker_alsa_close(speaker_alsa& a, bool drop);

// Whether the kernel has a sound card at all (ALSA's first card); a device
// name may still lead elsewhere, a sound server's say.
bool speaker_alsa_card_present();
