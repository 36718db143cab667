#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
"""Draws the README's pictures from real runs of the player on the emulated PC.

  scripts/figures.py --build build --out docs [--input examples/hello.wav]
                     [--tone-seconds 2.5]

Each picture comes from a run made here and now, at the wait that
build/onebit-calibrate gives on this machine:

  hello.png          a few milliseconds of INPUT: its samples, the bits on the
                     speaker line, and the emulated speaker's recording of them,
                     on one time axis;
  tone-spectrum.png  the spectrum of a recorded 1 kHz tone (8000 Hz, 8-bit) beside
                     that of the same bits at a steady rate, the in-band (0-4 kHz)
                     noise floor marked on both;
  trace-waveform.png the first bits of INPUT's hardware trace in the signals of
                     onebit-vcd's dump, drawn as a waveform viewer shows them.

The window of INPUT that is shown is chosen from the file alone (its loudest
few milliseconds), so the same file gives the same view on any machine.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

RECORD_RATE = 48000  # the emulated speaker's recordings
TONE_HZ = 1000
TONE_FILE_RATE = 8000
BAND_HZ = 4000  # the tone file's own band, 0 to half its rate
SHOWN_MS = 5.0  # of INPUT in hello.png
DPI = 100


# ---- Runs ----


def calibrated_wait(build, wav_path):
    line = subprocess.run(
        [os.path.join(build, "onebit-calibrate"), wav_path],
        check=True, capture_output=True, text=True).stdout
    return int(line.split()[1])  # "wait N plays ..."


def traced_run(build, wav_path, wait, work, name):
    """Plays `wav_path` with a trace and a recording; returns their paths and
    the trace's dump."""
    trace = os.path.join(work, name + ".trace")
    recording = os.path.join(work, name + "-speaker.wav")
    vcd = os.path.join(work, name + ".vcd")
    env = dict(os.environ, ONEBIT_TRACE=trace, ONEBIT_SPEAKER=recording)
    subprocess.run([os.path.join(build, "onebit"), str(wait), wav_path], check=True, env=env)
    subprocess.run([os.path.join(build, "onebit-vcd"), trace, vcd], check=True)
    return trace, recording, vcd


def write_tone(path, seconds):
    """A 1 kHz sine, 8000 Hz 8-bit mono, at three quarters of full scale."""
    n = np.arange(int(seconds * TONE_FILE_RATE))
    samples = 128 + np.round(96 * np.sin(2 * np.pi * TONE_HZ * n / TONE_FILE_RATE))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(TONE_FILE_RATE)
        w.writeframes(samples.astype(np.uint8).tobytes())


# ---- Reading what the runs left ----


def read_wav(path):
    """The frames of an 8- or 16-bit WAV as floats in [-1, 1) (the channels
    averaged), its rate and the bits the player makes of a frame."""
    with wave.open(path, "rb") as w:
        width = w.getsampwidth()
        channels = w.getnchannels()
        data = w.readframes(w.getnframes())
        rate = w.getframerate()
    if width == 1:
        x = (np.frombuffer(data, np.uint8).astype(float) - 128) / 128
    else:
        x = np.frombuffer(data, "<i2").astype(float) / 32768
    return x.reshape(-1, channels).mean(axis=1), rate, 8 * width


def played_bits(trace_path):
    """The bits played, as (time in ns, bit) arrays: the speaker data of every
    write of port 0x61 between the gate's opening and the speaker's switching
    off."""
    times, bits = [], []
    with open(trace_path) as f:
        for line in f:
            words = line.split()
            if len(words) == 4 and words[1] == "out" and words[2] == "61":
                times.append(int(words[0]))
                bits.append((int(words[3], 16) >> 1) & 1)
    return np.array(times[1:-1], dtype=np.int64), np.array(bits[1:-1])


def read_vcd(path, wanted):
    """The changes of the signals named in `wanted`, from a dump of onebit-vcd:
    {name: (times in ns, values)}, a vector's unknown value as -1."""
    ids, changes = {}, {}
    time = 0
    with open(path) as f:
        header = True
        for line in f:
            if header:
                words = line.split()
                if words[:1] == ["$var"] and words[4] in wanted:
                    ids[words[3]] = words[4]
                    changes[words[4]] = ([], [])
                header = words[:1] != ["$enddefinitions"]
                continue
            ch = line[0]
            if ch == "#":
                time = int(line[1:])
            elif ch == "b":
                digits, ident = line[1:].split()
                if ident in ids:
                    value = -1 if "x" in digits else int(digits, 2)
                    changes[ids[ident]][0].append(time)
                    changes[ids[ident]][1].append(value)
            elif ch in "01x":
                ident = line[1:].strip()
                if ident in ids:
                    changes[ids[ident]][0].append(time)
                    changes[ids[ident]][1].append(-1 if ch == "x" else int(ch))
    return {name: (np.array(t, dtype=np.int64), np.array(v, dtype=np.int64))
            for name, (t, v) in changes.items()}


def level_at(edges, times):
    """The value of a signal given by its changes `edges` at each of `times`."""
    t, v = edges
    return v[np.maximum(np.searchsorted(t, times, side="right") - 1, 0)]


def line_means(edges, start_ns, count, rate):
    """The line's mean level over each of `count` periods of `rate` from `start_ns`."""
    t, v = edges
    bounds = start_ns + np.arange(count + 1) * (1e9 / rate)
    # The integral of the line from the first change up to each bound.
    seg = np.diff(np.append(t, bounds[-1] + 1)).astype(float)
    cum = np.concatenate(([0.0], np.cumsum(seg * v)))
    i = np.maximum(np.searchsorted(t, bounds, side="right") - 1, 0)
    integral = cum[i] + (bounds - t[i]) * v[i]
    return np.diff(integral) / (1e9 / rate)


def recording_offset_ns(sound, line_edges, around_ns):
    """The trace's time of the recording's first sample: the lag, within 40 ms,
    at which 0.3 s of the recording from `around_ns` best matches the line."""
    span, max_lag = int(0.3 * RECORD_RATE), RECORD_RATE // 25
    first = int(around_ns * RECORD_RATE / 1e9)
    start = max(first - max_lag, 0)
    line = line_means(line_edges, start * 1e9 / RECORD_RATE, span + 2 * max_lag, RECORD_RATE) - 0.5
    best, best_lag = -math.inf, 0
    for lag in range(-max_lag, max_lag + 1):
        a = first - lag
        if a < 0 or a + span > len(sound):
            continue
        score = np.dot(sound[a:a + span], line[first - start:first - start + span])
        if score > best:
            best, best_lag = score, lag
    return best_lag * 1e9 / RECORD_RATE


# ---- Pictures ----


def low_passed(sound, n, hz):
    """`sound` at the indices `n` after an ideal low-pass at `hz`, applied to
    a stretch of 0.1 s around them."""
    a = max(n[0] - RECORD_RATE // 20, 0)
    b = min(n[-1] + RECORD_RATE // 20, len(sound))
    spectrum = np.fft.rfft(sound[a:b])
    spectrum[np.fft.rfftfreq(b - a, 1 / RECORD_RATE) > hz] = 0
    return np.fft.irfft(spectrum, b - a)[n - a]


def loudest_window(samples, frames):
    """The first frame of the loudest stretch of `frames` frames."""
    energy = np.convolve(samples ** 2, np.ones(frames), mode="valid")
    return int(np.argmax(energy))


def figure_hello(input_path, trace, recording, vcd, out_path):
    samples, rate, bits_per_frame = read_wav(input_path)
    bit_ns, _ = played_bits(trace)
    # The frames whose bits the trace holds (a long file's trace is truncated).
    frame_ns = bit_ns[::bits_per_frame][:len(samples)]
    samples = samples[:len(frame_ns)]
    frames = int(SHOWN_MS * rate / 1000)
    first = loudest_window(samples, frames)
    t0, t1 = frame_ns[first], frame_ns[min(first + frames, len(frame_ns) - 1)]
    line = read_vcd(vcd, {"speaker_line"})["speaker_line"]
    sound = read_wav(recording)[0]
    offset = recording_offset_ns(sound, line, t0)

    fig, axes = plt.subplots(3, 1, figsize=(10, 6.4), sharex=True, dpi=DPI,
                             gridspec_kw={"height_ratios": [3, 1.4, 3]})
    ms = lambda ns: (np.asarray(ns, dtype=float) - t0) / 1e6  # noqa: E731
    k = np.arange(first, first + frames + 1)
    axes[0].step(ms(frame_ns[k]), samples[k], where="post", color="#1f5fa8")
    axes[0].set_ylabel("sample")
    axes[0].set_title(f"{os.path.basename(input_path)}: {frames} samples at {rate} Hz, "
                      f"each played as {bits_per_frame} bits", loc="left", fontsize=10)
    inside = (line[0] >= t0 - 1e5) & (line[0] <= t1 + 1e5)
    lt, lv = line[0][inside], line[1][inside]
    axes[1].step(ms(np.concatenate(([t0], lt))), np.concatenate(([level_at(line, [t0])[0]], lv)),
                 where="post", color="#2a8a2a", linewidth=0.8)
    axes[1].set_ylim(-0.25, 1.25)
    axes[1].set_yticks([0, 1])
    axes[1].set_ylabel("speaker line")
    axes[1].set_title(f"the bits on the speaker line ({len(bit_ns[(bit_ns >= t0) & (bit_ns < t1)])} "
                      "in this span)", loc="left", fontsize=10)
    n = np.arange(int((t0 - offset) * RECORD_RATE / 1e9), int((t1 - offset) * RECORD_RATE / 1e9) + 1)
    n = n[(n >= 0) & (n < len(sound))]
    axes[2].plot(ms(n * 1e9 / RECORD_RATE + offset), sound[n], color="#e0a080", linewidth=1.0,
                 label="as recorded")
    axes[2].plot(ms(n * 1e9 / RECORD_RATE + offset), low_passed(sound, n, BAND_HZ),
                 color="#8a2b0a", linewidth=1.6, label="the same through a 4 kHz low-pass")
    axes[2].legend(loc="lower right", fontsize=8, framealpha=0.9)
    axes[2].set_ylabel("recording")
    axes[2].set_title("the emulated speaker's recording of them (48 kHz)", loc="left", fontsize=10)
    axes[2].set_xlabel(f"ms from {t0 / 1e6:.3f} ms after power-on")
    axes[2].set_xlim(0, ms(t1))
    for ax in axes:
        ax.grid(True, color="#dddddd", linewidth=0.6)
    fig.tight_layout()
    fig.savefig(out_path)
    plt.close(fig)


def welch_db(x, rate, segment):
    """The averaged power spectrum of `x` in dB, through the Blackman-Harris
    window, half-overlapped segments of `segment` samples."""
    n = np.arange(segment)
    w = (0.35875 - 0.48829 * np.cos(2 * np.pi * n / segment) + 0.14128 * np.cos(4 * np.pi * n / segment)
         - 0.01168 * np.cos(6 * np.pi * n / segment))
    starts = range(0, len(x) - segment + 1, segment // 2)
    power = np.mean([np.abs(np.fft.rfft((x[s:s + segment] - np.mean(x[s:s + segment])) * w)) ** 2
                     for s in starts], axis=0)
    return np.fft.rfftfreq(segment, 1 / rate), 10 * np.log10(power + 1e-30)


def tone_frequency(x, rate, near_hz, span_hz):
    """The frequency of the tone in `x` near `near_hz`: the peak of the whole
    signal's spectrum through a Blackman-Harris window, looked for within
    `span_hz` of it on a grid of half the window's bin (its main lobe is 8
    bins wide), then narrowed to 10^-4 Hz by golden-section search. The whole signal's peak moves with
    the tone by far less than its width, so a tone a few seconds long is
    told to a thousandth of a hertz (a Welch bin is several hertz)."""
    n = np.arange(len(x))
    w = (0.35875 - 0.48829 * np.cos(2 * np.pi * n / len(x)) + 0.14128 * np.cos(4 * np.pi * n / len(x))
         - 0.01168 * np.cos(6 * np.pi * n / len(x)))
    xw = (x - np.mean(x)) * w

    def magnitude(f):
        return abs(np.dot(xw, np.exp(-2j * np.pi * f / rate * n)))

    step = rate / len(x) / 2
    grid = np.arange(near_hz - span_hz, near_hz + span_hz + step, step)
    best = grid[int(np.argmax([magnitude(f) for f in grid]))]
    lo, hi = best - step, best + step
    ratio = (math.sqrt(5) - 1) / 2
    while hi - lo > 1e-4:
        a, b = hi - ratio * (hi - lo), lo + ratio * (hi - lo)
        if magnitude(a) < magnitude(b):
            lo = a
        else:
            hi = b
    return (lo + hi) / 2


def band_figures(freq, db):
    """The spectrum relative to its tone, the Welch bin of the tone, the
    in-band noise floor (median bin away from the tone and its harmonics) and
    the in-band SINAD."""
    peak = np.argmax(np.where((freq > TONE_HZ / 2) & (freq < 2 * TONE_HZ), db, -np.inf))
    rel = db - db[peak]
    tone = freq[peak]
    bin_hz = freq[1]
    band = (freq > 50) & (freq <= BAND_HZ)
    near_tone = np.abs(freq - tone) <= 5 * bin_hz
    harmonic = np.zeros_like(band)
    for h in range(2, int(BAND_HZ / tone) + 1):
        harmonic |= np.abs(freq - h * tone) <= 5 * bin_hz
    floor = np.median(rel[band & ~near_tone & ~harmonic])
    power = 10 ** (rel / 10)
    sinad = 10 * np.log10(power[band & near_tone].sum() / power[band & ~near_tone].sum())
    return rel, tone, floor, sinad


def figure_tone(recording, trace, bits_per_s, out_path):
    sound = read_wav(recording)[0]
    bit_ns, bits = played_bits(trace)
    # The tone as recorded, less a tenth of a second at each end.
    a = int(bit_ns[0] * RECORD_RATE / 1e9) + RECORD_RATE // 10
    b = int(bit_ns[-1] * RECORD_RATE / 1e9) - RECORD_RATE // 10
    heard = sound[a:b]
    # The same bits at a steady rate: one sample a bit, the line's level.
    steady = bits.astype(float)[int(0.1 * bits_per_s):len(bits) - int(0.1 * bits_per_s)]
    seg_heard = 8192  # 171 ms, or the largest power of two a short tone holds
    while seg_heard > len(heard) and seg_heard > 256:
        seg_heard //= 2
    seg_steady = int(seg_heard * bits_per_s / RECORD_RATE)  # the same bin width
    if len(heard) < seg_heard or len(steady) < seg_steady:
        sys.exit("figures.py: the tone played too briefly to be measured; give it more seconds")
    gaps = np.diff(bit_ns) / 1000
    paced = (f"the emulated speaker's recording (bits {np.median(gaps):.1f} us apart,\n"
             f"1 in 100 more than {np.percentile(gaps, 99):.1f} us)")
    panels = [(paced, heard, RECORD_RATE, welch_db(heard, RECORD_RATE, seg_heard)),
              (f"the same bits at a steady {bits_per_s:.0f} bits/s\n", steady, bits_per_s,
               welch_db(steady, bits_per_s, seg_steady))]
    fig, axes = plt.subplots(1, 2, figsize=(11, 4.8), sharey=True, dpi=DPI)
    for ax, (title, x, rate, (freq, db)) in zip(axes, panels):
        rel, peak_bin_hz, floor, sinad = band_figures(freq, db)
        tone = tone_frequency(x, rate, peak_bin_hz, freq[1])
        shown = freq <= RECORD_RATE / 2
        ax.axvspan(0, BAND_HZ / 1000, color="#e8f0fa", zorder=0)
        ax.plot(freq[shown] / 1000, rel[shown], color="#1f5fa8", linewidth=0.7)
        ax.hlines(floor, 0, BAND_HZ / 1000, colors="#c0392b", linestyles="--", linewidth=1.6)
        ax.annotate(f"in-band noise floor {floor:.0f} dB", (BAND_HZ / 2000, floor),
                    xytext=(0, -22), textcoords="offset points", color="#c0392b", fontsize=9,
                    ha="left", bbox={"facecolor": "white", "edgecolor": "#c0392b", "pad": 2},
                    arrowprops={"arrowstyle": "-", "color": "#c0392b"})
        ax.set_title(f"{title}\ntone {tone:.3f} Hz, in-band SINAD {sinad:.1f} dB", fontsize=10)
        ax.set_xlabel("kHz (shaded: the file's band, 0-4 kHz)")
        ax.set_xlim(0, RECORD_RATE / 2000)
        ax.set_ylim(-120, 5)
        ax.grid(True, color="#dddddd", linewidth=0.6)
    axes[0].set_ylabel("dB relative to the tone's peak")
    fig.tight_layout()
    fig.savefig(out_path)
    plt.close(fig)


# The signals of the waveform view, top to bottom, and whether each is a bus.
VIEW_SIGNALS = [("interrupt_flag", False), ("port61_gate", False), ("port61_speaker_data", False),
                ("counter2_out", False), ("speaker_line", False), ("bios_ticks", True)]


def draw_view(ax, changes, t0, t1, title):
    """A waveform viewer's view of the signals from t0 to t1 (ns): names on the
    left, one row each, buses as hexagons holding their values in hex."""
    ax.set_facecolor("black")
    rows = len(VIEW_SIGNALS)
    span = t1 - t0
    for row, (name, bus) in enumerate(VIEW_SIGNALS):
        y = rows - 1 - row
        t, v = changes[name]
        i = np.searchsorted(t, [t0, t1], side="right")
        times = np.concatenate(([t0], t[i[0]:i[1]], [t1])).astype(float)
        values = np.concatenate((level_at((t, v), [t0]), v[i[0]:i[1]]))
        lo, hi = y + 0.2, y + 0.8
        if not bus:
            ys = np.where(values > 0, hi, lo)
            ax.step(times, np.append(ys, ys[-1]), where="post", color="#3cff3c", linewidth=1.0)
        else:
            slant = span * 0.002
            for a, b, value in zip(times[:-1], times[1:], values):
                s = min(slant, (b - a) / 2)
                colour = "#ff4040" if value < 0 else "#3cff3c"
                ax.plot([a, a + s, b - s, b, b - s, a + s, a],
                        [y + 0.5, hi, hi, y + 0.5, lo, lo, y + 0.5], color=colour, linewidth=1.0)
                if b - a > span * 0.06:
                    ax.text((a + b) / 2, y + 0.5, "x" if value < 0 else f"{value:X}",
                            color="white", fontsize=8, ha="center", va="center", family="monospace")
        ax.text(t0 - span * 0.01, y + 0.5, name + ("[31:0]" if bus else ""), color="white",
                fontsize=9, ha="right", va="center", family="monospace")
    ax.set_xlim(t0, t1)
    ax.set_ylim(0, rows)
    ax.set_yticks([])
    ticks = np.linspace(t0, t1, 7)
    ax.set_xticks(ticks)
    ax.set_xticklabels([f"{x / 1000:.1f} us" for x in ticks], fontsize=8, family="monospace")
    ax.tick_params(axis="x", colors="#cccccc", direction="in", top=True, labeltop=True,
                   labelbottom=False)
    for x in ticks:
        ax.axvline(x, color="#333333", linewidth=0.6, zorder=0)
    ax.set_title(title, color="white", fontsize=9, loc="left", family="monospace")


def figure_waveform(trace, vcd, out_path):
    changes = read_vcd(vcd, {name for name, _ in VIEW_SIGNALS})
    cli_ns = changes["interrupt_flag"][0][1]  # the first change after power-on
    bit_ns, _ = played_bits(trace)
    opening = (cli_ns - 1000, bit_ns[0] + 1500)
    first_bits = (cli_ns - 5000, bit_ns[min(24, len(bit_ns) - 1)])
    fig, axes = plt.subplots(2, 1, figsize=(11, 6.6), dpi=DPI)
    fig.patch.set_facecolor("#202020")
    name = os.path.basename(vcd)
    draw_view(axes[0], changes, *opening,
              f"{name}: the window's opening (cli, counter 2 set, gate on, ticks read, first bit)")
    draw_view(axes[1], changes, *first_bits, f"{name}: the first 24 bits")
    fig.tight_layout(rect=(0.14, 0, 1, 1))
    fig.savefig(out_path, facecolor=fig.get_facecolor())
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build directory (build)")
    parser.add_argument("--out", default="docs", help="where the PNG files go (docs)")
    parser.add_argument("--input", default="examples/hello.wav", help="the spoken phrase")
    parser.add_argument("--tone-seconds", type=float, default=2.5, help="the test tone's length")
    args = parser.parse_args()
    if args.tone_seconds < 0.5:
        parser.error("the tone needs at least 0.5 s: a tenth of a second is left off each end")
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="onebit-figures-") as work:
        wait = calibrated_wait(args.build, args.input)
        trace, recording, vcd = traced_run(args.build, args.input, wait, work, "hello")
        figure_hello(args.input, trace, recording, vcd, os.path.join(args.out, "hello.png"))
        figure_waveform(trace, vcd, os.path.join(args.out, "trace-waveform.png"))

        tone = os.path.join(work, "tone.wav")
        write_tone(tone, args.tone_seconds)
        tone_wait = calibrated_wait(args.build, tone)
        tone_trace, tone_recording, _ = traced_run(args.build, tone, tone_wait, work, "tone")
        figure_tone(tone_recording, tone_trace, TONE_FILE_RATE * 8,
                    os.path.join(args.out, "tone-spectrum.png"))
    for name in ("hello.png", "tone-spectrum.png", "trace-waveform.png"):
        print(os.path.join(args.out, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
