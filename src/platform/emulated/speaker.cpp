// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The emulated PC's speaker: the program's thread puts line changes into a
// lock-free ring and says how far its machine's time has come; a render
// thread takes them up to there, renders them and feeds the sink that
// ONEBIT_SPEAKER names (ALSA device, WAV file, or none). The machine may run
// ahead of what the sink has taken by a little only: a sound card takes the
// sound at its own clock's pace, and so paces the machine. The render thread
// sleeps until the card has room for a block, lets the machine run that far
// and fills it; the machine sleeps until it is let.
#include "platform/emulated/speaker.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sndfile.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// The ALSA buffer, of two periods (the blocks the render thread fills) of
// 20 ms: enough to ride out a host that stalls the render thread for a
// while, in as few wakes as that allows: each costs as much as a short
// write, also in a sound server's thread, and that is what a live play
// costs. The machine runs no further than the card's buffer reaches, so what
// the line does leaves a sound server within some 35 ms.
constexpr unsigned alsa_buffer_us = 40'000;
constexpr unsigned alsa_periods = 2;

// The longest the render thread waits for room in the card's buffer before
// it looks again (a stopped device gives none), in ms.
constexpr int alsa_wait_ms = 50;

// How far a recording's machine may run ahead of what has been rendered: the
// file takes whatever comes, so enough that the machine and the renderer
// work side by side while either sleeps.
constexpr int64_t recording_lead_ns = 2'000'000'000;

// The render thread's sleep while the machine runs on into the room it has
// just been given (some tens of microseconds).
constexpr int64_t machine_catch_up_ns = 200'000;

// The longest the machine sleeps, waiting to be let run, before it looks
// again for itself.
constexpr long machine_wait_ns = 50'000'000;

// How long power-off waits at most for the sink to be drained and closed.
constexpr int power_off_wait_ms = 5'000;

// The most sound the renderer makes before it hands it to the sink: a second.
// However far the machine has run on (one busy wait can be weeks of its
// time), the render thread's memory is this much.
constexpr int64_t render_chunk_ns = 1'000'000'000;
constexpr size_t render_chunk_samples = speaker_rate;

// The most frames a recording holds: a WAV file's sizes are 32-bit, and the
// RIFF chunk's (the file less 8 bytes) must stay below 2^32 with the 36 bytes
// of header before the samples. 2,147,483,629 frames are 12.4 hours; a
// recording stops there, whole, and the rest of the play is sound lost.
constexpr sf_count_t recording_max_frames = (sf_count_t{0xFFFFFFFF} - 36) / 2;

struct speaker_sink {
  snd_pcm_t* pcm = nullptr;  // an ALSA device, or
  SNDFILE* file = nullptr;   // a WAV file, or neither (unplugged)
  sf_count_t frames = 0;     // written whole to the file
  bool failed = false;       // a write failed: nothing more is written
};

// The speaker renders while this is true: from power-on until its sink fails
// for good, when the line is no longer told and the machine runs on as
// without a speaker.
std::atomic<bool> rendering{false};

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
  int64_t block = 0;        // a sound card's block (ALSA's period), in samples
  // The machine's time, told by the program's thread: the line is known up
  // to here.
  alignas(64) std::atomic<int64_t> machine_ns{0};
  uint32_t seen_progress = 0;  // the program's thread's last look at `progress`
  // The machine time up to which the machine may run, and a count that the
  // render thread moves on whenever it moves that on: the word the machine
  // sleeps on (a futex), woken when `machine_waiting`.
  alignas(64) std::atomic<int64_t> allowed_ns{0};
  std::atomic<uint32_t> progress{0};
  std::atomic<bool> machine_waiting{false};
  std::atomic<int64_t> off_ns{0};
  std::atomic<bool> off_requested{false};
  std::atomic<bool> done{false};
  // The sink as the user named it, and the first failure that lost sound:
  // "NAME: WHY", empty while there is none. Written by the render thread,
  // read once it is done.
  const char* sink_name = nullptr;
  bool recording = false;
  char label[320] = {};  // the sink as the lines name it: the path, or ALSA device "NAME"
  char failure[512] = {};
  char stuck[512] = {};  // what is lost when power-off gives up on the sink
};

speaker_state* speaker = nullptr;
std::atomic<bool> plugged{false};
std::atomic<bool> powered_off{false};

// `hint` ends the line: for a sound device, how to hear the play without one.
void say_unplugged(const char* what, const char* why, const char* hint = "") {
  std::fprintf(stderr, "onebit: speaker: cannot open %s: %s; playing silently%s\n", what, why,
               hint);
}

// libsndfile's text of an error without its punctuation: "System error :
// Read-only file system." is "Read-only file system".
std::string plain_sndfile_error(const char* text) {
  std::string why = text;
  if (const size_t colon = why.find(" : "); colon != std::string::npos) why.erase(0, colon + 3);
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
  return why;
}

// The file is opened here, not by libsndfile, so that a failure is told by
// the system's own errno.
bool open_wav(speaker_sink& sink, const char* path) {
  SF_INFO info{};
  info.samplerate = speaker_rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    say_unplugged(path, std::strerror(errno));
    return false;
  }
  errno = 0;
  sink.file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (sink.file == nullptr) {
    const int error = errno;
    close(fd);
    say_unplugged(path, error != 0 ? std::strerror(error)
                                   : plain_sndfile_error(sf_strerror(nullptr)).c_str());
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

bool open_alsa(speaker_sink& sink, const char* device) {
  snd_lib_error_set_handler(quiet_alsa);
  int error = snd_pcm_open(&sink.pcm, device, SND_PCM_STREAM_PLAYBACK, 0);
  if (error == 0) {
    error = configure_alsa(sink.pcm);
    if (error != 0) {
      snd_pcm_close(sink.pcm);
      sink.pcm = nullptr;
    }
  }
  if (error != 0) {
    const std::string what = std::string("ALSA device \"") + device + "\"";
    say_unplugged(what.c_str(), snd_strerror(error),
                  " (to hear it without a sound card: ONEBIT_SPEAKER=out.wav)");
    return false;
  }
  return true;
}

// Opens the recording or the ALSA device that ONEBIT_SPEAKER names.
bool open_sink(speaker_sink& sink, const speaker_sink_name& named) {
  if (named.kind == speaker_sink_recording) return open_wav(sink, named.name);
  return open_alsa(sink, named.name);
}

// Notes the first failure of the sink; from then on nothing more is written
// to it, but the sound is still rendered, so that the machine runs on.
void sink_failed(speaker_state& s, const char* why) {
  s.sink.failed = true;
  if (s.failure[0] != '\0') return;
  std::snprintf(s.failure, sizeof s.failure, "%s: %s", s.label, why);
}

// A write that fails is told by the errno of the system's write, not by
// libsndfile's text, which wraps that in words of its own.
// A recording that reaches recording_max_frames stops there.
void wav_write(speaker_state& s, const int16_t* pcm, size_t n) {
  const sf_count_t room = recording_max_frames - s.sink.frames;
  const sf_count_t wanted = std::min(static_cast<sf_count_t>(n), room);
  errno = 0;
  const sf_count_t written = sf_write_short(s.sink.file, pcm, wanted);
  s.sink.frames += written;
  if (written != wanted)
    sink_failed(s, errno != 0 ? std::strerror(errno)
                              : plain_sndfile_error(sf_strerror(s.sink.file)).c_str());
  else if (wanted < static_cast<sf_count_t>(n))
    sink_failed(s, "the recording is 4 GiB, the most a WAV file holds: the rest is not in it");
}

void alsa_write(speaker_state& s, const int16_t* pcm, size_t n) {
  while (n > 0) {
    snd_pcm_sframes_t written = snd_pcm_writei(s.sink.pcm, pcm, n);
    if (written < 0) {
      // An underrun or a suspend: restart the stream and go on. A device
      // that cannot be restarted has failed for good.
      if (const int error = snd_pcm_recover(s.sink.pcm, static_cast<int>(written), 1); error < 0) {
        sink_failed(s, snd_strerror(error));
        return;
      }
      continue;
    }
    pcm += written;
    n -= static_cast<size_t>(written);
  }
}

// Hands `n` samples to the sink; nothing once a write has failed.
void sink_write(speaker_state& s, const int16_t* pcm, size_t n) {
  if (s.sink.failed) return;
  if (s.sink.file != nullptr) {
    wav_write(s, pcm, n);
  } else if (s.sink.pcm != nullptr) {
    alsa_write(s, pcm, n);
  }
}

void sink_close(speaker_sink& sink) {
  if (sink.file != nullptr) sf_close(sink.file);
  if (sink.pcm != nullptr) {
    if (sink.failed)
      snd_pcm_drop(sink.pcm);
    else
      snd_pcm_drain(sink.pcm);
    snd_pcm_close(sink.pcm);
  }
  sink = speaker_sink{};
}

// Closes the sink at power-off and notes what was lost: a recording whose
// write failed is cut back to the whole frames written before, so that its
// header (rewritten at the close) matches what it holds; a close that fails
// loses what it had to write; and changes of the line dropped from a full
// ring are sound that was never rendered.
void sink_finish(speaker_state& s) {
  if (s.sink.file != nullptr) {
    if (s.sink.failed)
      sf_command(s.sink.file, SFC_FILE_TRUNCATE, &s.sink.frames, sizeof(sf_count_t));
    SNDFILE* const file = s.sink.file;
    s.sink.file = nullptr;
    errno = 0;
    if (const int error = sf_close(file); error != 0)
      sink_failed(s, errno != 0 ? std::strerror(errno) : sf_error_number(error));
  }
  sink_close(s.sink);
  if (const uint64_t lost = s.ring.lost.load(std::memory_order_relaxed); lost > 0) {
    char why[128];
    std::snprintf(why, sizeof why, "%llu changes of the line lost: the renderer fell behind",
                  static_cast<unsigned long long>(lost));
    sink_failed(s, why);
  }
}

// Passes what the renderer has made through the high-pass into the sink.
void play_rendered(speaker_state& s) {
  std::vector<float>& out = s.render.out;
  highpass_apply(s.highpass, out.data(), out.size());
  s.pcm.resize(out.size());
  sound_to_pcm(out.data(), out.size(), s.pcm.data());
  sink_write(s, s.pcm.data(), s.pcm.size());
  out.clear();
}

// Renders the line, holding its level, up to a second before `ns`, a second
// at a time, each handed to the sink: however far ahead the next change is,
// no more than a second of sound is held.
void render_towards(speaker_state& s, int64_t ns) {
  while (ns - s.rendered_ns > render_chunk_ns && !s.sink.failed) {
    s.rendered_ns += render_chunk_ns;
    render_until(s.render, s.rendered_ns - s.start_ns);
    play_rendered(s);
  }
}

// Applies one ring entry to the renderer, no earlier than where it stands.
void apply_entry(speaker_state& s, uint64_t entry) {
  if (s.sink.failed) return;  // nothing more is rendered
  const int64_t ns = std::max(speaker_entry_ns(entry), s.rendered_ns);
  render_towards(s, ns);
  double level = speaker_level_lost;
  if (speaker_entry_event(entry) == speaker_low) level = 0;
  if (speaker_entry_event(entry) == speaker_high) level = 1;
  render_line(s.render, ns - s.start_ns, level);
  s.rendered_ns = ns;
  if (s.render.out.size() >= render_chunk_samples) play_rendered(s);
}

// Tells the machine that the speaker has moved on (it may run further, or the
// ring has room again), waking it if it sleeps.
void tell_machine(speaker_state& s) {
  s.progress.fetch_add(1);
  if (s.machine_waiting.load())
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.progress), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// Renders every change up to `horizon` and the line up to it. The ring's
// room is told to the machine as soon as a batch is taken: a machine whose
// time stands still (or has reached its latest) while its line changes can
// only go on once the ring has room.
void render_round(speaker_state& s, int64_t horizon) {
  uint64_t batch[4096];
  uint64_t n = 0;
  do {
    n = speaker_ring_pop(s.ring, batch, std::size(batch), horizon);
    if (n > 0) tell_machine(s);
    for (uint64_t i = 0; i < n; ++i) apply_entry(s, batch[i]);
  } while (n == std::size(batch));
  if (horizon > s.rendered_ns && !s.sink.failed) render_towards(s, horizon);
  if (horizon > s.rendered_ns && !s.sink.failed) {
    render_until(s.render, horizon - s.start_ns);
    s.rendered_ns = horizon;
  }
  play_rendered(s);
}

// Lets the machine run up to `allowed_ns`; nothing when it may run as far
// already.
void let_machine_run(speaker_state& s, int64_t allowed_ns) {
  if (allowed_ns <= s.allowed_ns.load(std::memory_order_relaxed)) return;
  s.allowed_ns.store(allowed_ns, std::memory_order_release);
  tell_machine(s);
}

// Changes the machine has put into the ring and the renderer not yet taken.
uint64_t ring_queued(const speaker_ring& ring) {
  return ring.head.load(std::memory_order_acquire) - ring.tail.load(std::memory_order_relaxed);
}

void idle(int64_t ns) {
  const timespec pause{0, static_cast<long>(ns)};
  nanosleep(&pause, nullptr);
}

// A recording: renders what the machine has told, and lets it run a lead
// ahead of that.
void record_round(speaker_state& s) {
  const int64_t horizon = s.machine_ns.load(std::memory_order_acquire);
  if (horizon <= s.rendered_ns && ring_queued(s.ring) == 0) return idle(render_idle_ns);
  render_round(s, horizon);
  let_machine_run(s, s.rendered_ns + recording_lead_ns);
}

// A sound card: sleeps until its buffer has room for a block, lets the
// machine run as far as the room reaches (it takes a moment, the machine
// running far faster than the card), and fills the room with the line as far
// as the machine has told it: once that is a block, or once the machine has
// filled half the ring, where it stops before it reaches the block's end.
void play_round(speaker_state& s) {
  snd_pcm_t* pcm = s.sink.pcm;
  const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm);
  if (room < 0) {
    // An underrun or a suspend: restart the stream and go on. A device
    // that cannot be restarted has failed for good.
    if (const int error = snd_pcm_recover(pcm, static_cast<int>(room), 1); error < 0)
      sink_failed(s, snd_strerror(error));
    return;
  }
  if (room < s.block) {
    snd_pcm_wait(pcm, alsa_wait_ms);
    return;
  }
  const int64_t full_ns = s.start_ns + render_known_ns(s.render.samples + room);
  const int64_t block_end_ns = s.start_ns + render_known_ns(s.render.samples + s.block);
  let_machine_run(s, full_ns);
  const int64_t horizon = std::min(full_ns, s.machine_ns.load(std::memory_order_acquire));
  if (horizon < block_end_ns && ring_queued(s.ring) < speaker_ring_size / 2)
    return idle(machine_catch_up_ns);  // the machine is behind the card
  render_round(s, horizon);
}

// The sink has failed for good: the speaker renders no more, and the machine,
// no longer told to wait, runs on as without one. What is left in the ring
// is dropped as the machine stops telling changes.
void stop_rendering(speaker_state& s) {
  rendering.store(false, std::memory_order_release);
  tell_machine(s);
}

// After the sink failed for good: the ring is emptied of what the machine
// put in before it saw, until power-off.
void dead_round(speaker_state& s) {
  uint64_t batch[4096];
  if (speaker_ring_pop(s.ring, batch, std::size(batch), INT64_MAX) == 0) idle(render_idle_ns);
}

void render_thread(speaker_state* s) {
  for (;;) {
    if (s->off_requested.load(std::memory_order_acquire)) {
      const int64_t end = std::max(s->off_ns.load(), s->rendered_ns);
      if (!s->sink.failed) {
        render_round(*s, end);
      }
      if (!s->sink.failed) {
        render_finish(s->render, end - s->start_ns);
        play_rendered(*s);
      }
      sink_finish(*s);
      s->done.store(true, std::memory_order_release);
      return;
    }
    // A sound card paces the machine; a recording lets it run on as fast as
    // the sound is rendered.
    if (s->sink.failed) {
      if (rendering.load(std::memory_order_relaxed)) stop_rendering(*s);
      dead_round(*s);
    } else if (s->sink.pcm != nullptr) {
      play_round(*s);
    } else {
      record_round(*s);
    }
  }
}

}  // namespace

bool speaker_power_on(int64_t now_ns) {
  const speaker_sink_name named = speaker_sink_from_value(secure_getenv("ONEBIT_SPEAKER"));
  if (named.kind == speaker_sink_off) return true;
  // A recording asked for and not made is output lost; a sound device that
  // is not there only leaves the play unheard.
  const bool recording = named.kind == speaker_sink_recording;

  speaker_sink sink;
  if (!open_sink(sink, named)) return !recording;
  auto* s = new speaker_state;
  s->sink = sink;
  s->sink_name = named.name;
  s->recording = recording;
  if (recording)
    std::snprintf(s->label, sizeof s->label, "%s", named.name);
  else
    std::snprintf(s->label, sizeof s->label, "ALSA device \"%s\"", named.name);
  std::snprintf(s->stuck, sizeof s->stuck,
                "%s: not closed %d s after power-off (a stalled disk or device): what it had not "
                "yet taken is lost",
                s->label, power_off_wait_ms / 1000);
  render_start(s->render);
  // Touch the whole ring now, so that no page of it is first met while the
  // program's thread is writing into it.
  std::memset(s->ring.entries, 0, sizeof s->ring.entries);
  s->start_ns = now_ns;
  s->rendered_ns = now_ns;
  s->machine_ns.store(now_ns);
  if (s->sink.pcm != nullptr) {
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    snd_pcm_get_params(s->sink.pcm, &buffer, &period);
    s->block = std::max<int64_t>(1, static_cast<int64_t>(period));
    s->allowed_ns.store(now_ns);  // until the render thread sees the card's room
  } else {
    s->allowed_ns.store(now_ns + recording_lead_ns);
  }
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
    return !recording;
  }
  rendering.store(true, std::memory_order_relaxed);
  plugged.store(true, std::memory_order_release);
  return true;
}

void speaker_line(int64_t ns, int level) {
  if (!rendering.load(std::memory_order_relaxed)) return;
  speaker_ring_level(speaker->ring, ns, level);
}

bool speaker_may_run(int64_t machine_ns) {
  if (!rendering.load(std::memory_order_acquire)) return true;
  speaker_state& s = *speaker;
  s.seen_progress = s.progress.load(std::memory_order_acquire);
  s.machine_ns.store(machine_ns, std::memory_order_release);
  const uint64_t queued =
      s.ring.head.load(std::memory_order_relaxed) - s.ring.tail.load(std::memory_order_acquire);
  return queued < speaker_ring_size / 2 &&
         machine_ns <= s.allowed_ns.load(std::memory_order_acquire);
}

void speaker_wait() {
  const timespec most{0, machine_wait_ns};
  if (!plugged.load(std::memory_order_relaxed)) {
    nanosleep(&most, nullptr);
    return;
  }
  speaker_state& s = *speaker;
  s.machine_waiting.store(true);
  // Returns at once if the render thread has moved on since the last
  // speaker_may_run, and when a signal comes.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.progress), FUTEX_WAIT_PRIVATE, s.seen_progress,
          &most, nullptr, 0);
  s.machine_waiting.store(false, std::memory_order_relaxed);
}

void speaker_power_off(int64_t now_ns) {
  if (!plugged.load(std::memory_order_acquire)) return;
  rendering.store(false, std::memory_order_relaxed);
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

const char* speaker_failure() {
  if (speaker == nullptr || !powered_off.load(std::memory_order_acquire)) return nullptr;
  if (!speaker->done.load(std::memory_order_acquire)) return speaker->stuck;
  return speaker->failure[0] != '\0' ? speaker->failure : nullptr;
}
