// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's recording into a WAV file.
#include "platform/emulated/sinks/speaker_wav.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/emulated/sinks/speaker_sink_format.h"

namespace {

// libsndfile's text of an error without its punctuation: "System error :
// Read-only file system." is "Read-only file system".
void say_why(const char* text, char* why, size_t why_size) {
  std::string plain = text;
  if (const size_t colon = plain.find(" : "); colon != std::string::npos) plain.erase(0, colon + 3);
  while (!plain.empty() && (plain.back() == '.' || plain.back() == ' ')) plain.pop_back();
  std::snprintf(why, why_size, "%s", plain.c_str());
}

// A failure is told by the errno of the system's call where there is one,
// not by libsndfile's text, which wraps that in words of its own.
void say_error(int error, const char* sndfile_text, char* why, size_t why_size) {
  say_why(error != 0 ? std::strerror(error) : sndfile_text, why, why_size);
}

}  // namespace

// The file is opened here, not by libsndfile, so that a failure to open it
// is told by the system's own errno.
bool speaker_wav_open(speaker_wav& w, const char* path, char* why, size_t why_size) {
  SF_INFO info{};
  info.samplerate = speaker_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    say_error(errno, "", why, why_size);
    return false;
  }
  errno = 0;
  w.file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (w.file == nullptr) {
    const int error = errno;
    close(fd);
    say_error(error, sf_strerror(nullptr), why, why_size);
    return false;
  }
  sf_command(w.file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  w.frames = 0;
  return true;
}

bool speaker_wav_write(speaker_wav& w, const int16_t* pcm, size_t n, char* why, size_t why_size) {
  const sf_count_t wanted = std::min(static_cast<sf_count_t>(n), speaker_wav_max_frames - w.frames);
  errno = 0;
  const sf_count_t written = sf_write_short(w.file, pcm, wanted);
  w.frames += written;
  if (written != wanted) {
    say_error(errno, sf_strerror(w.file), why, why_size);
    return false;
  }
  if (wanted < static_cast<sf_count_t>(n)) {
    std::snprintf(why, why_size,
                  "the recording is 4 GiB, the most a WAV file holds: the rest is not in it");
    return false;
  }
  return true;
}

bool speaker_wav_close(speaker_wav& w, bool cut_back, char* why, size_t why_size) {
  if (w.file == nullptr) return true;
  if (cut_back) {
    sf_count_t frames = w.frames;
    sf_command(w.file, SFC_FILE_TRUNCATE, &frames, sizeof frames);
  }
  SNDFILE* const file = w.file;
  w.file = nullptr;
  errno = 0;
  if (const int error = sf_close(file); error != 0) {
    say_error(errno, sf_error_number(error), why, why_size);
    return false;
  }
  return true;
}
