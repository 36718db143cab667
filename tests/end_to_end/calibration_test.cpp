// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The wait finders' shared part: the file read with the player's messages,
// the lines they print, and the plan of chunked timings run against model
// machines whose bit time is known, so that the wait it picks can be checked
// against the nearest one found by trying every wait.
#include "calibration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scratch_dir.h"
#include "stream_helpers.h"
#include "wav_builder.h"

namespace {

// What a print function writes.
template <typename print>
std::string printed(print function) {
  FILE* out = tmpfile();
  function(out);
  rewind(out);
  const std::string text = rest_of(out);
  fclose(out);
  return text;
}

using calibration_reading = with_scratch_dir<>;

TEST_F(calibration_reading, RefusesWhatThePlayerRefusesInItsWords) {
  const char* const header = "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).";
  const char* const conversion = "Something wrong happened while Input (too large file to play?).";
  const struct {
    const char* name;
    std::string bytes;  // empty: no file at all
    const char* message;
  } cases[] = {
      {"missing", "", "Can't open file."},
      {"text", "This is not a sound.\n", header},
      {"empty_data", wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", "")), header},
      {"no_channels", wav::file(0, 8000, 8, "abcd"),
       "Something wrong happened while Input (no channels in the file?)."},
      {"bits24", wav::file(1, 8000, 24, "abcdef"), conversion},
      {"three_channels", wav::file(3, 8000, 8, "abcdef"), conversion},
      {"stereo12", wav::file(2, 8000, 12, "abcdefgh"), conversion},
      {"rate0", wav::file(1, 0, 8, "abcd"), "the file says its sample rate is 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".wav";
    if (!c.bytes.empty()) {
      ASSERT_TRUE(write_bytes(path, c.bytes));
    }
    calibration_file file{};
    const char* why = read_calibration_file(path.c_str(), &file);
    ASSERT_NE(why, nullptr);
    EXPECT_STREQ(why, c.message);
    EXPECT_EQ(file.bits, nullptr) << "a refused file leaves nothing to free";
  }
}

TEST_F(calibration_reading, GivesTheFormatAndTheConvertersBits) {
  // Two channels of 16 bits at full scale high, then low: 0xFF 0xFF, 0x00 0x00.
  const std::string samples =
      wav::le(0x7FFF, 2) + wav::le(0x7FFF, 2) + wav::le(0x8000, 2) + wav::le(0x8000, 2);
  const std::string path = dir + "/stereo16.wav";
  ASSERT_TRUE(write_bytes(path, wav::file(2, 22050, 16, samples)));
  calibration_file file{};
  EXPECT_EQ(read_calibration_file(path.c_str(), &file), nullptr);
  EXPECT_EQ(file.format.channels, 2);
  EXPECT_EQ(file.format.sample_rate, 22050u);
  EXPECT_EQ(file.format.bits_per_sample, 16);
  ASSERT_EQ(file.played, 4);
  EXPECT_EQ(std::vector<int>(file.bits, file.bits + 4), (std::vector<int>{0xFF, 0xFF, 0, 0}));
  free(file.bits);
}

// A refused file's reason as the finders print it after the player's
// message: on a machine of 499168 bits/s, for onebit-calibrate.
std::string refusal_lines(const std::string& path) {
  calibration_file file{};
  const char* why = read_calibration_file(path.c_str(), &file);
  if (why == nullptr) {
    free(file.bits);
    return "played";
  }
  return printed(
      [&](FILE* out) { print_refusal(out, "p", "f.wav", file.cause, 499168, 0, false); });
}

// Each kind of file the player refuses, told in a user's words, with the
// sox command where sox converts it: mono at the file's own rate in 16 bits
// where they fit, 8 where only those do; on a pipe, the chunks a pipe
// cannot skip, and sox reading the pipe again.
TEST_F(calibration_reading, EachRefusedFormIsToldWhyWithTheConversionThatPlays) {
  const std::string pcm = "; the player takes 1 to 16 bits in one or two channels\n";
  const std::string extensible_24 = wav::riff(
      wav::chunk("fmt ", wav::fmt_fields(2, 48000, 24, 0xFFFE) + wav::le(22, 2) + wav::le(24, 2) +
                             wav::le(3, 4) + wav::le(1, 2) + std::string(14, '\x10')) +
      wav::chunk("data", std::string(12, 0)));
  const std::string list = wav::chunk("LIST", std::string("INFOISFT\x04\0\0\0sox", 15));
  // What ffmpeg writes on a pipe: lengths it cannot go back to, 0xFFFFFFFF,
  // and without -bitexact its LIST chunk after fmt.
  const std::string ffmpeg_head =
      std::string("RIFF\xFF\xFF\xFF\xFFWAVE", 12) + wav::chunk("fmt ", wav::fmt_fields(1, 8000, 8));
  const std::string ffmpeg_list =
      wav::chunk("LIST", std::string("INFOISFT\x0E\0\0\0Lavf59.27.100\0", 26));
  const struct {
    const char* name;
    std::string bytes;
    bool pipe;
    std::string lines;
  } cases[] = {
      {"empty", "", false, "p: f.wav is empty, or is no file at all (a directory)\n"},
      {"text", "This is not a sound.\n", false,
       "p: f.wav is not a WAV file at all: it does not begin with RIFF and WAVE\n"},
      {"mp3", std::string("ID3\x04\0\0\0\0\0\0\xFF\xFB", 12), false,
       "p: f.wav is an MP3 file, compressed, not a WAV file\n"
       "p: 16-bit mono at 22050 frames/s plays here: sox -t mp3 f.wav -b 16 -c 1 -r 22050 -t "
       "wavpcm "
       "f-22050.wav\n"},
      {"flac", std::string("fLaC\0\0\0\x22", 8), false,
       "p: f.wav is a FLAC file, compressed, not a WAV file\n"
       "p: 16-bit mono at 22050 frames/s plays here: sox -t flac f.wav -b 16 -c 1 -r 22050 -t "
       "wavpcm "
       "f-22050.wav\n"},
      {"avi", std::string("RIFF\x04\0\0\0AVI ", 12), false,
       "p: f.wav is a RIFF file but not a WAVE one (a video, say)\n"},
      {"float",
       wav::riff(wav::chunk("fmt ", wav::fmt_fields(1, 8000, 32, 3)) +
                 wav::chunk("data", std::string(8, 0))),
       false,
       "p: f.wav has floating-point samples; the player takes whole numbers of 1 to 16 bits\n"
       "p: 16-bit mono at 8000 frames/s plays here: sox f.wav -b 16 -c 1 -r 8000 -t wavpcm "
       "f-8000.wav\n"},
      // 48000 x 16 is more than the machine's bits; 48000 x 8 is not.
      {"extensible_24", extensible_24, false,
       "p: f.wav has 24-bit samples" + pcm +
           "p: 8-bit mono at 48000 frames/s plays here: sox f.wav -b 8 -c 1 -r 48000 -t wavpcm "
           "f-48000.wav\n"},
      {"plain_24", wav::file(1, 8000, 24, std::string(6, 0)), false,
       "p: f.wav has 24-bit samples" + pcm +
           "p: 16-bit mono at 8000 frames/s plays here: sox f.wav -b 16 -c 1 -r 8000 -t wavpcm "
           "f-8000.wav\n"},
      {"three_channels", wav::file(3, 8000, 8, std::string(6, 0)), false,
       "p: f.wav has 3 channels" + pcm +
           "p: 16-bit mono at 8000 frames/s plays here: sox f.wav -b 16 -c 1 -r 8000 -t wavpcm "
           "f-8000.wav\n"},
      {"stereo_12", wav::file(2, 8000, 12, std::string(8, 0)), false,
       "p: f.wav has two channels of 12-bit samples; two channels play only at 8 or 16 bits\n"},
      // Far too fast even as 8 bits: at the top rate over 8.
      {"ms_adpcm_fast",
       wav::riff(wav::chunk("fmt ", wav::fmt_fields(1, 96000, 4, 2)) +
                 wav::chunk("data", std::string(8, 0))),
       false,
       "p: f.wav has compressed samples (MS ADPCM); the player takes plain PCM (format tag 1)\n"
       "p: 8-bit mono at 62396 frames/s plays here: sox f.wav -b 8 -c 1 -r 62396 -t wavpcm "
       "f-62396.wav\n"},
      {"unknown_tag",
       wav::riff(wav::chunk("fmt ", wav::fmt_fields(1, 8000, 8, 0x1234)) +
                 wav::chunk("data", std::string(8, 0))),
       false,
       "p: f.wav has samples of format tag 4660, not PCM; the player takes plain PCM (format "
       "tag 1)\n"},
      {"cut_short", wav::riff(wav::fmt(1, 8000, 8)).substr(0, 30), false,
       "p: f.wav has a header cut short or damaged\n"},
      {"data_first", wav::riff(wav::chunk("data", "ab") + wav::fmt(1, 8000, 8)), false,
       "p: f.wav has its sound before any fmt chunk says what it is\n"},
      {"no_data", wav::riff(wav::fmt(1, 8000, 8)), false,
       "p: f.wav holds no sound: no data chunk, or an empty one\n"},
      // On a pipe: a chunk before fmt, and an fmt chunk longer than its 16
      // fields; refused as the player refuses them there, though a file of
      // the same bytes plays.
      {"list_on_pipe", wav::riff(list + wav::fmt(1, 8000, 8) + wav::chunk("data", "ab")), true,
       "p: f.wav comes through a pipe, which cannot skip its \"LIST\" chunk before the sound; "
       "name the file itself, whose chunks are skipped, or let sox write it\n"
       "p: 16-bit mono at 22050 frames/s plays here: sox -t wav - -b 16 -c 1 -r 22050 -t wavpcm "
       "sound-22050.wav\n"},
      // ffmpeg's WAV on a pipe: its LIST chunk after fmt; with -bitexact no
      // LIST, but both lengths "unknown", as any program writing WAV to a
      // pipe gives them; the same bytes in a file.
      {"ffmpeg_on_pipe", ffmpeg_head + ffmpeg_list + std::string("data\xFF\xFF\xFF\xFF", 8) + "ab",
       true,
       "p: f.wav comes through a pipe, which cannot skip its \"LIST\" chunk before the sound; "
       "name the file itself, whose chunks are skipped, or let sox write it\n"
       "p: 16-bit mono at 8000 frames/s plays here: sox -t wav - -b 16 -c 1 -r 8000 -t wavpcm "
       "sound-8000.wav\n"},
      {"ffmpeg_bitexact_on_pipe", ffmpeg_head + std::string("data\xFF\xFF\xFF\xFF", 8) + "ab", true,
       "p: f.wav gives a chunk's length as unknown (past 0x7FFFFFFF: 0xFFFFFFFF, as a program "
       "writing WAV to a pipe does); the player needs its true length: let sox write it\n"
       "p: 16-bit mono at 8000 frames/s plays here: sox -t wav - -b 16 -c 1 -r 8000 -t wavpcm "
       "sound-8000.wav\n"},
      {"unknown_length_in_file", ffmpeg_head + std::string("data\xFF\xFF\xFF\xFF", 8) + "ab", false,
       "p: f.wav gives a chunk's length as unknown (past 0x7FFFFFFF: 0xFFFFFFFF, as a program "
       "writing WAV to a pipe does); the player needs its true length: let sox write it\n"
       "p: 16-bit mono at 8000 frames/s plays here: sox f.wav -b 16 -c 1 -r 8000 -t wavpcm "
       "f-8000.wav\n"},
      {"long_chunk_before_fmt",
       wav::riff(std::string("JUNK\x00\x00\x00\x80", 8) + wav::fmt(1, 8000, 8)), false,
       "p: f.wav gives a chunk's length as unknown (past 0x7FFFFFFF: 0xFFFFFFFF, as a program "
       "writing WAV to a pipe does); the player needs its true length\n"},
      {"list_in_file", wav::riff(list + wav::fmt(1, 8000, 8) + wav::chunk("data", "ab")), false,
       "played"},
      {"fmt_18_on_pipe",
       wav::riff(wav::chunk("fmt ", wav::fmt_fields(1, 8000, 8) + wav::le(0, 2)) +
                 wav::chunk("data", "ab")),
       true,
       "p: f.wav comes through a pipe, which cannot skip the end of its fmt chunk of more than "
       "16 bytes; name the file itself, whose chunks are skipped, or let sox write it\n"
       "p: 16-bit mono at 8000 frames/s plays here: sox -t wav - -b 16 -c 1 -r 8000 -t wavpcm "
       "sound-8000.wav\n"},
      {"float_on_pipe",
       wav::riff(wav::chunk("fmt ", wav::fmt_fields(1, 8000, 32, 3)) +
                 wav::chunk("data", std::string(8, 0))),
       true,
       "p: f.wav has floating-point samples; the player takes whole numbers of 1 to 16 bits\n"
       "p: 16-bit mono at 8000 frames/s plays here: sox -t wav - -b 16 -c 1 -r 8000 -t wavpcm "
       "sound-8000.wav\n"},
      {"plain_on_pipe", wav::file(1, 8000, 8, "ab"), true, "played"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lines;
    if (c.pipe) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      std::thread feeder = feed_descriptor(fds[1], c.bytes);
      lines = refusal_lines("/dev/fd/" + std::to_string(fds[0]));
      feeder.join();
      close(fds[0]);
    } else {
      const std::string path = dir + "/" + c.name + ".wav";
      ASSERT_TRUE(write_bytes(path, c.bytes));
      lines = refusal_lines(path);
    }
    EXPECT_EQ(lines, c.lines);
  }
  // A directory is read as an empty input.
  EXPECT_EQ(refusal_lines(dir), "p: f.wav is empty, or is no file at all (a directory)\n");
}

// The whole path of `tool` on PATH, or "".
std::string on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t from = 0; from <= dirs.size();) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string candidate = dirs.substr(from, to - from) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

// Runs `command` in `dir` through the shell.
child_outcome shell(const std::string& dir, const std::string& command) {
  child_request request;
  request.argv = {"/bin/sh", "-c", "cd '" + dir + "' && " + command};
  return run_child(request, 60);
}

// Files as sox and other tools write them, each refused by the player:
// onebit-calibrate says why and gives a sox command, and the command, run,
// gives a WAV file that onebit-calibrate times and the player plays,
// whatever the original's kind and name. A file through a pipe gets a
// command that reads the pipe again: a float file, a WAV whose lengths are
// unknown (0xFFFFFFFF, as programs write WAV to a pipe), and one with a
// LIST chunk before its sound, as ffmpeg writes it.
TEST_F(calibration_reading, TheCommandGivenForARefusedFileGivesAFileThatPlays) {
  if (on_path("sox").empty()) GTEST_SKIP() << "sox needed";
  const char* synth = " synth 0.2 sine 440";
  // The data chunk's length of sox's 44-byte header made unknown.
  const std::string unknown_length = std::string(
      " && printf '\\377\\377\\377\\377' | dd of=unknown.wav bs=1 seek=40 "
      "conv=notrunc 2>/dev/null");
  const std::string with_list =
      wav::riff(wav::fmt(1, 8000, 8) +
                wav::chunk("LIST", std::string("INFOISFT\x0E\0\0\0Lavf59.27.100\0", 26)) +
                wav::chunk("data", std::string(1600, '\x90')));
  ASSERT_TRUE(write_bytes(dir + "/list.wav", with_list));
  const struct {
    const char* name;
    std::string make;  // the command that writes it; empty: a file made before
    bool pipe = false;
  } cases[] = {
      {"float.wav", std::string("sox -n -r 8000 -e floating-point -b 32 float.wav") + synth},
      {"cd24.wav", std::string("sox -n -r 44100 -c 2 -b 24 cd24.wav") + synth},
      {"chan3.wav", std::string("sox -n -r 11025 -c 3 -b 16 chan3.wav") + synth},
      {"song.wav", std::string("sox -n -r 22050 -t mp3 song.wav") + synth},
      {"song.mp3", std::string("sox -n -r 22050 song.mp3") + synth},
      {"song.flac", std::string("sox -n -r 44100 -b 24 song.flac") + synth},
      {"song.ogg", std::string("sox -n -r 16000 song.ogg") + synth},
      {"adpcm.wav", std::string("sox -n -r 8000 -e ms-adpcm adpcm.wav") + synth},
      {"unknown.wav", std::string("sox -n -r 8000 -b 8 unknown.wav") + synth + unknown_length},
      {"float.wav", "", true},
      {"unknown.wav", "", true},
      {"list.wav", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.pipe ? " on a pipe" : ""));
    if (!c.make.empty()) {
      ASSERT_EQ(describe_end(shell(dir, c.make)), "exit 0");
    }
    child_request request;
    request.argv = {ONEBIT_CALIBRATE, c.pipe ? "/dev/stdin" : dir + "/" + c.name};
    const child_outcome refused =
        c.pipe ? run_child_on_pipe(request, read_bytes(dir + "/" + c.name), 60)
               : run_child(request, 60);
    EXPECT_EQ(describe_end(refused), "exit 1");
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 3) << refused.err;
    const std::string marker = " plays here: ";
    const size_t at = refused.err.find(marker);
    ASSERT_NE(at, std::string::npos) << refused.err;
    std::string command = refused.err.substr(at + marker.size());
    command.pop_back();  // the line end
    const std::string converted = command.substr(command.rfind(' ') + 1);
    const std::string output = converted.substr(converted.rfind('/') + 1);
    EXPECT_TRUE(output.ends_with(".wav")) << output;
    const child_outcome made = shell(dir, command + (c.pipe ? std::string(" < ") + c.name : ""));
    ASSERT_EQ(describe_end(made), "exit 0") << command << "\n" << made.err;
    request.argv = {ONEBIT_CALIBRATE, dir + "/" + output};
    const child_outcome timed = run_child(request, 60);
    ASSERT_EQ(describe_end(timed), "exit 0") << command << "\n" << timed.err;
    ASSERT_EQ(timed.out.rfind("wait ", 0), 0u) << timed.out;
    request.argv = {ONEBIT_BINARY, timed.out.substr(5, timed.out.find(' ', 5) - 5),
                    dir + "/" + output};
    const child_outcome played = run_child(request, 60);
    EXPECT_EQ(describe_end(played), "exit 0") << played.err;
    EXPECT_EQ(played.err, "");
  }
}

TEST(calibration_rate, EightBitsAFrameForOneByteSamplesSixteenForTwo) {
  const struct {
    uint16_t bits_per_sample;
    double bits_per_second;
  } cases[] = {{1, 64000}, {4, 64000}, {8, 64000}, {9, 128000}, {16, 128000}, {0, 128000}};
  for (const auto& c : cases) {
    const wave_format format{1, 8000, 100, c.bits_per_sample};
    EXPECT_EQ(file_bits_per_second(format), c.bits_per_second) << c.bits_per_sample << " bits";
  }
}

TEST(calibration_lines, SayTheWaitTheRatesAndThePitchErrorInTheFindersWords) {
  EXPECT_EQ(printed([](FILE* out) {
              print_wait_line(out, 40906, "hello.wav", 8000, 64000, -0.00021, "modern");
            }),
            "wait 40906 plays hello.wav at 8000 frames/s (64000 bits/s), pitch error -0.0002% on "
            "modern\n");
  EXPECT_EQ(printed([](FILE* out) {
              print_wait_line(out, 27, "C:\\TONE.WAV", 22050, 352800, 0.96, "this PC");
            }),
            "wait 27 plays C:\\TONE.WAV at 22050 frames/s (352800 bits/s), pitch error +0.9600% "
            "on this PC\n");
  EXPECT_EQ(printed([](FILE* out) {
              print_too_fast(out, "ONECAL", "FAST.WAV", 16e6, "this PC", 133333.4, 0.01, true);
            }),
            "ONECAL: FAST.WAV needs 16000000 bits/s; this machine (this PC) plays at most 133333 "
            "(wait 0)\nONECAL: 8-bit mono at 16500 frames/s plays here: sox FAST.WAV -b 8 -c 1 -r "
            "16500 -t wavpcm FAS16500.WAV\n");
  EXPECT_EQ(printed([](FILE* out) {
              print_failure(out, "onebit-hw-calibrate", "a.wav", "Can't open file.");
            }),
            "onebit-hw-calibrate: a.wav: Can't open file.\n");
  EXPECT_EQ(printed([](FILE* out) { print_usage(out, "ONECAL"); }),
            "ONECAL: one WAV file is needed\nUsage: ONECAL FILE\n");
  // A file name longer than any buffer comes out whole.
  const std::string long_name(10000, 'x');
  EXPECT_EQ(printed([&](FILE* out) { print_failure(out, "p", long_name.c_str(), "why"); }),
            "p: " + long_name + ": why\n");
}

// What would play, for a file too fast: the rate from the top and the
// margin, and a command that a shell reads back with the names as they are,
// the converted one beside the original.
TEST(calibration_lines, ARateTooFastIsFollowedByTheConversionThatPlays) {
  const struct {
    const char* file;
    double top, margin;
    const char* suggestion;  // the second line, after "p: "
    bool dos_names = false;
  } cases[] = {
      {"song.wav", 499168, 0,
       "8-bit mono at 62396 frames/s plays here: sox song.wav -b 8 -c 1 -r 62396 -t wavpcm "
       "song-62396.wav\n"},
      // 1% under the top, rounded down.
      {"music/cd.rip.wav", 400000, 0.01,
       "8-bit mono at 49500 frames/s plays here: sox music/cd.rip.wav -b 8 -c 1 -r 49500 -t wavpcm "
       "music/cd.rip-49500.wav\n"},
      // No extension, or a dot only in a folder's name or at a name's start.
      {"take", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox take -b 8 -c 1 -r 100 -t wavpcm take-100.wav\n"},
      {"v1.2/take", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox v1.2/take -b 8 -c 1 -r 100 -t wavpcm "
       "v1.2/take-100.wav\n"},
      {".wav", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox .wav -b 8 -c 1 -r 100 -t wavpcm .wav-100.wav\n"},
      // Bytes a shell would read otherwise, and a quote, quoted.
      {"my song's $1.wav", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox 'my song'\\''s $1.wav' -b 8 -c 1 -r 100 -t "
       "wavpcm 'my "
       "song'\\''s $1'-100.wav\n"},
      {"C:\\MUSIC\\A.WAV", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox 'C:\\MUSIC\\A.WAV' -b 8 -c 1 -r 100 -t wavpcm "
       "'C:\\MUSIC\\A'-100.wav\n"},
      // Under one frame a second nothing plays: no second line.
      {"slow.wav", 7.9, 0, ""},
      // DOS's 8.3 names: the stem cut to make room for the rate, the dash
      // kept where it fits, the folder kept, .WAV whatever the extension.
      {"TONE.WAV", 162792, 0,
       "8-bit mono at 20349 frames/s plays here: sox TONE.WAV -b 8 -c 1 -r 20349 -t wavpcm "
       "TON20349.WAV\n",
       true},
      {"T.WAV", 49496, 0,
       "8-bit mono at 6187 frames/s plays here: sox T.WAV -b 8 -c 1 -r 6187 -t wavpcm T-6187.WAV\n",
       true},
      {"C:\\MUSIC\\LONGNAME.WAVE", 162792, 0,
       "8-bit mono at 20349 frames/s plays here: sox 'C:\\MUSIC\\LONGNAME.WAVE' -b 8 -c 1 -r 20349 "
       "-t wavpcm "
       "'C:\\MUSIC\\LON'20349.WAV\n",
       true},
      {"TONE", 800, 0,
       "8-bit mono at 100 frames/s plays here: sox TONE -b 8 -c 1 -r 100 -t wavpcm TONE-100.WAV\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = printed([&](FILE* out) {
      print_too_fast(out, "p", c.file, 1e6, "m", c.top, c.margin, c.dos_names);
    });
    const size_t end = text.find('\n');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(0, end), std::string("p: ") + c.file +
                                       " needs 1000000 bits/s; this machine (m) plays at most " +
                                       printed([&](FILE* out) { fprintf(out, "%.0f", c.top); }) +
                                       " (wait 0)");
    const std::string second = text.substr(end + 1);
    EXPECT_EQ(second, *c.suggestion == '\0' ? "" : std::string("p: ") + c.suggestion);
  }
  EXPECT_EQ(playable_rate(1e9 / 0.5, 0.01), 247500000u);
  EXPECT_EQ(playable_rate(8, 0), 1u);
  EXPECT_EQ(playable_rate(7.99, 0), 0u);
  EXPECT_EQ(playable_rate(1e300, 0), 4294967295u);
}

// A model machine: a bit at wait w lasts at_zero_ns + first_ns + slope_ns * w
// (first_ns only for w >= 1: the loop's first iteration may cost more than
// the rest), and a chunk the bits' time plus overhead_ns; every
// `outlier_every`th chunk (0: none) is `outlier_ns` longer.
struct model_machine {
  double at_zero_ns;
  double slope_ns;
  double first_ns = 0;
  double overhead_ns = 0;
  int outlier_every = 0;
  double outlier_ns = 0;
};

double model_bit_ns(const model_machine& m, int64_t wait) {
  return wait <= 0 ? m.at_zero_ns : m.at_zero_ns + m.first_ns + m.slope_ns * wait;
}

// The wait whose bit is nearest the target, by trying them all around the
// straight line's answer.
int64_t nearest_wait(const model_machine& m, double target_ns) {
  const auto guess = static_cast<int64_t>((target_ns - m.at_zero_ns) / m.slope_ns);
  int64_t best = 0;
  for (int64_t w = std::max<int64_t>(0, guess - 50); w <= guess + 50; ++w)
    if (std::abs(model_bit_ns(m, w) - target_ns) < std::abs(model_bit_ns(m, best) - target_ns))
      best = w;
  return best;
}

struct chunk_asked {
  int32_t wait;
  int32_t bytes;
  double ns;
};

struct plan_run {
  calibration c;
  std::vector<chunk_asked> chunks;
};

constexpr int32_t most_bytes = 16384;
constexpr double longest_ns = 50e6;

plan_run run_plan(const model_machine& m, double target_ns) {
  plan_run r;
  start_calibration(&r.c, target_ns, most_bytes, longest_ns);
  int32_t wait = 0;
  int32_t bytes = 0;
  while (next_chunk(&r.c, &wait, &bytes)) {
    double ns = 8.0 * bytes * model_bit_ns(m, wait) + m.overhead_ns;
    if (m.outlier_every > 0 && (r.chunks.size() + 1) % m.outlier_every == 0) ns += m.outlier_ns;
    r.chunks.push_back({wait, bytes, ns});
    record_chunk(&r.c, ns);
    if (r.chunks.size() > 1000) break;  // a plan that never ends
  }
  return r;
}

// Machines from DOSBox's pace to a fast PC's, each at rates from 8 kHz 8-bit
// to 48 kHz 16-bit.
const model_machine machines[] = {
    {7500, 300},                    // DOSBox at 10000 cycles: slow ports and loop
    {7500, 300, 600},               // ... whose first iteration costs three more
    {1200, 0.5, 3},                 // a fast PC behind slow ports
    {1000, 1.7, 0, 2000, 4, 30e6},  // every fourth chunk lengthened by 30 ms
    {2500, 300, 0, 3000},           // a 386 on the ISA bus; a chunk's clock reads cost 3 us
};
const double targets_ns[] = {1e9 / 64000, 1e9 / 128000, 1e9 / 352800, 1e9 / 768000};

TEST(calibration_plan, PicksTheNearestWaitOnEveryMachine) {
  for (const model_machine& m : machines)
    for (double target : targets_ns) {
      if (target <= m.at_zero_ns) continue;
      SCOPED_TRACE("a bit at wait 0 " + std::to_string(m.at_zero_ns) + " ns, " +
                   std::to_string(m.slope_ns) + " ns an iteration, target " +
                   std::to_string(target) + " ns");
      const plan_run r = run_plan(m, target);
      ASSERT_EQ(r.c.stage, calibration_stage::done);
      ASSERT_EQ(r.c.outcome, calibration_outcome::found);
      EXPECT_TRUE(r.c.best_timed);
      // The clock's reads around a chunk count into its bits, a part in
      // chunk_target_ns / overhead_ns: where that tips a near tie between two
      // waits, the other one is as good.
      const int64_t nearest = nearest_wait(m, target);
      const double allowed = std::abs(model_bit_ns(m, nearest) - target) +
                             2 * target * m.overhead_ns / chunk_target_ns;
      EXPECT_NEAR(r.c.best_wait, nearest, m.overhead_ns > 0 ? 1 : 0);
      EXPECT_LE(std::abs(model_bit_ns(m, r.c.best_wait) - target), allowed);
      // The bit's time it reports is the wait's own, to the chunks' overhead.
      EXPECT_NEAR(r.c.best_ns, model_bit_ns(m, r.c.best_wait), 1e-3 * r.c.best_ns);
    }
}

TEST(calibration_plan, ChunksStayWithinTheBufferAndTheClocksSpanAndNearTheirLength) {
  for (const model_machine& m : machines)
    for (double target : {1e9 / 64000, 1e9 / 160.0, 1e9 / 16.0}) {
      SCOPED_TRACE(std::to_string(m.at_zero_ns) + " ns at wait 0, target " +
                   std::to_string(target));
      const plan_run r = run_plan(m, target);
      ASSERT_EQ(r.c.stage, calibration_stage::done);
      int probes = 0;
      for (const chunk_asked& k : r.chunks) {
        EXPECT_GE(k.bytes, 1);
        EXPECT_LE(k.bytes, most_bytes);
        const double bits_ns = 8.0 * k.bytes * model_bit_ns(m, k.wait);
        EXPECT_LE(bits_ns, longest_ns) << "wait " << k.wait << ", " << k.bytes << " bytes";
        if (k.bytes == 1) ++probes;
        // Sized to about 20 ms, where the buffer holds that much and a byte
        // is shorter: the line's time of a bit or the probe's may be a few
        // per cent off, the clock's reads in the probe make it shorter.
        const double byte_ns = 8 * model_bit_ns(m, k.wait);
        EXPECT_LE(bits_ns, 1.1 * chunk_target_ns + byte_ns);
        if (k.bytes > 1 && k.bytes < most_bytes) {
          EXPECT_GE(bits_ns, chunk_target_ns / 4);
        }
      }
      // The waits timed: 0 and the slope's, each after a probe, then pairs.
      EXPECT_GE(probes, 2);
      EXPECT_LE(r.chunks.size(),
                static_cast<size_t>(2 + (2 + 2 * most_pair_rounds) * timed_chunks));
    }
}

TEST(calibration_plan, AWaitWhoseByteOutlastsTheClockTakesTheLinesTime) {
  // 16 bits a second: a bit of 62.5 ms, a byte of half a second.
  const model_machine m{7500, 300};
  const double target = 1e9 / 16;
  const plan_run r = run_plan(m, target);
  ASSERT_EQ(r.c.outcome, calibration_outcome::found);
  EXPECT_FALSE(r.c.best_timed);
  EXPECT_EQ(r.c.best_wait, nearest_wait(m, target));
  EXPECT_DOUBLE_EQ(r.c.best_ns, model_bit_ns(m, r.c.best_wait));
  for (const chunk_asked& k : r.chunks) EXPECT_TRUE(k.wait == 0 || k.wait == slope_wait);
}

TEST(calibration_plan, RefusesARateFasterThanWaitZeroOneTooSlowAndALineThatDoesNotRise) {
  const plan_run fast = run_plan({7500, 300}, 1e9 / 768000);
  EXPECT_EQ(fast.c.outcome, calibration_outcome::too_fast);
  EXPECT_NEAR(top_bits_per_second(&fast.c), 1e9 / 7500, 1e-6);
  for (const chunk_asked& k : fast.chunks) EXPECT_TRUE(k.wait == 0 || k.wait == slope_wait);

  // A wait beyond 2^31 - 1: a second a bit at 0.1 ns an iteration.
  EXPECT_EQ(run_plan({1000, 0.1}, 1e9).c.outcome, calibration_outcome::too_slow);

  // Timings that fall as the wait grows: no line to solve.
  EXPECT_EQ(run_plan({8000, -1}, 1e9 / 64000).c.outcome, calibration_outcome::unsteady);
  EXPECT_EQ(run_plan({8000, 0}, 1e9 / 64000).c.outcome, calibration_outcome::unsteady);
}

TEST(calibration_plan, ItsOutcomeIsPrintedAsTheFinderSaysIt) {
  const wave_format tone{1, 8000, 16000, 8};
  const struct {
    model_machine machine;
    int status;
    std::string text;
  } cases[] = {
      // 7500 + 300 w = 15625 at w = 27.08: wait 27, a bit of 15600 ns.
      {{7500, 300},
       0,
       "wait 27 plays T.WAV at 8000 frames/s (64000 bits/s), pitch error +0.1603% on this PC\n"},
      {{20000, 300},
       1,
       "P: T.WAV needs 64000 bits/s; this machine (this PC) plays at most 50000 (wait 0)\nP: "
       "8-bit mono at 6187 frames/s plays here: sox T.WAV -b 8 -c 1 -r 6187 -t wavpcm "
       "T-6187.WAV\n"},
      {{8000, -1}, 1, "P: T.WAV: the loop's timings were not steady; try again\n"},
  };
  for (const auto& c : cases) {
    const plan_run r = run_plan(c.machine, 1e9 / file_bits_per_second(tone));
    int status = -1;
    const std::string text = printed([&](FILE* out) {
      FILE* other = tmpfile();
      status = print_calibration(c.status == 0 ? out : other, c.status == 0 ? other : out, &r.c,
                                 "P", "T.WAV", tone, "this PC", true, "ADVICE");
      EXPECT_EQ(ftell(other), 0) << "a line on the other stream";
      fclose(other);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text, c.text);
  }
}

// A wait found that still misses the rate by more than 3% and more than a
// wait's step (the pace changed while it was timed: an emulator at
// cycles=auto) is printed, then warned of with the finder's advice, status
// 2; at 3% or within a step it is an ordinary result. So is a wait whose
// second timing (again_ns, 0 where there was none) differs from its first by
// more than that: the pace rose after the pairs were timed.
TEST(calibration_plan, AWaitThatStillMissesTheRateIsWarnedOf) {
  const wave_format tone{1, 8000, 16000, 8};
  const struct {
    double at_zero_ns, slope_ns;  // the line
    int32_t best_wait;
    double best_ns, again_ns;
    int status;
  } cases[] = {
      {7500, 300, 27, 15625 / 1.35, 0, 2},              // +35%, a step of 2.6%
      {7500, 300, 27, 15625 / 0.96, 0, 2},              // -4%
      {7500, 300, 27, 15625 / 1.029, 0, 0},             // +2.9%: within the limit
      {7500, 3000, 3, 15625 / 1.10, 0, 0},              // +10%, within a step of 21%
      {7500, 300, 27, 15625, 15625 / 1.40, 2},          // on the rate, then 40% sharp
      {7500, 300, 27, 15625, 15625 / 0.95, 2},          // then 5% flat
      {7500, 300, 27, 15625 / 1.01, 15625 / 1.025, 0},  // 1.5% apart: the same pace
      {7500, 3000, 3, 15625, 15625 / 1.10, 0},          // 10% apart, within a step of 21%
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.best_ns) + " then " + std::to_string(c.again_ns));
    calibration r{};
    r.target_ns = 15625;
    r.stage = calibration_stage::done;
    r.outcome = calibration_outcome::found;
    r.at_zero_ns = c.at_zero_ns;
    r.line_wait = slope_wait;
    r.line_wait_ns = c.at_zero_ns + c.slope_ns * slope_wait;
    r.best_wait = c.best_wait;
    r.best_ns = c.best_ns;
    r.best_timed = true;
    r.again_ns = c.again_ns;
    int status = -1;
    std::string out;
    const std::string err = printed([&](FILE* to) {
      out = printed([&](FILE* o) {
        status = print_calibration(o, to, &r, "P", "T.WAV", tone, "this PC", true, "ADVICE");
      });
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.rfind("wait " + std::to_string(c.best_wait) + " plays T.WAV", 0), 0u) << out;
    EXPECT_EQ(err, c.status == 0 ? ""
                                 : "P: T.WAV: the wait found misses the file's rate by more than "
                                   "3%, as the machine's pace changed while it was timed; "
                                   "ADVICE\n");
  }
}

}  // namespace
