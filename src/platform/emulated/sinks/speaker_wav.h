// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's recording: 48 kHz 16-bit mono samples into a WAV file whose
// header is rewritten after every write, so that the file is a valid WAV of
// what it holds whenever the run ends, killed included. Below 4 GiB it is a
// plain RIFF WAV (PCM, format tag 1) whose JUNK chunk keeps the room of
// RF64's size chunk; once the file passes 4 GiB the header becomes RF64's
// (EBU Tech 3306), the sizes in its ds64 chunk in that room, the rest of the
// header as it was. Failures are told in the system's words, into the
// caller's `why`.
#pragma once

#include <cstddef>
#include <cstdint>

struct speaker_wav {
  int fd = -1;
  int64_t frames = 0;  // written whole to the file
};

// Creates (or empties) the file at `path`, with the header of no samples.
// False, with `why`, if it cannot.
bool speaker_wav_open(speaker_wav& w, const char* path, char* why, size_t why_size);

// Appends `n` samples and rewrites the header for them. False, with `why`,
// when they were not all written.
bool speaker_wav_write(speaker_wav& w, const int16_t* pcm, size_t n, char* why, size_t why_size);

// Closes the file; after a failed write (`cut_back`) it is first cut back to
// the whole frames written, so that the header matches what it holds. False,
// with `why`, when the close lost what it had to write.
bool speaker_wav_close(speaker_wav& w, bool cut_back, char* why, size_t why_size);

// The header of a recording of `frames` frames, speaker_wav_header_size
// bytes, into `header`: RIFF with a JUNK chunk while the file is below
// 4 GiB, RF64 with its ds64 chunk past it.
constexpr size_t speaker_wav_header_size = 80;
void speaker_wav_header(int64_t frames, unsigned char* header);
