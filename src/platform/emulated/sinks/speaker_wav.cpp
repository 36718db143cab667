// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's recording into a WAV file, RF64 past 4 GiB.
#include "platform/emulated/sinks/speaker_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/emulated/sinks/speaker_sink_format.h"

namespace {

// The header's pieces: little-endian numbers and four-byte ids, written in
// order from `at`.
struct header_writer {
  unsigned char* at;
};

void put(header_writer& h, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *h.at++ = static_cast<unsigned char>(value >> (8 * i));
}

void put_id(header_writer& h, const char* id) {
  std::memcpy(h.at, id, 4);
  h.at += 4;
}

void say_errno(int error, char* why, size_t why_size) {
  std::snprintf(why, why_size, "%s", std::strerror(error));
}

// Writes all `n` bytes of `data` at `offset`, through short writes and
// interrupted ones; false, with errno, when the system wrote less.
bool write_all(int fd, const void* data, size_t n, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, bytes, n, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    bytes += done;
    n -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

bool write_header(int fd, int64_t frames) {
  unsigned char header[speaker_wav_header_size];
  speaker_wav_header(frames, header);
  return write_all(fd, header, sizeof header, 0);
}

}  // namespace

void speaker_wav_header(int64_t frames, unsigned char* header) {
  constexpr uint64_t bytes_per_frame = 2;
  const uint64_t data = static_cast<uint64_t>(frames) * bytes_per_frame;
  const uint64_t riff =
      speaker_wav_header_size - 8 + data;  // all after the RIFF chunk's own header
  const bool rf64 = riff > 0xFFFFFFFFu;
  header_writer h{header};
  put_id(h, rf64 ? "RF64" : "RIFF");
  put(h, rf64 ? 0xFFFFFFFFu : riff, 4);
  put_id(h, "WAVE");
  // RF64's ds64 chunk: the RIFF and data sizes, the frames and no table;
  // below 4 GiB the same 36 bytes are a JUNK chunk of zeros.
  put_id(h, rf64 ? "ds64" : "JUNK");
  put(h, 28, 4);
  put(h, rf64 ? riff : 0, 8);
  put(h, rf64 ? data : 0, 8);
  put(h, rf64 ? static_cast<uint64_t>(frames) : 0, 8);
  put(h, 0, 4);
  put_id(h, "fmt ");
  put(h, 16, 4);
  put(h, 1, 2);  // PCM
  put(h, 1, 2);  // one channel
  put(h, speaker_rate, 4);
  put(h, speaker_rate * bytes_per_frame, 4);  // bytes a second
  put(h, bytes_per_frame, 2);                 // a frame's bytes
  put(h, 16, 2);                              // bits a sample
  put_id(h, "data");
  put(h, rf64 ? 0xFFFFFFFFu : data, 4);
}

bool speaker_wav_open(speaker_wav& w, const char* path, char* why, size_t why_size) {
  w.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.fd < 0) {
    say_errno(errno, why, why_size);
    return false;
  }
  w.frames = 0;
  if (!write_header(w.fd, 0)) {
    say_errno(errno, why, why_size);
    close(w.fd);
    w.fd = -1;
    return false;
  }
  return true;
}

bool speaker_wav_write(speaker_wav& w, const int16_t* pcm, size_t n, char* why, size_t why_size) {
  static_assert(std::endian::native == std::endian::little, "the samples are written as they are");
  const off_t end = static_cast<off_t>(speaker_wav_header_size) + 2 * w.frames;
  const bool whole = write_all(w.fd, pcm, 2 * n, end);
  const int error = errno;
  if (whole) {
    w.frames += static_cast<int64_t>(n);
  } else {
    // What came whole of a short write counts, as the close's cut back keeps it.
    const off_t reached = lseek(w.fd, 0, SEEK_END);
    if (reached > end) w.frames += (reached - end) / 2;
  }
  if (!write_header(w.fd, w.frames) || !whole) {
    say_errno(whole ? errno : error, why, why_size);
    return false;
  }
  return true;
}

bool speaker_wav_close(speaker_wav& w, bool cut_back, char* why, size_t why_size) {
  if (w.fd < 0) return true;
  const int fd = w.fd;
  w.fd = -1;
  bool ok = true;
  int error = 0;
  if (cut_back) {
    if (ftruncate(fd, static_cast<off_t>(speaker_wav_header_size) + 2 * w.frames) != 0 ||
        !write_header(fd, w.frames)) {
      ok = false;
      error = errno;
    }
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) say_errno(error, why, why_size);
  return ok;
}
