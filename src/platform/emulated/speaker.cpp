// The emulated PC's speaker: the program's thread puts line changes into a
// lock-free ring; a render thread takes them in real time, renders them and
// feeds the sink that ONEBIT_SPEAKER names (ALSA device, WAV file, or none).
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

#include "platform/emulated/host_clock.h"
#include "platform/emulated/speaker_render.h"
#include "platform/emulated/speaker_ring.h"
#include "platform/emulated/speaker_sink_name.h"

namespace {

// How far behind the clock the renderer stays: a change is put into the ring
// just after its time is read, and the writer may be preempted in between.
// A change that still arrives late is rendered at the earliest time it can
// be, a shift of at most its lateness.
constexpr int64_t render_margin_ns = 20'000'000;

// The render thread's sleep between rounds.
constexpr int64_t render_period_ns = 5'000'000;

// The ALSA buffer: enough to ride out a late round of the render thread.
constexpr unsigned alsa_latency_us = 100'000;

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
  int64_t rendered_ns = 0;  // host time the renderer has reached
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

void sink_write(speaker_sink& sink, const int16_t* pcm, size_t n) {
  if (sink.file != nullptr) {
    sf_write_short(sink.file, pcm, static_cast<sf_count_t>(n));
    return;
  }
  while (n > 0) {
    snd_pcm_sframes_t written = snd_pcm_writei(sink.pcm, pcm, n);
    if (written < 0) {
      // An underrun or a suspend: restart the stream and go on.
      if (snd_pcm_recover(sink.pcm, static_cast<int>(written), 1) < 0) return;
      continue;
    }
    pcm += written;
    n -= static_cast<size_t>(written);
  }
}

void sink_close(speaker_sink& sink) {
  if (sink.file != nullptr) sf_close(sink.file);
  if (sink.pcm != nullptr) {
    snd_pcm_drain(sink.pcm);
    snd_pcm_close(sink.pcm);
  }
  sink = speaker_sink{};
}

// Passes what the renderer made through the high-pass into the sink.
void play_rendered(speaker_state& s) {
  std::vector<float>& out = s.render.out;
  if (out.empty()) return;
  highpass_apply(s.highpass, out.data(), out.size());
  s.pcm.resize(out.size());
  sound_to_pcm(out.data(), out.size(), s.pcm.data());
  sink_write(s.sink, s.pcm.data(), s.pcm.size());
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
  play_rendered(s);
}

void render_thread(speaker_state* s) {
  for (;;) {
    if (s->off_requested.load(std::memory_order_acquire)) {
      const int64_t end = std::max(s->off_ns.load(), s->rendered_ns);
      render_round(*s, end);
      render_finish(s->render, end - s->start_ns);
      play_rendered(*s);
      sink_close(s->sink);
      render_stop(s->render);
      s->done.store(true, std::memory_order_release);
      return;
    }
    render_round(*s, host_clock_ns() - render_margin_ns);
    const timespec pause{0, render_period_ns};
    nanosleep(&pause, nullptr);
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
  if (!render_start(s->render)) {
    sink_close(s->sink);
    std::fputs("onebit: speaker: cannot start the resampler; playing silently\n", stderr);
    return;
  }
  // Touch the whole ring now, so that no page of it is first met while the
  // program's thread is writing into it.
  std::memset(s->ring.entries, 0, sizeof s->ring.entries);
  s->start_ns = now_ns;
  s->rendered_ns = now_ns;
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
    render_stop(s->render);
    return;
  }
  plugged.store(true, std::memory_order_release);
}

void speaker_line(int64_t ns, int level) {
  if (!plugged.load(std::memory_order_relaxed)) return;
  speaker_ring_level(speaker->ring, ns, level);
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
