// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// Checks of recordings and traces left by a run; see output_files.h.
#include "output_files.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Checks the bytes of a WAV recording and the text of an operation trace, and answers with a
// description of the first problem found, or an empty string when there is none. One walk over the
// RIFF chunks serves both the WAV check and the frame count, so a recording with a problem counts
// as zero frames. The trace check goes line by line, holding the header, the order of times, the
// closing markers and the form of each operation to fixed rules.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The two figures count only while `problem` is empty; a walk that stops early may leave them at
// zero or half filled.
struct wav_layout {
  std::string problem;
  uint16_t block_align = 0;
  uint32_t data_bytes = 0;
};

wav_layout walk_wav(const std::string& b) {
  wav_layout w;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    w.problem = "no RIFF-WAVE header";
    return w;
  }
  // The RIFF size leaves out its own eight-byte header: a file of 46 bytes must say 38.
  if (le32(b, 4) != b.size() - 8) {
    w.problem = "RIFF size " + std::to_string(le32(b, 4)) + " for a file of " +
                std::to_string(b.size()) + " bytes";
    return w;
  }
  bool fmt_seen = false, data_seen = false;
  size_t at = 12;
  while (at < b.size()) {
    if (b.size() - at < 8) {
      w.problem = "a chunk header cut at offset " + std::to_string(at);
      return w;
    }
    const std::string id = b.substr(at, 4);
    const uint64_t length = le32(b, at + 4);
    // Chunks start on even offsets, so an odd length is followed by a pad byte. A 3-byte chunk at
    // 36 ends at 36 + 8 + 3 + 1 = 48, and a file of 47 bytes still passes. The 64-bit sum keeps a
    // length near 4 GiB from wrapping.
    const uint64_t end = at + 8 + length + (length & 1);
    if (end > b.size() + (length & 1)) {  // a last pad byte may be missing
      w.problem =
          "chunk \"" + id + "\" runs " + std::to_string(end - b.size()) + " bytes past the end";
      return w;
    }
    if (id == "fmt ") {
      // A chunk shorter than 16 bytes gets tag 0 and is refused, so the reads here and of the
      // block size stay inside the chunk.
      const uint16_t tag = length >= 16 ? le16(b, at + 8) : 0;
      if (tag != 1 && tag != 0xFFFE) {
        w.problem = "fmt chunk of tag " + std::to_string(tag);
        return w;
      }
      w.block_align = le16(b, at + 20);
      fmt_seen = true;
    } else if (id == "data") {
      if (!fmt_seen) {
        w.problem = "data before fmt";
        return w;
      }
      w.data_bytes = static_cast<uint32_t>(length);
      data_seen = true;
    }
    at = static_cast<size_t>(end);
  }
  if (!data_seen) w.problem = "no data chunk";
  return w;
}

// An empty string is refused, so a missing number does not pass as a decimal.
bool all_of(const std::string& s, const char* allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}
bool decimal(const std::string& s) { return all_of(s, "0123456789"); }
bool hex_byte(const std::string& s) { return s.size() == 2 && all_of(s, "0123456789abcdef"); }

// The words after the time: the operation and its arguments, with the fold
// " *N" allowed after the reads.
bool known_operation(const std::vector<std::string>& w) {
  // `n` is the word count without the fold: "ticks-read 5 *3" counts as 2 and passes, while
  // "ticks-set 5 *3" stays at 3 and is refused.
  size_t n = w.size();
  const bool foldable = w[0] == "ticks-read" || w[0] == "rtc-read";
  if (foldable && n >= 2 && w[n - 1].size() > 1 && w[n - 1][0] == '*' &&
      decimal(w[n - 1].substr(1)))
    --n;
  if (w[0] == "cli" || w[0] == "sti") return n == 1;
  if (w[0] == "out" || w[0] == "in") return n == 3 && hex_byte(w[1]) && hex_byte(w[2]);
  if (w[0] == "ticks-read" || w[0] == "ticks-set") return n == 2 && decimal(w[1]);
  if (w[0] == "rtc-read")
    return n == 5 && hex_byte(w[1]) && hex_byte(w[2]) && hex_byte(w[3]) &&
           (w[4] == "0" || w[4] == "1");
  return false;
}

}  // namespace

std::string wav_problem(const std::string& bytes) { return walk_wav(bytes).problem; }

size_t wav_frames(const std::string& bytes) {
  const wav_layout w = walk_wav(bytes);
  // A block size of zero gives zero frames instead of a division by zero; a partial last frame is
  // dropped, so 7 bytes in blocks of 2 are 3 frames.
  return w.problem.empty() && w.block_align > 0 ? w.data_bytes / w.block_align : 0;
}

std::string trace_problem(const std::string& text) {
  if (text.empty()) return "empty trace";
  // Tested up front because getline returns a last line the same way with or without its newline.
  if (text.back() != '\n') return "the last line is cut";
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  if (line != "onebit-trace 1" && line != "onebit-trace 2") return "first line \"" + line + "\"";
  const bool needs_end = line == "onebit-trace 2";
  uint64_t last_ns = 0;
  bool truncated = false;
  bool ended = false;
  for (int number = 2; std::getline(lines, line); ++number) {
    const std::string where = "line " + std::to_string(number) + " \"" + line + "\": ";
    if (ended) return where + "after \"end\"";
    // Comes before the truncation test so that "end" may still follow "truncated"; any other line
    // after "truncated" is refused.
    if (needs_end && line == "end") {
      ended = true;
      continue;
    }
    if (truncated) return where + "after \"truncated\"";
    if (line == "truncated") {
      truncated = true;
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 2 || !decimal(w[0])) return where + "no time";
    const uint64_t ns = std::strtoull(w[0].c_str(), nullptr, 10);
    // Equal times pass, so several operations may share one nanosecond.
    if (ns < last_ns) return where + "time goes back";
    last_ns = ns;
    // Leaves the operation as the first word, as known_operation expects; the size test above
    // ensures there is one.
    w.erase(w.begin());
    if (!known_operation(w)) return where + "unknown operation";
  }
  if (needs_end && !ended) return "no \"end\" line: the trace is cut short";
  return "";
}
