// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Builds RIFF-WAVE files byte by byte for the tests: well-formed ones and
// the malformed layouts a reader must refuse.
#pragma once

#include <cstdint>
#include <string>

namespace wav {

// `n` bytes (at most 4) of `value`, little-endian.
inline std::string le(uint32_t value, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A chunk header with a declared length of its own and the body as given
// (no pad byte is added: callers add one where they mean it).
inline std::string chunk(const std::string& id, uint32_t declared, const std::string& body) {
  return id + le(declared, 4) + body;
}

// A chunk whose declared length is its body's length, padded when odd.
inline std::string chunk(const std::string& id, const std::string& body) {
  std::string out = chunk(id, static_cast<uint32_t>(body.size()), body);
  if (body.size() % 2) out.push_back('\0');
  return out;
}

// The 16 field bytes of an fmt chunk.
inline std::string fmt_fields(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1) {
  const uint32_t sample_bytes = bits > 8 || bits == 0 ? 2 : 1;
  return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * sample_bytes, 4) +
         le(channels * sample_bytes, 2) + le(bits, 2);
}

inline std::string fmt(uint16_t channels, uint32_t rate, uint16_t bits) {
  return chunk("fmt ", fmt_fields(channels, rate, bits));
}

// "RIFF", a size, "WAVE", then the chunks.
inline std::string riff(const std::string& chunks) {
  return "RIFF" + le(static_cast<uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// A whole PCM file: fmt chunk, then a data chunk holding `samples`.
inline std::string file(uint16_t channels, uint32_t rate, uint16_t bits,
                        const std::string& samples) {
  return riff(fmt(channels, rate, bits) + chunk("data", samples));
}

}  // namespace wav
