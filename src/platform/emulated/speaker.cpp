// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's speaker: the program's thread puts line changes into a
// lock-free ring and says how far its machine's time has come; a render
// thread takes them up to there, renders them and feeds the sink that
// ONEBIT_SPEAKER names (ALSA device, WAV file, or none). The machine may run
// ahead of what the sink has taken by a little only: a sound card takes the
// sound at its own clock's pace, and so paces the machine.
#include "platform/emulated/speaker.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/emulated/speaker_render.h"
#include "platform/emulated/speaker_ring.h"
#include "platform/emulated/speaker_sink_name.h"

namespace {

// The render thread's sleep when the machine has given it nothing new.
constexpr int64_t render_idle_ns = 1'000'000;

// The ALSA buffer: enough to ride out a host that stalls the render thread
// for a while; with the machine's lead and the rounds below, what the line
// does reaches the card within about 70 ms.
constexpr unsigned alsa_latency_us = 40'000;

// How far the machine may run ahead of the sound handed to the sink: for a
// sound card a little more than the resampler's delay (about 3 ms), so that
// the card's buffer stays full; for a recording, whose file takes whatever
// comes, enough that the machine and the renderer work side by side.
constexpr int64_t alsa_lead_ns = 25'000'000;
constexpr int64_t recording_lead_ns = 250'000'000;

// A sound card is given the sound in rounds of at least 5 ms: each write to
// it may cost a round trip to a sound server, whatever its length.
constexpr int64_t alsa_round_ns = 5'000'000;

// The sound is handed to a sound card in pieces of this many samples (5 ms),
// so that the machine learns of the card's progress in steps of that size.
constexpr size_t alsa_piece = 240;

// How long power-off waits at most for the sink to be drained and closed.
constexpr int power_off_wait_ms = 5'000;

struct speaker_sink {
  snd_pcm_t* pcm = nullptr;  // an ALSA device, or
  SNDFILE* file = nullptr;   // a WAV file, or neither (unplugged)
};

// The whole speaker. Made once at power-on and never freed, so that a render
// thread still running at process exit never sees it destroyed.
struct speaker_state {
  speaker_ring ring;
  speaker_sink sink;
  speaker_render render;
  speaker_highpass highpass;
  std::vector<int16_t> pcm;
  int64_t start_ns = 0;     // power-on time: the renderer's time 0
  int64_t rendered_ns = 0;  // machine time the renderer has reached
  int64_t lead_ns = 0;      // how far the machine may run ahead of the sink
  int64_t round_ns = 0;     // the least the renderer takes at once
  // The machine's time, told by the program's thread: the line is known up
  // to here.
  alignas(64) std::atomic<int64_t> machine_ns{0};
  // The machine time up to which the sound has been handed to the sink.
  alignas(64) std::atomic<int64_t> handed_ns{0};
  std::atomic<int64_t> off_ns{0};
  std::atomic<bool> off_requested{false};
  std::atomic<bool> done{false};
};

speaker_state* speaker = nullptr;
std::atomic<bool> plugged{false};
std::atomic<bool> powered_off{false};

void say_unplugged(const char* what, const char* why) {
  std::fprintf(stderr, "onebit: speaker: cannot open %s: %s; playing silently\n", what, why);
}

bool open_wav(speaker_sink& sink, const char* path) {
  SF_INFO info{};
  info.samplerate = speaker_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  sink.file = sf_open(path, SFM_WRITE, &info);
  if (sink.file == nullptr) {
    say_unplugged(path, sf_strerror(nullptr));
    return false;
  }
  // The header is rewritten after every write, so the file is a valid WAV
  // of what it holds whenever the run ends.
  sf_command(sink.file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return true;
}

// libasound's own diagnostics would be more lines on stderr; the one line
// that say_unplugged writes says what matters.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

bool open_alsa(speaker_sink& sink, const char* device) {
  snd_lib_error_set_handler(quiet_alsa);
  int error = snd_pcm_open(&sink.pcm, device, SND_PCM_STREAM_PLAYBACK, 0);
  if (error == 0) {
    error = snd_pcm_set_params(sink.pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                               speaker_rate, 1, alsa_latency_us);
    if (error != 0) {
      snd_pcm_close(sink.pcm);
      sink.pcm = nullptr;
    }
  }
  if (error != 0) {
    const std::string what = std::string("ALSA device \"") + device + "\"";
    say_unplugged(what.c_str(), snd_strerror(error));
    return false;
  }
  return true;
}

// Opens the recording or the ALSA device that ONEBIT_SPEAKER names.
bool open_sink(speaker_sink& sink, const speaker_sink_name& named) {
  if (named.kind == speaker_sink_recording) return open_wav(sink, named.name);
  return open_alsa(sink, named.name);
}

void alsa_write(snd_pcm_t* pcm_device, const int16_t* pcm, size_t n) {
  while (n > 0) {
    snd_pcm_sframes_t written = snd_pcm_writei(pcm_device, pcm, n);
    if (written < 0) {
      // An underrun or a suspend: restart the stream and go on.
      if (snd_pcm_recover(pcm_device, static_cast<int>(written), 1) < 0) return;
      continue;
    }
    pcm += written;
    n -= static_cast<size_t>(written);
  }
}

// Hands `n` samples, the sound of the line from `from_ns` to `to_ns`, to the
// sink. A sound card takes them in pieces, as fast as it plays; after each
// the machine may run on by as much.
void sink_write(speaker_state& s, const int16_t* pcm, size_t n, int64_t from_ns, int64_t to_ns) {
  if (s.sink.file != nullptr) {
    sf_write_short(s.sink.file, pcm, static_cast<sf_count_t>(n));
  } else if (s.sink.pcm != nullptr) {
    for (size_t done = 0; done < n;) {
      const size_t piece = std::min(alsa_piece, n - done);
      alsa_write(s.sink.pcm, pcm + done, piece);
      done += piece;
      s.handed_ns.store(
          from_ns + static_cast<int64_t>(static_cast<double>(to_ns - from_ns) *
                                         static_cast<double>(done) / static_cast<double>(n)),
          std::memory_order_release);
    }
  }
  s.handed_ns.store(to_ns, std::memory_order_release);
}

void sink_close(speaker_sink& sink) {
  if (sink.file != nullptr) sf_close(sink.file);
  if (sink.pcm != nullptr) {
    snd_pcm_drain(sink.pcm);
    snd_pcm_close(sink.pcm);
  }
  sink = speaker_sink{};
}

// Passes what the renderer made of the line from `from_ns` to `to_ns`
// through the high-pass into the sink.
void play_rendered(speaker_state& s, int64_t from_ns, int64_t to_ns) {
  std::vector<float>& out = s.render.out;
  highpass_apply(s.highpass, out.data(), out.size());
  s.pcm.resize(out.size());
  sound_to_pcm(out.data(), out.size(), s.pcm.data());
  sink_write(s, s.pcm.data(), s.pcm.size(), from_ns, to_ns);
  out.clear();
}

// Applies one ring entry to the renderer, no earlier than where it stands.
void apply_entry(speaker_state& s, uint64_t entry) {
  const int64_t ns = std::max(speaker_entry_ns(entry), s.rendered_ns);
  double level = speaker_level_lost;
  if (speaker_entry_event(entry) == speaker_low) level = 0;
  if (speaker_entry_event(entry) == speaker_high) level = 1;
  render_line(s.render, ns - s.start_ns, level);
  s.rendered_ns = ns;
}

// Renders every change up to `horizon` and the line up to it.
void render_round(speaker_state& s, int64_t horizon) {
  const int64_t from_ns = s.rendered_ns;
  uint64_t batch[4096];
  uint64_t n = 0;
  do {
    n = speaker_ring_pop(s.ring, batch, std::size(batch), horizon);
    for (uint64_t i = 0; i < n; ++i) apply_entry(s, batch[i]);
  } while (n == std::size(batch));
  if (horizon > s.rendered_ns) {
    render_until(s.render, horizon - s.start_ns);
    s.rendered_ns = horizon;
  }
  play_rendered(s, from_ns, s.rendered_ns);
}

void render_thread(speaker_state* s) {
  for (;;) {
    if (s->off_requested.load(std::memory_order_acquire)) {
      const int64_t end = std::max(s->off_ns.load(), s->rendered_ns);
      render_round(*s, end);
      render_finish(s->render, end - s->start_ns);
      play_rendered(*s, end, end);
      sink_close(s->sink);
      s->done.store(true, std::memory_order_release);
      return;
    }
    const int64_t horizon = s->machine_ns.load(std::memory_order_acquire);
    if (horizon >= s->rendered_ns + s->round_ns) {
      render_round(*s, horizon);
    } else {
      const timespec pause{0, render_idle_ns};
      nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

void speaker_power_on(int64_t now_ns) {
  const speaker_sink_name named = speaker_sink_from_value(secure_getenv("ONEBIT_SPEAKER"));
  if (named.kind == speaker_sink_off) return;

  speaker_sink sink;
  if (!open_sink(sink, named)) return;
  auto* s = new speaker_state;
  s->sink = sink;
  render_start(s->render);
  // Touch the whole ring now, so that no page of it is first met while the
  // program's thread is writing into it.
  std::memset(s->ring.entries, 0, sizeof s->ring.entries);
  s->start_ns = now_ns;
  s->rendered_ns = now_ns;
  s->machine_ns.store(now_ns);
  s->handed_ns.store(now_ns);
  s->lead_ns = s->sink.pcm != nullptr ? alsa_lead_ns : recording_lead_ns;
  s->round_ns = s->sink.pcm != nullptr ? alsa_round_ns : 1;
  speaker = s;

  // The render thread takes no signals: they go to the program's thread,
  // whose handlers may power the speaker off.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    std::thread(render_thread, s).detach();
  } catch (const std::system_error& e) {
    started = false;
    std::fprintf(stderr, "onebit: speaker: cannot start the render thread: %s; playing silently\n",
                 e.what());
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) {
    sink_close(s->sink);
    return;
  }
  plugged.store(true, std::memory_order_release);
}

void speaker_line(int64_t ns, int level) {
  if (!plugged.load(std::memory_order_relaxed)) return;
  speaker_ring_level(speaker->ring, ns, level);
}

bool speaker_may_run(int64_t machine_ns) {
  if (!plugged.load(std::memory_order_relaxed)) return true;
  speaker_state& s = *speaker;
  s.machine_ns.store(machine_ns, std::memory_order_release);
  const uint64_t queued =
      s.ring.head.load(std::memory_order_relaxed) - s.ring.tail.load(std::memory_order_acquire);
  return queued < speaker_ring_size / 2 &&
         machine_ns - s.handed_ns.load(std::memory_order_acquire) <= s.lead_ns;
}

void speaker_power_off(int64_t now_ns) {
  if (!plugged.load(std::memory_order_acquire)) return;
  if (!powered_off.exchange(true)) {
    speaker->off_ns.store(now_ns);
    speaker->off_requested.store(true, std::memory_order_release);
  }
  // Wait for the render thread to drain and close the sink. Only a sleep, so
  // this may run in a signal handler. A drain takes the sink's buffer, a
  // tenth of a second; a device that never finishes one must not keep the
  // process from ending, so the wait gives up after a few seconds.
  for (int ms = 0; ms < power_off_wait_ms && !speaker->done.load(std::memory_order_acquire); ++ms) {
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
}
