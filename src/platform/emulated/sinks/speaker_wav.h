// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's recording: 48 kHz 16-bit mono samples into a plain WAV file
// (libsndfile), whose header is rewritten after every write, so that the
// file is a valid WAV of what it holds whenever the run ends. Failures are
// told in the system's words, into the caller's `why`.
#pragma once

#include <cstddef>
#include <cstdint>

// libsndfile's handle, SNDFILE, as its header declares it.
struct sf_private_tag;

// The most frames a recording holds: a WAV file's sizes are 32-bit, and the
// RIFF chunk's (the file less 8 bytes) must stay below 2^32 with the 36 bytes
// of header before the samples. 2,147,483,629 frames are 12.4 hours; a
// recording stops there, whole, and the rest of the play is sound lost.
constexpr int64_t speaker_wav_max_frames = (int64_t{0xFFFFFFFF} - 36) / 2;

struct speaker_wav {
  sf_private_tag* file = nullptr;
  int64_t frames = 0;  // written whole to the file
};

// Creates (or empties) the file at `path`. False, with `why`, if it cannot.
bool speaker_wav_open(speaker_wav& w, const char* path, char* why, size_t why_size);

// Appends `n` samples. False, with `why`, when they were not all written:
// the write failed, or the recording reached speaker_wav_max_frames.
bool speaker_wav_write(speaker_wav& w, const int16_t* pcm, size_t n, char* why, size_t why_size);

// Closes the file; after a failed write (`cut_back`) it is first cut back to
// the whole frames written, so that the header matches what it holds. False,
// with `why`, when the close lost what it had to write.
bool speaker_wav_close(speaker_wav& w, bool cut_back, char* why, size_t why_size);
