// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The speaker's sound card through ALSA.
#include "platform/emulated/sinks/speaker_alsa.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>

#include "platform/emulated/sinks/speaker_sink_format.h"

namespace {

// The ALSA buffer, of three periods (the blocks the render thread fills) of
// 30 ms. The machine runs no further than the card's buffer reaches, so
// what the line does leaves a sound server within some 70 ms, and the host
// may stall the render thread for 60 ms before the card runs dry. Each
// period costs a few wakes of the process's threads (the render thread,
// the machine, a sound server's client thread), which on an idle play is
// nearly all that it costs: periods are as long as that latency allows.
constexpr unsigned alsa_buffer_us = 90'000;
constexpr unsigned alsa_periods = 3;

// The longest the render thread waits for room in the card's buffer before
// it looks again (a stopped device gives none), in ms.
constexpr int alsa_wait_ms = 50;

// libasound's own diagnostics would be more lines on stderr; the one line
// that the speaker writes says what matters.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// 48 kHz 16-bit mono (resampled by ALSA where the device has not that),
// alsa_periods periods in a buffer of about alsa_buffer_us; the stream
// starts once the buffer is full, and a wait for room ends at a period's.
int configure_alsa(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = speaker_rate;
  unsigned buffer_us = alsa_buffer_us;
  unsigned periods = alsa_periods;
  int error = snd_pcm_hw_params_any(pcm, hw);
  if (error >= 0) error = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (error >= 0) error = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
  if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm, hw, 1);
  if (error >= 0) error = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr);
  if (error >= 0 && rate != speaker_rate) error = -EINVAL;
  if (error >= 0) error = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
  if (error >= 0) error = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr);
  if (error >= 0) error = snd_pcm_hw_params(pcm, hw);
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  if (error >= 0) error = snd_pcm_get_params(pcm, &buffer, &period);
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (error >= 0) error = snd_pcm_sw_params_current(pcm, sw);
  if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
  if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if (error >= 0) error = snd_pcm_sw_params(pcm, sw);
  return error < 0 ? error : 0;
}

// An underrun or a suspend: restart the stream and go on. False, with `why`,
// for a device that cannot be restarted: it has failed for good.
bool recover(speaker_alsa& a, int error, char* why, size_t why_size) {
  if (const int failed = snd_pcm_recover(a.pcm, error, 1); failed < 0) {
    std::snprintf(why, why_size, "%s", snd_strerror(failed));
    return false;
  }
  return true;
}

}  // namespace

bool speaker_alsa_open(speaker_alsa& a, const char* device, char* why, size_t why_size) {
  snd_lib_error_set_handler(quiet_alsa);
  int error = snd_pcm_open(&a.pcm, device, SND_PCM_STREAM_PLAYBACK, 0);
  if (error == 0) {
    error = configure_alsa(a.pcm);
    if (error != 0) {
      snd_pcm_close(a.pcm);
      a.pcm = nullptr;
    }
  }
  if (error != 0) {
    std::snprintf(why, why_size, "%s", snd_strerror(error));
    return false;
  }
  snd_pcm_uframes_t buffer = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_get_params(a.pcm, &buffer, &period);
  a.block = period > 0 ? static_cast<int64_t>(period) : 1;
  return true;
}

bool speaker_alsa_write(speaker_alsa& a, const int16_t* pcm, size_t n, char* why, size_t why_size) {
  while (n > 0) {
    const snd_pcm_sframes_t written = snd_pcm_writei(a.pcm, pcm, n);
    if (written < 0) {
      if (!recover(a, static_cast<int>(written), why, why_size)) return false;
      continue;
    }
    pcm += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

int64_t speaker_alsa_room(speaker_alsa& a, char* why, size_t why_size) {
  const snd_pcm_sframes_t room = snd_pcm_avail_update(a.pcm);
  if (room >= 0) return room;
  return recover(a, static_cast<int>(room), why, why_size) ? 0 : -1;
}

void speaker_alsa_wait(speaker_alsa& a) { snd_pcm_wait(a.pcm, alsa_wait_ms); }

void speaker_alsa_close(speaker_alsa& a, bool drop) {
  if (a.pcm == nullptr) return;
  if (drop)
    snd_pcm_drop(a.pcm);
  else
    snd_pcm_drain(a.pcm);
  snd_pcm_close(a.pcm);
  a.pcm = nullptr;
}

bool speaker_alsa_card_present() {
  int card = -1;
  return snd_card_next(&card) == 0 && card >= 0;
}
