// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// The player's command line: the wait operand's conversion, and the whole
// program run as a child process for every failure and for a good file; a
// terminal as its input; the tools' usage on request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "child_process.h"
#include "onebit.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace {

TEST(Driver, WaitOperandConversion) {
  struct {
    const char* text;
    int32_t wait;
  } cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"letters", 0},
      {"", 0},
      {"12abc", 12},
      {"  \t 77", 77},
      {"+15", 15},
      {"-15", -15},
      {"- 15", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
      {"0x10", 0},
      {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wait(c.text), c.wait) << '"' << c.text << '"';
}

std::string write_file(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(write_bytes(path, bytes));
  return path;
}

// How a run ended, its output and its messages, in one comparable record.
struct run_result {
  std::string end;  // "exit 0", "signal 15", ...
  std::string out;
  std::string err;
};

run_result run(const child_request& request) {
  const child_outcome o = run_child(request, 30);
  return {describe_end(o), o.out, o.err};
}

const std::string usage_tail = " wait [filename]\n";

// Runs of the player on files of a scratch directory of its own.
using DriverRun = with_scratch_dir<>;

TEST_F(DriverRun, FailuresGiveOneMessageAndTheUsageLine) {
  const std::string good = wav::file(1, 8000, 8, "\x80\x90\xA0");
  struct {
    const char* name;
    std::vector<std::string> operands;
    std::string stdin_bytes;  // used when there is one operand
    std::string message;
  } cases[] = {
      {"no_operand", {}, "", "Too few arguments.\n"},
      {"three_operands", {"10", "a.wav", "b.wav"}, "", "Too many arguments.\n"},
      {"missing_file", {"10", dir + "/missing.wav"}, "", "Can't open file.\n"},
      {"not_riff",
       {"10"},
       "plain text, not a sound",
       "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).\n"},
      {"empty_data",
       {"10"},
       wav::riff(wav::fmt(1, 8000, 8) + wav::chunk("data", "")),
       "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).\n"},
      {"no_channels",
       {"10"},
       wav::file(0, 8000, 8, "\x80\x80"),
       "Something wrong happened while Input (no channels in the file?).\n"},
      {"24_bits",
       {"10"},
       wav::file(1, 8000, 24, std::string(6, 0)),
       "Something wrong happened while Input (too large file to play?).\n"},
      {"three_channels",
       {"10"},
       wav::file(3, 8000, 8, std::string(6, 0)),
       "Something wrong happened while Input (too large file to play?).\n"},
      {"stereo_12_bits",
       {"10"},
       wav::file(2, 8000, 12, std::string(8, 0)),
       "Something wrong happened while Input (too large file to play?).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_request request;
    request.file = player_path();
    request.argv = {"onebit"};
    for (const std::string& o : c.operands) request.argv.push_back(o);
    if (c.operands.size() == 1) request.stdin_path = write_file(dir, c.name, c.stdin_bytes);
    const run_result r = run(request);
    EXPECT_EQ(r.end, "exit 1");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "Usage: onebit" + usage_tail);
  }
}

// On a machine without a sound card (an ALSA configuration with no default
// device) a run that fails before the playback opens no sink, so it says
// nothing of the speaker: its message and the usage line, whatever
// ONEBIT_SPEAKER names. A good file under the same configuration shows that
// the sink there cannot be opened.
TEST_F(DriverRun, FailuresWithoutASoundCardSayNothingOfTheSpeaker) {
  const std::string config = write_file(dir, "asound.conf", "pcm.null_only { type null }\n");
  const std::string not_riff = write_file(dir, "not_riff.wav", "plain text, not a sound");
  const std::string good = write_file(dir, "good.wav", wav::file(1, 8000, 8, "\x80\x90\xA0"));
  const struct {
    const char* name;
    std::vector<std::string> operands;
    std::string message;
  } failures[] = {
      {"no_operand", {}, "Too few arguments.\n"},
      {"missing_file", {"10", dir + "/missing.wav"}, "Can't open file.\n"},
      {"not_riff",
       {"10", not_riff},
       "Something wrong happened while Input (not a RIFF-WAVE (.wav) file?).\n"},
  };
  // Unset, empty (ALSA's default device), and a device that does not exist.
  const std::vector<std::string> speakers[] = {
      {}, {"ONEBIT_SPEAKER="}, {"ONEBIT_SPEAKER=no_such_device"}};
  for (const std::vector<std::string>& speaker : speakers) {
    std::vector<std::string> env = speaker;
    env.push_back("ALSA_CONFIG_PATH=" + config);
    for (const auto& c : failures) {
      SCOPED_TRACE(std::string(c.name) +
                   (speaker.empty() ? " ONEBIT_SPEAKER unset" : " " + speaker[0]));
      child_request request;
      request.file = player_path();
      request.argv = {"onebit"};
      for (const std::string& o : c.operands) request.argv.push_back(o);
      request.env = env;
      const run_result r = run(request);
      EXPECT_EQ(r.end, "exit 1");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.message + "Usage: onebit" + usage_tail);
    }
    child_request play;
    play.argv = {player_path(), "0", good};
    play.env = env;
    const run_result played = run(play);
    // A device the user named and not opened is output lost; the default
    // one missing is a silent play.
    const bool named_device = speaker.size() == 1 && speaker[0] != "ONEBIT_SPEAKER=";
    EXPECT_EQ(played.end, named_device ? "exit 2" : "exit 0");
    EXPECT_EQ(played.err.rfind("onebit: speaker: cannot open ", 0), 0u) << played.err;
    EXPECT_TRUE(played.err.ends_with("to hear it without a sound card: ONEBIT_SPEAKER=out.wav)\n"))
        << played.err;
    EXPECT_EQ(std::count(played.err.begin(), played.err.end(), '\n'), 1) << played.err;
  }
}

TEST_F(DriverRun, GoodFileNamedOrOnStandardInputPlaysSilently) {
  const std::string path = write_file(dir, "good.wav", wav::file(2, 8000, 16, std::string(64, 1)));
  for (bool named : {true, false}) {
    SCOPED_TRACE(named ? "named" : "stdin");
    child_request request;
    request.file = player_path();
    request.argv = {"onebit", "0"};
    if (named)
      request.argv.push_back(path);
    else
      request.stdin_path = path;
    const run_result r = run(request);
    EXPECT_EQ(r.end, "exit 0");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

// A file of whole frames that converts to nothing still opens and closes the
// window: data shorter than one channel count.
TEST_F(DriverRun, DataSmallerThanTheChannelCountPlaysNothing) {
  const std::string path = write_file(dir, "tiny.wav", wav::file(2, 8000, 8, "\x80"));
  child_request request;
  request.argv = {player_path(), "5", path};
  const run_result r = run(request);
  EXPECT_EQ(r.end, "exit 0");
  EXPECT_EQ(r.err, "");
}

TEST_F(DriverRun, UsageLineShowsArgumentZeroAsInvoked) {
  char* real = realpath(player_path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string absolute = real;
  free(real);
  const std::string link = dir + "/speaker-player";
  ASSERT_EQ(symlink(absolute.c_str(), link.c_str()), 0);

  const std::string relative = "./" + absolute.substr(absolute.rfind('/') + 1);

  struct {
    const char* name;
    std::string path, argv0;
  } cases[] = {
      {"absolute", absolute, absolute},
      {"symlink", link, link},
      {"relative", absolute, relative},
      {"any_text", absolute, "some name with spaces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    child_request request;
    request.file = c.path;
    request.argv = {c.argv0};
    const run_result r = run(request);
    EXPECT_EQ(r.end, "exit 1");
    EXPECT_EQ(r.err, "Too few arguments.\nUsage: " + c.argv0 + usage_tail);
  }
  // No argument zero at all, or an empty one, as Linux gives for none.
  for (const std::vector<std::string>& argv : {std::vector<std::string>{}, {""}}) {
    child_request request;
    request.file = absolute;
    request.argv = argv;
    const run_result none = run(request);
    EXPECT_EQ(none.end, "exit 1");
    EXPECT_EQ(none.err, "Too few arguments.\nUsage: onebit" + usage_tail);
  }
}

// A pseudo-terminal in raw mode whose input already holds `typed`, as if
// typed ahead at the keyboard: what the player would read there.
struct pseudo_terminal {
  int master = -1;
  int slave = -1;
};

pseudo_terminal open_pseudo_terminal(const std::string& typed) {
  pseudo_terminal t;
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) return t;
  t.slave = open(ptsname(t.master), O_RDWR | O_NOCTTY);
  termios mode{};
  if (t.slave < 0 || tcgetattr(t.slave, &mode) != 0) return t;
  cfmakeraw(&mode);
  tcsetattr(t.slave, TCSANOW, &mode);
  if (write(t.master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    close(t.slave);
    t.slave = -1;
  }
  return t;
}

// What the terminal still holds for its reader.
std::string unread_input(const pseudo_terminal& t) {
  fcntl(t.slave, F_SETFL, fcntl(t.slave, F_GETFL) | O_NONBLOCK);
  std::string left;
  char block[4096];
  for (ssize_t n; (n = read(t.slave, block, sizeof block)) > 0;) left.append(block, n);
  return left;
}

// A terminal as standard input, with a good sound typed ahead on it, is
// refused at once with one line and the usage line, and not one byte of it
// is read: the file's name taken as the wait, a wait that is an option, a
// lone wait. A file named as the second operand plays whatever standard
// input is.
TEST_F(DriverRun, ATerminalAsInputIsRefusedBeforeAnythingIsRead) {
  const std::string sound = wav::file(1, 8000, 8, "\x80\x90\xA0");
  const std::string good = write_file(dir, "good.wav", sound);
  const std::string refusal =
      "Standard input is a terminal, not a RIFF-WAVE (.wav) file.\nUsage: onebit" + usage_tail;
  const struct {
    const char* name;
    std::vector<std::string> operands;
    std::string end, err;
  } cases[] = {
      {"file_as_wait", {good}, "exit 1", refusal},
      {"help", {"--help"}, "exit 1", refusal},
      {"wait_alone", {"100"}, "exit 1", refusal},
      {"named_file", {"0", good}, "exit 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pseudo_terminal terminal = open_pseudo_terminal(sound);
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal: " << strerror(errno);
    child_request request;
    request.file = player_path();
    request.argv = {"onebit"};
    for (const std::string& o : c.operands) request.argv.push_back(o);
    request.stdin_fd = terminal.slave;
    const child_outcome o = run_child(request, 10);
    EXPECT_EQ(describe_end(o), c.end);
    EXPECT_EQ(o.err, c.err);
    EXPECT_LT(o.seconds, 5) << "it waited on the terminal";
    EXPECT_EQ(unread_input(terminal), sound) << "the player read from the terminal";
    close(terminal.slave);
    close(terminal.master);
  }
}

// The tools with options of their own give their usage when asked, on
// standard output, with status 0; the player has no options.
TEST(ToolsHelp, DashHAndDashDashHelpGiveTheUsageOnStandardOutput) {
  struct {
    std::string path, usage;
  } tools[] = {
      {ONEBIT_CALIBRATE, "Usage: onebit-calibrate FILE\n"},
      {ONEBIT_VCD, "Usage: onebit-vcd [--single-bit] TRACE [OUT.vcd]\n"},
      {ONEBIT_HW_CALIBRATE, "Usage: onebit-hw-calibrate FILE\n"},
  };
  for (const auto& tool : tools) {
    if (tool.path.empty()) continue;  // no real ports on this architecture
    for (const char* option : {"-h", "--help"}) {
      SCOPED_TRACE(tool.path + " " + option);
      child_request request;
      request.argv = {tool.path, option};
      const child_outcome o = run_child(request, 30);
      EXPECT_EQ(describe_end(o), "exit 0");
      EXPECT_EQ(o.out.rfind(tool.usage, 0), 0u) << o.out;
      EXPECT_GE(std::count(o.out.begin(), o.out.end(), '\n'), 2) << o.out;
      EXPECT_EQ(o.err, "");
    }
  }
}

}  // namespace
