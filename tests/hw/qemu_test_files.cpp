// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Writes the sound files of the QEMU test PC into a directory, each with the
// bits the player must send to the speaker for it, worked out by the
// player's own converter: NAME.wav and NAME.bits (one '0' or '1' a bit).
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "../support/wav_builder.h"
#include "onebit.h"

namespace {

// An 8-bit mono sine of `frames` frames, `period` frames a cycle.
std::string sine_8bit(int frames, int period) {
  std::string samples;
  for (int i = 0; i < frames; ++i)
    samples.push_back(
        static_cast<char>(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * i / period))));
  return wav::file(1, 8000, 8, samples);
}

bool write_file(const std::string& path, const std::string& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return fclose(out) == 0 && written;
}

// Converts the file as the player does and writes its bits as text.
bool write_bits(const std::string& wav_path, const std::string& bits_path) {
  FILE* in = fopen(wav_path.c_str(), "rb");
  if (in == nullptr) return false;
  wave_format format{};
  const int32_t length = check_wave_header(in, &format);
  if (length <= 0 || format.channels == 0) return false;
  std::vector<uint8_t> bitstream(static_cast<uint32_t>(length) / format.channels);
  const int32_t played =
      read_and_convert_da(in, &format, bitstream.data(), static_cast<int32_t>(bitstream.size()));
  fclose(in);
  if (played < 0) return false;
  std::string bits;
  for (int32_t i = 0; i < played; ++i)
    for (int b = 0; b < 8; ++b) bits.push_back((bitstream[i] >> b) & 1 ? '1' : '0');
  return write_file(bits_path, bits + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // short: a whole play of 800 bits; long: far more than an aborted run
  // plays; tone: 1 s of 1 kHz, to be calibrated and played.
  const struct {
    const char* name;
    int frames;
    int period;
  } sounds[] = {{"short", 100, 25}, {"long", 40000, 40}, {"tone", 8000, 8}};
  for (const auto& sound : sounds) {
    const std::string base = dir + "/" + sound.name;
    if (!write_file(base + ".wav", sine_8bit(sound.frames, sound.period)) ||
        !write_bits(base + ".wav", base + ".bits")) {
      fprintf(stderr, "%s: cannot write %s.wav or its bits\n", argv[0], base.c_str());
      return 1;
    }
  }
  return 0;
}
