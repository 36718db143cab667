// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// `make figures`: on a short phrase and a short tone it writes the three
// pictures as whole PNG files of a readable size into the directory given;
// and every picture and page the documents show or link to is in the tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

const std::string source_dir = ONEBIT_SOURCE_DIR;

uint32_t big_endian(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// "" when `bytes` are a whole PNG file of at least `min_width` x
// `min_height` pixels: the signature, an IHDR chunk first, IEND last.
std::string png_problem(const std::string& bytes, uint32_t min_width, uint32_t min_height) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (bytes.compare(0, signature.size(), signature) != 0) return "no PNG signature";
  if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) return "no IHDR chunk first";
  const uint32_t width = big_endian(bytes, 16);
  const uint32_t height = big_endian(bytes, 20);
  if (width < min_width || height < min_height)
    return "only " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
  // The chunks, each length, type, data and CRC, up to IEND at the very end.
  size_t at = signature.size();
  std::string type;
  while (at + 12 <= bytes.size()) {
    type = bytes.substr(at + 4, 4);
    at += 12 + big_endian(bytes, at);
    if (type == "IEND") break;
  }
  if (type != "IEND" || at != bytes.size()) return "the chunks do not end with IEND at the end";
  return "";
}

class Figures : public with_scratch_dir<> {};

TEST_F(Figures, MakeFiguresWritesWholePictures) {
  child_request probe;
  probe.argv = {"/usr/bin/python3", "-c", "import matplotlib, numpy"};
  if (describe_end(run_child(probe, 60)) != "exit 0")
    GTEST_SKIP() << "Debian's python3-matplotlib and python3-numpy are needed";

  // A quarter of a second of a rising tone, 8000 Hz 8-bit mono.
  std::string samples;
  for (int n = 0; n < 2000; ++n)
    samples.push_back(static_cast<char>(128 + 100 * std::sin(0.05 * n + 0.0001 * n * n)));
  const std::string phrase = dir + "/short.wav";
  ASSERT_TRUE(write_bytes(phrase, wav::file(1, 8000, 8, samples)));
  const std::string out = dir + "/pictures";

  child_request request;
  request.argv = {"make",
                  "-s",
                  "-C",
                  source_dir,
                  "figures",
                  "BUILD=" + std::string(ONEBIT_BUILD_DIR),
                  "FIGURES_DIR=" + out,
                  "FIGURES_INPUT=" + phrase,
                  "FIGURES_TONE_SECONDS=0.5"};
  request.env = {"MPLCONFIGDIR=" + dir + "/matplotlib", "HOME=" + dir};
  const child_outcome made = run_child(request, 240);
  ASSERT_EQ(describe_end(made), "exit 0") << made.err;
  for (const char* name : {"hello.png", "tone-spectrum.png", "trace-waveform.png"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(png_problem(read_bytes(out + "/" + name), 800, 400), "");
  }
}

// The README and every page in docs/: each picture shown and each file
// linked (a path relative to the page, not an address or an anchor) is a
// file of the tree, and every picture in docs/ is shown somewhere.
TEST(Documents, EveryPictureAndLinkIsInTheTree) {
  namespace fs = std::filesystem;
  std::vector<fs::path> pages = {fs::path(source_dir) / "README.md"};
  for (const auto& entry : fs::directory_iterator(source_dir + "/docs"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  const std::regex target(R"re(!?\[[^\]]*\]\(([^)\s]+)\)|<img[^>]*src="([^"]+)")re");
  std::set<fs::path> shown;
  for (const fs::path& page : pages) {
    const std::string text = read_bytes(page.string());
    ASSERT_FALSE(text.empty()) << page;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), target);
         m != std::sregex_iterator(); ++m) {
      std::string path = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
      if (path.find("://") != std::string::npos || path.rfind("#", 0) == 0) continue;
      path = path.substr(0, path.find('#'));
      const fs::path file = fs::weakly_canonical(page.parent_path() / path);
      shown.insert(file);
      EXPECT_TRUE(fs::exists(file)) << page.filename() << ": " << path;
    }
  }
  for (const auto& entry : fs::directory_iterator(source_dir + "/docs")) {
    if (entry.path().extension() == ".png") {
      EXPECT_TRUE(shown.count(fs::weakly_canonical(entry.path())))
          << entry.path() << " is shown nowhere";
    }
  }
  EXPECT_FALSE(shown.empty());
}

}  // namespace
