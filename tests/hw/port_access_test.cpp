// SPDX-FileCopyrightText: 2026 The onebit developers
// SPDX-License-Identifier: MIT
// What the real ports tell the user when they cannot be had, the lock that
// keeps a second player off the speaker, and the kernel's own speaker driver
// found in a sysfs tree made here.
#include "platform/linux/port_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/rt_throttling.h"

namespace {

constexpr char no_privilege[] = "Can't access the speaker ports (needs root or CAP_SYS_RAWIO).";
constexpr char advice[] =
    " forbids direct port access even to root; boot without lockdown (Secure Boot off, or a "
    "kernel without it), or use the emulated PC (build/onebit) or DOS.";

std::string lockdown_line(const std::string& mode) {
  return "Can't access the speaker ports: the kernel's lockdown" + mode + advice;
}

TEST(LinuxPortRefusal, NamesTheCauseThatHolds) {
  const struct {
    bool rawio_held;
    const char* lockdown;
    std::string line;
  } cases[] = {
      // No capability and no lockdown seen: the privilege.
      {false, nullptr, no_privilege},
      {false, "", no_privilege},
      {false, "[none] integrity confidentiality\n", no_privilege},
      // A lockdown in force: named, its mode too, with or without the
      // capability (root would be refused as well).
      {true, "none [integrity] confidentiality\n", lockdown_line(" (integrity)")},
      {true, "none integrity [confidentiality]\n", lockdown_line(" (confidentiality)")},
      {false, "none [integrity] confidentiality\n", lockdown_line(" (integrity)")},
      {false, "none integrity [confidentiality]\n", lockdown_line(" (confidentiality)")},
      // The capability held and ioperm refused with no lockdown file to read:
      // the lockdown is what refuses, its mode unknown.
      {true, nullptr, lockdown_line("")},
      {true, "", lockdown_line("")},
      // A lockdown file that shows none in force: not the cause.
      {true, "[none] integrity confidentiality\n", no_privilege},
  };
  for (const auto& c : cases)
    EXPECT_EQ(port_refusal_reason(c.rawio_held, c.lockdown), c.line)
        << c.rawio_held << " " << (c.lockdown ? c.lockdown : "(no file)");
}

TEST(LinuxPortRefusal, TheSpeakerInUseIsSaidInOneLine) {
  EXPECT_EQ(std::string(port_in_use_reason),
            "Can't access the speaker ports: another onebit-hw or onebit-hw-calibrate is using "
            "them.");
}

// A name of this test process's own, so that no player or other test run
// holds it.
std::string lock_name() { return "onebit-hw-speaker-test-" + std::to_string(getpid()); }

// Whether a new process can take the lock now.
bool lock_free(const std::string& name) {
  const pid_t pid = fork();
  if (pid == 0) _exit(take_speaker_lock(name.c_str()) ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first child of a process, 0 for none.
pid_t first_child(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  int child = 0;
  if (fscanf(file, "%d", &child) != 1) child = 0;
  fclose(file);
  return child;
}

// One holder at a time, and the kernel frees the lock as soon as the holder
// is gone, killed included, its throttling keeper still running or not. Run in a child: the lock
// would otherwise stay with the test process.
TEST(LinuxSpeakerLock, OneHolderAtATimeFreedWhenItDies) {
  const std::string name = lock_name();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    const char taken = take_speaker_lock(name.c_str()) ? 'y' : 'n';
    // A keeper, where this process may have one, outlives its player: it must
    // not keep the lock.
    rt_throttling throttling;
    start_rt_throttling_keeper(&throttling);
    (void)!write(ready[1], &taken, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  close(ready[0]);
  ASSERT_EQ(taken, 'y');
  EXPECT_FALSE(lock_free(name));
  // The keeper, if there is one, is stopped, so that it is still there when
  // the holder has gone (it would end at once otherwise, and its lock with it).
  const pid_t keeper = first_child(holder);
  if (keeper > 0) kill(keeper, SIGSTOP);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(lock_free(name));
  if (keeper > 0) kill(keeper, SIGCONT);
}

class LinuxSpeakerDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/onebit-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    dir = path;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A platform driver "pcspkr" in the tree, its module link to `module`
  // (none: built in without one).
  void add_driver(const char* module) {
    std::string path = dir;
    for (const char* part : {"/bus", "/platform", "/drivers", "/pcspkr"}) {
      path += part;
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }
    if (module == nullptr) return;
    const std::string target = std::string("../../../../module/") + module;
    ASSERT_EQ(symlink(target.c_str(), (path + "/module").c_str()), 0);
  }
  std::string dir;
};

TEST_F(LinuxSpeakerDriver, NoneWhereThePlatformDriverIsNotRegistered) {
  EXPECT_EQ(kernel_speaker_driver(dir.c_str()), nullptr);
  ASSERT_EQ(mkdir((dir + "/bus").c_str(), 0755), 0);
  EXPECT_EQ(kernel_speaker_driver(dir.c_str()), nullptr);
}

TEST_F(LinuxSpeakerDriver, TheBeeper) {
  add_driver("pcspkr");
  EXPECT_STREQ(kernel_speaker_driver(dir.c_str()), "pcspkr");
}

TEST_F(LinuxSpeakerDriver, TheAlsaDriver) {
  add_driver("snd_pcsp");
  EXPECT_STREQ(kernel_speaker_driver(dir.c_str()), "snd_pcsp");
}

TEST_F(LinuxSpeakerDriver, BuiltInWithoutAModuleLinkIsTheBeeper) {
  add_driver(nullptr);
  EXPECT_STREQ(kernel_speaker_driver(dir.c_str()), "pcspkr");
}

}  // namespace
